// A picture's history against the picture: scaled replays keep a history
// that reproduces them (or say that none can), event export and import give
// the same picture back, and pictures opened from images, whose pixels no
// record describes, are never exported as events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "pixels/Surface.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"
#include "tests/document/EventFileFixture.h"
#include "tests/document/LogBytes.h"
#include "tests/document/PixelHash.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;
using Bytes = std::vector<uint8_t>;


// Same canvas, same layers with the same attributes and pixels.
void expectSamePicture(const TDocument& want, const TDocument& got) {
    ASSERT_EQ(want.Width(), got.Width());
    ASSERT_EQ(want.Height(), got.Height());
    ASSERT_EQ(want.FLayers->LayerCount(), got.FLayers->LayerCount());
    for (int i = 0; i < want.FLayers->LayerCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want.FLayers->Opacity(i), got.FLayers->Opacity(i));
        EXPECT_EQ(want.FLayers->Mode(i), got.FLayers->Mode(i));
        EXPECT_EQ(layerHash(want, i), layerHash(got, i));
    }
}

void pen(TStroke& brush, float width, uint32_t colour) {
    brush.SetKind(kBrushPen);
    brush.SetLayer(0);
    brush.SetColor(colour);
    brush.SetWidth(width);
    brush.SetMin(30);
    brush.SetGamma(1);
    brush.SetIfSize(true);
}

void writeStroke(TEventLog& log, const TStroke& brush, int x0, int y0, int points) {
    log.BeginStrokeRecord(brush, static_cast<float>(x0), static_cast<float>(y0), 0.4f);
    for (int i = 1; i <= points; ++i) {
        const float pressure = i == points ? 0.0f : 0.3f + 0.05f * i;
        log.AddStrokePoint(brush, static_cast<float>(x0 + 12 * i), static_cast<float>(y0 + 6 * i),
                           pressure);
    }
    log.EndStrokeRecord();
}

// Every kind of record whose values a scale changes, on a 400 x 300 canvas.
// The widths are ones the scales of the tests keep on the 1/256 steps.
void scaledKinds(TEventLog& log) {
    TStroke brush;
    log.PutNewCanvas(400, 300);
    log.PutAddLayer(0);
    pen(brush, 10, 0x2040C0);
    writeStroke(log, brush, 20, 30, 12);
    log.PutFillRectangle(0, 200, 150, 80, 60, 0xC08040);
    log.PutOffsetLayer(0, 13, -7);
    const TEventPoint triangle[] = {{30, 200}, {150, 260}, {90, 290}};
    log.PutFillPolygonColor(1, 0x40A040, triangle, 3);
    const TEventPoint square[] = {{40, 210}, {70, 210}, {70, 240}, {40, 240}};
    log.PutErasePolygon(1, square, 4);
    log.PutEraseRectangle(0, 220, 160, 17, 23);
    brush.SetWidth(20);
    brush.SetLayer(1);
    log.PutLineStroke(brush, 15, 280, 390, 20);
    log.PutCanvasSize(380, 290, 0);
    log.PutCanvasResolution(420, 310);
}

class PictureHistoryTest : public TEventFileFixture {
protected:
    // Replays a state's member-0 history at scale 1 into a fresh canvas.
    static std::unique_ptr<TCanvasState> replayAtOne(const TEventLog& history) {
        auto again = std::make_unique<TCanvasState>();
        EXPECT_TRUE(again->ReplayHistory(history));
        return again;
    }
};

// ---- Scaled replay ----

// The log after a scaled replay holds the records with the values they were
// applied with: replayed at 1 it gives the same picture, saved in a document
// it gives back the same picture, and export is allowed.
TEST_F(PictureHistoryTest, AScaledReplayKeepsAHistoryThatReproducesIt) {
    TEventLog source;
    scaledKinds(source);
    const std::string file = saveEvents(source, "kinds.wpe");
    for (const float scale : {0.7f, 0.5f, 2.0f, 3.0f}) {
        SCOPED_TRACE(scale);
        TCanvasState scaled;
        ASSERT_EQ(scaled.StartReplay(file, scale, 0), TReplayStart::Started);
        ASSERT_TRUE(scaled.ReplayToEnd());
        EXPECT_EQ(scaled.Document().Width(), static_cast<int>(420 * scale));
        EXPECT_FALSE(scaled.Document().FNoExport);
        EXPECT_EQ(scaled.MemberLog(0).FScale, 1.0f);

        const auto again = replayAtOne(scaled.MemberLog(0));
        expectSamePicture(scaled.Document(), again->Document());

        // Through a document file, as the command-line check reads it.
        const std::string saved = path("scaled.wpb");
        ASSERT_TRUE(scaled.SaveDocument(saved, &FSink));
        TDocument stored;
        TEventLog history;
        ASSERT_EQ(ReadDocument(stored, saved, history, &FSink), TDocumentStatus::Loaded);
        EXPECT_FALSE(stored.FNoExport);
        const auto fromFile = replayAtOne(history);
        expectSamePicture(stored, fromFile->Document());
    }
    EXPECT_TRUE(FSink.FMessages.empty());
}

