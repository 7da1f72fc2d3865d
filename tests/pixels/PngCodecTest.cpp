/*
 * Samples of many PNG kinds are written straight with libpng, decoded with DecodePng and compared
 * pixel by pixel with colours worked out from the same formulas that filled the samples.
 * PngOptions drives both sides: encodeSample packs the values of stored into a file, and expected
 * turns them into the colour over white. Damaged files come from a good sample by cutting it,
 * dropping chunks or changing bytes, with the chunk checksum repaired where a deeper check is to
 * be reached. Other tests send pictures through EncodePng or a surface's file methods and back.
 * The variants and the broken files also feed the shared stored-sample check.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pixels/Surface.h"
#include "tests/TestFiles.h"
#include "tests/pixels/CodecFileChecks.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;
// Puts this test's files under their own prefix, apart from those of the other test programs.
std::string tempPath(const std::string& leaf) {
    return testfiles::tempPath("quillora-png", leaf);
}

using Bytes = std::vector<uint8_t>;

// How a sample file is written with libpng directly, to get the kinds other
// programs produce (our own writer makes only 8-bit RGB).
struct PngOptions {
    // The odd width makes rows of 1, 2 and 4 bits end inside a byte: 21 pixels take 21, 42 or 84
    // bits, so the unused bits at a row's end are exercised too.
    int width = 21;
    int height = 13;
    // The colour type and depth must be a pair PNG allows, for example RGB with 8 or 16 bits;
    // libpng rejects others while writing.
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
    bool text = false;          // tEXt, zTXt and iTXt chunks
    int paletteSize = 0;        // 0: all 2^depth entries (at most 256)
};

// Counts stored values per pixel, not colours: a palette pixel is one index, so it falls under the
// default with grey.
int channelCount(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Sets how many entries are written and also the modulus of the indices in stored, so no pixel
// points beyond a short palette. At depth 4 this is 16 entries, or 5 when paletteSize is 5.
int paletteEntries(const PngOptions& o) {
    const int full = o.depth >= 8 ? 256 : 1 << o.depth;
    return o.paletteSize > 0 ? o.paletteSize : full;
}

// The casts keep the low byte, so high indices wrap: entry 5 has red 5 * 53 + 7 = 272, stored as
// 16. encodeSample and expected both use this function and so agree on each entry.
png_color paletteColour(int i) {
    return {static_cast<png_byte>(i * 53 + 7), static_cast<png_byte>(i * 101 + 3),
            static_cast<png_byte>(i * 29 + 200)};
}

// Entries 0 to 5 get 0, 67, 134, 201, 12 and 79, the last two after wrapping, so the tRNS entries
// hold full and partial transparency but no opaque one.
png_byte paletteAlpha(int i) {
    return static_cast<png_byte>(i * 67);
}
// A tRNS chunk may be shorter than the palette; entries from here on count as opaque, which
// expected relies on. Palettes with transparency need at least this many entries.
constexpr int transparentEntries = 6;

// The stored value of channel c at (x, y), in 0 .. 2^depth - 1. Sixteen-bit
// values are an 8-bit value times 257, so that they scale back exactly.
uint32_t stored(const PngOptions& o, int x, int y, int c) {
    // A palette pixel is the index itself, and c plays no part. The factor 3 shifts the pattern
    // from row to row, so swapped or repeated rows show up as wrong colours.
    if (o.colourType == PNG_COLOR_TYPE_PALETTE)
        return static_cast<uint32_t>((x + 3 * y) % paletteEntries(o));
    if (o.depth < 8) return static_cast<uint32_t>((x + 2 * y + c) % (1 << o.depth));
    const uint32_t b = static_cast<uint32_t>((x * 23 + y * 7 + c * 61) & 255);
    return o.depth == 16 ? b * 257 : b;
}

// Undoes the scaling of stored. A 4-bit 5 becomes 5 * 255 / 15 = 85, an 8-bit value stays as it
// is, and a 16-bit value divides by 257 without remainder.
uint32_t toEight(const PngOptions& o, uint32_t v) {
    if (o.depth == 16) return v / 257;
    return v * 255 / ((1u << o.depth) - 1);
}

// The pixel (x, y) where the tRNS chunk of a grey or RGB file points.
constexpr int keyX = 1, keyY = 1;

// Adding 127 before dividing by 255 rounds to the nearest value. Alpha 0 gives 255, plain white,
// and alpha 255 gives the colour unchanged.
uint32_t overWhite(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto mix = [a](uint32_t v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    return 0xFF000000u | mix(r) << 16 | mix(g) << 8 | mix(b);
}

// The colour DecodePng must give for (x, y).
uint32_t expected(const PngOptions& o, int x, int y) {
    if (o.colourType == PNG_COLOR_TYPE_PALETTE) {
        const int i = static_cast<int>(stored(o, x, y, 0));
        const png_color p = paletteColour(i);
        const uint32_t a = o.transparency && i < transparentEntries ? paletteAlpha(i) : 255;
        return overWhite(p.red, p.green, p.blue, a);
    }
    const bool grey = o.colourType == PNG_COLOR_TYPE_GRAY || o.colourType == PNG_COLOR_TYPE_GA;
    uint32_t v[4];
    const int n = channelCount(o.colourType);
    for (int c = 0; c < n; ++c) v[c] = stored(o, x, y, c);
    // The key is a colour, not a place: each pixel whose stored channels all equal those at (keyX,
    // keyY) is transparent. The comparison uses the full stored depth, before the reduction to 8
    // bits, and a match ends as white paper.
    bool keyed = o.transparency;
    for (int c = 0; c < n && keyed; ++c) keyed = v[c] == stored(o, keyX, keyY, c);
    if (keyed) return 0xFFFFFFFFu;
    // Grey repeats its one value in all three colours. It must not read v[1] as green, since that
    // is the alpha of a grey-alpha pixel and is unset for plain grey.
    const uint32_t r = toEight(o, v[0]), g = grey ? r : toEight(o, v[1]),
                   b = grey ? r : toEight(o, v[2]);
    const bool alpha = (o.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    // Alpha is the last channel in both kinds that have it: v[1] of two for grey-alpha, v[3] of
    // four for RGBA.
    return overWhite(r, g, b, alpha ? toEight(o, v[n - 1]) : 255);
}

// libpng hands over its output in pieces of varying size; each is added to the vector that
// png_set_write_fn was given as its io pointer.
void appendBytes(png_structp png, png_bytep data, png_size_t count) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// Has to exist although there is nothing to flush: given a null flush function, libpng falls back
// on its own, which treats the io pointer as a FILE.
void noFlush(png_structp) {}

// Builds the file in memory in libpng's order: header, palette, transparency and text are set
// first, png_write_info puts them out, and then the packed rows follow. The pixel values come from
// stored, the same source that expected reads.
Bytes encodeSample(const PngOptions& o) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng refused to write the sample";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(o.width), static_cast<png_uint_32>(o.height),
                 o.depth, o.colourType, o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    png_color_16 key{};
    if (o.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < paletteEntries(o); ++i) palette.push_back(paletteColour(i));
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (o.transparency) {
            for (int i = 0; i < transparentEntries; ++i) alphas.push_back(paletteAlpha(i));
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
    } else if (o.transparency) {
        // libpng takes gray for a grey file and red, green and blue for an RGB file; filling all
        // four serves both kinds with one key.
        key.gray = static_cast<png_uint_16>(stored(o, keyX, keyY, 0));
        key.red = key.gray;
        key.green = static_cast<png_uint_16>(stored(o, keyX, keyY, 1));
        key.blue = static_cast<png_uint_16>(stored(o, keyX, keyY, 2));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_text texts[3] = {};
    if (o.text) {
        const int kinds[3] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt,
                              PNG_ITXT_COMPRESSION_NONE};
        // One text for each kind, so that a file with text holds a plain, a compressed and an
        // international chunk.
        for (int i = 0; i < 3; ++i) {
            texts[i].compression = kinds[i];
            texts[i].key = const_cast<char*>("Comment");
            texts[i].text = const_cast<char*>("A sample picture with a note in it.");
        }
        png_set_text(png, info, texts, 3);
    }
    png_write_info(png, info);
    const int n = channelCount(o.colourType);
    // Bits per row rounded up to whole bytes: 21 pixels of 2 bits are 42 bits, so (42 + 7) / 8 = 6
    // bytes.
    const size_t rowBytes = (static_cast<size_t>(o.width) * n * o.depth + 7) / 8;
    // All rows must stay alive until png_write_image, which goes through the picture several times
    // when it is interlaced. They start at zero because smaller depths are put in with an or.
    std::vector<Bytes> rows(static_cast<size_t>(o.height), Bytes(rowBytes, 0));
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < o.height; ++y) {
        Bytes& row = rows[static_cast<size_t>(y)];
        size_t bit = 0;
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < n; ++c, bit += static_cast<size_t>(o.depth)) {
                const uint32_t v = stored(o, x, y, c);
                if (o.depth == 16) {
                    // PNG stores 16-bit values with the high byte first.
                    row[bit / 8] = static_cast<uint8_t>(v >> 8);
                    row[bit / 8 + 1] = static_cast<uint8_t>(v);
                } else {
                    // The leftmost pixel takes the highest bits. At depth 2 the second value has
                    // bit = 2 and moves up by 8 - 2 - 2 = 4; at depth 8 the shift is 0.
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - o.depth - bit % 8));
                }
            }
        rowPointers.push_back(row.data());
    }
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Takes y from the top, while decoded rows lie bottom up: in a picture 13 high, y = 0 reads row 12
// of the memory.
uint32_t pixelAt(const TDecodedImage& image, int x, int y) {
    return image.FPixels[static_cast<size_t>(image.FHeight - 1 - y) * image.FWidth + x];
}

// The name labels failures in the traces and identifies the file among the stored samples.
struct Variant {
    std::string name;
    PngOptions options;
};

// Covers the colour types with their allowed depths, then transparency, interlacing and odd cases.
// A new entry also joins the set that StoredSamples passes on.
std::vector<Variant> variants() {
    std::vector<Variant> out;
    auto add = [&out](const std::string& name, int colourType, int depth, bool transparency = false,
                      bool interlaced = false) {
        PngOptions o;
        o.colourType = colourType;
        o.depth = depth;
        o.transparency = transparency;
        o.interlaced = interlaced;
        out.push_back({name, o});
    };
    for (int depth : {1, 2, 4, 8, 16})
        add("grey" + std::to_string(depth), PNG_COLOR_TYPE_GRAY, depth);
    add("grey8-trns", PNG_COLOR_TYPE_GRAY, 8, true);
    add("grey16-trns", PNG_COLOR_TYPE_GRAY, 16, true);
    add("grey-alpha8", PNG_COLOR_TYPE_GA, 8);
    add("grey-alpha16", PNG_COLOR_TYPE_GA, 16);
    add("rgb8", PNG_COLOR_TYPE_RGB, 8);
    add("rgb16", PNG_COLOR_TYPE_RGB, 16);
    add("rgb8-trns", PNG_COLOR_TYPE_RGB, 8, true);
    add("rgba8", PNG_COLOR_TYPE_RGBA, 8);
    add("rgba16", PNG_COLOR_TYPE_RGBA, 16);
    for (int depth : {1, 2, 4, 8})
        add("palette" + std::to_string(depth), PNG_COLOR_TYPE_PALETTE, depth);
    add("palette8-trns", PNG_COLOR_TYPE_PALETTE, 8, true);
    add("palette4-trns", PNG_COLOR_TYPE_PALETTE, 4, true);
    add("rgb8-interlaced", PNG_COLOR_TYPE_RGB, 8, false, true);
    add("palette2-interlaced", PNG_COLOR_TYPE_PALETTE, 2, false, true);
    add("grey16-interlaced", PNG_COLOR_TYPE_GRAY, 16, false, true);
    add("rgba16-interlaced", PNG_COLOR_TYPE_RGBA, 16, false, true);
    {
        PngOptions o;
        o.paletteSize = 5;  // fewer entries than the depth allows
        o.colourType = PNG_COLOR_TYPE_PALETTE;
        o.depth = 4;
        out.push_back({"palette4-short", o});
        // Back to the defaults, so that the palette settings above do not leak into the next
        // variant.
        o = {};
        o.text = true;
        out.push_back({"rgb8-text", o});
        o = {};
        o.width = 1;
        o.height = 1;
        out.push_back({"one-pixel", o});
        o.interlaced = true;
        o.width = 3;
        // At 3 x 2 the second, third and fifth Adam7 passes hold no pixel, since they begin at
        // column 4, row 4 and row 2.
        o.height = 2;  // some interlace passes are empty
        out.push_back({"tiny-interlaced", o});
    }
    return out;
}

// A PNG's chunks, each with its offset, data length and type.
struct Chunk {
    // Points at the length field, not at the data: the type is at offset + 4, the data at offset +
    // 8 and the checksum at offset + 8 + length.
    size_t offset;
    uint32_t length;
    std::string type;
};

// PNG numbers are big-endian. Four bytes must be present from the given position.
uint32_t readBig(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void writeBig(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Starts behind the 8-byte signature and steps by 12 + length, for the length, type and checksum
// fields around the data. The lengths are taken as they stand, so the input must be a well-formed
// file, as encodeSample gives.
std::vector<Chunk> chunks(const Bytes& b) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = readBig(b, at);
        out.push_back({at, length, std::string(b.begin() + at + 4, b.begin() + at + 8)});
        at += 12 + length;
    }
    return out;
}

// Gives the first chunk of the type. If there is none, the test is marked as failed and an empty
// chunk at offset 0 comes back, so the caller runs on.
Chunk findChunk(const std::vector<Chunk>& list, const std::string& type) {
    for (const Chunk& c : list)
        if (c.type == type) return c;
    ADD_FAILURE() << "no " << type << " chunk";
    return {0, 0, ""};
}

// Recomputes the checksum of the chunk at the offset, so that a changed
// field is what the reader meets, not a bad CRC.
void fixCrc(Bytes& b, size_t offset) {
    const uint32_t length = readBig(b, offset);
    // The checksum covers the type and the data but not the length field, hence the start at
    // offset + 4 and the 4 extra bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data() + offset + 4, length + 4));
    writeBig(b, offset + 8 + length, crc);
}

// Copies the signature and the remaining chunks whole. Their checksums stay right, so the missing
// chunk is the only thing wrong with the result.
Bytes withoutChunks(const Bytes& b, const std::string& type) {
    Bytes out(b.begin(), b.begin() + 8);
    for (const Chunk& c : chunks(b))
        if (c.type != type)
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset),
                       b.begin() + static_cast<std::ptrdiff_t>(c.offset + 12 + c.length));
    return out;
}

// Files every reader must refuse.
std::vector<std::pair<std::string, Bytes>> brokenPngs() {
    // The default sample, 21 x 13 in 8-bit RGB, is the base for most of the damage below, and the
    // literal sizes in the header cases refer to it.
    const Bytes good = encodeSample({});
    const std::vector<Chunk> list = chunks(good);
    std::vector<std::pair<std::string, Bytes>> broken;
    broken.push_back({"empty", {}});
    broken.push_back({"signature-only", Bytes(good.begin(), good.begin() + 8)});
    broken.push_back({"not-png", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}});
    Bytes noise(500);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 97 + 13);
    broken.push_back({"noise", noise});
    // The same noise again behind a genuine signature, so that the reader gets past the signature
    // and meets nonsense where the header chunk belongs.
    std::copy(good.begin(), good.begin() + 8, noise.begin());
    broken.push_back({"noise-after-signature", noise});
    // Cut short in the header, right after it, in the image data, before
    // the end chunk and inside it.
    for (size_t n :
         {size_t{12}, size_t{20}, size_t{33}, good.size() / 2, good.size() - 12, good.size() - 1})
        broken.push_back({"cut-" + std::to_string(n),
                          Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});
    const Chunk header = findChunk(list, "IHDR");
    const Chunk data = findChunk(list, "IDAT");
    {
        Bytes b = good;
        // The last checksum byte of IHDR: 8 bytes of length and type, 13 of data, then the fourth
        // byte of the checksum. The header fields themselves stay correct.
        b[header.offset + 8 + 13 + 3] ^= 1;
        broken.push_back({"crc-header", b});
        b = good;
        b[data.offset + 8 + data.length / 2] ^= 0x10;
        broken.push_back({"crc-image-data", b});
        const Bytes texted = [] {
            PngOptions o;
            o.text = true;
            return encodeSample(o);
        }();
        b = texted;
        const Chunk text = findChunk(chunks(texted), "tEXt");
        // Turns the first m of the key Comment into a capital, which is still a valid key. Only
        // the checksum is wrong, and the file must be refused although the chunk does not affect
        // the picture.
        b[text.offset + 8 + 2] ^= 0x20;
        broken.push_back({"crc-text", b});
    }
    // Rewrites the header fields and repairs the checksum, leaving the image data of the good
    // sample. The reader therefore has to object to the values or to data that does not fit them.
    auto withHeader = [&](const std::string& name, uint32_t width, uint32_t height, int depth,
                          int colourType) {
        Bytes b = good;
        writeBig(b, header.offset + 8, width);
        writeBig(b, header.offset + 12, height);
        b[header.offset + 16] = static_cast<uint8_t>(depth);
        b[header.offset + 17] = static_cast<uint8_t>(colourType);
        fixCrc(b, header.offset);
        broken.push_back({name, b});
    };
    withHeader("width-zero", 0, 13, 8, 2);
    withHeader("height-zero", 21, 0, 8, 2);
    withHeader("width-40000", 40000, 13, 8, 2);
    withHeader("size-30000x30000", 30000, 30000, 8, 2);
    // At 16-bit RGBA a pixel takes 8 bytes, so this size means 2^33 bytes, more than a 32-bit
    // count can hold.
    withHeader("size-32768x32768", 32768, 32768, 16, 6);
    // PNG limits a side to 2^31 - 1; this width would be -1 if read as a signed number.
    withHeader("size-4294967295x1", 0xFFFFFFFFu, 1, 8, 2);
    withHeader("depth-3", 21, 13, 3, 2);
    withHeader("rgb-depth-4", 21, 13, 4, 2);
    withHeader("colour-type-5", 21, 13, 8, 5);
    // The header is valid here, but the stream ends after 13 rows, so the fault appears only once
    // the last row is read.
    withHeader("more-rows-than-data", 21, 14, 8, 2);
    {
        PngOptions o;
        o.colourType = PNG_COLOR_TYPE_PALETTE;
        broken.push_back({"palette-missing", withoutChunks(encodeSample(o), "PLTE")});
    }
    broken.push_back({"no-image-data", withoutChunks(good, "IDAT")});
    // All the pixels are present here, yet a file without its end chunk still has to be refused.
    broken.push_back({"no-end", withoutChunks(good, "IEND")});
    {
        Bytes b = good;
        b[data.offset + 8] = 0xFF;  // not a zlib stream
        b[data.offset + 9] = 0xFF;
        fixCrc(b, data.offset);
        broken.push_back({"zlib-header", b});
        b = good;
        // The last four bytes of a zlib stream are its Adler-32 checksum. The pixels still unpack
        // as before, so this reaches the check made after the last row.
        b[data.offset + 8 + data.length - 1] ^= 0x55;  // the stream's own checksum
        fixCrc(b, data.offset);
        broken.push_back({"zlib-checksum", b});
    }
    return broken;
}

// Failure is recorded without stopping, and the image is returned either way, so callers assert
// the size before they read pixels.
TDecodedImage decode(const Bytes& bytes, uint64_t maxPixels = kMaxImagePixels) {
    TDecodedImage image;
    EXPECT_TRUE(DecodePng(bytes.data(), bytes.size(), image, maxPixels));
    return image;
}

// A picture with every channel varied, and A values that must not matter.
void fillNoisy(TPixelBuffer& image) {
    // A fixed seed gives the same picture in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bit of this kind of generator merely alternates; mixing in higher bits
            // makes the blue channel vary properly. The top byte becomes an arbitrary A value.
            image.SetPixel(x, y, seed ^ (seed >> 15));
        }
}

}  // namespace

TEST(PngCodecTest, EveryKindDecodesToItsPicture) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        const Bytes bytes = encodeSample(v.options);
        ASSERT_FALSE(bytes.empty());
        const TDecodedImage image = decode(bytes);
        ASSERT_EQ(image.FWidth, v.options.width);
        ASSERT_EQ(image.FHeight, v.options.height);
        for (int y = 0; y < image.FHeight; ++y)
            for (int x = 0; x < image.FWidth; ++x)
                ASSERT_EQ(pixelAt(image, x, y), expected(v.options, x, y)) << x << "," << y;
    }
}

// The wanted colours are written out as numbers, so this checks the blending without leaning on
// overWhite.
TEST(PngCodecTest, AlphaLiesOverWhite) {
    // Three pixels of one colour: transparent, opaque, half covered.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, 3, 1, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_byte row[12] = {200, 100, 0, 0, 200, 100, 0, 255, 200, 100, 0, 128};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    const TDecodedImage image = decode(out);
    ASSERT_EQ(image.FWidth, 3);
    EXPECT_EQ(pixelAt(image, 0, 0), 0xFFFFFFFFu);  // fully transparent: paper
    EXPECT_EQ(pixelAt(image, 1, 0), 0xFFC86400u);  // opaque: as stored
    // Red: (200 * 128 + 255 * 127 + 127) / 255 = 227, or E3. Green 100 becomes 177, B1, and blue 0
    // becomes 127, 7F.
    EXPECT_EQ(pixelAt(image, 2, 0), 0xFFE3B17Fu);  // half: halfway to white
}

TEST(PngCodecTest, EncodedPicturesComeBackExactly) {
    for (auto [width, height] : {std::pair{1, 1}, std::pair{21, 13}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TPixelBuffer image;
        image.SetSize(width, height);
        fillNoisy(image);
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        ASSERT_TRUE(EncodePng(image, bytes, size));
        const Bytes file(bytes.get(), bytes.get() + size);
        // A plain 8-bit RGB file without interlace, as every reader takes.
        ASSERT_GT(file.size(), 33u);
        // Fixed places in the file: the signature, length and type take 16 bytes, then come width,
        // height, depth at 24, colour type at 25 and interlace at 28. The size check above keeps
        // these reads inside the file.
        EXPECT_EQ(readBig(file, 16), static_cast<uint32_t>(width));
        EXPECT_EQ(readBig(file, 20), static_cast<uint32_t>(height));
        EXPECT_EQ(file[24], 8);
        EXPECT_EQ(file[25], PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(file[28], PNG_INTERLACE_NONE);
        const TDecodedImage back = decode(file);
        ASSERT_EQ(back.FWidth, width);
        ASSERT_EQ(back.FHeight, height);
        // The file has no alpha, so the noisy A values are lost and each pixel comes back opaque;
        // the wanted value has its top byte set to match.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(pixelAt(back, x, y), image.GetPixel(x, y) | 0xFF000000u) << x << "," << y;
    }
}

TEST(PngCodecTest, SavedSurfaceLoadsBack) {
    TSurface surface;
    surface.SetSize(37, 23);
    fillNoisy(surface);
    const std::string name = tempPath("round.png");
    ASSERT_TRUE(surface.SaveToPngFile(name));
    TSurface loaded;
    ASSERT_TRUE(loaded.LoadFromPngFile(name));
    ASSERT_EQ(loaded.Width(), 37);
    ASSERT_EQ(loaded.Height(), 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(loaded.GetPixel(x, y), surface.GetPixel(x, y) | 0xFF000000u);
    std::remove(name.c_str());
}

TEST(PngCodecTest, FailedSaveLeavesTheOldFile) {
    TSurface surface;
    // The folder is only a name that is not created here, so the file cannot be opened for
    // writing.
    EXPECT_FALSE(surface.SaveToPngFile(tempPath("no-such-folder") + "/x.png"));
    const std::string name = tempPath("keep.png");
    ASSERT_TRUE(surface.SaveToPngFile(name));
    const Bytes before = readFile(name);
    // A released surface has no picture to save. The failed attempt goes to the name of an
    // existing file, whose bytes must be the same afterwards.
    TSurface released;
    released.ReleaseSurface();
    EXPECT_FALSE(released.SaveToPngFile(name));
    EXPECT_EQ(readFile(name), before);
    std::remove(name.c_str());
}

TEST(PngCodecTest, BrokenFilesAreRefusedAndLeaveTheSurface) {
    const auto broken = brokenPngs();
    // Hands over both ways in, decoding from memory and loading through a surface, with one path
    // for the broken files and one for a file that is not there.
    codecchecks::checkBrokenFilesRefused(broken, DecodePng, &TSurface::LoadFromPngFile,
                                         tempPath("broken.png"), tempPath("missing.png"));
}

TEST(PngCodecTest, EveryPrefixIsRefused) {
    PngOptions plain, interlaced;
    interlaced.colourType = PNG_COLOR_TYPE_PALETTE;
    interlaced.depth = 2;
    interlaced.interlaced = true;
    for (const PngOptions& o : {plain, interlaced}) {
        const Bytes whole = encodeSample(o);
        // Shows that the whole file is good, so that each refusal below is due to the cut alone.
        // The longest prefix lacks just the last byte of the end chunk.
        decode(whole);
        for (size_t n = 0; n < whole.size(); ++n) {
            TDecodedImage image;
            ASSERT_FALSE(DecodePng(whole.data(), n, image)) << "prefix " << n;
        }
    }
}

TEST(PngCodecTest, PixelLimitIsCheckedFromTheHeader) {
    const Bytes good = encodeSample({});
    TDecodedImage image;
    // The limit is inclusive: the sample has 21 * 13 = 273 pixels, so 273 is accepted and 272 is
    // not.
    EXPECT_TRUE(DecodePng(good.data(), good.size(), image, 21 * 13));
    TDecodedImage refused;
    EXPECT_FALSE(DecodePng(good.data(), good.size(), refused, 21 * 13 - 1));
    EXPECT_EQ(refused.FPixels, nullptr);
}

// A chunk that claims 2 GiB in a file of a few dozen bytes: libpng reads
// some chunks whole into a buffer of the claimed size, which it clears
// first. The reader must refuse the file without taking that memory
// (measured in a child process, as the most it held).
TEST(PngCodecTest, ClaimedChunkSizeTakesNoMemory) {
    const Bytes good = encodeSample({});
    const Chunk header = findChunk(chunks(good), "IHDR");
    // Four types that libpng knows and one that it does not. The lower-case first letter marks
    // each as optional, so the type alone is no reason to refuse the file.
    for (const char* type : {"sCAL", "pCAL", "tEXt", "iCCP", "zzZz"}) {
        SCOPED_TRACE(type);
        Bytes claim(good.begin(),
                    good.begin() + static_cast<std::ptrdiff_t>(header.offset + 12 + header.length));
        const size_t at = claim.size();
        claim.resize(at + 8);
        // The length is below 2^31 and so legal in itself. With 33 bytes of signature and header,
        // 8 of chunk start and 3 more, the file is 44 bytes long.
        writeBig(claim, at, 0x7E00002B);
        std::memcpy(claim.data() + at + 4, type, 4);
        claim.insert(claim.end(), {'B', '`', 0x82});
        // The peak reported by getrusage never falls, so memory used by earlier tests could hide a
        // new peak in this process; a child measures its own. It exits with 0 only if the file was
        // refused and the peak grew by less than 64 MiB, counted in kilobytes as Linux does.
        EXPECT_EXIT(
            {
                rusage before{};
                getrusage(RUSAGE_SELF, &before);
                TDecodedImage image;
                const bool decoded = DecodePng(claim.data(), claim.size(), image);
                rusage after{};
                getrusage(RUSAGE_SELF, &after);
                const long heldKilobytes = after.ru_maxrss - before.ru_maxrss;
                _exit(!decoded && heldKilobytes < 64 * 1024 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(PngCodecTest, CorruptImageDataNeverCrashes) {
    PngOptions interlaced;
    interlaced.colourType = PNG_COLOR_TYPE_PALETTE;
    interlaced.depth = 4;
    interlaced.interlaced = true;
    for (const PngOptions& o : {PngOptions{}, interlaced}) {
        const Bytes good = encodeSample(o);
        const Chunk data = findChunk(chunks(good), "IDAT");
        // Changes one data byte at a time and repairs the chunk checksum, so that the damage gets
        // through to the decompression and the row filters.
        for (size_t i = data.offset + 8; i < data.offset + 8 + data.length; ++i) {
            Bytes b = good;
            b[i] ^= 0x5A;
            fixCrc(b, data.offset);
            TDecodedImage image;
            // Either answer is accepted. If the file does decode, the size has to be that of the
            // header, which was not touched.
            if (DecodePng(b.data(), b.size(), image)) {
                ASSERT_EQ(image.FWidth, o.width);
                ASSERT_EQ(image.FHeight, o.height);
            }
        }
    }
}

// The sample files kept with the tests and copied into the fuzzing seeds.
TEST(PngCodecTest, StoredSamples) {
    codecchecks::checkStoredSamples(
        ".png", DecodePng,
        [] {
            codecchecks::NamedFiles files;
            // The list is built from variants when the check asks for it, so the stored files are
            // compared with what the generator gives now.
            for (const Variant& v : variants()) files.emplace_back(v.name, encodeSample(v.options));
            return files;
        },
        brokenPngs);
}
