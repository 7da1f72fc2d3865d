#pragma once
// The preferences: the JPEG save quality, the tablet correction rectangle
// and whether the canvas shows the brush outline at the cursor. They live
// in the settings store; the dialog shows them and stores them all again on
// OK.
#include <QString>

class QWidget;
class TSettingsStore;

struct TPreferences {
    static constexpr int MinJpegQuality = 1;
    static constexpr int MaxJpegQuality = 100;
    static constexpr int DefaultJpegQuality = 80;

    int FJpegQuality = DefaultJpegQuality;
    // The part of the tablet, in percent, mapped onto the screen when
    // FTabletCorrect is on. Kept and stored as read: the dialog has no
    // control for them.
    bool FTabletCorrect = false;
    int FTabletX = 0;
    int FTabletY = 0;
    int FTabletWidth = 100;
    int FTabletHeight = 100;
    bool FBrushOutline = true;
};

// The stored names of the values.
inline constexpr const char* JpegQualitySetting = "JpegQuality";
inline constexpr const char* TabletCorrectSetting = "TabletCorrect";
inline constexpr const char* TabletCorrectXSetting = "TabletCorrectX";
inline constexpr const char* TabletCorrectYSetting = "TabletCorrectY";
inline constexpr const char* TabletCorrectWidthSetting = "TabletCorrectWidth";
inline constexpr const char* TabletCorrectHeightSetting = "TabletCorrectHeight";
inline constexpr const char* BrushOutlinePreferenceSetting = "BrushOutline";

// The defaults, then each value the store holds; a stored JPEG quality
// outside 1..100 is brought into it.
TPreferences ReadPreferences(const TSettingsStore& settings);
// Stores every value; false when the store refused one of them.
bool WritePreferences(TSettingsStore& settings, const TPreferences& preferences);

// The quality as the dialog shows it beside its slider: "[80%]".
QString JpegQualityText(int quality);

// Shows the preferences; on OK stores them all and returns true (the caller
// then applies them: repaint, brush outline of the open canvases). False
// when the user cancelled; nothing is stored then.
bool EditPreferences(QWidget* parent, TSettingsStore& settings);