// Drawing after a scaled replay is given in the picture's pixels and joins
// the same log, which then replays at 1 to the picture as it is.
TEST_F(PictureHistoryTest, DrawingAfterAScaledReplayContinuesOneConsistentLog) {
    TEventLog source;
    scaledKinds(source);
    const std::string file = saveEvents(source, "kinds.wpe");
    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 2.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(state.ReplayToEnd());
    ASSERT_TRUE(state.FillRectangle(0, 700, 500, 40, 30, 0x102030));
    TStroke brush;
    pen(brush, 7, 0x805020);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 600, 100, 0.5f));
    ASSERT_TRUE(state.AddLocalStrokePoint(650, 140, 0.6f));
    ASSERT_TRUE(state.AddLocalStrokePoint(700, 190, 0.7f));
    ASSERT_TRUE(state.EndLocalStroke(760, 230, 0));

    const auto again = replayAtOne(state.MemberLog(0));
    expectSamePicture(state.Document(), again->Document());

    // Exported and imported at 1, the history gives the same picture too.
    const std::string exported = path("continued.wpe");
    ASSERT_TRUE(state.ExportEvents(exported));
    TCanvasState imported;
    ASSERT_EQ(imported.StartReplay(exported, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(imported.ReplayToEnd());
    expectSamePicture(state.Document(), imported.Document());
}

// A scaled value the record cannot hold exactly leaves a history that no
// longer reproduces the picture: the picture carries the no-export flag,
// keeps it through a document file, and export is refused.
TEST_F(PictureHistoryTest, AValueTheRecordCannotHoldMarksThePictureNoExport) {
    struct Case {
        const char* name;
        float scale;
        void (*put)(TEventLog&);
    };
    const Case cases[] = {
        {"width between two 1/256 steps", 0.7f,
         [](TEventLog& log) {
             TStroke brush;
             pen(brush, 6, 0x204060);  // 4.2 pixels at 0.7
             writeStroke(log, brush, 10, 10, 3);
         }},
        {"coordinate beyond 16 bits", 2.0f,
         [](TEventLog& log) { log.PutFillRectangle(0, -20000, 5, 30000, 10, 0x112233); }},
        {"polygon point beyond 16 bits", 3.0f,
         [](TEventLog& log) {
             const TEventPoint points[] = {{0, 0}, {12000, 0}, {0, 40}};
             log.PutFillPolygonColor(0, 0x445566, points, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEventLog source;
        source.PutNewCanvas(100, 80);
        c.put(source);
        const std::string file = saveEvents(source, "inexact.wpe");
        TCanvasState state;
        ASSERT_EQ(state.StartReplay(file, c.scale, 0), TReplayStart::Started);
        ASSERT_TRUE(state.ReplayToEnd());
        EXPECT_TRUE(state.Document().FNoExport);
        const std::string exported = path("inexact-out.wpe");
        EXPECT_FALSE(state.ExportEvents(exported));
        EXPECT_TRUE(readFile(exported).empty());

        const std::string saved = path("inexact.wpb");
        ASSERT_TRUE(state.SaveDocument(saved, &FSink));
        TDocument stored;
        TEventLog history;
        ReadDocument(stored, saved, history, &FSink);
        EXPECT_TRUE(stored.FNoExport);
    }
}

// A stopped scaled replay keeps the applied records only, scaled.
TEST_F(PictureHistoryTest, AStoppedScaledReplayKeepsTheAppliedRecordsScaled) {
    TEventLog source;
    source.PutNewCanvas(100, 80);
    source.PutFillRectangle(0, 10, 10, 20, 20, 0x336699);
    source.PutOffsetLayer(0, 4, 4);
    const std::string file = saveEvents(source, "stop.wpe");
    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 2.0f, 0), TReplayStart::Started);
    EXPECT_FALSE(state.SaveDocument(path("during.wpb"), &FSink));
    state.ReplayStep(0, false, 0);
    state.RequestStop();
    EXPECT_TRUE(state.ReplayStep(0, false, 0).stopped);
    TEventLog expected;
    expected.PutNewCanvas(200, 160);
    expected.PutFillRectangle(0, 20, 20, 40, 40, 0x336699);
    expected.PutOffsetLayer(0, 8, 8);
    EXPECT_EQ(logBytes(state.MemberLog(0)), logBytes(expected));
}

// ---- Event export ----

// The exported file is the log with its end mark, and importing it gives
// the picture back.
TEST_F(PictureHistoryTest, ExportAndImportGiveThePictureBack) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(300, 200));
    TStroke brush;
    pen(brush, 5, 0x3060A0);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 20, 20, 0.5f));
    ASSERT_TRUE(state.AddLocalStrokePoint(120, 90, 0.8f));
    ASSERT_TRUE(state.EndLocalStroke(200, 150, 0));
    ASSERT_TRUE(state.AddLayer(1));
    ASSERT_TRUE(state.FillRectangle(1, 40, 40, 50, 30, 0x203040));
    ASSERT_TRUE(state.SetLayerOpacity(1, 90));

    const std::string file = path("export.wpe");
    ASSERT_TRUE(state.ExportEvents(file));
    Bytes expected = logBytes(state.MemberLog(0));
    expected.insert(expected.end(), {0xFF, 0xFF});
    EXPECT_EQ(readFile(file), expected);
    // The log itself goes on without the end mark.
    EXPECT_EQ(logBytes(state.MemberLog(0)).size() + 2, expected.size());

    TCanvasState imported;
    ASSERT_EQ(imported.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(imported.ReplayToEnd());
    expectSamePicture(state.Document(), imported.Document());
}

