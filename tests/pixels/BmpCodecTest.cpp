/*
 * Checks the BMP reader and writer, mostly with files built in memory. BmpFile turns header
 * fields, palette, masks and pixel bytes into a file; validVariants() pairs such files with the
 * colour expected at each pixel, and brokenFiles() lists files that must be refused. The tests
 * give both lists to DecodeBmp, and the broken ones also to a TSurface through a file on disk,
 * which must leave the surface as it was. The builders work with 0x00RRGGBB and y = 0 as the top
 * row, while decoded pixels are opaque and stored bottom row first. The last test can write both
 * lists out as samples and decodes the stored ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pixels/Surface.h"
#include "tests/TestFiles.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;
std::string tempPath(const std::string& leaf) {
    return testfiles::tempPath("quillora-bmp", leaf);
}

using Bytes = std::vector<uint8_t>;

// Low byte first, as BMP stores its numbers. Higher bits are dropped, so put32 can pass its whole
// value: 0x12345678 becomes 78 56 34 12.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}
// Overwrites four bytes that must already be there. It plants a value in a finished file without
// BmpFile laying the file out to suit it.
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP file put together field by field, so that tests can write valid
// files of every variant and break exactly one thing in them.
struct BmpFile {
    // Chooses the layout: 12 gives the short core header with 16-bit sizes, other values the
    // 40-byte fields and whatever follows them.
    uint32_t headerSize = 40;
    int32_t width = 5;
    int32_t height = 3;  // negative: top-down rows
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    // Written as it stands, whatever the length of palette, so a test can make the two disagree. 0
    // stands for the full palette of the bit depth.
    uint32_t coloursUsed = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // R, G, B(, A)
    Bytes pixels;
    std::optional<uint32_t> offset;  // default: where the pixels really start

    // The info part is built first, because its length, with masks and palette, decides where the
    // pixels start. Nothing is checked for consistency, so contradictory fields go into the file
    // as they are.
    Bytes bytes() const {
        Bytes info;
        // The core header has no room for compression, coloursUsed or masks, so those fields have
        // no effect here.
        if (headerSize == 12) {
            put32(info, 12);
            put16(info, static_cast<uint32_t>(width));
            put16(info, static_cast<uint32_t>(height));
            put16(info, 1);
            put16(info, bitsPerPixel);
        } else {
            put32(info, headerSize);
            put32(info, static_cast<uint32_t>(width));
            put32(info, static_cast<uint32_t>(height));
            put16(info, 1);
            put16(info, bitsPerPixel);
            put32(info, compression);
            put32(info, static_cast<uint32_t>(pixels.size()));
            put32(info, 2835);
            put32(info, 2835);
            put32(info, coloursUsed);
            put32(info, 0);
            // A longer header carries the masks inside itself, from byte 40 on. With 124 bytes
            // there is room for 21 values: four masks, then 17 zeros.
            for (size_t i = 0; headerSize > 40 && info.size() + 4 <= headerSize; ++i)
                put32(info, i < masks.size() ? masks[i] : 0);
            while (info.size() < headerSize) info.push_back(0);
            info.resize(headerSize);
            // After a header of exactly 40 bytes the masks are extra data and push the pixels
            // back: three of them move the start from 54 to 66.
            if (headerSize == 40)
                for (uint32_t m : masks) put32(info, m);
        }
        // Entries are stored blue, green, red, with a fourth zero byte except after the core
        // header, so 16 entries take 64 bytes or 48.
        for (uint32_t c : palette) {
            info.push_back(static_cast<uint8_t>(c));
            info.push_back(static_cast<uint8_t>(c >> 8));
            info.push_back(static_cast<uint8_t>(c >> 16));
            if (headerSize != 12) info.push_back(0);
        }
        Bytes file = {'B', 'M'};
        // 14 is the length of the file header put in front, so a 24-bit file with a 40-byte header
        // has its pixels at 54.
        const uint32_t pixelStart = static_cast<uint32_t>(14 + info.size());
        put32(file, static_cast<uint32_t>(pixelStart + pixels.size()));
        put32(file, 0);
        put32(file, offset.value_or(pixelStart));
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }
};

// Stored rows for a picture given as value(x, y), y = 0 the top row: the
// palette index or the packed pixel. Rows are padded to 4 bytes and stored
// bottom-up unless topDown.
Bytes packRows(int w, int h, int bpp, bool topDown,
               const std::function<uint32_t(int, int)>& value) {
    // Rounds the bits of a row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 +
    // 31) / 32 = 4 units, 16 bytes.
    const size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    Bytes out;
    for (int r = 0; r < h; ++r) {
        // Bottom-up files begin with the lowest row: for h = 3, the first stored row is y = 2.
        const int y = topDown ? r : h - 1 - r;
        Bytes row(stride, 0);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            switch (bpp) {
                case 1:
                    // The leftmost of eight pixels sits in the highest bit.
                    row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8));
                    break;
                case 4:
                    // The left pixel of a pair takes the high half of the byte: 1 then 2 gives
                    // 0x12.
                    row[x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    row[x] = static_cast<uint8_t>(v);
                    break;
                case 16:
                    row[2 * x] = static_cast<uint8_t>(v);
                    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                case 24:
                    // Low byte first puts 0x00RRGGBB into the file as blue, green, red.
                    row[3 * x] = static_cast<uint8_t>(v);
                    row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
                    break;
                case 32:
                    for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
                    break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Turns a row counted from the top into the decoder's bottom-up order: in a 5 x 3 image, (0, 0) is
// at index 10.
uint32_t pixelAt(const TDecodedImage& image, int x, int y) {
    return image.FPixels[static_cast<size_t>(image.FHeight - 1 - y) * image.FWidth + x];
}

// Colours repeat after 80 entries, which keeps the lowest channel at 79 * 3 = 237 or less, so
// nothing carries into the next one. Entry 0 is 0x100000 and not black, so it can be told from the
// black given for an index outside the palette.
std::vector<uint32_t> greyPalette(int count) {
    std::vector<uint32_t> p;
    for (int i = 0; i < count; ++i)
        p.push_back(0x010203u * static_cast<uint32_t>(i % 80) + 0x100000u);
    return p;
}

// A valid file of each variant with the colour every pixel must decode to.
struct Variant {
    // Also part of the sample's file name, as in valid-rgb24.bmp, so it must be unique and fit for
    // one.
    std::string name;
    BmpFile file;
    std::function<uint32_t(int, int)> expected;  // 0x00RRGGBB at (x, y)
};

// All pictures are 5 x 3, which the decoding test takes for granted. Five pixels leave a row that
// needs padding at every depth used here but 32 bits, so a wrong row length shows from the second
// row on.
std::vector<Variant> validVariants() {
    std::vector<Variant> out;
    const int w = 5, h = 3;

    // Palette formats: index patterns through their palettes.
    for (int bpp : {1, 4, 8}) {
        // Gives 2, 16 and 256 entries; the index pattern is taken modulo this, so it stays inside
        // the palette.
        const int entries = 1 << bpp;
        auto index = [entries](int x, int y) {
            return static_cast<uint32_t>((x * 3 + y * 7) % entries);
        };
        BmpFile f;
        f.bitsPerPixel = static_cast<uint16_t>(bpp);
        f.palette = greyPalette(entries);
        f.pixels = packRows(w, h, bpp, false, index);
        // The lambda is called after f is gone, so it holds its own copy of the palette.
        const auto palette = f.palette;
        out.push_back({"pal" + std::to_string(bpp), f,
                       [palette, index](int x, int y) { return palette[index(x, y)]; }});
    }
    {
        // A short palette (coloursUsed 3) and top-down rows.
        auto index = [](int x, int y) { return static_cast<uint32_t>((x + y) % 3); };
        BmpFile f;
        f.bitsPerPixel = 8;
        // The sign of the height and the topDown argument of packRows must agree, or the expected
        // picture would be upside down.
        f.height = -h;
        f.coloursUsed = 3;
        f.palette = {0xFF0000, 0x00FF00, 0x0000FF};
        f.pixels = packRows(w, h, 8, true, index);
        const auto palette = f.palette;
        out.push_back({"pal8-short-topdown", f,
                       [palette, index](int x, int y) { return palette[index(x, y)]; }});
    }
    {
        // The 12-byte core header: 3-byte palette entries.
        auto index = [](int x, int y) { return static_cast<uint32_t>((x * 5 + y) % 16); };
        BmpFile f;
        f.headerSize = 12;
        f.bitsPerPixel = 4;
        f.palette = greyPalette(16);
        f.pixels = packRows(w, h, 4, false, index);
        const auto palette = f.palette;
        out.push_back(
            {"core4", f, [palette, index](int x, int y) { return palette[index(x, y)]; }});
    }
    // The three channels follow different patterns, so swapped channels or axes show up: the pixel
    // at (4, 2) is 0xC8B4F7.
    auto colour = [](int x, int y) {
        return static_cast<uint32_t>(((x * 50) & 0xFF) << 16 | ((y * 90) & 0xFF) << 8 |
                                     ((x * y * 30 + 7) & 0xFF));
    };
    for (bool topDown : {false, true}) {
        BmpFile f;
        f.height = topDown ? -h : h;
        f.pixels = packRows(w, h, 24, topDown, colour);
        out.push_back({topDown ? "rgb24-topdown" : "rgb24", f, colour});
    }
    {
        BmpFile f;
        f.headerSize = 12;
        f.pixels = packRows(w, h, 24, false, colour);
        out.push_back({"core24", f, colour});
    }
    {
        BmpFile f;
        f.bitsPerPixel = 32;
        // The top byte is filled with 0xAB, which means nothing in this format; the decoded pixel
        // must still have alpha 0xFF.
        f.pixels =
            packRows(w, h, 32, false, [&](int x, int y) { return 0xAB000000u | colour(x, y); });
        out.push_back({"rgb32", f, colour});
    }
    {
        // Bit fields after a 40-byte header, channels in an unusual order.
        BmpFile f;
        f.bitsPerPixel = 32;
        f.compression = 3;
        // Red is in the lowest byte and blue in the highest, so 0xC8B4F7 is stored as 0xF700B4C8.
        // A decoder that ignored the masks would get other colours.
        f.masks = {0x000000FF, 0x0000FF00, 0xFF000000};
        f.pixels = packRows(w, h, 32, false, [&](int x, int y) {
            const uint32_t c = colour(x, y);
            return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 24;
        });
        out.push_back({"bitfields32", f, colour});
    }
    {
        // The 124-byte header carries the masks itself; top-down rows.
        BmpFile f;
        f.headerSize = 124;
        f.height = -h;
        f.bitsPerPixel = 32;
        f.compression = 3;
        // The fourth mask names an alpha channel and the stored alpha is 0, yet the decoded pixels
        // are expected to be opaque.
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        f.pixels = packRows(w, h, 32, true, [&](int x, int y) { return colour(x, y); });
        out.push_back({"v5-bitfields32-topdown", f, colour});
    }
    // 16 bits: 5-bit channels 0, 16, 31 decode to 0, 132, 255; the 6-bit
    // green of 5-6-5 uses 0, 32, 63 for 0, 130, 255.
    const uint32_t five[3] = {0, 16, 31}, six[3] = {0, 32, 63}, eight5[3] = {0, 132, 255},
                   eight6[3] = {0, 130, 255};
    {
        BmpFile f;
        f.bitsPerPixel = 16;
        // Without masks, 16-bit pixels have red from bit 10, green from bit 5 and blue from bit 0.
        // Five-bit values are scaled to 255 and rounded: 16 * 255 / 31 is 131.6, so 132.
        f.pixels = packRows(w, h, 16, false, [&](int x, int y) {
            return five[x % 3] << 10 | five[y % 3] << 5 | five[(x + y) % 3];
        });
        out.push_back({"rgb555", f, [=](int x, int y) {
                           return eight5[x % 3] << 16 | eight5[y % 3] << 8 | eight5[(x + y) % 3];
                       }});
    }
    {
        BmpFile f;
        f.bitsPerPixel = 16;
        f.compression = 3;
        // Green has six bits here, which moves red up to bit 11 and scales differently: 32 * 255 /
        // 63 is 129.5, so 130.
        f.masks = {0xF800, 0x07E0, 0x001F};
        f.pixels = packRows(w, h, 16, false, [&](int x, int y) {
            return five[x % 3] << 11 | six[y % 3] << 5 | five[(x + y) % 3];
        });
        out.push_back({"rgb565", f, [=](int x, int y) {
                           return eight5[x % 3] << 16 | eight6[y % 3] << 8 | eight5[(x + y) % 3];
                       }});
    }
    {
        // RLE8, bottom row first: run, literal; a move, a run; a run past
        // the row end (cut there); the end marker.
        BmpFile f;
        f.bitsPerPixel = 8;
        f.compression = 1;
        f.palette = greyPalette(256);
        // A pair is a count and the index to repeat. After a 0 comes a command: 0 ends the row, 1
        // ends the picture, 2 moves right and up by the next two bytes, and 3 or more copies that
        // many indexes, padded to an even number of bytes. So 0 3 2 3 4 0 writes 2 3 4 and skips
        // the last 0.
        f.pixels = {2, 1, 0, 3, 2, 3, 4, 0, 0, 0,  // row 0: 1 1 2 3 4
                    0, 2, 2, 0, 3, 5, 0, 0,        // row 1: move 2, then 5 5 5
                    7, 6, 0, 1};                   // row 2: 6 6 6 6 6 (7 asked), end
        // Listed from the top row down, the reverse of the data above. Pixels passed over by the
        // move count as index 0.
        const uint32_t rows[3][5] = {{6, 6, 6, 6, 6}, {0, 0, 5, 5, 5}, {1, 1, 2, 3, 4}};
        const auto palette = f.palette;
        out.push_back({"rle8", f, [palette, rows](int x, int y) { return palette[rows[y][x]]; }});
    }
    {
        BmpFile f;
        f.bitsPerPixel = 4;
        f.compression = 2;
        f.palette = greyPalette(16);
        // A run alternates the two halves of its byte, so 5 0x12 gives 1 2 1 2 1. A literal counts
        // pixels and not bytes: five of them take 0x34 0x56 0x70, and a zero pads this to four
        // bytes.
        f.pixels = {5, 0x12, 0,    0,                        // row 0: 1 2 1 2 1
                    0, 5,    0x34, 0x56, 0x70, 0,    0, 0,   // row 1: literal 3 4 5 6 7
                    0, 2,    1,    0,    2,    0x88, 0, 1};  // row 2: move 1, 8 8, end
        const uint32_t rows[3][5] = {{0, 8, 8, 0, 0}, {3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}};
        const auto palette = f.palette;
        out.push_back({"rle4", f, [palette, rows](int x, int y) { return palette[rows[y][x]]; }});
    }
    return out;
}

// A broken file: every one must be refused.
struct Broken {
    // Names beginning with cut- have a meaning: StoredSamples does not write those files out.
    std::string name;
    Bytes bytes;
};

// A valid file for the cases to damage: rows of 12 bytes without padding, pixels from 54 to 90,
// where the file ends.
BmpFile base24() {
    BmpFile f;
    f.width = 4;
    f.height = 3;
    f.pixels = packRows(4, 3, 24, false,
                        [](int x, int y) { return 0x102030u * static_cast<uint32_t>(x + y); });
    return f;
}

// The same size with a full palette; each of the twelve pixels has its own index, from 0 to 11.
BmpFile base8() {
    BmpFile f;
    f.width = 4;
    f.height = 3;
    f.bitsPerPixel = 8;
    f.palette = greyPalette(256);
    f.pixels =
        packRows(4, 3, 8, false, [](int x, int y) { return static_cast<uint32_t>(x + 4 * y); });
    return f;
}

std::vector<Broken> brokenFiles() {
    std::vector<Broken> out;
    // Turns f into bytes at the moment of the call, so one BmpFile can serve several cases.
    // Changes stay in f for the cases after it, so a field must be put back before something else
    // is tested.
    auto add = [&out](const std::string& name, const BmpFile& f) {
        out.push_back({name, f.bytes()});
    };
    for (uint16_t bpp : {0, 2, 7, 64}) {
        BmpFile f = base24();
        f.bitsPerPixel = bpp;
        add("bit-count-" + std::to_string(bpp), f);
    }
    {
        BmpFile f = base24();
        f.bitsPerPixel = 24;
        f.compression = 3;  // bit fields need 16 or 32 bits
        f.masks = {0xFF0000, 0xFF00, 0xFF};
        add("bitfields-24", f);
    }
    for (uint32_t size : {0u, 13u, 41u, 200u, 0xFFFFFFF0u}) {
        Bytes b = base24().bytes();
        // Byte 14 is where the info header begins, with its own size. It is changed in the
        // finished file because BmpFile would otherwise build a header of that size.
        set32(b, 14, size);
        out.push_back({"header-size-" + std::to_string(size), b});
    }
    {
        BmpFile f = base8();
        // One more than the 256 colours 8 bits can name. The larger count below, at 4 bytes an
        // entry, does not even fit in 32 bits.
        f.coloursUsed = 257;
        add("palette-257", f);
        f.coloursUsed = 0xFFFFFFFF;
        add("palette-4G", f);
    }
    {
        // 200 entries declared, 25 present, and the file ends there.
        BmpFile f = base8();
        // 200 entries would need 800 bytes after the first 54, but the whole file is 154 bytes
        // long.
        f.coloursUsed = 200;
        f.palette.resize(25);
        f.pixels.clear();
        f.offset = 0;
        add("palette-past-file", f);
    }
    {
        BmpFile f = base24();
        f.compression = 3;
        f.bitsPerPixel = 32;
        f.pixels = packRows(4, 3, 32, false, [](int, int) { return 0x123456u; });
        f.masks = {0, 0xFF00, 0xFF};
        add("mask-zero-red", f);
        f.masks = {0xFF0000, 0xFF00, 0};
        add("mask-zero-blue", f);
        // The red mask has four zero bits between its two groups of ones, so it does not describe
        // one run of bits.
        f.masks = {0xF0F000, 0xFF00, 0xFF};
        add("mask-not-contiguous", f);
        f.bitsPerPixel = 16;
        f.pixels = packRows(4, 3, 16, false, [](int, int) { return 0x1234u; });
        // Red would lie in bits 16 to 20, which a 16-bit pixel does not have.
        f.masks = {0x1F0000, 0x07E0, 0x001F};
        add("mask-past-16-bits", f);
        f.masks = {0xF800, 0x07E0};  // the third mask is missing from the file
        // The file now ends right after the second mask, at byte 62. With pixels left in, their
        // first four bytes would stand where the third mask belongs.
        f.pixels.clear();
        add("mask-missing", f);
    }
    {
        // 32768 x 32768 x 4 bytes overflows 32 bits; the file holds 48 bytes.
        BmpFile f = base24();
        // 2^15 * 2^15 * 4 is 2^32, which is 0 in 32 bits; a size worked out that narrowly would
        // seem to fit in the file.
        f.width = 32768;
        f.height = 32768;
        f.bitsPerPixel = 32;
        add("overflow-32768-32bpp", f);
        // Here width times height alone is already 2^32, before the bytes per pixel come in.
        f.width = 65536;
        f.height = 65536;
        add("overflow-65536", f);
        // At 4 bytes a pixel this row is 2^32 + 4 bytes long, which wraps to 4 in 32 bits.
        f.width = 0x40000001;
        f.height = 4;
        add("width-huge", f);
        f.width = 4;
        f.height = -32769;
        add("height-huge-topdown", f);
    }
    {
        // About a kilobyte of run-length data that declares 30000 x 30000:
        // a palette, one run, a long move and the end marker. Refused from
        // the header, as no canvas is that large.
        BmpFile f = base8();
        f.compression = 1;
        f.width = 30000;
        f.height = 30000;
        f.pixels = {4, 1, 0, 2, 255, 255, 0, 1};
        add("rle8-30000x30000", f);
        // The same eight bytes serve both kinds, as runs, moves and the end marker are written
        // alike in RLE4.
        f.bitsPerPixel = 4;
        f.compression = 2;
        f.palette = greyPalette(16);
        add("rle4-30000x30000", f);
    }
    {
        // Complete files one pixel past the largest canvas on one side.
        BmpFile f = base24();
        // Just 5001 pixels in all, so a limit on the pixel count would not catch it; each side has
        // to be checked by itself. The pixel data are complete, which leaves the size as the
        // reason to refuse.
        f.width = 5001;
        f.height = 1;
        f.pixels = packRows(5001, 1, 24, false, [](int x, int) { return 0x10101u * (x & 255); });
        add("size-5001x1", f);
        f.width = 1;
        f.height = -5001;
        f.pixels = packRows(1, 5001, 24, true, [](int, int y) { return 0x10101u * (y & 255); });
        add("size-1x-5001", f);
    }
    // Only the height may be negative, so a width of -4 is an error. INT32_MIN has no positive
    // counterpart in 32 bits, so it cannot simply be negated to get the number of rows.
    for (auto [w, h] : {std::pair{0, 3}, {4, 0}, {-4, 3}, {4, INT32_MIN}, {INT32_MIN, 3}}) {
        BmpFile f = base24();
        f.width = w;
        f.height = h;
        add("size-" + std::to_string(w) + "x" + std::to_string(h), f);
    }
    {
        BmpFile f = base24();
        // 90 bytes, so as an offset this points just past the last one.
        const uint32_t size = static_cast<uint32_t>(f.bytes().size());
        f.offset = size;
        add("offset-at-end", f);
        f.offset = 0xFFFFFFFF;
        add("offset-4G", f);
        // The info header covers bytes 14 to 53, so byte 30 lies inside it.
        f.offset = 30;
        add("offset-in-header", f);
        // 60 plus the 36 bytes of the rows makes 96, six more than the file has.
        f.offset = 60;  // valid start, but the rows then run past the end
        add("offset-rows-past-end", f);
    }
    {
        // Run-length data that run out, or that are not allowed here.
        BmpFile f = base8();
        f.compression = 1;
        f.pixels = {4, 1, 0, 0, 4, 2};  // no end marker
        add("rle8-no-end", f);
        f.pixels = {0, 8, 1, 2, 3};  // literal of 8 with 3 bytes left
        add("rle8-literal-past-data", f);
        f.pixels = {0, 2, 1};  // move without its two bytes
        add("rle8-move-past-data", f);
        // The end marker alone is good data, so the negative height is what must get this file
        // refused.
        f.pixels = {0, 1};
        f.height = -3;  // run-length rows cannot be top-down
        add("rle8-topdown", f);
        // Put back, so that the bit count is tested without the negative height.
        f.height = 3;
        f.bitsPerPixel = 4;  // RLE8 needs 8 bits a pixel
        add("rle8-4bpp", f);
    }
    {
        BmpFile f = base24();
        f.compression = 4;  // an embedded JPEG
        add("compression-jpeg", f);
        f.compression = 99;
        add("compression-unknown", f);
        // The header size decides what compression 3 means; after a 40-byte header the same number
        // stands for bit fields.
        f.headerSize = 64;
        f.compression = 3;  // OS/2 Huffman
        add("os2-huffman", f);
    }
    {
        Bytes b = base24().bytes();
        b[1] = 'A';
        out.push_back({"not-bm", b});
    }
    // Cut short anywhere, from the empty file to one byte before the end.
    for (const BmpFile& f : {base24(), base8()}) {
        // Every cut takes at least one byte of the pixels, so even a file whose headers are whole
        // must be refused.
        const Bytes whole = f.bytes();
        for (size_t n = 0; n < whole.size(); ++n)
            out.push_back({"cut-" + std::to_string(f.bitsPerPixel) + "-" + std::to_string(n),
                           Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))});
    }
    for (const Variant& v : validVariants()) {
        // The uncompressed layouts were cut above; here the run-length variants follow, whose end
        // has to be found in the data itself.
        if (v.file.compression != 1 && v.file.compression != 2) continue;
        const Bytes whole = v.file.bytes();
        // The pixels are the last part of the file, so this is where they start. The longest cut
        // loses just the final byte of the end marker.
        const size_t pixelStart = whole.size() - v.file.pixels.size();
        for (size_t n = pixelStart; n < whole.size(); ++n)
            out.push_back({"cut-" + v.name + "-" + std::to_string(n),
                           Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))});
    }
    return out;
}

}  // namespace

TEST(BmpCodecTest, EveryVariantDecodesToItsColours) {
    for (const Variant& v : validVariants()) {
        SCOPED_TRACE(v.name);
        const Bytes bytes = v.file.bytes();
        TDecodedImage image;
        ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), image));
        ASSERT_EQ(image.FWidth, 5);
        ASSERT_EQ(image.FHeight, 3);
        // The expected colour is made opaque for every variant, whatever the file holds in its
        // fourth byte or alpha channel.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(pixelAt(image, x, y), 0xFF000000u | v.expected(x, y)) << x << "," << y;
    }
}

TEST(BmpCodecTest, BrokenFilesAreRefusedAndLeaveTheSurface) {
    const std::string name = tempPath("broken.bmp");
    TSurface surface;
    // No broken file declares 6 x 7, so a surface that took over a file's size would be noticed.
    surface.SetSize(6, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 6; ++x)
            surface.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 31 + y));
    for (const Broken& b : brokenFiles()) {
        SCOPED_TRACE(b.name);
        // A new image for each file, so that the null check after the call cannot be upset by an
        // earlier result.
        TDecodedImage image;
        EXPECT_FALSE(DecodeBmp(b.bytes.data(), b.bytes.size(), image));
        EXPECT_EQ(image.FPixels, nullptr);
        writeFile(name, b.bytes);
        EXPECT_FALSE(surface.LoadFromBitmapFile(name));
        ASSERT_EQ(surface.Width(), 6);
        ASSERT_EQ(surface.Height(), 7);
        // The last pixel stands for the whole surface: 5 * 31 + 6 = 161.
        EXPECT_EQ(surface.GetPixel(5, 6), 0xFF000000u | (5 * 31 + 6));
    }
    std::remove(name.c_str());
    EXPECT_FALSE(surface.LoadFromBitmapFile(tempPath("missing.bmp")));
    // A folder instead of a file has to be refused as well.
    EXPECT_FALSE(surface.LoadFromBitmapFile(std::filesystem::temp_directory_path().string()));
    TDecodedImage image;
    EXPECT_FALSE(DecodeBmp(nullptr, 0, image));
}

TEST(BmpCodecTest, OutOfRangeInputsStaySafe) {
    // Indexes past a 2-entry palette read opaque black.
    BmpFile f;
    f.width = 4;
    f.height = 1;
    f.bitsPerPixel = 8;
    f.coloursUsed = 2;
    f.palette = {0x112233, 0x445566};
    // Four 8-bit pixels fill a row exactly, so these bytes need no padding. Indexes 2 and 255 lie
    // beyond the two palette entries.
    f.pixels = {0, 1, 2, 255};
    Bytes bytes = f.bytes();
    TDecodedImage image;
    ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), image));
    EXPECT_EQ(pixelAt(image, 1, 0), 0xFF445566u);
    EXPECT_EQ(pixelAt(image, 2, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(image, 3, 0), 0xFF000000u);

    // Run-length data that move past the top of the picture end it; runs
    // and literals past a row end are cut there.
    f.coloursUsed = 0;
    f.palette = greyPalette(256);
    f.width = 3;
    f.height = 2;
    f.compression = 1;
    // The run of 255 fills the three pixels of the bottom row with 9, and the literal of five
    // after it falls wholly past the row end. The move 0 2 0 2 then goes up two rows, out of a
    // picture of two, and ends it. The last five bytes, a literal of 255 with too little data,
    // must therefore not be read.
    f.pixels = {255, 9, 0, 5, 1, 2, 3, 4, 5, 0, 0, 2, 0, 2, 0, 255, 200, 4, 7};
    bytes = f.bytes();
    ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), image));
    // (2, 1) is the end of the bottom row, filled by the run; (0, 0) is in the top row, which no
    // data reached, so it has index 0.
    EXPECT_EQ(pixelAt(image, 2, 1), 0xFF000000u | f.palette[9]);
    EXPECT_EQ(pixelAt(image, 0, 0), 0xFF000000u | f.palette[0]);

    // The header alone refuses pictures above the caller's pixel limit.
    bytes = base24().bytes();
    // The picture has 4 * 3 = 12 pixels: a limit of exactly 12 lets it through, 11 does not.
    EXPECT_TRUE(DecodeBmp(bytes.data(), bytes.size(), image, 12));
    EXPECT_FALSE(DecodeBmp(bytes.data(), bytes.size(), image, 11));
}

TEST(BmpCodecTest, SavedFilesLoadBack) {
    for (auto [w, h] : {std::pair{1, 1}, {4, 3}, {7, 5}, {130, 2}}) {
        TPixelBuffer image;
        image.SetSize(w, h);
        // The product wraps around in unsigned arithmetic and spreads over all 32 bits, so the
        // alpha values vary as well.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.SetPixel(x, y, static_cast<uint32_t>(x * 2654435761u ^ y * 40503u));
        const std::string name = tempPath("round.bmp");
        ASSERT_TRUE(SaveToBitmapFile(image, name));
        TSurface surface;
        ASSERT_TRUE(surface.LoadFromBitmapFile(name));
        // Removed before the comparisons, since a failing ASSERT returns at once and would leave
        // the file behind.
        std::remove(name.c_str());
        ASSERT_EQ(surface.Width(), w);
        ASSERT_EQ(surface.Height(), h);
        // Alpha does not survive the round trip: whatever was set, the loaded pixel is opaque, so
        // the original is made opaque for the comparison.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(surface.GetPixel(x, y), image.GetPixel(x, y) | 0xFF000000u)
                    << x << "," << y;
    }
}

// The sample files kept with the tests (and copied into the fuzzing seeds):
// every "valid-" file decodes, every "broken-" file is refused. Setting
// QUILLORA_WRITE_PIXEL_SAMPLES to a folder writes them there anew.
TEST(BmpCodecTest, StoredSamples) {
    // The samples are read from here even when new ones are written elsewhere, so new files count
    // only once they are in this folder.
    const std::filesystem::path folder = std::filesystem::path(QUILLORA_TEST_DATA) / "pixels";
    if (const char* out = std::getenv("QUILLORA_WRITE_PIXEL_SAMPLES")) {
        for (const Variant& v : validVariants())
            writeFile(std::string(out) + "/valid-" + v.name + ".bmp", v.file.bytes());
        // The cut files are left out: there are more than a thousand of them, and the tests above
        // build them anyway.
        for (const Broken& b : brokenFiles())
            if (b.name.rfind("cut-", 0) != 0)
                writeFile(std::string(out) + "/broken-" + b.name + ".bmp", b.bytes);
    }
    int valid = 0, broken = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string leaf = entry.path().filename().string();
        if (entry.path().extension() != ".bmp") continue;
        SCOPED_TRACE(leaf);
        const Bytes bytes = readFile(entry.path().string());
        TDecodedImage image;
        // rfind with position 0 looks only at the start of the name. A .bmp file with neither
        // prefix is passed over and not counted.
        if (leaf.rfind("valid-", 0) == 0) {
            EXPECT_TRUE(DecodeBmp(bytes.data(), bytes.size(), image));
            ++valid;
        } else if (leaf.rfind("broken-", 0) == 0) {
            EXPECT_FALSE(DecodeBmp(bytes.data(), bytes.size(), image));
            ++broken;
        }
    }
    // Without these two checks an empty folder would pass, as the loop would have nothing to test.
    EXPECT_GT(valid, 0);
    EXPECT_GT(broken, 0);
}
