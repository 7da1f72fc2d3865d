// The canvas cursors: our drawn slots at each pixel ratio, and the user's
// pen cursor file from the config folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

#include "app/canvas/CanvasCursors.h"

namespace {

// Cursor files are built byte by byte in memory, written to a temporary folder and given to
// TCanvasCursors, which must use them or fall back to its drawn pen. putU16() and putU32() append
// numbers low byte first, and cursorFile() uses them to lay out a complete one-image file. The
// drawn cursors are checked separately, for size, hot spot and coverage at several pixel ratios.
void putU16(QByteArray& data, uint16_t value) {
    data.append(static_cast<char>(value & 0xFF));
    data.append(static_cast<char>(value >> 8));
}

// The low half goes first, so 0xFFFF0000 becomes the bytes 00 00 FF FF: blue 0, green 0, red 255,
// alpha 255.
void putU32(QByteArray& data, uint32_t value) {
    putU16(data, static_cast<uint16_t>(value & 0xFFFF));
    putU16(data, static_cast<uint16_t>(value >> 16));
}

// A 32 x 32 cursor file with 32-bit pixels: a red square with its hot spot
// where asked.
QByteArray cursorFile(uint16_t type, int hotX, int hotY) {
    // A side of 32 fits the one-byte sizes of the directory entry, and a mask row of 32 bits is
    // exactly 4 bytes, so no row needs padding.
    constexpr int side = 32;
    QByteArray image;
    putU32(image, 40);        // header size
    putU32(image, side);      // width
    putU32(image, side * 2);  // height of colour and mask together
    putU16(image, 1);         // planes
    putU16(image, 32);        // bits per pixel
    // The fields above take 16 bytes; six zero fields of 4 bytes bring the header to the 40 it
    // declares.
    for (int field = 0; field < 6; ++field) putU32(image, 0);
    for (int pixel = 0; pixel < side * side; ++pixel) putU32(image, 0xFFFF0000);
    image.append(QByteArray(side * side / 8, '\0'));  // AND mask: all shown
    QByteArray file;
    putU16(file, 0);
    putU16(file, type);
    putU16(file, 1);
    file.append(static_cast<char>(side));
    file.append(static_cast<char>(side));
    file.append('\0');
    file.append('\0');
    // In a cursor file these two fields are the hot spot. In an icon file the same place holds
    // planes and bits per pixel, so it has no hot spot to offer.
    putU16(file, static_cast<uint16_t>(hotX));
    putU16(file, static_cast<uint16_t>(hotY));
    putU32(file, static_cast<uint32_t>(image.size()));
    // Where the image starts: after the 6-byte file header and one directory entry of 16 bytes.
    putU32(file, 6 + 16);
    file.append(image);
    return file;
}

// Opening for writing empties an existing file, so a shorter case leaves no tail of the one
// before. The file is closed on return, so its bytes are in place when the cursor is loaded.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

TEST(CanvasCursorsTest, DrawnSlotsAreCrispAtEveryPixelRatio) {
    const std::vector<int> drawn = {CursorZoomIn, CursorZoomOut, CursorEyedropper, CursorPen};
    for (double ratio : {1.0, 1.5, 2.0}) {
        for (int slot : drawn) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " at " << ratio);
            QPoint hotSpot;
            // The hot spot comes back through the last argument. It stays in the 32 x 32 logical
            // square at all three ratios, even where the image is 64 pixels wide.
            const QImage image = TCanvasCursors::DrawnImage(slot, ratio, hotSpot);
            ASSERT_FALSE(image.isNull());
            // Drawn in device pixels, not scaled up from a small image.
            EXPECT_EQ(image.width(), static_cast<int>(std::ceil(32 * ratio)));
            EXPECT_DOUBLE_EQ(image.devicePixelRatio(), ratio);
            EXPECT_TRUE(QRect(0, 0, 32, 32).contains(hotSpot));
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255) ++opaque;
            // Something must be drawn, yet less than half of the image may be opaque; a cursor
            // with a filled background would fail.
            EXPECT_GT(opaque, 0);
            EXPECT_LT(opaque, image.width() * image.height() / 2);
        }
    }
    // The hand is not one of the drawn slots, so it gives a null image.
    QPoint hotSpot;
    EXPECT_TRUE(TCanvasCursors::DrawnImage(CursorHand, 1.0, hotSpot).isNull());
    // Zoom in and out differ (the plus's upright bar).
    const QImage in = TCanvasCursors::DrawnImage(CursorZoomIn, 1.0, hotSpot);
    const QImage out = TCanvasCursors::DrawnImage(CursorZoomOut, 1.0, hotSpot);
    EXPECT_NE(in, out);
}

// Checks the path alone; no file has to exist there.
TEST(CanvasCursorsTest, UserPenCursorIsLookedForInTheConfigFolder) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    EXPECT_TRUE(TCanvasCursors::DefaultUserPenCursorPath().startsWith(config));
    EXPECT_TRUE(TCanvasCursors::DefaultUserPenCursorPath().endsWith("MYPOINT.CUR"));
}

TEST(CanvasCursorsTest, UserPenCursorFileIsReadOrTheDrawnOneKept) {
    struct TCase {
        const char* FName;
        QByteArray FData;
        bool FRead;
        QPoint FHotSpot;
    };
    // The whole file is 22 + 40 + 4096 + 128 = 4286 bytes. The truncated case keeps 2143 of them,
    // so its headers are intact and the pixels break off.
    const QByteArray good = cursorFile(2, 5, 9);
    const std::vector<TCase> cases = {
        {"a cursor file", good, true, QPoint(5, 9)},
        {"an icon file: hot spot in the middle", cursorFile(1, 0, 0), true, QPoint(16, 16)},
        {"a hot spot outside the image is kept inside", cursorFile(2, 500, 40), true,
         QPoint(31, 31)},
        {"truncated", good.left(good.size() / 2), false, QPoint()},
        {"not a cursor", QByteArray("GIF89a not a cursor at all, really"), false, QPoint()},
        {"empty", QByteArray(), false, QPoint()},
    };
    QTemporaryDir folder;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        const QString path = QDir(folder.path()).filePath("MYPOINT.CUR");
        ASSERT_TRUE(writeFile(path, test.FData) || test.FData.isEmpty());
        // Built anew for each case, after the file has been replaced.
        TCanvasCursors cursors(path);
        EXPECT_EQ(cursors.UsesUserPenCursor(), test.FRead);
        const QCursor& pen = cursors.Cursor(CursorPen, 1.0);
        EXPECT_EQ(pen.shape(), Qt::BitmapCursor);
        if (test.FRead) {
            EXPECT_EQ(pen.hotSpot(), test.FHotSpot);
            // A fully red pixel shows that the image came from the file along with the hot spot.
            EXPECT_EQ(qRed(pen.pixmap().toImage().pixel(10, 10)), 255);
        } else {
            // Called for the hot spot alone: after an unreadable file the pen must match the drawn
            // cursor.
            QPoint drawnHotSpot;
            TCanvasCursors::DrawnImage(CursorPen, 1.0, drawnHotSpot);
            EXPECT_EQ(pen.hotSpot(), drawnHotSpot);
        }
        // Other slots keep their own cursors.
        EXPECT_EQ(cursors.Cursor(CursorCross, 1.0).shape(), Qt::CrossCursor);
    }
    TCanvasCursors missing(QDir(folder.path()).filePath("absent.cur"));
    EXPECT_FALSE(missing.UsesUserPenCursor());
}

}  // namespace