// Export is refused with an open stroke, for a no-export picture and when
// the file cannot be written; a refused or failed export leaves an old file.
TEST_F(PictureHistoryTest, ARefusedExportLeavesAnyOldFile) {
    const std::string file = path("old.wpe");
    const Bytes old = {1, 2, 3, 4};
    writeFile(file, old);

    TCanvasState none;
    EXPECT_FALSE(none.ExportEvents(file));

    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(50, 40));
    TStroke brush;
    pen(brush, 3, 0x102030);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 5, 5, 0.5f));
    EXPECT_FALSE(state.ExportEvents(file));
    ASSERT_TRUE(state.EndLocalStroke(20, 20, 0));
    EXPECT_FALSE(state.ExportEvents(FFolder + "/missing-folder/out.wpe"));
    EXPECT_EQ(readFile(file), old);

    TCanvasState flagged;
    ASSERT_TRUE(flagged.NewPicture(50, 40));
    const_cast<TDocument&>(flagged.Document()).SetNoExport(true);
    EXPECT_FALSE(flagged.ExportEvents(file));
    EXPECT_EQ(readFile(file), old);

    ASSERT_TRUE(state.ExportEvents(file));
    EXPECT_NE(readFile(file), old);
}

// A shared picture exports its merged log, which begins with its canvas and
// layers, and holds the local records written since the last merge.
TEST_F(PictureHistoryTest, ASharedPictureExportsTheMergedLog) {
    TCanvasState state;
    ASSERT_TRUE(state.SetUpSharedPicture(0, 120, 90, 2, 2, 0));
    ASSERT_TRUE(state.FillRectangle(0, 10, 10, 20, 20, 0x405060));
    const std::string file = path("shared.wpe");
    ASSERT_TRUE(state.ExportEvents(file));
    Bytes expected = logBytes(state.MergedLog());
    expected.insert(expected.end(), {0xFF, 0xFF});
    EXPECT_EQ(readFile(file), expected);

    TEventLog head;
    head.PutNewCanvas(120, 90);
    for (int i = 1; i < 4; ++i) head.PutAddLayer(0);
    head.PutFillRectangle(0, 10, 10, 20, 20, 0x405060);
    head.AppendEndMark();
    EXPECT_EQ(readFile(file), logBytes(head));
}

// ---- Pictures from images ----

