/*
 * Builds small JPEG files with libjpeg itself and checks how DecodeJpeg, EncodeJpeg and the load
 * and save calls of TSurface treat them, whole or damaged. encodeSample turns a set of options
 * into a file showing a fixed gradient, and worstError holds the decoded pixels against that same
 * gradient, so neither side needs a stored reference. Damaged input starts from such a good file,
 * which is cut short or patched at offsets that frameHeader and scans find. The lists from
 * variants and brokenJpegs each feed a test here and the stored samples as well, so a change to an
 * entry reaches both.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pixels/Surface.h"
#include "tests/TestFiles.h"
#include "tests/pixels/CodecFileChecks.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;
std::string tempPath(const std::string& leaf) {
    return testfiles::tempPath("quillora-jpeg", leaf);
}

using Bytes = std::vector<uint8_t>;

// How a sample file is written with libjpeg directly, to get the variants
// other programs produce (our own writer makes only one kind).
struct JpegOptions {
    // Neither side is a multiple of 8, so the last blocks of a row and of a column are partly
    // padding and the decoder has to crop them.
    int width = 21;
    int height = 13;
    J_COLOR_SPACE input = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    bool progressive = false;
    bool arithmetic = false;
    bool fullChroma = false;  // 4:4:4 instead of the default 4:2:0
    // Counted in rows of coded blocks, not pixel rows; 0 writes no restart markers. At 4:4:4 such
    // a row is 8 pixels high, so 13 pixel rows make two of them and a value of 1 puts one marker
    // between them.
    int restartRows = 0;
    int quality = 92;
};

// The sample picture: a smooth gradient, so that lossy coding stays close.
uint32_t sampleColour(int x, int y) {
    // Each channel has to stay within 0..255, or it would spill into its neighbour when the three
    // are packed. At the far corner of the default size, x = 20 and y = 12, this gives 200, 174
    // and 84. Red passes 255 at x = 27 and green at y = 19, so a larger sample needs gentler
    // slopes.
    const uint32_t r = static_cast<uint32_t>(40 + x * 8), g = static_cast<uint32_t>(30 + y * 12),
                   b = static_cast<uint32_t>(200 - x * 4 - y * 3);
    return r << 16 | g << 8 | b;
}

// Runs one complete libjpeg compression into memory. The order of the calls matters: the input
// format comes before the defaults that depend on it, the overrides come after those defaults, and
// everything is settled before jpeg_start_compress.
Bytes encodeSample(const JpegOptions& o) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and may replace it as the output
    // grows. The pointer and size are final after jpeg_finish_compress, and freeing the block is
    // left to the caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(o.width);
    cinfo.image_height = static_cast<JDIMENSION>(o.height);
    // Has to agree with the number of bytes per pixel that the row loop below writes, since
    // libjpeg steps through the row by this count.
    cinfo.input_components = o.input == JCS_GRAYSCALE ? 1 : (o.input == JCS_CMYK ? 4 : 3);
    cinfo.in_color_space = o.input;
    // Picks the file's colour space and sampling from in_color_space and resets the other
    // settings, so an override made earlier would be lost.
    jpeg_set_defaults(&cinfo);
    if (o.input == JCS_CMYK) jpeg_set_colorspace(&cinfo, JCS_YCCK);  // with an Adobe marker
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // The scan script is built from the component count and the file's colour space, so this has
    // to follow the possible switch to YCCK.
    if (o.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    if (o.fullChroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_in_rows = o.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    // Four bytes per pixel is the widest layout, CMYK; grey and RGB rows use the front part of the
    // same buffer.
    std::vector<uint8_t> row(static_cast<size_t>(o.width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < o.width; ++x) {
            const uint32_t c = sampleColour(x, y);
            const uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8),
                          b = static_cast<uint8_t>(c);
            if (o.input == JCS_GRAYSCALE) {
                row[x] = g;
            } else if (o.input == JCS_CMYK) {
                // Adobe's inverted CMYK with no black: C = R, M = G, Y = B.
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = b;
                row[4 * x + 3] = 255;
            } else {
                row[3 * x] = r;
                row[3 * x + 1] = g;
                row[3 * x + 2] = b;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the block is released. libjpeg got it from malloc, which is
    // why std::free is the matching call.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Takes y counted from the top, while the decoded pixels are stored with the bottom row first. In
// a 21 x 13 picture (0, 0) is therefore index 12 * 21 = 252. No bounds are checked.
uint32_t pixelAt(const TDecodedImage& image, int x, int y) {
    return image.FPixels[static_cast<size_t>(image.FHeight - 1 - y) * image.FWidth + x];
}

// Largest channel difference between the decoded picture and the expected
// colours (grey compares the green channel, which the sample stored).
int worstError(const TDecodedImage& image, bool grey) {
    int worst = 0;
    for (int y = 0; y < image.FHeight; ++y)
        for (int x = 0; x < image.FWidth; ++x) {
            const uint32_t got = pixelAt(image, x, y), want = sampleColour(x, y);
            // Covers blue, green and red at shifts 0, 8 and 16 and leaves out the top byte. For a
            // grey file the expected shift stays at 8, so all three decoded channels have to be
            // near the one stored value.
            for (int shift = 0; shift < 24; shift += 8) {
                const int g = static_cast<int>((got >> shift) & 0xFF);
                const int w = static_cast<int>((want >> (grey ? 8 : shift)) & 0xFF);
                worst = std::max(worst, std::abs(g - w));
            }
        }
    return worst;
}

// Offset of the first frame header (SOF0..SOF15 except DHT, JPG, DAC).
size_t frameHeader(const Bytes& b) {
    // Starts behind the two bytes of the start marker, so a result of 0 can only mean that nothing
    // was found. The bound i + 9 lets callers patch the fields up to the component count at offset
    // 9 without leaving the buffer.
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xCF && b[i + 1] != 0xC4 &&
            b[i + 1] != 0xC8 && b[i + 1] != 0xCC)
            return i;
    return 0;
}

// The bytes of every scan: from its SOS marker to the next marker that is
// not a restart marker.
std::vector<Bytes> scans(const Bytes& b) {
    std::vector<Bytes> out;
    for (size_t i = 2; i + 1 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] != 0xDA) continue;
        // Inside coded data a real 0xFF is followed by a zero byte, and 0xD0..0xD7 are restart
        // markers; neither ends the scan. Tables placed between two scans begin with a marker of
        // their own, so they are not part of the result.
        size_t j = i + 2;
        while (j + 1 < b.size() &&
               !(b[j] == 0xFF && b[j + 1] != 0 && (b[j + 1] < 0xD0 || b[j + 1] > 0xD7)))
            ++j;
        out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i),
                         b.begin() + static_cast<std::ptrdiff_t>(j));
        // Steps back by one so that the loop's own increment lands on the marker that ended this
        // scan, which may start the next one.
        i = j - 1;
    }
    return out;
}

// One way of encoding the sample, with the largest channel difference accepted after decoding. The
// name labels failures and also goes with the bytes into the stored samples.
struct Variant {
    std::string name;
    JpegOptions options;
    int tolerance;
    bool grey;
};

std::vector<Variant> variants() {
    std::vector<Variant> out;
    // The one options object is carried from entry to entry until it is reset. So restart is also
    // 4:4:4 and grey-progressive is also grey, and moving an entry can change what it encodes.
    JpegOptions o;
    out.push_back({"baseline420", o, 24, false});
    o.fullChroma = true;
    // Half the tolerance of the 4:2:0 files, because colour is kept at full resolution and no
    // averaging over neighbouring pixels adds to the error.
    out.push_back({"baseline444", o, 12, false});
    o.restartRows = 1;
    out.push_back({"restart", o, 12, false});
    o = {};
    o.progressive = true;
    out.push_back({"progressive", o, 24, false});
    o = {};
    o.arithmetic = true;
    out.push_back({"arithmetic", o, 24, false});
    o = {};
    o.input = JCS_GRAYSCALE;
    out.push_back({"grey", o, 8, true});
    o.progressive = true;
    out.push_back({"grey-progressive", o, 8, true});
    o = {};
    o.input = JCS_CMYK;
    out.push_back({"cmyk-adobe", o, 24, false});
    o = {};
    o.width = 1;
    o.height = 1;
    out.push_back({"one-pixel", o, 12, false});
    return out;
}

}  // namespace

TEST(JpegCodecTest, EveryVariantDecodesCloseToItsPicture) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        const Bytes bytes = encodeSample(v.options);
        TDecodedImage image;
        ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), image));
        ASSERT_EQ(image.FWidth, v.options.width);
        ASSERT_EQ(image.FHeight, v.options.height);
        EXPECT_LE(worstError(image, v.grey), v.tolerance);
        // worstError leaves out the top byte, so opacity is checked separately here.
        for (int i = 0; i < image.FWidth * image.FHeight; ++i)
            ASSERT_EQ(image.FPixels[i] >> 24, 255u);
    }
}

TEST(JpegCodecTest, SavedSurfaceLoadsBack) {
    TSurface surface;
    surface.SetSize(21, 13);
    // JPEG stores no alpha, so the odd top byte 0x12 must not come back. The last loop compares
    // all 32 bits of the loaded surface with what DecodeJpeg gives for the same file.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) surface.SetPixel(x, y, 0x12000000u | sampleColour(x, y));
    const std::string name = tempPath("round.jpg");
    ASSERT_TRUE(surface.SaveToJpegFile(name, 95));
    TSurface loaded;
    ASSERT_TRUE(loaded.LoadFromJpegFile(name));
    ASSERT_EQ(loaded.Width(), 21);
    ASSERT_EQ(loaded.Height(), 13);
    TDecodedImage image;
    const Bytes bytes = readFile(name);
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), image));
    EXPECT_LE(worstError(image, false), 24);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(loaded.GetPixel(x, y), pixelAt(image, x, y));
    std::remove(name.c_str());
}

TEST(JpegCodecTest, QualityIsClampedAndMatters) {
    TPixelBuffer image;
    image.SetSize(32, 32);
    // Makes neighbouring pixels differ strongly, so that quality has detail to discard and the
    // file sizes move apart. From x = 0 to x = 1 the colour jumps from 0 to 77 * 0x010307 =
    // 0x4DE91B.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) image.SetPixel(x, y, (x * 77 + y * 13) * 0x010307u);
    auto encoded = [&](int quality) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        EXPECT_TRUE(EncodeJpeg(image, quality, bytes, size));
        return Bytes(bytes.get(), bytes.get() + size);
    };
    EXPECT_LT(encoded(10).size(), encoded(95).size());
    EXPECT_EQ(encoded(-5), encoded(0));
    EXPECT_EQ(encoded(0), encoded(1));  // libjpeg's lowest quality is 1
    EXPECT_EQ(encoded(250), encoded(100));
}

TEST(JpegCodecTest, FailedSaveLeavesNothingBehind) {
    TSurface surface;
    EXPECT_FALSE(surface.SaveToJpegFile(tempPath("no-such-folder") + "/x.jpg", 90));
    const std::string name = tempPath("keep.jpg");
    // A surface that was never sized can still be saved, which makes the released one below the
    // failing case. That failure must leave the existing file byte for byte as it was.
    ASSERT_TRUE(surface.SaveToJpegFile(name, 90));
    const Bytes before = readFile(name);
    TSurface released;
    released.ReleaseSurface();
    EXPECT_FALSE(released.SaveToJpegFile(name, 90));
    EXPECT_EQ(readFile(name), before);
    std::remove(name.c_str());
}

namespace {

// Files every reader must refuse.
std::vector<std::pair<std::string, Bytes>> brokenJpegs() {
    const Bytes good = encodeSample({});
    std::vector<std::pair<std::string, Bytes>> broken;
    broken.push_back({"empty", {}});
    broken.push_back({"soi-only", {0xFF, 0xD8}});
    broken.push_back({"not-jpeg", {'B', 'M', 0, 0, 0, 0, 0, 0}});
    Bytes noise(500);
    // 97 is odd, so the sequence passes through all 256 byte values before it repeats. It starts
    // with 13, so the first noise file already lacks the start marker, which the second one is
    // given.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 97 + 13);
    broken.push_back({"noise", noise});
    noise[0] = 0xFF;
    noise[1] = 0xD8;
    broken.push_back({"noise-after-soi", noise});
    const size_t sof = frameHeader(good);
    // Patches a fresh copy of the good file each time. Behind the marker and the length, two bytes
    // each, come precision, height and width, the sizes with the high byte first: a width of 40000
    // is stored as 0x9C, 0x40.
    auto withFrame = [&](const std::string& name, int precision, int height, int width) {
        Bytes b = good;
        b[sof + 4] = static_cast<uint8_t>(precision);
        b[sof + 5] = static_cast<uint8_t>(height >> 8);
        b[sof + 6] = static_cast<uint8_t>(height);
        b[sof + 7] = static_cast<uint8_t>(width >> 8);
        b[sof + 8] = static_cast<uint8_t>(width);
        broken.push_back({name, b});
    };
    withFrame("height-zero", 8, 0, 21);
    withFrame("width-zero", 8, 13, 0);
    withFrame("width-40000", 8, 13, 40000);
    withFrame("size-30000x30000", 8, 30000, 30000);
    withFrame("height-65535", 8, 65535, 21);
    withFrame("precision-12", 12, 13, 21);
    withFrame("precision-3", 3, 13, 21);
    {
        Bytes b = good;
        b[sof + 9] = 7;  // seven components in a segment that holds three
        broken.push_back({"component-count", b});
    }
    // Cut short inside the entropy-coded data, the headers and the tables.
    for (size_t n : {size_t{3}, size_t{20}, size_t{200}, good.size() / 2, good.size() - 40})
        broken.push_back({"cut-" + std::to_string(n),
                          Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});
    return broken;
}

}  // namespace

TEST(JpegCodecTest, BrokenFilesAreRefusedAndLeaveTheSurface) {
    const auto broken = brokenJpegs();
    // The list holds 18 entries; this keeps the check below from passing on a list that came out
    // nearly empty.
    ASSERT_GT(broken.size(), 10u);
    codecchecks::checkBrokenFilesRefused(broken, DecodeJpeg, &TSurface::LoadFromJpegFile,
                                         tempPath("broken.jpg"), tempPath("missing.jpg"));
}

TEST(JpegCodecTest, EveryPrefixFailsOrGivesTheWholePicture) {
    for (bool progressive : {false, true}) {
        JpegOptions o;
        o.width = 16;
        o.height = 16;
        o.progressive = progressive;
        const Bytes whole = encodeSample(o);
        TDecodedImage reference;
        ASSERT_TRUE(DecodeJpeg(whole.data(), whole.size(), reference));
        int accepted = 0;
        for (size_t n = 0; n < whole.size(); ++n) {
            TDecodedImage image;
            // A fresh image for each length, so pixels left by an earlier success cannot satisfy
            // the comparison.
            if (!DecodeJpeg(whole.data(), n, image)) continue;
            ++accepted;  // only when nothing but the end marker is missing
            ASSERT_EQ(image.FWidth, 16);
            EXPECT_EQ(std::memcmp(image.FPixels.get(), reference.FPixels.get(), 16 * 16 * 4), 0)
                << "prefix " << n << " of " << whole.size();
        }
        EXPECT_LE(accepted, 3);
        // A single-scan file without its end marker still holds every row.
        if (!progressive) {
            EXPECT_GE(accepted, 1);
        }
    }
}

TEST(JpegCodecTest, HeaderLimitsAndScanFloodsAreRefused) {
    const Bytes good = encodeSample({});
    TDecodedImage image;
    // The last argument is a limit on the number of pixels, and it is inclusive: 273 admits the 21
    // x 13 sample, 272 does not.
    EXPECT_TRUE(DecodeJpeg(good.data(), good.size(), image, 21 * 13));
    EXPECT_FALSE(DecodeJpeg(good.data(), good.size(), image, 21 * 13 - 1));

    // A progressive file whose first scan is repeated: a few repeats still
    // decode (libjpeg only warns), hundreds are refused.
    JpegOptions o;
    o.progressive = true;
    const Bytes progressive = encodeSample(o);
    const std::vector<Bytes> parts = scans(progressive);
    ASSERT_GT(parts.size(), 2u);
    auto repeated = [&](int copies) {
        // The copies go behind all the original scans, and the end marker is put back after them.
        // They carry no tables of their own and rely on those sent earlier in the file.
        Bytes b(progressive.begin(), progressive.end() - 2);  // without the end marker
        for (int i = 0; i < copies; ++i) b.insert(b.end(), parts[0].begin(), parts[0].end());
        b.push_back(0xFF);
        b.push_back(0xD9);
        return b;
    };
    const Bytes few = repeated(5), flood = repeated(400);
    EXPECT_TRUE(DecodeJpeg(few.data(), few.size(), image));
    EXPECT_FALSE(DecodeJpeg(flood.data(), flood.size(), image));
}

TEST(JpegCodecTest, CorruptEntropyDataNeverCrashes) {
    const Bytes good = encodeSample({});
    // A frame header with three components takes 19 bytes, so the damage starts behind it and the
    // stored size stays intact. That is why a successful decode must still report 21 x 13. The
    // tables and the scan header that follow are hit as well as the coded data.
    const size_t start = frameHeader(good) + 20;
    for (size_t i = start; i < good.size() - 2; i += 3) {
        Bytes b = good;
        b[i] ^= 0x5A;
        TDecodedImage image;
        // Either outcome is accepted, since a changed byte may still decode to a different
        // picture; the pixels are therefore not compared.
        if (DecodeJpeg(b.data(), b.size(), image)) {
            ASSERT_EQ(image.FWidth, 21);
            ASSERT_EQ(image.FHeight, 13);
        }
    }
}

// The sample files kept with the tests and copied into the fuzzing seeds.
TEST(JpegCodecTest, StoredSamples) {
    codecchecks::checkStoredSamples(
        ".jpg", DecodeJpeg,
        [] {
            codecchecks::NamedFiles files;
            for (const Variant& v : variants()) files.emplace_back(v.name, encodeSample(v.options));
            return files;
        },
        brokenJpegs);
}
