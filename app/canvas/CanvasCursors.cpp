/*
 * Makes the canvas pointers and keeps each finished cursor by slot and pixel ratio. Cursor falls
 * back to the pen point for an unknown slot, takes system shapes for hand, size-all and cross, and
 * paints the others through DrawnImage. For the pen it first asks for the user's file, which is
 * read once by ReadCursorFile and replaces the drawn point when that succeeds. The drawing helpers
 * work in a 32 by 32 logical square, and the hot spots set in DrawnImage must match their
 * coordinates.
 */
#include "app/canvas/CanvasCursors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace {

// A cursor must show on dark and light pictures alike: every shape is drawn
// twice, first as a wide white halo, then in black over it.
struct TTwoTone {
    QPainter& FPainter;
    // Calls draw with true for the halo pass and false for the black one. The halo pen is 2 wider,
    // so a line of width 3 gets a halo of 5 and shows one unit of white on either side.
    template <typename Draw>
    void operator()(Draw&& draw, double width = 1.0) {
        FPainter.setBrush(Qt::NoBrush);
        FPainter.setPen(QPen(Qt::white, width + 2.0, Qt::SolidLine, Qt::SquareCap));
        draw(true);
        FPainter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::SquareCap));
        draw(false);
    }
};

void drawMagnifier(QPainter& painter, bool plus) {
    TTwoTone twoTone{painter};
    const QPointF centre(12.5, 12.5);
    painter.setRenderHint(QPainter::Antialiasing, true);
    twoTone([&](bool) { painter.drawEllipse(centre, 8.0, 8.0); });
    twoTone([&](bool) { painter.drawLine(QPointF(19.0, 19.0), QPointF(28.0, 28.0)); }, 3.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
    twoTone([&](bool) {
        painter.drawLine(QPointF(9.0, 12.5), QPointF(16.0, 12.5));
        if (plus) painter.drawLine(QPointF(12.5, 9.0), QPointF(12.5, 16.0));
    });
}

void drawEyedropper(QPainter& painter) {
    TTwoTone twoTone{painter};
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The tube from the tip at the lower left up to the collar.
    twoTone([&](bool) { painter.drawLine(QPointF(3.0, 29.0), QPointF(19.0, 13.0)); }, 3.0);
    // The collar across the tube.
    twoTone([&](bool) { painter.drawLine(QPointF(16.0, 11.0), QPointF(21.0, 16.0)); }, 2.0);
    // The bulb.
    twoTone(
        [&](bool halo) {
            // The call operator switches the brush off once, before both passes, so a filled shape
            // sets its own in each pass.
            painter.setBrush(halo ? Qt::white : Qt::black);
            painter.drawEllipse(QPointF(23.5, 8.5), 4.0, 4.0);
        },
        1.0);
    painter.setBrush(Qt::NoBrush);
}

// A small cross with an open centre and a dot on the hot spot: it hides no
// more of the picture than it must.
void drawPenPoint(QPainter& painter) {
    TTwoTone twoTone{painter};
    painter.setRenderHint(QPainter::Antialiasing, false);
    // 15.5 is the middle of logical pixel 15, the hot spot given in DrawnImage.
    const double c = 15.5;
    twoTone([&](bool halo) {
        painter.drawLine(QPointF(c - 7, c), QPointF(c - 3, c));
        painter.drawLine(QPointF(c + 3, c), QPointF(c + 7, c));
        painter.drawLine(QPointF(c, c - 7), QPointF(c, c - 3));
        painter.drawLine(QPointF(c, c + 3), QPointF(c, c + 7));
        if (!halo) painter.drawPoint(QPointF(c, c));
    });
}

// Little-endian: bytes 0x20 0x01 give 0x0120, or 288. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended. The caller must make sure that at + 1 lies inside the data.
uint16_t readU16(const QByteArray& data, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) |
                                 (static_cast<uint8_t>(data[at + 1]) << 8));
}

uint32_t readU32(const QByteArray& data, int at) {
    return static_cast<uint32_t>(readU16(data, at)) |
           (static_cast<uint32_t>(readU16(data, at + 2)) << 16);
}

// Cursor and icon files: a 6-byte directory header and 16-byte entries.
constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
// A cursor larger than this is not a pointer.
constexpr qint64 kMaxCursorFileSize = 4 * 1024 * 1024;

}  // namespace

TCanvasCursors::TCanvasCursors(QString userPenCursorPath)
    : FUserPenCursorPath(std::move(userPenCursorPath)) {}

TCanvasCursors& TCanvasCursors::Shared() {
    // Made on the first call, which also fixes the path. The application's name must be set by
    // then, as the config folder depends on it.
    static TCanvasCursors cursors(DefaultUserPenCursorPath());
    return cursors;
}

QString TCanvasCursors::DefaultUserPenCursorPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QDir(folder).filePath(QLatin1String(UserPenCursorName));
}

bool TCanvasCursors::IsSlot(int slot) {
    switch (slot) {
        case CursorZoomIn:
        case CursorZoomOut:
        case CursorEyedropper:
        case CursorPen:
        case CursorHand:
        case CursorSizeAll:
        case CursorCross:
            return true;
        default:
            return false;
    }
}