class ImageOpenTest : public PictureHistoryTest {
protected:
    // A small picture with a different colour in each corner.
    static std::unique_ptr<TSurface> pattern(int width, int height) {
        auto image = std::make_unique<TSurface>();
        image->SetSize(width, height);
        image->Fill(0xFF808080);
        image->SetPixel(0, 0, 0xFFFF0000);
        image->SetPixel(width - 1, 0, 0xFF00FF00);
        image->SetPixel(0, height - 1, 0xFF0000FF);
        image->SetPixel(width - 1, height - 1, 0xFFFFFF00);
        return image;
    }
    static Bytes bmpBytes(const TPixelBuffer& image) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        EXPECT_TRUE(EncodeBmp(image, bytes, size));
        return Bytes(bytes.get(), bytes.get() + size);
    }
    static Bytes jpegBytes(const TPixelBuffer& image) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        EXPECT_TRUE(EncodeJpeg(image, 95, bytes, size));
        return Bytes(bytes.get(), bytes.get() + size);
    }
    static Bytes pngBytes(const TPixelBuffer& image) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        EXPECT_TRUE(EncodePng(image, bytes, size));
        return Bytes(bytes.get(), bytes.get() + size);
    }
    static void expectImageOnLayer0(const TCanvasState& state, const TPixelBuffer& image) {
        const TColourGrid& grid = *state.Document().FLayers->Grid(0);
        for (const auto& [x, y] : {std::pair{0, 0},
                                   {image.Width() - 1, 0},
                                   {0, image.Height() - 1},
                                   {image.Width() - 1, image.Height() - 1},
                                   {3, 2}})
            EXPECT_EQ(grid.GetPixel(x, y) & 0xFFFFFF, image.GetPixel(x, y) & 0xFFFFFF)
                << x << ", " << y;
    }
    // What every refusal leaves: no picture, an empty log, one message.
    void expectNothingLeft(const TCanvasState& state, TTextId message) {
        EXPECT_FALSE(state.HasPicture());
        EXPECT_EQ(state.MemberLog(0).FLog.WritePos(), 0);
        ASSERT_EQ(FSink.FMessages.size(), 1u);
        EXPECT_EQ(FSink.FMessages[0].text.rfind(Text(message), 0), 0u) << FSink.FMessages[0].text;
    }
};

// An image becomes a picture of its size whose layer 0 holds it, with the
// no-export flag, a log that starts with its canvas, and no undo step;
// drawing on it continues that log.
TEST_F(ImageOpenTest, AnImageBecomesAPictureThatCannotBeExported) {
    const auto image = pattern(40, 30);
    const std::string file = path("picture.BMP");
    writeFile(file, bmpBytes(*image));

    TCanvasState state;
    ASSERT_EQ(state.OpenImage(file, &FSink), TImageOpen::Opened);
    EXPECT_TRUE(FSink.FMessages.empty());
    ASSERT_TRUE(state.HasPicture());
    EXPECT_EQ(state.Document().Width(), 40);
    EXPECT_EQ(state.Document().Height(), 30);
    EXPECT_EQ(state.Document().FLayers->LayerCount(), 1);
    EXPECT_TRUE(state.Document().FNoExport);
    expectImageOnLayer0(state, *image);
    TEventLog canvas;
    canvas.PutNewCanvas(40, 30);
    EXPECT_EQ(logBytes(state.MemberLog(0)), logBytes(canvas));

    // Undo has nothing to take back: the image is where the picture starts.
    ASSERT_TRUE(state.UndoActiveLayer());
    expectImageOnLayer0(state, *image);
    ASSERT_TRUE(state.FillRectangle(0, 10, 10, 5, 5, 0x123456));
    EXPECT_GT(state.MemberLog(0).FLog.WritePos(), canvas.FLog.WritePos());
    EXPECT_FALSE(state.ExportEvents(path("image.wpe")));

    // A canvas that holds a picture takes no other.
    EXPECT_EQ(state.OpenImage(file, &FSink), TImageOpen::Unreadable);
    EXPECT_EQ(state.Document().Width(), 40);
}

