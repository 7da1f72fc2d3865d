#pragma once
// The picture size dialogs: the size of a new picture, the canvas size (with
// the anchor the old picture keeps) and the resolution (resampling). Each
// returns false when the user cancelled and leaves its outputs alone then.
//
// The rules of their number fields are plain functions here, so that they
// are checked without the dialogs.
#include <QString>

class QWidget;
class TSettingsStore;

// The limits of the fields: sides in pixels, scales in percent.
inline constexpr int MinPictureSide = 1;
inline constexpr int MaxPictureSide = 5000;
inline constexpr int MaxResolutionPercent = 1600;

// The five remembered sizes of the new-picture dialog, and its sixth choice
// that takes the size of the picture on the clipboard.
inline constexpr int NewPicturePresetCount = 5;
inline constexpr int NewPictureClipboardTab = 5;
inline constexpr int DefaultNewPictureWidth = 480;
inline constexpr int DefaultNewPictureHeight = 320;

// The anchors, as the canvas-size command takes them: row by row from the
// top left, so anchor = 3 * row + column.
inline constexpr int AnchorTopLeft = 0;
inline constexpr int AnchorCentre = 4;
inline constexpr int AnchorBottomRight = 8;

// A character typed into a number field is kept when it is a digit or a
// control character (Backspace, Delete, Tab, Enter and the editing keys'
// own); every other character is dropped.
bool KeepsTypedCharacter(const QString& typed);

// The value a number field takes from what it holds after a key: 1 when it
// is empty, the field's maximum from five digits on, else the number kept
// within 1..maximum.
int TypedFieldValue(const QString& text, int maximum);

// The names of the remembered size values of a new-picture tab:
// "NewWidth0" ... "NewHeight5".
QString NewWidthSetting(int tab);
QString NewHeightSetting(int tab);

// The remembered size of a preset tab (0..4); 480 x 320 where none is
// stored, and a stored side outside 1..5000 is brought into it.
void ReadNewPictureSize(const TSettingsStore& settings, int tab, int& width, int& height);

// The four fields of the resolution dialog.
struct TResolutionFields {
    int FPixelX = 1;
    int FPixelY = 1;
    int FPercentX = 100;
    int FPercentY = 100;
};

// Keeps the resolution fields within what a picture of width x height can
// be rescaled to, and, with keepAspect, makes the other side follow the one
// just edited (editingX: the width). Where following would take the other
// side past 5000 pixels, both sides are cut so the ratio still holds.
void ApplyAspectRule(TResolutionFields& fields, int width, int height, bool keepAspect,
                     bool editingX);

// The size the resolution dialog asks for: the pixel fields, or the current
// size scaled by the percent fields; always within 1..5000.
void ResolutionTarget(const TResolutionFields& fields, bool percentPage, int width, int height,
                      int& newWidth, int& newHeight);

// The canvas-size dialog's caption: the title, the file name without its
// folder and the current size ("サイズ変更 - cat.wpb 640*480"); without a
// file name, the title and the size. Also the resolution dialog's, with its
// own title.
QString PictureSizeCaption(const QString& title, const QString& fileName, int width, int height);

// The new-picture dialog: the size of a new picture. Remembers the size
// confirmed on each preset tab.
bool AskNewPictureSize(QWidget* parent, TSettingsStore& settings, int& width, int& height);

// The canvas-size dialog: the new canvas size and the anchor (0..8) of the
// old picture on it. fileName (with or without its folder) goes into the
// caption.
bool AskCanvasSize(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   int& anchor, const QString& fileName = QString());

// The resolution dialog: the size to rescale the picture to.
bool AskResolution(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   const QString& fileName = QString());
