#pragma once
// The colour window: a hue bar, a saturation and brightness field for the
// chosen hue, a swatch of the current colour on the paper colour, a stock of
// sixteen colours the user fills and recalls, and the colour as numbers (red,
// green, blue and hexadecimal) that the user can type. Picking anywhere sets
// the colour of the program's brush at once; a colour picked elsewhere (the
// eyedropper, the paper colour command, a replayed stroke) is shown here with
// the markers moved to its closest match.
//
// The colours follow a fixed pixel rule (ColourAt), so a click gives the
// same colour at every pixel ratio; the pictures are drawn at the screen's
// device resolution, so they stay crisp at ratios 1, 1.5 and 2.
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string>

#include "app/windows/ToolWindow.h"
#include "document/CanvasObserver.h"

class QLabel;
class QLineEdit;
class TCanvasWindow;
class TProgram;

class TColourWindow : public TToolWindow, public TCanvasObserver {
    Q_OBJECT
public:
    static constexpr int StockCount = 16;
    static constexpr int FieldSide = 128;
    static constexpr int LastRow = FieldSide - 1;
    // Where the parts lie in the window, in logical pixels.
    static constexpr QRect StockArea{4, 2, 40, 96};
    static constexpr QRect SwatchArea{4, 100, 40, 25};
    static constexpr QRect FieldArea{49, 0, FieldSide, FieldSide};
    static constexpr QRect BarArea{181, 0, 20, FieldSide};
    // One stock cell; two columns of eight.
    static constexpr int StockCellWidth = 20;
    static constexpr int StockCellHeight = 12;
    // The pictures' area and, below it, the typed colour and its error line.
    static constexpr int PictureWidth = 202;
    static constexpr int PictureHeight = 129;
    static constexpr int EntryTop = 131;
    static constexpr int EntryHeight = 20;
    static constexpr int ErrorTop = 152;
    static constexpr int ErrorHeight = 28;
    static constexpr int ClientHeight = ErrorTop + ErrorHeight;
    // The brush window sits below this one by default; its client height.
    static constexpr int BrushWindowHeight = 128;
    // Markers are drawn with this opacity over the pictures.
    static constexpr int MarkerOpacity = 180;

    static constexpr const char* LeftSetting = "ColorX";
    static constexpr const char* TopSetting = "ColorY";
    // "PaletteRGB1" to "PaletteRGB16".
    static std::string StockSetting(int number);
    // Greys from (133, 133, 133) for stock 1 to (208, 208, 208) for stock 16.
    static uint32_t DefaultStock(int number) { return number * 328965 + 8421504; }

    // The hue bar's colour of row 0..127 (0xRRGGBB): hue 360 * (128 - row) /
    // 128 degrees at full saturation and value, red at the top.
    static uint32_t HueColour(int row);
    // The field's colour at (x, y) for a hue: the top row runs from white to
    // the hue, each column darkens toward black at the bottom; the top left
    // corner is pure white and the bottom left corner pure black.
    static uint32_t ColourAt(uint32_t hue, int x, int y);
    // The typed forms of a colour: a component is a whole decimal number
    // 0..255; a colour is six hexadecimal digits (or three, each doubled),
    // with or without a leading '#'. Spaces around are ignored. False, and
    // the value untouched, for anything else.
    static bool ParseComponent(const QString& text, int& value);
    static bool ParseHex(const QString& text, uint32_t& colour);
    static QString HexText(uint32_t colour);

    // `brushWindow` (none: a window of BrushWindowHeight) stands below this
    // window in its default place.
    TColourWindow(TProgram& program, const QWidget* brushWindow, QWidget* parent = nullptr);
    ~TColourWindow() override;

    // Redraws bar, field, swatch and stock; the swatch shows the field's
    // colour when fromField is true, else `colour`. Returns the field's colour.
    uint32_t ShowColour(bool fromField, uint32_t colour);
    // Moves the bar and field markers to the closest match of the colour
    // (does not redraw).
    void LocateColour(uint32_t colour);
    // The field's colour at the markers.
    uint32_t FieldColour() const;
    // The colour the swatch and the numbers show.
    uint32_t ShownColour() const { return FShownColour; }
    int BarPosition() const { return FBarPos; }
    QPoint FieldPosition() const { return QPoint(FFieldX, FFieldY); }
    // Stock colour 1..16 (0 for other numbers).
    uint32_t Stock(int number) const;
    // The text of the last refused entry; empty when the entries are good.
    QString EntryError() const;

    // Just above the brush window at the bottom right of the screen.
    QPoint DefaultPlace() const override;
    // The stored position (else the default), and back with the stock.
    void RestorePosition();
    void StoreSettings();
    // Takes the caption and hints of the current language.
    void Retitle();

    // The canvas whose paper colour the swatch shows and whose replay it
    // follows (none: white paper).
    void FollowCanvas(TCanvasWindow* canvas) override;

    // TCanvasObserver
    void PictureChanged() override;
    void BrushChanged(int member) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    TCanvasView* KeyCanvas() const override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class TDrag { None, Field, Bar };
    // The brush shows a colour set outside this window.
    void brushEdited();
    // Sets the program's brush colour from a pick in this window.
    void setBrushColour(uint32_t colour);
    // A stock or typed colour: the brush takes it and the markers find it.
    void chooseColour(uint32_t colour);
    void dragTo(const QPointF& position);
    void clickStock(const QPointF& position, Qt::MouseButton button);
    uint32_t paperColour() const;
    void canvasGone();
    // The typed colour: a component field or the hex field was entered.
    void enterComponent(QLineEdit* edit, int shift);
    void enterHex();
    void refuseEntry(QLineEdit* edit, const QString& error);
    void showEntries(uint32_t colour);
    // The pictures at the window's pixel ratio.
    void renderArt();

    TProgram& FProgram;
    const QWidget* FBrushWindow;
    QPointer<TCanvasWindow> FCanvas;
    QMetaObject::Connection FCanvasDestroyed;
    int FFieldX = 0;
    int FFieldY = LastRow;
    int FBarPos = 0;
    TDrag FDrag = TDrag::None;
    std::array<uint32_t, StockCount> FStock{};
    uint32_t FShownColour = 0;
    uint32_t FShownPaper = 0xFFFFFF;
    uint32_t FLastReplayColour = 0;
    QImage FArt;
    QLineEdit* FRedEdit;
    QLineEdit* FGreenEdit;
    QLineEdit* FBlueEdit;
    QLineEdit* FHexEdit;
    QLabel* FErrorLabel;
    QLineEdit* FRefusedEdit = nullptr;
};
