/*
 * Checks a picture's binary document format from the packet coding of its pixels up to whole files
 * saved and loaded again. Most tests draw one known picture, save it into a temporary folder that
 * the fixture makes and removes, then load it back or patch its bytes at fixed offsets before
 * reading. The expected outcomes form a scale: an intact file loads, damage to the event part
 * costs only the history, and damage to the header or a layer refuses the document. Failed saves
 * must leave the old file and no leftovers. Tests that swap the message sink or lower the file
 * size limit restore it before their last assertions.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "pixels/ColourGrid.h"
#include "pixels/PixelBuffer.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"
#include "tests/document/LogBytes.h"

namespace fs = std::filesystem;

namespace {

using testfiles::readFile;
using testfiles::writeFile;

using Bytes = std::vector<uint8_t>;

// The whole pixel array goes through the encoder in one call, appending to an empty buffer, so the
// result holds the packets of these pixels and nothing else.
Bytes encode(const std::vector<uint32_t>& pixels) {
    Bytes out;
    EncodeLayerPixels(pixels.data(), pixels.size(), out);
    return out;
}

// Reads a little-endian number. The bytes promote to int before shifting, which is enough for the
// lower three; the top one is cast first because a byte of 128 or more shifted by 24 would reach
// the sign bit. The caller must make sure that offset + 3 is inside the buffer.
uint32_t u32At(const Bytes& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The counterpart of u32At: the lowest byte goes first, so 300 (0x12C) is stored as 2C 01 00 00.
// It overwrites in place and does not grow the buffer.
void putU32At(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The RGB of every pixel of a layer, top row first.
std::vector<uint32_t> layerPixels(const TDocument& document, int index) {
    // Copying the grid into a flat image first lets two layers be compared by colour alone,
    // whichever tiles they happen to store. The mask drops the top byte, since the file does not
    // keep alpha and it may differ after loading.
    const TLayerStack& layers = *document.FLayers;
    TPixelBuffer image;
    image.SetSize(layers.Width(), layers.Height());
    layers.Grid(index)->CopyToImage(image, 0, 0);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < layers.Height(); ++y)
        for (int x = 0; x < layers.Width(); ++x) pixels.push_back(image.GetPixel(x, y) & 0xFFFFFF);
    return pixels;
}

// A picture of three layers with every attribute away from its default, and
// the records that describe it.
void drawPicture(TDocument& document, TEventLog& log) {
    // A fatal assertion returns only from this function, not from the test that called it. It also
    // requires a void return type, which is why the document and log are filled through
    // references.
    ASSERT_TRUE(document.InitCanvas("NONAME", 70, 67));  // just over one tile each way
    TLayerStack& layers = *document.FLayers;
    // Each drawing call on the layers is paired by hand with its record. A new step needs both
    // lines, or the saved history would no longer describe the saved pixels.
    log.PutNewCanvas(70, 67);
    layers.SetPaperColor(0xFFEEDD);
    log.PutPaperColor(0xFFEEDD);
    layers.FillRectColor(0, 5, 6, 60, 50, 0x336699);
    log.PutFillRectangle(0, 5, 6, 60, 50, 0x336699);
    layers.AddLayer(1);
    log.PutAddLayer(1);
    // One pixel per column along a diagonal: x = 0 lands on y = 66, x = 66 on y = 0, and x = 67
    // starts again at y = 66. The largest colour, 69 * 0x030201 = 0xCF8A45, stays within 24 bits,
    // so it does not disturb the alpha byte. Neighbouring pixels mostly differ, unlike in the
    // filled rectangles.
    for (int x = 0; x < 70; ++x)
        layers.Grid(1)->SetPixel(x, 66 - x % 67, 0xFF000000u | x * 0x030201u);
    layers.SetOpacity(1, 77);
    log.PutSetLayerOpacity(1, 77);
    layers.AddLayer(2);
    log.PutAddLayer(2);
    layers.FillRectColor(2, 60, 0, 10, 67, 0x101010);
    log.PutFillRectangle(2, 60, 0, 10, 67, 0x101010);
    layers.SetVisible(2, false);
    log.PutSetLayerVisible(2, false);
    // Layer 1 is neither the bottom nor the top one, so an active index lost in saving or mixed up
    // with the top index shows up.
    layers.SetActive(1);
    log.PutSelectLayer(1);
    document.FNoExport = true;
}

// Gives every test its own empty folder, so file names can repeat between tests and leftovers of a
// save can be found by listing the folder.
class DocumentFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable and must
        // end with them. FFolder is taken from it only afterwards, when it holds the real name.
        std::string pattern = (fs::temp_directory_path() / "quillora-docXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner rights are added back first because the contents of a folder without write
        // permission cannot be deleted. Both calls take an error code, so a failed clean-up does
        // not throw out of TearDown. Only the folder itself is covered, not its subfolders.
        fs::permissions(FFolder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(FFolder, ignored);
    }
    // Files in the folder other than those named.
    std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
        // Used to find temporary files that a save left behind. It reports extra names only: an
        // expected file that is missing goes unnoticed here and needs its own check.
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(FFolder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                stray.push_back(name);
        }
        return stray;
    }
    fs::path FFolder;
};

}  // namespace

// ---------------------------------------------------------------------------
// Pixel coding

TEST(DocumentPixelCoding, PacketsAsWritersProduceThem) {
    const uint32_t a = 0x112233, b = 0x445566, c = 0x778899;
    // Each row pins the exact bytes for its pixels. A run packet is a count followed by one colour
    // in the order red, green, blue. A literal packet starts with 255 minus its count, followed by
    // that many colours, so 253 announces two pixels and 252 three.
    struct Row {
        const char* name;
        std::vector<uint32_t> pixels;
        Bytes coded;
    };
    std::vector<uint32_t> equal121(121, a);
    std::vector<uint32_t> alternating(240);
    // No two neighbours are equal, so no run can be formed and the full 240 pixels must be split
    // into literals.
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? a : b;
    Bytes twoLiterals;
    for (int part = 0; part < 2; ++part) {
        // 135 is 255 - 120: the writer closes a literal after 120 pixels, just as it closes a run
        // after 120. Since 120 is even, the second literal starts with the same colour as the
        // first.
        twoLiterals.push_back(135);
        for (int i = 0; i < 120; ++i) {
            const uint32_t p = i % 2 ? a : b;
            twoLiterals.insert(twoLiterals.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    }
    // The mixed rows show where the writer changes packet type. In A B B the literal takes in the
    // first B before the repeat is noticed, leaving a run of one. In A A B the run of two comes
    // first and the single B at the end is written as a run of one, not as a literal.
    const Row rows[] = {
        {"one pixel", {0xC08040}, {1, 0xC0, 0x80, 0x40}},
        {"alpha is not stored", {0xFFC08040}, {1, 0xC0, 0x80, 0x40}},
        {"121 equal pixels", equal121, {120, 0x11, 0x22, 0x33, 1, 0x11, 0x22, 0x33}},
        {"A B B", {a, b, b}, {253, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 1, 0x44, 0x55, 0x66}},
        {"A B C C",
         {a, b, c, c},
         {252, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 1, 0x77, 0x88, 0x99}},
        {"equal in RGB only", {a, 0xFF000000u | a}, {2, 0x11, 0x22, 0x33}},
        {"240 different neighbours", alternating, twoLiterals},
        {"A A B", {a, a, b}, {2, 0x11, 0x22, 0x33, 1, 0x44, 0x55, 0x66}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes coded = encode(row.pixels);
        EXPECT_EQ(coded, row.coded);
        // The same rows are decoded again. The reported byte count must equal the coded size,
        // which matters to a caller that has more data behind the packets, and the comparison
        // ignores the alpha that was not stored.
        std::vector<uint32_t> decoded(row.pixels.size());
        size_t used = 0;
        ASSERT_TRUE(
            DecodeLayerPixels(coded.data(), coded.size(), decoded.data(), decoded.size(), &used));
        EXPECT_EQ(used, coded.size());
        for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], row.pixels[i] & 0xFFFFFF);
    }
}

TEST(DocumentPixelCoding, ReaderTakesWhatWritersNeverWrite) {
    // A literal of 130 (first byte 125), a run of 124, empty packets, and a
    // run that reaches past the pixel count (the surplus is discarded).
    Bytes data = {125};
    // 125 is 255 - 130, a longer literal than the writer's 120. Pixel i gets the colour i, so its
    // place can be recognised after decoding.
    for (int i = 0; i < 130; ++i) data.insert(data.end(), {0, 0, uint8_t(i)});
    // A run of no pixels still carries its three colour bytes, while an empty literal has none.
    // Skipping the wrong number of bytes in either case would shift all that follows.
    data.insert(data.end(), {0, 9, 9, 9});    // run of 0
    data.push_back(255);                      // literal of 0
    data.insert(data.end(), {124, 1, 2, 3});  // run of 124
    data.insert(data.end(), {50, 4, 5, 6});   // 50 more, 10 of them beyond the count
    // There is room for 294 pixels: 0 to 129 from the literal, 130 to 253 from the run of 124, and
    // the last 40 from the run of 50. The filler value differs from every expected colour, so a
    // checked pixel that was not written stands out.
    std::vector<uint32_t> pixels(130 + 124 + 40, 0xDEADBEEF);
    ASSERT_TRUE(DecodeLayerPixels(data.data(), data.size(), pixels.data(), pixels.size()));
    EXPECT_EQ(pixels[129], 129u);
    EXPECT_EQ(pixels[130], 0x010203u);
    EXPECT_EQ(pixels[253], 0x010203u);
    EXPECT_EQ(pixels[254], 0x040506u);
    EXPECT_EQ(pixels.back(), 0x040506u);
}

TEST(DocumentPixelCoding, ShortDataIsRefused) {
    const Bytes full = encode({1, 2, 3, 3, 3, 3, 7});
    std::vector<uint32_t> pixels(7);
    // Every prefix is tried, the empty one included, so the cut falls between packets as well as
    // inside them. A null output asks for the same check without storing pixels and must give the
    // same answers.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(DecodeLayerPixels(full.data(), cut, pixels.data(), pixels.size()));
        EXPECT_FALSE(DecodeLayerPixels(full.data(), cut, nullptr, pixels.size()));
    }
    EXPECT_TRUE(DecodeLayerPixels(full.data(), full.size(), nullptr, pixels.size()));
    // A literal whose pixels are cut short is refused even when fewer pixels
    // would have been enough.
    const Bytes cutLiteral = {252, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(DecodeLayerPixels(cutLiteral.data(), cutLiteral.size(), pixels.data(), 2));
}

// ---------------------------------------------------------------------------
// Saving and loading

TEST_F(DocumentFileTest, HeaderAndLayerRecordsOfASmallPicture) {
    TDocument document;
    TEventLog log;
    ASSERT_TRUE(document.InitCanvas("NONAME", 2, 1));
    // Only one pixel is set, and no record is logged for it. The other pixel keeps the white of
    // layer 0, and the file shows that pixels and history are written independently.
    document.FLayers->Grid(0)->SetPixel(0, 0, 0xFF0A0B0C);
    log.PutNewCanvas(2, 1);
    const fs::path path = FFolder / "small.wpb";
    ASSERT_TRUE(WriteDocument(document, path.string(), log, nullptr));
    const Bytes file = readFile(path);
    // The parts add up to 59 bytes: 32 of header, 12 that begin the layer record, 7 of pixels and
    // 8 of events. Numbers are little-endian. The header keeps the top layer index at 20, the
    // active layer at 21 and the event length at 24; that length counts the end record too, so it
    // is 6 + 2 = 8. Other tests patch files at these offsets.
    const Bytes expected = {
        'W', 'P', 'B', '2', 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,  // magic, flag, width, height
        0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0,
        0,                                        // paper, top, active, flags, length
        0, 255, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0,     // mode, opacity, visible,
                                                  // length 7
        253, 0x0A, 0x0B, 0x0C, 0xFF, 0xFF, 0xFF,  // literal of two pixels
        0x00, 0x02, 2, 0, 1, 0, 0xFF, 0xFF,       // NewCanvas 2 x 1, end record
    };
    EXPECT_EQ(file, expected);
}

TEST_F(DocumentFileTest, PictureSurvivesSaveAndLoad) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    // Copied before the save, because the save works on the log itself and the test compares its
    // bytes afterwards.
    const Bytes logBefore = logBytes(log);
    const fs::path path = FFolder / "picture.wpb";
    ASSERT_TRUE(WriteDocument(document, path.string(), log, nullptr));
    // Saving does not change the log.
    EXPECT_EQ(logBytes(log), logBefore);
    EXPECT_FALSE(log.FInStroke);

    TDocument loaded;
    TEventLog loadedLog;
    // The sink is passed in to prove that a good load is silent. A status of Loaded alone would
    // not show a stray warning.
    TMemoryMessageSink sink;
    ASSERT_EQ(ReadDocument(loaded, path.string(), loadedLog, &sink), TDocumentStatus::Loaded);
    EXPECT_TRUE(sink.FMessages.empty());
    EXPECT_EQ(loaded.FName, path.string());
    EXPECT_TRUE(loaded.FNoExport);
    const TLayerStack& a = *document.FLayers;
    const TLayerStack& b = *loaded.FLayers;
    EXPECT_EQ(b.Width(), 70);
    EXPECT_EQ(b.Height(), 67);
    EXPECT_EQ(b.PaperColor(), 0xFFEEDDu);
    ASSERT_EQ(b.Top(), 2);
    EXPECT_EQ(b.Active(), 1);
    for (int i = 0; i <= 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.Mode(i), a.Mode(i));
        EXPECT_EQ(b.Opacity(i), a.Opacity(i));
        EXPECT_EQ(b.Visible(i), a.Visible(i));
        EXPECT_EQ(layerPixels(loaded, i), layerPixels(document, i));
        // Undo steps are not part of the file, so none may be offered after loading. This matches
        // the ForgetUndo record expected at the end of the loaded log.
        EXPECT_FALSE(b.CanUndo(i));
    }
    // The log is the saved one followed by ForgetUndo, and it is replayable.
    Bytes expectedLog = logBefore;
    expectedLog.insert(expectedLog.end(), {0x06, 0x02});
    EXPECT_EQ(logBytes(loadedLog), expectedLog);
    // The read position must be at the start, or a replay would begin behind the first records.
    EXPECT_EQ(loadedLog.FLog.ReadPos(), 0);
}

// Saving and loading go a tile row at a time; the layer records must be
// those of coding the whole canvas at once, and the loaded layers hold the
// tiles that taking the whole decoded canvas and compacting it gives: on
// sizes below, at and just over tile multiples, with runs and literals
// crossing rows and tile rows, in both default colours.
TEST_F(DocumentFileTest, TileRowCodingEqualsCodingTheWholeCanvas) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 1}, {63, 65}, {64, 64}, {65, 128}, {200, 131}, {130, 7}, {300, 64}};
    // A fixed seed gives the same random sequence in each run. The trace below names the canvas
    // size when a check fails.
    std::mt19937 rng(29);
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const int w = size.width, h = size.height;
        TDocument document;
        TEventLog log;
        ASSERT_TRUE(document.InitCanvas("NONAME", w, h));
        log.PutNewCanvas(w, h);
        TLayerStack& layers = *document.FLayers;
        layers.AddLayer(1);  // black default
        for (int i = 0; i <= 1; ++i) {
            TColourGrid& grid = *layers.Grid(i);
            // Noise, long runs of one colour over several rows, the default
            // colour itself (in a tile that then reads blank) and single
            // pixels.
            grid.FillRect(w / 3, h / 4, w / 2 + 1, h / 2 + 1, 0xFF000000u | rng());
            // Roughly one pixel in eight is touched, and about a quarter of those get the layer's
            // default colour. That leaves a mix of short runs and literals. On canvases of fewer
            // than eight pixels the loop does nothing.
            for (int k = 0; k < w * h / 8; ++k)
                grid.SetPixel(static_cast<int>(rng() % w), static_cast<int>(rng() % h),
                              0xFF000000u | (rng() % 4 == 0 ? grid.DefaultColor() : rng()));
            grid.FillRect(0, h - 1, w, 1, 0xFF000000u | grid.DefaultColor());
        }
        const fs::path path = FFolder / "strips.wpb";
        ASSERT_TRUE(WriteDocument(document, path.string(), log, nullptr));
        const Bytes file = readFile(path);

        TDocument loaded;
        TEventLog loadedLog;
        ASSERT_EQ(ReadDocument(loaded, path.string(), loadedLog, nullptr), TDocumentStatus::Loaded);
        // Walks the file as a reader would: past the 32-byte header, then over each record by the
        // length stored at its offset 8. With a first pixel length of 7, the second record would
        // start at 32 + 12 + 7 = 51.
        size_t position = 32;
        for (int i = 0; i <= 1; ++i) {
            SCOPED_TRACE(i);
            const TColourGrid& grid = *layers.Grid(i);
            TPixelBuffer image;
            image.SetSize(w, h);
            grid.CopyToImage(image, 0, 0);
            const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
            Bytes whole;
            EncodeLayerPixels(reinterpret_cast<const uint32_t*>(image.Bits()), count, whole);
            const size_t length = u32At(file, position + 8);
            // Checked before the slice is taken, since a wrong length would put the iterators
            // outside the file.
            ASSERT_LE(position + 12 + length, file.size());
            const Bytes record(file.begin() + static_cast<std::ptrdiff_t>(position + 12),
                               file.begin() + static_cast<std::ptrdiff_t>(position + 12 + length));
            EXPECT_EQ(record, whole);
            position += 12 + length;

            TPixelBuffer decoded;
            decoded.SetSize(w, h);
            ASSERT_TRUE(DecodeLayerPixels(record.data(), record.size(),
                                          reinterpret_cast<uint32_t*>(decoded.Bits()), count));
            // The reference grid is built from the decoded record, not from the original grid,
            // because the record is what the loader had to work with. It takes over the layer's
            // default colour before the pixels go in, so that black layer 1 is compacted against
            // black.
            TColourGrid expected;
            expected.SetSize(w, h);
            expected.SetDefaultColor(grid.DefaultColor());
            expected.AssignFrom(decoded);
            expected.Compact();
            const TColourGrid& got = *loaded.FLayers->Grid(i);
            ASSERT_EQ(got.DefaultColor(), expected.DefaultColor());
            // Equal colours are not enough: the loaded grid must also hold exactly the same tiles,
            // so a blank tile that was stored needlessly counts as a failure.
            for (int ty = 0; ty <= expected.LastTileY(); ++ty)
                for (int tx = 0; tx <= expected.LastTileX(); ++tx)
                    ASSERT_EQ(got.HasTile(tx, ty), expected.HasTile(tx, ty)) << tx << "," << ty;
            // The loops cover whole tiles, not just the canvas, so the part of an edge tile beyond
            // the picture must agree as well.
            for (int y = 0; y < (expected.LastTileY() + 1) * kTileSide; ++y)
                for (int x = 0; x < (expected.LastTileX() + 1) * kTileSide; ++x)
                    ASSERT_EQ(got.GetPixel(x, y), expected.GetPixel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(DocumentFileTest, SavingAgainGivesTheSameFile) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    const fs::path first = FFolder / "first.wpb";
    const fs::path second = FFolder / "second.wpb";
    const fs::path third = FFolder / "third.wpb";
    ASSERT_TRUE(WriteDocument(document, first.string(), log, nullptr));

    // Opening adds the ForgetUndo record once; from then on a document saved,
    // opened and saved again is the same file byte for byte.
    TDocument p2;
    TEventLog l2;
    ASSERT_EQ(ReadDocument(p2, first.string(), l2, nullptr), TDocumentStatus::Loaded);
    ASSERT_TRUE(WriteDocument(p2, second.string(), l2, nullptr));
    TDocument p3;
    TEventLog l3;
    ASSERT_EQ(ReadDocument(p3, second.string(), l3, nullptr), TDocumentStatus::Loaded);
    EXPECT_EQ(logBytes(l3), logBytes(l2));
    ASSERT_TRUE(WriteDocument(p3, third.string(), l3, nullptr));
    EXPECT_EQ(readFile(third), readFile(second));

    // The first file differs from the second only by that record.
    Bytes a = readFile(first);
    const Bytes b = readFile(second);
    ASSERT_EQ(a.size() + 2, b.size());
    a.insert(a.end() - 2, {0x06, 0x02});
    putU32At(a, 24, u32At(a, 24) + 2);
    EXPECT_EQ(a, b);
}

TEST_F(DocumentFileTest, ALogEndingWithForgetUndoRoundTripsAtOnce) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    // With the record already there, loading must not add another. The log and the second file
    // then equal the originals on the first round trip.
    log.PutForgetUndo();
    const fs::path first = FFolder / "a.wpb";
    const fs::path second = FFolder / "b.wpb";
    ASSERT_TRUE(WriteDocument(document, first.string(), log, nullptr));
    TDocument loaded;
    TEventLog loadedLog;
    ASSERT_EQ(ReadDocument(loaded, first.string(), loadedLog, nullptr), TDocumentStatus::Loaded);
    EXPECT_EQ(logBytes(loadedLog), logBytes(log));
    ASSERT_TRUE(WriteDocument(loaded, second.string(), loadedLog, nullptr));
    EXPECT_EQ(readFile(second), readFile(first));
}

TEST_F(DocumentFileTest, LoadDocumentReportsThroughTheProgramSink) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    const fs::path path = FFolder / "p.wpb";
    ASSERT_TRUE(SaveDocument(document, path.string(), log));
    TMemoryMessageSink sink;
    // Set after the save, so the sink gathers only what the two loads report. The good one must
    // stay silent and the missing file gives the single message.
    SetMessageSink(&sink);
    TDocument loaded;
    TEventLog loadedLog;
    EXPECT_TRUE(LoadDocument(loaded, path.string(), loadedLog));
    TDocument missing;
    EXPECT_FALSE(LoadDocument(missing, (FFolder / "none.wpb").string(), loadedLog));
    // The sink is a local object that the program still points to, so it is detached before the
    // fatal assertion below can leave the test.
    SetMessageSink(nullptr);
    ASSERT_EQ(sink.FMessages.size(), 1u);
    EXPECT_EQ(sink.FMessages[0].text, Text(TTextId::MsgFileNotFound));
}

// ---------------------------------------------------------------------------
// Broken files

namespace {

// Returns the bytes of the standard picture as a base for patching. It uses a non-fatal check
// because fatal ones cannot be used in a function that returns a value. The file source.wpb stays
// in the folder.
Bytes savedPicture(const fs::path& folder) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    const fs::path path = folder / "source.wpb";
    EXPECT_TRUE(WriteDocument(document, path.string(), log, nullptr));
    return readFile(path);
}

// Reads straight from memory. The name given here is not opened, so no file needs to exist for it.
TDocumentStatus readBytes(const Bytes& bytes, TDocument& document, TEventLog& log,
                          TMemoryMessageSink& sink) {
    return ReadDocumentBytes(document, "x.wpb", bytes.data(), bytes.size(), log, &sink);
}

// Offset of the event part in the picture of drawPicture.
size_t eventOffset(const Bytes& file) {
    // Byte 20 holds the index of the top layer, not a count, hence the <=. Each step adds the 12
    // leading bytes of a record and its pixel length. The lengths are trusted, so this must be
    // given an intact file.
    size_t position = 32;
    for (int i = 0; i <= file[20]; ++i) position += 12 + u32At(file, position + 8);
    return position;
}

}  // namespace

// From memory and from a file, which is read a layer at a time.
TEST_F(DocumentFileTest, EveryTruncationIsRefusedOrLosesOnlyTheHistory) {
    const Bytes file = savedPicture(FFolder);
    const size_t events = eventOffset(file);
    const fs::path cutPath = FFolder / "cut.wpb";
    // Runs twice over all lengths below the full size: the first half reads from memory, the
    // second from a file. The remainder is the number of bytes kept. The complete file is not
    // among them, so each pass expects exactly one message.
    for (size_t cut = 0; cut < 2 * file.size(); ++cut) {
        const bool fromFile = cut >= file.size();
        SCOPED_TRACE(testing::Message() << (fromFile ? "file " : "memory ") << cut % file.size());
        const Bytes part(file.begin(), file.begin() + cut % file.size());
        TDocument document;
        TEventLog log;
        TMemoryMessageSink sink;
        TDocumentStatus status;
        if (fromFile) {
            writeFile(cutPath, part);
            status = ReadDocument(document, cutPath.string(), log, &sink);
        } else {
            status = readBytes(part, document, log, sink);
        }
        ASSERT_EQ(sink.FMessages.size(), 1u);
        // The kept length decides the outcome. Below 4 the magic is incomplete, so the format is
        // unknown; below the event offset a header or layer part is missing, so nothing is loaded.
        // From that offset on all layers are complete, and even the loss of one last byte drops
        // the whole history but keeps the picture.
        if (cut % file.size() < 4) {
            EXPECT_EQ(status, TDocumentStatus::UnknownFormat);
            EXPECT_FALSE(document.FInitialised);
        } else if (cut % file.size() < events) {
            EXPECT_EQ(status, TDocumentStatus::Broken);
            EXPECT_EQ(sink.FMessages[0].text, Text(TTextId::MsgFileBroken));
            EXPECT_FALSE(document.FInitialised);
        } else {
            EXPECT_EQ(status, TDocumentStatus::HistoryDropped);
            EXPECT_EQ(sink.FMessages[0].text, Text(TTextId::MsgEventPartBroken));
            EXPECT_EQ(document.FLayers->Top(), 2);
            EXPECT_EQ(log.FLog.WritePos(), 0);
            EXPECT_TRUE(document.FNoExport);
        }
    }
}

TEST_F(DocumentFileTest, OversizedAndWrongHeadersAreRefused) {
    const Bytes file = savedPicture(FFolder);
    // A row replaces a few bytes of a good file at an offset and leaves the rest alone, so the
    // status can be put down to that one change.
    struct Row {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        TDocumentStatus status;
    };
    const size_t layer0 = 32;
    // Numbers are in file order: 0x89, 0x13 is 0x1389, or 5001. Byte 20 is an index, so 24 means
    // 25 layers. At a width of 71 the canvas has 71 * 67 = 4757 pixels where the records hold
    // 4690, so the first layer runs short. The last three rows damage only the history, so the
    // picture survives them.
    const Row rows[] = {
        {"older format", 0, {'W', 'P', 'B', ' '}, TDocumentStatus::UnknownFormat},
        {"lower-case magic", 0, {'w', 'p', 'b', '2'}, TDocumentStatus::UnknownFormat},
        {"width 0", 8, {0, 0, 0, 0}, TDocumentStatus::Broken},
        {"width 5001", 8, {0x89, 0x13, 0, 0}, TDocumentStatus::Broken},
        {"negative height", 12, {0xFF, 0xFF, 0xFF, 0xFF}, TDocumentStatus::Broken},
        {"height 5001", 12, {0x89, 0x13, 0, 0}, TDocumentStatus::Broken},
        {"25 layers", 20, {24}, TDocumentStatus::Broken},
        {"255 layers", 20, {255}, TDocumentStatus::Broken},
        {"more layers than records", 20, {3}, TDocumentStatus::Broken},
        {"blend mode 4", layer0, {4}, TDocumentStatus::Broken},
        {"negative pixel length", layer0 + 8, {0xF0, 0xFF, 0xFF, 0xFF}, TDocumentStatus::Broken},
        {"pixel length past the end",
         layer0 + 8,
         {0xFF, 0xFF, 0xFF, 0x7F},
         TDocumentStatus::Broken},
        {"pixel length too short", layer0 + 8, {3, 0, 0, 0}, TDocumentStatus::Broken},
        {"larger canvas than the pixels", 8, {71, 0, 0, 0}, TDocumentStatus::Broken},
        {"history longer than the file", 24, {0, 0, 0, 0x10}, TDocumentStatus::HistoryDropped},
        {"negative history length", 24, {0xFE, 0xFF, 0xFF, 0xFF}, TDocumentStatus::HistoryDropped},
        {"history not starting with a canvas",
         eventOffset(file),
         {0x00, 0x01},
         TDocumentStatus::HistoryDropped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = file;
        std::copy(row.bytes.begin(), row.bytes.end(), bytes.begin() + row.offset);
        TDocument document;
        TEventLog log;
        log.PutNewCanvas(1, 1);  // whatever the log held before must not survive a broken history
        TMemoryMessageSink sink;
        EXPECT_EQ(readBytes(bytes, document, log, sink), row.status);
        ASSERT_EQ(sink.FMessages.size(), 1u);
        EXPECT_EQ(sink.FMessages[0].kind, MessageKind::Warning);
        if (row.status == TDocumentStatus::HistoryDropped) {
            EXPECT_EQ(document.FLayers->Top(), 2);
            // The pixel at (10, 10) of a canvas 70 wide, inside the rectangle that drawPicture
            // fills on layer 0. It shows that the pixels were really loaded and not just the layer
            // count.
            EXPECT_EQ(layerPixels(document, 0)[70 * 10 + 10], 0x336699u);
            EXPECT_EQ(log.FLog.WritePos(), 0);
            EXPECT_TRUE(document.FNoExport);
        } else {
            EXPECT_FALSE(document.FInitialised);
        }
    }
}

TEST_F(DocumentFileTest, GarbageIsRefused) {
    const Bytes file = savedPicture(FFolder);
    uint32_t seed = 12345;
    // A small generator with a fixed start, so a failing round can be repeated. The result is
    // taken from bits 16 to 23 because the low bits of such a generator repeat after short cycles.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 200; ++round) {
        Bytes bytes = file;
        // Random bytes after the magic, or scattered changes.
        if (round % 2 == 0) {
            // Sizes go from the bare 4 bytes of magic in round 0 to 1390 in round 198. The magic
            // is kept, so the bytes get past the format check and reach the parsing behind it.
            bytes.resize(4 + round * 7);
            for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = next();
        } else {
            // One random byte alone could address only 256 positions. The factor 997 spreads them
            // over the file, the remainder keeps them inside it, and the added 4 spares the magic.
            for (int i = 0; i < 8; ++i) bytes[4 + next() * 997 % (bytes.size() - 4)] = next();
        }
        TDocument document;
        TEventLog log;
        TMemoryMessageSink sink;
        const TDocumentStatus status = readBytes(bytes, document, log, sink);
        // Random changes may hit harmless bytes such as a colour, so no particular status is
        // expected. What must hold is that a refused document stays uninitialised with one
        // message, and that an accepted one has a top layer index between 0 and 23.
        if (status == TDocumentStatus::Broken || status == TDocumentStatus::UnknownFormat) {
            EXPECT_FALSE(document.FInitialised);
            EXPECT_EQ(sink.FMessages.size(), 1u);
        } else if (document.FLayers) {
            EXPECT_GE(document.FLayers->Top(), 0);
            EXPECT_LE(document.FLayers->Top(), 23);
        }
    }
}

TEST_F(DocumentFileTest, VisibilityByteActiveLayerAndEmptyHistory) {
    Bytes file = savedPicture(FFolder);
    // Adds up the header and the first two records. The length of layer 0 is at 32 + 8 = 40, and
    // that of layer 1 is 8 bytes into the record that follows layer 0's pixels.
    const size_t layer2 =
        32 + 12 + u32At(file, 40) + 12 + u32At(file, 32 + 12 + u32At(file, 40) + 8);
    file[layer2 + 2] = 7;  // neither 0 nor 1: the layer stays visible
    // The picture was saved with layer 1 active, so reading 0 back proves that the value comes
    // from this byte.
    file[21] = 0;
    TDocument document;
    TEventLog log;
    TMemoryMessageSink sink;
    ASSERT_EQ(readBytes(file, document, log, sink), TDocumentStatus::Loaded);
    EXPECT_TRUE(document.FLayers->Visible(2));
    EXPECT_EQ(document.FLayers->Active(), 0);

    // Without any history the picture cannot be exported.
    Bytes noHistory(file.begin(), file.begin() + eventOffset(file));
    // The length must be cleared along with the events, otherwise the file would count as one with
    // a damaged history and cause a warning. Byte 22 is cleared too, so the flag found after
    // loading does not come from the file.
    putU32At(noHistory, 24, 0);
    noHistory[22] = 0;
    TDocument bare;
    TEventLog bareLog;
    TMemoryMessageSink quiet;
    EXPECT_EQ(readBytes(noHistory, bare, bareLog, quiet), TDocumentStatus::Loaded);
    EXPECT_TRUE(quiet.FMessages.empty());
    EXPECT_TRUE(bare.FNoExport);
    EXPECT_EQ(bareLog.FLog.WritePos(), 0);
}

TEST_F(DocumentFileTest, FileWithoutLayerRecords) {
    const Bytes file = savedPicture(FFolder);
    // The flag set: the event part follows the header directly.
    Bytes bytes(file.begin(), file.begin() + 32);
    // The layer records are cut out and the events moved up to offset 32. Their length in the
    // header is still right because the events themselves are unchanged.
    bytes.insert(bytes.end(), file.begin() + eventOffset(file), file.end());
    putU32At(bytes, 4, 1);
    const fs::path path = FFolder / "nolayers.wpb";
    writeFile(path, bytes);
    TDocument document;
    TEventLog log;
    TMemoryMessageSink sink;
    // Read at this level the file is usable in part: the canvas exists with its single first
    // layer, and the log is filled. LoadDocument turns the same status into a failure with a
    // message.
    EXPECT_EQ(ReadDocument(document, path.string(), log, &sink), TDocumentStatus::NoLayerData);
    EXPECT_TRUE(document.FInitialised);
    EXPECT_EQ(document.FLayers->Top(), 0);
    EXPECT_GT(log.FLog.WritePos(), 0);
    SetMessageSink(&sink);
    TDocument again;
    TEventLog againLog;
    EXPECT_FALSE(LoadDocument(again, path.string(), againLog));
    SetMessageSink(nullptr);
    ASSERT_FALSE(sink.FMessages.empty());
    // The sink was already used for the first read, so only the last message is certain to come
    // from LoadDocument.
    EXPECT_EQ(sink.FMessages.back().text, Text(TTextId::MsgUnknownFormat));
}

// ---------------------------------------------------------------------------
// Failed saves keep the old file

TEST_F(DocumentFileTest, SaveOverAnExistingFileKeepsItsPermissions) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    const fs::path path = FFolder / "kept.wpb";
    writeFile(path, {'o', 'l', 'd'});
    // A mode that owner, group and others do not share makes a file created with ordinary default
    // permissions easy to tell apart. The mask below removes the file type bits that stat reports
    // along with the mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteDocument(document, path.string(), log, nullptr));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(path).size() > 3, true);
    EXPECT_TRUE(strayFiles({"kept.wpb"}).empty());
}

TEST_F(DocumentFileTest, AFullDiskLeavesTheOldFile) {
    // A file size limit makes the writes fail part way, as a full disk does
    // (and binds the superuser too).
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    const fs::path path = FFolder / "old.wpb";
    const Bytes oldContent = {'o', 'l', 'd'};
    writeFile(path, oldContent);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which would end the process by default. When it is
    // ignored, the write returns an error that the save can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the soft
    // one again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    TMemoryMessageSink sink;
    const bool saved_ok = WriteDocument(document, path.string(), log, &sink);
    // Limit and handler are restored before anything is checked, because the limit also applies to
    // any file the test program itself writes, such as its report.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(readFile(path), oldContent);
    EXPECT_TRUE(strayFiles({"old.wpb"}).empty());
    ASSERT_EQ(sink.FMessages.size(), 1u);
    EXPECT_EQ(sink.FMessages[0].kind, MessageKind::Error);
}

TEST_F(DocumentFileTest, FailedSavesReportAndLeaveTheOldFile) {
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    // One sink gathers the messages of all three failed saves, so the count at the end shows that
    // each reported exactly once.
    TMemoryMessageSink sink;

    // The target is a folder.
    const fs::path folderTarget = FFolder / "folder.wpb";
    fs::create_directory(folderTarget);
    EXPECT_FALSE(WriteDocument(document, folderTarget.string(), log, &sink));
    EXPECT_TRUE(fs::is_directory(folderTarget));
    ASSERT_EQ(sink.FMessages.size(), 1u);
    EXPECT_EQ(sink.FMessages[0].text,
              FormatText(TTextId::MsgSaveFailedReason, {{"reason", std::strerror(EISDIR)}}))
        << "the reason, and no word of a kept file where none was";

    // The folder does not exist.
    EXPECT_FALSE(WriteDocument(document, (FFolder / "no" / "such.wpb").string(), log, &sink));

    // A document without a canvas.
    TDocument empty;
    EXPECT_FALSE(WriteDocument(empty, (FFolder / "empty.wpb").string(), log, &sink));
    EXPECT_FALSE(fs::exists(FFolder / "empty.wpb"));
    // One message each for the folder as target, the missing folder and the missing canvas. Only
    // the folder made by the test may remain afterwards.
    EXPECT_EQ(sink.FMessages.size(), 3u);
    EXPECT_TRUE(strayFiles({"folder.wpb"}).empty());
}

TEST_F(DocumentFileTest, AFolderThatCannotBeWrittenKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TDocument document;
    TEventLog log;
    drawPicture(document, log);
    TMemoryMessageSink sink;
    const fs::path locked = FFolder / "locked";
    fs::create_directory(locked);
    const fs::path old = locked / "old.wpb";
    writeFile(old, {'o', 'l', 'd'});
    // Read and search rights stay, so the old file can still be read and the folder listed below.
    // Creating or renaming an entry in it is refused.
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    EXPECT_FALSE(WriteDocument(document, old.string(), log, &sink));
    EXPECT_EQ(readFile(old), (Bytes{'o', 'l', 'd'}));
    std::vector<std::string> inLocked;
    for (const auto& entry : fs::directory_iterator(locked))
        inLocked.push_back(entry.path().filename().string());
    EXPECT_EQ(inLocked, std::vector<std::string>{"old.wpb"});
    // TearDown restores rights on the outer folder only, so this one must be opened again here or
    // its file could not be deleted.
    chmod(locked.c_str(), 0700);
}

namespace {

// A sparse file of `size` bytes that begins with `head`: it takes no disk
// space, but reading it whole would need that much memory.
bool writeSparse(const std::string& path, const Bytes& head, off_t size) {
    // The head is written first because truncate works on an existing file. Extending it leaves a
    // hole that reads as zero bytes. False means that the file could not be brought to that size,
    // and the caller then skips the test.
    writeFile(path, head);
    return ::truncate(path.c_str(), size) == 0;
}

}  // namespace

// A huge file is judged by its header before the rest is read: with the
// address space held to a little more than the process uses, reading the
// whole of it would fail to allocate instead of giving the answer.
TEST_F(DocumentFileTest, AHugeFileIsRefusedByItsHeaderBeforeItIsRead) {
    const Bytes picture = savedPicture(FFolder);
    struct Case {
        const char* name;
        Bytes head;
        TDocumentStatus status;
    };
    // The second case has a valid header, but zeros follow. The first layer record then claims a
    // pixel length of 0, which cannot fill the canvas, so the answer is known after a few bytes.
    const Case cases[] = {
        {"no document", Bytes{'M', 'Z', 0, 0}, TDocumentStatus::UnknownFormat},
        {"a small picture's header", Bytes(picture.begin(), picture.begin() + 32),
         TDocumentStatus::Broken},
    };
    // 2,097,152,000 bytes, far more than the 256 MiB of headroom granted below.
    const off_t huge = off_t{2000} * 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (FFolder / "huge.wpb").string();
        if (!writeSparse(path, c.head, huge)) GTEST_SKIP() << "no sparse files here";
        // The block runs in a child process, so the lowered address space limit ends with it and
        // does not affect later tests. Its verdict comes back as the exit code: 0 only if the
        // status matches, the document stayed uninitialised and one message was given.
        EXPECT_EXIT(
            {
                rlimit limit{};
                getrlimit(RLIMIT_AS, &limit);
                long pages = 0;
                if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                    // The first number in statm is the size of the process in pages. Multiplied by
                    // the page size and raised by 256 MiB it becomes the new limit. If it cannot
                    // be read, the count stays 0 and the limit is 256 MiB in all.
                    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                    std::fclose(statm);
                }
                limit.rlim_cur =
                    static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
                setrlimit(RLIMIT_AS, &limit);
                TDocument document;
                TEventLog log;
                TMemoryMessageSink sink;
                const TDocumentStatus status = ReadDocument(document, path, log, &sink);
                std::exit(status == c.status && !document.FInitialised && sink.FMessages.size() == 1
                              ? 0
                              : 1);
            },
            testing::ExitedWithCode(0), "");
        std::remove(path.c_str());
    }
}
