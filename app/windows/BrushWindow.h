#pragma once
// The floating brush window: one panel of 200 x 128 that shows and edits the
// program's brush. Four brush buttons (pen, watercolour, blur, eraser), five
// preset slots per button, bars with step buttons for the numbers, three
// pressure switches, a preview of the dab size at the canvas's zoom, the
// pressure curve and a save button that stores the brush in the chosen slot.
//
// The panel has no child controls: its parts are drawn by QPainter in
// logical pixels (so they stay sharp at every device pixel ratio) and hit
// by the same geometry. Parts that do not apply to the brush shown are
// dimmed and ignore the pointer.
//
// While a canvas replays, the panel shows the brush of each replayed stroke
// (the canvas's BrushChanged notice); any change of the program's brush
// shows that one again.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>

#include "app/canvas/BrushKeys.h"
#include "app/windows/ToolWindow.h"
#include "document/CanvasObserver.h"

class TCanvasHost;
class TCanvasWindow;
class TSettingsStore;
class TStroke;

constexpr int kBrushButtonCount = 4;

// A bar with a step button at each end; its value is the slider position
// 0..Range (the picture's width minus both step buttons).
class TBrushBar {
public:
    static constexpr int StepWidth = 10;
    static constexpr int Height = 13;

    TBrushBar(int x, int y, int width, uint32_t fill) : FX(x), FY(y), FWidth(width), FFill(fill) {}

    int Range() const { return FWidth - 2 * StepWidth; }
    QRect Bounds() const { return QRect(FX, FY, FWidth, Height); }
    bool Hit(QPoint at) const { return Bounds().contains(at); }
    bool HitMinus(QPoint at) const { return Hit(at) && at.x() < FX + StepWidth; }
    bool HitPlus(QPoint at) const { return Hit(at) && at.x() >= FX + FWidth - StepWidth; }
    // The slider value under a point (clamped to 0..Range for drags that
    // leave the bar); false when the point lies on a step button.
    bool HitSlider(QPoint at) const {
        return Hit(at) && at.x() >= FX + StepWidth && at.x() <= FX + FWidth - StepWidth;
    }
    int SliderValue(int x) const;

    void Draw(class QPainter& painter, int value, bool enabled) const;

    int FX;
    int FY;
    int FWidth;
    uint32_t FFill;
};

// A switch picture of 25 x 13: on, off, or dimmed when it does not apply.
class TBrushSwitch {
public:
    static constexpr int Width = 25;
    static constexpr int Height = 13;
    enum TSymbol { Size, Transparency, Edge };

    TBrushSwitch(int x, int y, TSymbol symbol) : FX(x), FY(y), FSymbol(symbol) {}
    QRect Bounds() const { return QRect(FX, FY, Width, Height); }
    bool Hit(QPoint at) const { return Bounds().contains(at); }
    void Draw(class QPainter& painter, bool on, bool enabled) const;

    int FX;
    int FY;
    TSymbol FSymbol;
};

class TBrushWindow : public TToolWindow, public TCanvasObserver, public TBrushKeys {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 200;
    static constexpr int PanelHeight = 128;
    static constexpr int ButtonSize = 32;
    // A held step button repeats every RepeatIntervalMs once it was held
    // longer than RepeatDelayMs.
    static constexpr int RepeatIntervalMs = 150;
    static constexpr uint32_t RepeatDelayMs = 500;
    // A brush switch fades the old panel out over FadeMs.
    static constexpr int FadeIntervalMs = 50;
    static constexpr uint32_t FadeMs = 200;
    // Settings values of the window's position.
    static constexpr const char* LeftSetting = "PenX";
    static constexpr const char* TopSetting = "PenY";

    // The held step button.
    enum class TRepeat {
        None,
        MinPlus,
        MinMinus,
        WidthPlus,
        WidthMinus,
        EnvPlus,
        EnvMinus,
        SpeedPlus,
        SpeedMinus,
        EffectPlus,
        EffectMinus,
    };

    TBrushWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent = nullptr);
    ~TBrushWindow() override;

    // Sets the program brush's kind from a button (the blur button gives
    // the old or the new blur), loads the button's preset slot and fades
    // the panel over to it.
    void SelectBrushButton(int button) override;
    // Shows the program's brush again; with `resetCaption` the caption
    // becomes the brush's name.
    void ShowBrush(bool resetCaption) override;
    // The current button's preset slot one forward or back, wrapping 0..4.
    int NextPreset();
    int PrevPreset();
    // The E and R keys: the slot one to the left or right, without wrapping,
    // and its preset loaded; false at the first or last slot.
    bool PresetLeft() override;
    bool PresetRight() override;

    // The active canvas (none when no canvas is open): its zoom sizes the
    // preview, its replay shows the replayed strokes' brushes and holds
    // the panel.
    void FollowCanvas(TCanvasWindow* canvas) override;
    // The active canvas's zoom changed: the size preview follows.
    void ViewChanged();
    // The language changed: a caption that names the brush names it again
    // (the brush keeps its unsaved settings).
    void Retitle();

    // Where the window goes at start: the stored position, else the bottom
    // right of the screen.
    void RestorePosition();
    void StorePosition() const;
    // The bottom right of the primary screen's free area.
    QPoint DefaultPlace() const override;

    // What the panel shows and has chosen.
    const TStroke& ShownBrush() const { return *FShown; }
    int PresetSlot(int button) const;
    bool OldBlur() const { return FOldBlur; }
    // The button that stands for a brush kind.
    static int ButtonOfKind(int kind);
    // The text over the pointer's part of the panel (empty elsewhere).
    QString Hint() const { return FHint; }
    // The panel drawn at a device pixel ratio (screenshots, tests).
    QImage PanelImage(double ratio) const;

    // One tick of the step repeat (the timer's work; tests drive it on a
    // fake clock).
    void RepeatTick();

    // TCanvasObserver
    void BrushChanged(int member) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    TCanvasView* KeyCanvas() const override;
    void leaveEvent(QEvent* event) override;

private:
    enum class TDrag { None, Min, Width, Effect, Env, Speed, Curve };

    TStroke& brush();
    int currentButton() const;
    void press(QPoint at);
    void dragTo(QPoint at);
    bool applies(TDrag part) const;
    void step(TRepeat repeat, bool repeated);
    void showSetting(TDrag part, bool wholeNumber);
    void showCaption(const QString& text);
    void showBrushName();
    void edited();
    void updateHint(QPoint at);
    void followProgramBrush();
    void paintPanel(class QPainter& painter) const;
    void paintButtons(class QPainter& painter) const;
    void paintPresets(class QPainter& painter) const;
    void paintPreview(class QPainter& painter) const;
    void paintCurve(class QPainter& painter) const;
    void paintSave(class QPainter& painter) const;
    void paintSwatch(class QPainter& painter) const;
    double previewScale() const;
    bool canvasReplaying() const;

    TCanvasHost& FHost;
    TSettingsStore& FSettings;
    TCanvasWindow* FCanvas = nullptr;
    // The brush shown: the program's, or a replayed stroke's member brush.
    const TStroke* FShown;
    std::array<int, kBrushButtonCount> FPresetSlot{};
    bool FOldBlur = false;
    TRepeat FRepeat = TRepeat::None;
    uint32_t FRepeatStart = 0;
    TDrag FDrag = TDrag::None;
    bool FSavePressed = false;
    // The caption is a setting's value until the next brush name.
    QString FCaption;
    bool FCaptionIsName = true;
    QString FHint;
    // The panel before the last brush switch (columns 32..199), fading out.
    QImage FFadeImage;
    uint32_t FFadeStart = 0;
    bool FFading = false;
    // Our own edits come back as BrushSettingsChanged; they keep the caption.
    bool FEditing = false;
    QTimer FRepeatTimer;
    QTimer FFadeTimer;

    // The panel's parts.
    TBrushBar FMinBar;
    TBrushBar FWidthBar;
    TBrushBar FEffectBar;
    TBrushBar FEnvBar;
    TBrushBar FSpeedBar;
    TBrushSwitch FSizeSwitch;
    TBrushSwitch FTransparencySwitch;
    TBrushSwitch FEdgeSwitch;
};