QImage TCanvasCursors::DrawnImage(int slot, double ratio, QPoint& hotSpot) {
    if (slot != CursorZoomIn && slot != CursorZoomOut && slot != CursorEyedropper &&
        slot != CursorPen)
        return QImage();
    // Written this way round, the test catches NaN as well as zero and negative ratios.
    if (!(ratio > 0)) ratio = 1.0;
    // Rounded up so that no edge is cut off: ratio 1.1 gives 35.2 and so 36 pixels.
    const int side = static_cast<int>(std::ceil(CursorSide * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Makes the painter work in logical units, so the helpers use the same coordinates at any
    // ratio.
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    switch (slot) {
        case CursorZoomIn:
        case CursorZoomOut:
            drawMagnifier(painter, slot == CursorZoomIn);
            hotSpot = QPoint(12, 12);
            break;
        case CursorEyedropper:
            drawEyedropper(painter);
            hotSpot = QPoint(2, 29);
            break;
        default:
            drawPenPoint(painter);
            hotSpot = QPoint(15, 15);
            break;
    }
    return image;
}

// image and hotSpot are written only on success, after every check has passed.
bool TCanvasCursors::ReadCursorFile(const QString& path, QImage& image, QPoint& hotSpot) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCursorFileSize) return false;
    QByteArray data = file.readAll();
    if (data.size() < kDirectorySize + kEntrySize) return false;
    const uint16_t type = readU16(data, 2);
    if (readU16(data, 0) != 0 || (type != kCursorType && type != kIconType) ||
        readU16(data, 4) == 0)
        return false;
    const int entry = kDirectorySize;
    const uint32_t size = readU32(data, entry + 8);
    const uint32_t offset = readU32(data, entry + 12);
    // The order matters: offset is held against the file size first, so the subtraction cannot
    // wrap. In a 1000 byte file an offset of 22 allows a size up to 978.
    if (offset < static_cast<uint32_t>(kDirectorySize + kEntrySize) || size == 0 ||
        offset > static_cast<uint32_t>(data.size()) ||
        size > static_cast<uint32_t>(data.size()) - offset)
        return false;
    // Must be read before the loop below zeroes these bytes.
    QPoint hot(readU16(data, entry + 4), readU16(data, entry + 6));
    if (type == kCursorType) {
        // The icon reader reads a cursor as an icon; where a cursor keeps its
        // hot spot an icon keeps planes and bits per pixel, which the image
        // data states again, so those fields are cleared.
        data[2] = static_cast<char>(kIconType);
        for (int at = entry + 4; at < entry + 8; ++at) data[at] = 0;
    }
    QImage read = QImage::fromData(data, "ICO");
    if (read.isNull() || read.width() <= 0 || read.height() <= 0) return false;
    if (type == kIconType) hot = QPoint(read.width() / 2, read.height() / 2);
    // Keeps the hot spot inside the image: x = 40 in a 32 pixel wide one becomes 31.
    hot.setX(std::clamp(hot.x(), 0, read.width() - 1));
    hot.setY(std::clamp(hot.y(), 0, read.height() - 1));
    image = read.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    hotSpot = hot;
    return true;
}

void TCanvasCursors::loadUserPenCursor() {
    if (FUserLoaded) return;
    // Set before the attempt, so a missing or unreadable file is not tried again; one added later
    // is not noticed by this object.
    FUserLoaded = true;
    FHasUserPenCursor = !FUserPenCursorPath.isEmpty() && QFile::exists(FUserPenCursorPath) &&
                        ReadCursorFile(FUserPenCursorPath, FUserImage, FUserHotSpot);
}

bool TCanvasCursors::UsesUserPenCursor() {
    loadUserPenCursor();
    return FHasUserPenCursor;
}

const QCursor& TCanvasCursors::Cursor(int slot, double ratio) {
    if (!IsSlot(slot)) slot = CursorPen;
    if (!(ratio > 0)) ratio = 1.0;
    // Hundredths make an exact integer key: 1.25 becomes 125, and 1.251 shares that cursor.
    const std::pair<int, int> key(slot, static_cast<int>(std::lround(ratio * 100)));
    auto found = FMade.find(key);
    if (found != FMade.end()) return found->second;
    QCursor made;
    switch (slot) {
        case CursorHand:
            made = QCursor(Qt::PointingHandCursor);
            break;
        case CursorSizeAll:
            made = QCursor(Qt::SizeAllCursor);
            break;
        case CursorCross:
            made = QCursor(Qt::CrossCursor);
            break;
        default: {
            if (slot == CursorPen && UsesUserPenCursor()) {
                // The user's file is in screen pixels as it was made.
                made = QCursor(QPixmap::fromImage(FUserImage), FUserHotSpot.x(), FUserHotSpot.y());
                break;
            }
            QPoint hotSpot;
            const QImage image = DrawnImage(slot, ratio, hotSpot);
            made = QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
            break;
        }
    }
    // Entries are never removed and a std::map does not move them, so the returned reference lasts
    // as long as this object.
    return FMade.emplace(key, made).first->second;
}
