#pragma once
// The pointer cursors of the canvas, by the slot numbers the tools choose
// them with. Zoom in, zoom out, eyedropper and the pen point are small
// images drawn here at the screen's pixel ratio, so they stay crisp on
// HiDPI screens; the pen point is replaced by the user's own cursor file
// "MYPOINT.CUR" when one lies in the program's config folder. Hand, size-all
// and cross are the system's cursors.
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <map>
#include <utility>

enum TCursorSlot : int {
    CursorZoomIn = 5,
    CursorZoomOut = 6,
    CursorEyedropper = 7,
    CursorPen = 8,
    CursorHand = 12,
    CursorSizeAll = 13,
    CursorCross = 14,
};

class TCanvasCursors {
public:
    // Side of the drawn cursors in logical pixels.
    static constexpr int CursorSide = 32;
    static constexpr const char* UserPenCursorName = "MYPOINT.CUR";

    // The user's pen cursor is looked for at `userPenCursorPath`.
    explicit TCanvasCursors(QString userPenCursorPath);
    // The cursors the canvas windows share, with the user's file looked for
    // in the config folder.
    static TCanvasCursors& Shared();
    // The config folder's "MYPOINT.CUR".
    static QString DefaultUserPenCursorPath();

    static bool IsSlot(int slot);
    // The cursor of a slot on a screen of the given pixel ratio; a number
    // that is no slot gives the pen point.
    const QCursor& Cursor(int slot, double ratio);
    // The pen point is the user's cursor file (it was found and readable).
    bool UsesUserPenCursor();

    // The image drawn for one of our own slots at a pixel ratio, in device
    // pixels, and its hot spot in logical pixels; a null image for the
    // system's slots.
    static QImage DrawnImage(int slot, double ratio, QPoint& hotSpot);
    // Reads a Windows cursor file (or an icon file, hot spot at the middle).
    // False for a missing, truncated or otherwise unreadable file; the
    // built-in cursor is kept then.
    static bool ReadCursorFile(const QString& path, QImage& image, QPoint& hotSpot);

private:
    void loadUserPenCursor();

    QString FUserPenCursorPath;
    bool FUserLoaded = false;
    bool FHasUserPenCursor = false;
    QImage FUserImage;
    QPoint FUserHotSpot;
    // Made cursors by slot and pixel ratio (in hundredths).
    std::map<std::pair<int, int>, QCursor> FMade;
};