// Bytes from the clipboard or a drop are told apart by their content.
TEST_F(ImageOpenTest, ImageBytesAreOpenedByTheirContent) {
    const auto image = pattern(24, 16);
    {
        const Bytes bytes = bmpBytes(*image);
        TCanvasState state;
        ASSERT_EQ(state.OpenImageData(bytes.data(), bytes.size(), &FSink), TImageOpen::Opened);
        expectImageOnLayer0(state, *image);
        EXPECT_TRUE(state.Document().FNoExport);
    }
    {
        const Bytes bytes = jpegBytes(*image);
        TCanvasState state;
        ASSERT_EQ(state.OpenImageData(bytes.data(), bytes.size(), &FSink), TImageOpen::Opened);
        EXPECT_EQ(state.Document().Width(), 24);
        EXPECT_EQ(state.Document().Height(), 16);
        const std::string file = path("photo.Jpeg");
        writeFile(file, bytes);
        TCanvasState fromFile;
        ASSERT_EQ(fromFile.OpenImage(file, &FSink), TImageOpen::Opened);
        EXPECT_EQ(layerHash(fromFile.Document(), 0), layerHash(state.Document(), 0));
    }
    {
        const Bytes bytes = pngBytes(*image);
        TCanvasState state;
        ASSERT_EQ(state.OpenImageData(bytes.data(), bytes.size(), &FSink), TImageOpen::Opened);
        expectImageOnLayer0(state, *image);
        const std::string file = path("lossless.PNG");
        writeFile(file, bytes);
        TCanvasState fromFile;
        ASSERT_EQ(fromFile.OpenImage(file, &FSink), TImageOpen::Opened);
        expectImageOnLayer0(fromFile, *image);
        EXPECT_TRUE(fromFile.Document().FNoExport);
    }
    EXPECT_TRUE(FSink.FMessages.empty());
}

// Every refusal says why and leaves the canvas without a picture.
TEST_F(ImageOpenTest, RefusedImagesLeaveNothingBehind) {
    const Bytes wide = bmpBytes(*pattern(5001, 2));
    const Bytes wideJpeg = jpegBytes(*pattern(5001, 8));
    Bytes huge = bmpBytes(*pattern(8, 8));
    // A header that names 6000 x 5000 over the pixels of 8 x 8.
    huge[18] = 0x70, huge[19] = 0x17, huge[20] = 0, huge[21] = 0;
    huge[22] = 0x88, huge[23] = 0x13, huge[24] = 0, huge[25] = 0;
    Bytes truncated = bmpBytes(*pattern(30, 30));
    truncated.resize(truncated.size() / 2);
    Bytes brokenJpeg = jpegBytes(*pattern(30, 30));
    brokenJpeg.resize(brokenJpeg.size() / 3);
    const Bytes widePng = pngBytes(*pattern(3, 5001));
    Bytes brokenPng = pngBytes(*pattern(30, 30));
    brokenPng.resize(brokenPng.size() - 20);
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};

    struct Case {
        const char* name;
        const Bytes* bytes;
        const char* leaf;
        TImageOpen result;
        TTextId message;
    };
    const Case cases[] = {
        {"5001 pixels wide", &wide, "wide.bmp", TImageOpen::TooLarge, TTextId::MsgCanvasTooLarge},
        {"5001 pixels wide JPEG", &wideJpeg, "wide.jpg", TImageOpen::TooLarge,
         TTextId::MsgCanvasTooLarge},
        {"header beyond the limits", &huge, "huge.bmp", TImageOpen::TooLarge,
         TTextId::MsgCanvasTooLarge},
        {"truncated bitmap", &truncated, "cut.bmp", TImageOpen::Unreadable, TTextId::MsgFileBroken},
        {"truncated JPEG", &brokenJpeg, "cut.jpg", TImageOpen::Unreadable, TTextId::MsgFileBroken},
        {"5001 pixels high PNG", &widePng, "high.png", TImageOpen::TooLarge,
         TTextId::MsgCanvasTooLarge},
        {"truncated PNG", &brokenPng, "cut.png", TImageOpen::Unreadable, TTextId::MsgFileBroken},
        {"unknown kind", &gif, "anim.gif", TImageOpen::UnknownKind, TTextId::MsgUnknownFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.leaf);
        writeFile(file, *c.bytes);
        FSink.FMessages.clear();
        TCanvasState byName;
        EXPECT_EQ(byName.OpenImage(file, &FSink), c.result);
        expectNothingLeft(byName, c.message);

        FSink.FMessages.clear();
        TCanvasState byContent;
        EXPECT_EQ(byContent.OpenImageData(c.bytes->data(), c.bytes->size(), &FSink), c.result);
        expectNothingLeft(byContent, c.message);
        // The canvas stays free for a picture of its own.
        EXPECT_TRUE(byContent.NewPicture(20, 20));
    }

    FSink.FMessages.clear();
    TCanvasState missing;
    EXPECT_EQ(missing.OpenImage(FFolder + "/absent.bmp", &FSink), TImageOpen::Unreadable);
    expectNothingLeft(missing, TTextId::MsgFileNotFound);
}

}  // namespace
