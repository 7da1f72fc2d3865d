/*
 * Runs a colour picker window: a field of shades for one hue, a hue bar, stock cells, a swatch and
 * typed entries, kept in step with the program's brush. FBarPos, FFieldX and FFieldY hold the
 * markers and FShownColour the colour on display; the two can differ, because LocateColour settles
 * for the closest field pixel it finds. A drag goes from markers to colour, while stock, typing
 * and changes from outside go from colour to markers. Both ways meet in ShowColour, which repaints
 * FArt and refills the entries, so the markers must be placed before it is called. The user's own
 * choices then go on to the brush through setBrushColour.
 */
#include "app/windows/ColourWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/canvas/CanvasWindow.h"
#include "app/canvas/Program.h"
#include "app/windows/BrushWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "pixels/MaskBuffer.h"
#include "platform/SettingsStore.h"

namespace {

// Colours here are 0xRRGGBB with the top byte clear; values from outside are masked with 0xFFFFFF
// so that comparisons with FShownColour hold.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kSwatchOutline = 0x606060;
constexpr uint32_t kStockLines = 0x202020;
constexpr int kSwatchDiscRadius = 10;
// Measured from the top left corner of SwatchArea, not of the window.
constexpr QPoint kSwatchDiscCentre(20, 12);
constexpr uint32_t kErrorColour = 0xC00000;

int red(uint32_t colour) {
    return static_cast<int>((colour >> 16) & 0xFF);
}
int green(uint32_t colour) {
    return static_cast<int>((colour >> 8) & 0xFF);
}
int blue(uint32_t colour) {
    return static_cast<int>(colour & 0xFF);
}
// Each channel must already lie in 0..255: a larger or negative value would spill into the
// neighbouring channels.
uint32_t rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}

// The colour of a hue in degrees at full saturation and value.
uint32_t hueDegreesColour(double degrees) {
    // fmod keeps the sign of its argument, so a negative angle needs one more turn to land in
    // range, and 360 itself becomes 0. Example: 90 degrees gives sector 1.5, whole 1, up 128 and
    // down 127, hence rgb(127, 255, 0).
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) degrees += 360.0;
    const double sector = degrees / 60.0;
    const int whole = static_cast<int>(sector);
    const double rising = sector - whole;
    const int up = static_cast<int>(std::lround(255.0 * rising));
    const int down = 255 - up;
    switch (whole) {
        case 0:
            return rgb(255, up, 0);
        case 1:
            return rgb(down, 255, 0);
        case 2:
            return rgb(0, 255, up);
        case 3:
            return rgb(0, down, 255);
        case 4:
            return rgb(up, 0, 255);
        default:
            return rgb(255, 0, down);
    }
}

// One channel of the field at fractional field coordinates, for showing the
// field between its pixels at ratios other than 1: the same two lerps as
// ColourAt, without their rounding.
int smoothChannel(int hue, double x, double y) {
    // The first lerp runs from white to the hue along x, the second from there to black along y.
    // Example: a hue channel of 0 at x = 50 gives top 155; at y = 50 that becomes 155 * 155 / 255,
    // rounded to 94.
    const double top = 255.0 + (hue - 255.0) * (2.0 * x) / 255.0;
    return std::clamp(static_cast<int>(std::lround(top * (255.0 - 2.0 * y) / 255.0)), 0, 255);
}

// A logical edge on the device grid: the nearest device pixel boundary, so
// neighbouring parts meet without gaps at any ratio.
int deviceEdge(double logical, double ratio) {
    return static_cast<int>(std::floor(logical * ratio + 0.5));
}

// Both edges are rounded and the size is taken from their difference, as a width rounded by itself
// could leave gaps or overlaps. At ratio 1.5 the one-pixel columns at 1 and 2 get the edges 2, 3
// and 5, so they are 1 and 2 device pixels wide and still touch. The minimum of 1 keeps thin lines
// visible at ratios below 1.
QRect deviceRect(const QRect& logical, double ratio) {
    const int left = deviceEdge(logical.x(), ratio);
    const int top = deviceEdge(logical.y(), ratio);
    const int right = deviceEdge(logical.x() + logical.width(), ratio);
    const int bottom = deviceEdge(logical.y() + logical.height(), ratio);
    return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

QColor qColour(uint32_t colour) {
    return QColor(red(colour), green(colour), blue(colour));
}

// Positions outside a picture are held at its nearest edge, which lets a drag run past the border.
int clampRow(double value) {
    return std::clamp(static_cast<int>(std::floor(value)), 0, TColourWindow::LastRow);
}

}  // namespace

// ---- The colour rule ----

std::string TColourWindow::StockSetting(int number) {
    // Numbers start at 1, whereas FStock is indexed from 0. The name is the key under which saved
    // colours are found again, so changing it would orphan them.
    return "PaletteRGB" + std::to_string(number);
}

// Hue runs backwards down the bar: row 0 is 360 degrees, which wraps to pure red, and the row
// halfway down is 180 degrees, cyan.
uint32_t TColourWindow::HueColour(int row) {
    row = std::clamp(row, 0, LastRow);
    return hueDegreesColour(360.0 * (FieldSide - row) / FieldSide);
}

uint32_t TColourWindow::ColourAt(uint32_t hue, int x, int y) {
    x = std::clamp(x, 0, LastRow);
    y = std::clamp(y, 0, LastRow);
    // The two corners are exact whatever the lerp's rounding gives.
    if (x == 0 && y == 0) return kWhite;
    if (x == 0 && y == LastRow) return 0;
    // The weights step by 2 for each pixel and must fit a byte, which the clamping of x and y to
    // LastRow is there to ensure.
    const auto alongRow = static_cast<uint8_t>(2 * x);
    const auto downColumn = static_cast<uint8_t>(255 - 2 * y);
    auto channel = [&](int shift) {
        const uint8_t top = lerpByte(255, static_cast<uint8_t>(hue >> shift), alongRow);
        // The top row skips the second lerp, so its colours are not rounded a second time.
        const uint8_t value = y == 0 ? top : lerpByte(0, top, downColumn);
        return static_cast<uint32_t>(value) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Takes one to three plain digits with blanks around them, so "007" is 7 while "+7", "256" and an
// empty text are refused. The length limit also keeps toInt from overflowing. On refusal value is
// left as it was.
bool TColourWindow::ParseComponent(const QString& text, int& value) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 3) return false;
    for (QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const int parsed = trimmed.toInt();
    if (parsed > 255) return false;
    value = parsed;
    return true;
}

bool TColourWindow::ParseHex(const QString& text, uint32_t& colour) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
    if (digits.size() != 6 && digits.size() != 3) return false;
    // Checked character by character because toUInt with base 16 would also accept a prefix, as in
    // "0x1234". The second test refuses characters outside ASCII, whatever isxdigit says of them
    // in the current locale.
    for (QChar c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F)
            return false;
    // "#F80" is "#FF8800".
    if (digits.size() == 3) {
        QString doubled;
        for (QChar c : digits) doubled += QString(2, c);
        digits = doubled;
    }
    bool ok = false;
    const uint32_t parsed = digits.toUInt(&ok, 16);
    if (!ok) return false;
    colour = parsed & 0xFFFFFF;
    return true;
}

QString TColourWindow::HexText(uint32_t colour) {
    // Padded with zeros to six digits, so blue reads "0000FF" and goes back through ParseHex
    // unchanged.
    return QStringLiteral("%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// ---- Making the window ----

TColourWindow::TColourWindow(TProgram& program, const QWidget* brushWindow, QWidget* parent)
    : TToolWindow(program, parent,
                  Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                      Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FProgram(program),
      FBrushWindow(brushWindow) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(PictureWidth, ClientHeight);
    for (int number = 1; number <= StockCount; ++number) {
        // The default goes in first, so it stands if the read leaves value alone. The mask below
        // drops whatever a stored number has above 24 bits.
        int32_t value = static_cast<int32_t>(DefaultStock(number));
        FProgram.Settings().ReadInteger(kSettingsKey, StockSetting(number), value);
        FStock[number - 1] = static_cast<uint32_t>(value) & 0xFFFFFF;
    }

    // The colour as numbers: R, G, B and the hex digits, one row.
    struct TEntryPlace {
        const char* FLabel;
        const char* FName;
        int FLeft;
        int FWidth;
    };
    const TEntryPlace places[] = {
        {"R", "red", 4, 30}, {"G", "green", 48, 30}, {"B", "blue", 92, 30}, {"#", "hex", 136, 62}};
    QLineEdit* edits[4] = {};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(QString::fromLatin1(places[i].FLabel), this);
        label->setGeometry(places[i].FLeft, EntryTop, 10, EntryHeight);
        label->setAlignment(Qt::AlignCenter);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(places[i].FName));
        edit->setGeometry(places[i].FLeft + 10, EntryTop, places[i].FWidth, EntryHeight);
        edit->setTextMargins(1, 0, 1, 0);
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edits[i] = edit;
    }
    FRedEdit = edits[0];
    FGreenEdit = edits[1];
    FBlueEdit = edits[2];
    FHexEdit = edits[3];
    FErrorLabel = new QLabel(this);
    FErrorLabel->setObjectName(QStringLiteral("error"));
    FErrorLabel->setGeometry(4, ErrorTop, PictureWidth - 6, ErrorHeight);
    FErrorLabel->setWordWrap(true);
    FErrorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette errorPalette = FErrorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, qColour(kErrorColour));
    FErrorLabel->setPalette(errorPalette);
    // The second argument of enterComponent is the bit position of the channel in 0xRRGGBB.
    // editingFinished comes on Return and on losing the focus, not on every keystroke, so half a
    // number is not judged while it is being typed.
    connect(FRedEdit, &QLineEdit::editingFinished, this,
            [this]() { enterComponent(FRedEdit, 16); });
    connect(FGreenEdit, &QLineEdit::editingFinished, this,
            [this]() { enterComponent(FGreenEdit, 8); });
    connect(FBlueEdit, &QLineEdit::editingFinished, this,
            [this]() { enterComponent(FBlueEdit, 0); });
    connect(FHexEdit, &QLineEdit::editingFinished, this, [this]() { enterHex(); });

    connect(&FProgram.Notices(), &TProgramNotices::BrushSettingsChanged, this,
            [this]() { brushEdited(); });
    connect(&FProgram.Notices(), &TProgramNotices::LanguageChanged, this, [this]() { Retitle(); });

    // These come last: Retitle and ShowColour write to the entry fields and the error label, and
    // the default place depends on the size fixed above.
    Retitle();
    RestorePosition();
    ShowColour(true, 0);
}

// Leaves the observer list of a canvas that outlives this window, which would otherwise keep a
// dangling pointer.
TColourWindow::~TColourWindow() {
    if (FCanvas) FCanvas->RemoveObserver(this);
}

// ---- Showing a colour ----

uint32_t TColourWindow::FieldColour() const {
    return ColourAt(HueColour(FBarPos), FFieldX, FFieldY);
}

// Returns the colour under the field marker whichever colour is shown; dragTo relies on this to
// pass it on to the brush. Every call also refills the entries, so text still being typed and a
// standing refusal are lost. Callers therefore compare first where nothing may have changed.
uint32_t TColourWindow::ShowColour(bool fromField, uint32_t colour) {
    const uint32_t field = FieldColour();
    FShownColour = (fromField ? field : colour) & 0xFFFFFF;
    // Must be set before renderArt, which paints the swatch from FShownPaper and not from the
    // canvas.
    FShownPaper = paperColour();
    renderArt();
    showEntries(FShownColour);
    update();
    return field;
}

// Moves the markers to the closest match without painting, so ShowColour has to follow. Searching
// a miniature of each row and then one full field costs FieldSide * 256 + FieldSide * FieldSide
// comparisons instead of FieldSide cubed.
void TColourWindow::LocateColour(uint32_t colour) {
    const int r = red(colour);
    const int g = green(colour);
    const int b = blue(colour);
    auto distance = [&](uint32_t pixel) {
        const int dr = red(pixel) - r;
        const int dg = green(pixel) - g;
        const int db = blue(pixel) - b;
        return dr * dr + dg * dg + db * db;
    };
    // Coarse: a 16 x 16 miniature of every row's field; the first row with
    // the closest pixel wins.
    constexpr int miniSide = 16;
    int bestRow = 0;
    // -1 means nothing has been measured yet. Real distances run from 0 to 3 * 255 * 255 = 195075,
    // well within an int.
    int bestDistance = -1;
    for (int row = 0; row < FieldSide; ++row) {
        const uint32_t hue = HueColour(row);
        for (int x = 0; x < miniSide; ++x) {
            for (int y = 0; y < miniSide; ++y) {
                // Steps of 16 reach 240 along the row and 15 down the column, so the miniature
                // stops just short of the full hue and of black.
                const auto alongRow = static_cast<uint8_t>(16 * x);
                const auto downColumn = static_cast<uint8_t>(255 - 16 * y);
                uint32_t pixel = 0;
                for (int shift : {16, 8, 0}) {
                    const uint8_t top = lerpByte(255, static_cast<uint8_t>(hue >> shift), alongRow);
                    const uint8_t value = y == 0 ? top : lerpByte(0, top, downColumn);
                    pixel |= static_cast<uint32_t>(value) << shift;
                }
                const int d = distance(pixel);
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    bestRow = row;
                }
            }
        }
    }
    // Fine: the whole field of that hue, x outer and y inner.
    const uint32_t hue = HueColour(bestRow);
    int bestX = 0;
    int bestY = 0;
    bestDistance = -1;
    for (int x = 0; x < FieldSide; ++x) {
        for (int y = 0; y < FieldSide; ++y) {
            const int d = distance(ColourAt(hue, x, y));
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                bestX = x;
                bestY = y;
            }
        }
    }
    FBarPos = bestRow;
    FFieldX = bestX;
    FFieldY = bestY;
}

// A number out of range gives 0, which the caller cannot tell from a cell holding black.
uint32_t TColourWindow::Stock(int number) const {
    if (number < 1 || number > StockCount) return 0;
    return FStock[number - 1];
}

QString TColourWindow::EntryError() const {
    return FErrorLabel->text();
}

uint32_t TColourWindow::paperColour() const {
    if (!FCanvas || !FCanvas->State().HasPicture()) return kWhite;
    return FCanvas->State().Document().FLayers->PaperColor() & 0xFFFFFF;
}

// The comparison also ends the round trip of the window's own changes: they set FShownColour
// before touching the brush, so a notice coming back finds nothing to do. Without it LocateColour
// could pull the marker away from the pointer during a drag.
void TColourWindow::brushEdited() {
    const uint32_t colour = FProgram.Brush().FColor & 0xFFFFFF;
    if (colour == FShownColour) return;
    LocateColour(colour);
    ShowColour(false, colour);
}

void TColourWindow::setBrushColour(uint32_t colour) {
    FProgram.Brush().SetColor(colour & 0xFFFFFF);
    FProgram.BrushEdited();
}

// Shows the colour before handing it to the brush, the order brushEdited depends on. The exact
// colour is kept even where the field has no such pixel.
void TColourWindow::chooseColour(uint32_t colour) {
    colour &= 0xFFFFFF;
    LocateColour(colour);
    ShowColour(false, colour);
    setBrushColour(colour);
}

// ---- Following the canvas ----

void TColourWindow::FollowCanvas(TCanvasWindow* canvas) {
    // A null canvas is allowed and just detaches. Calling again with the same canvas skips the
    // observer work, so the window is not added twice, but still refreshes the display.
    if (canvas != FCanvas) {
        if (FCanvas) {
            FCanvas->RemoveObserver(this);
            disconnect(FCanvasDestroyed);
        }
        FCanvas = canvas;
        if (canvas) {
            canvas->AddObserver(this);
            FCanvasDestroyed =
                connect(canvas, &QObject::destroyed, this, [this]() { canvasGone(); });
            // Starts from the colour the canvas has now, so that BrushChanged reacts to later
            // changes alone.
            FLastReplayColour = canvas->State().MemberBrush(0).FColor & 0xFFFFFF;
        }
    }
    const uint32_t colour = FProgram.Brush().FColor & 0xFFFFFF;
    if (colour != FShownColour) LocateColour(colour);
    ShowColour(false, colour);
}

// By the time destroyed is emitted the object is no more than a QObject, so nothing of
// TCanvasWindow may be called on it. FCanvas is cleared before ShowColour because paperColour
// would read it; the swatch then falls back to white paper.
void TColourWindow::canvasGone() {
    // The canvas is on its way out; its observer list goes with it.
    FCanvas = nullptr;
    ShowColour(false, FShownColour);
}

void TColourWindow::PictureChanged() {
    // The paper colour command repaints the whole picture.
    if (paperColour() != FShownPaper) ShowColour(false, FShownColour);
}

void TColourWindow::BrushChanged(int member) {
    // A replayed stroke shows the colour it was drawn with; a shared
    // picture's members keep their colours to themselves.
    if (!FCanvas || member != 0 || FCanvas->State().Networked()) return;
    const uint32_t colour = FCanvas->State().MemberBrush(member).FColor & 0xFFFFFF;
    // Compared with the last replayed colour, not the shown one. If the replay draws in red and
    // the user picks blue, further red strokes leave blue on display until the replay changes
    // colour. The program's brush is not touched here.
    if (colour == FLastReplayColour) return;
    FLastReplayColour = colour;
    LocateColour(colour);
    ShowColour(false, colour);
}

// ---- The typed colour ----

void TColourWindow::showEntries(uint32_t colour) {
    FRedEdit->setText(QString::number(red(colour)));
    FGreenEdit->setText(QString::number(green(colour)));
    FBlueEdit->setText(QString::number(blue(colour)));
    FHexEdit->setText(HexText(colour));
    for (QLineEdit* edit : {FRedEdit, FGreenEdit, FBlueEdit, FHexEdit}) edit->setModified(false);
    FErrorLabel->clear();
    if (FRefusedEdit) FRefusedEdit->setStyleSheet(QString());
    FRefusedEdit = nullptr;
}

// One field at a time carries the red border, and FRefusedEdit remembers which. showEntries
// removes it, and Retitle uses it to pick the message.
void TColourWindow::refuseEntry(QLineEdit* edit, const QString& error) {
    // The typed text stays for the user to mend; the colour is unchanged.
    if (FRefusedEdit && FRefusedEdit != edit) FRefusedEdit->setStyleSheet(QString());
    FRefusedEdit = edit;
    edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c00000; }"));
    FErrorLabel->setText(error);
}

void TColourWindow::enterComponent(QLineEdit* edit, int shift) {
    int value = 0;
    if (!ParseComponent(edit->text(), value)) {
        refuseEntry(edit, QString::fromStdString(Text(TTextId::MsgColourBadComponent)));
        return;
    }
    // Clears one channel and puts the typed value there. With FF8040 shown, 16 typed as green has
    // shift 8 and gives FF1040.
    const uint32_t colour =
        (FShownColour & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    // Return on an unaltered field arrives here too. Refilling the entries is enough then: it
    // tidies "007" to "7" and clears an old refusal without moving the markers.
    if (colour == FShownColour) {
        showEntries(colour);
        return;
    }
    chooseColour(colour);
}

void TColourWindow::enterHex() {
    uint32_t colour = 0;
    if (!ParseHex(FHexEdit->text(), colour)) {
        refuseEntry(FHexEdit, QString::fromStdString(Text(TTextId::MsgColourBadHex)));
        return;
    }
    if (colour == FShownColour) {
        showEntries(colour);
        return;
    }
    chooseColour(colour);
}

// ---- Pointer ----

void TColourWindow::dragTo(const QPointF& position) {
    if (FDrag == TDrag::Field) {
        FFieldX = clampRow(position.x() - FieldArea.x());
        FFieldY = clampRow(position.y() - FieldArea.y());
    } else if (FDrag == TDrag::Bar) {
        FBarPos = clampRow(position.y() - BarArea.y());
    } else {
        return;
    }
    // The markers are the source in a drag, so LocateColour is left out; it might settle on
    // another pixel of nearly the same colour.
    setBrushColour(ShowColour(true, 0));
}

void TColourWindow::clickStock(const QPointF& position, Qt::MouseButton button) {
    const int x = static_cast<int>(std::floor(position.x())) - StockArea.x();
    const int y = static_cast<int>(std::floor(position.y())) - StockArea.y();
    const int row = std::min(std::max(y, 0), StockArea.height() - 1) / StockCellHeight;
    // The dividing line at StockCellWidth - 1 counts as part of the left column. The third row on
    // the right is row 2, hence number 11, which renderArt puts back at column 1, row (11 - 1) % 8
    // = 2.
    const int number = x <= StockCellWidth - 1 ? row + 1 : row + 9;
    if (button == Qt::LeftButton) {
        chooseColour(FStock[number - 1]);
    } else if (button == Qt::RightButton) {
        const uint32_t colour = FProgram.Brush().FColor & 0xFFFFFF;
        FStock[number - 1] = colour;
        // Stored at once as well as at the end: a crash keeps the stock.
        FProgram.Settings().CreateKey(kSettingsKey);
        FProgram.Settings().WriteInteger(kSettingsKey, StockSetting(number),
                                         static_cast<int32_t>(colour));
        // Needed to repaint the cell just filled, since the cells are part of FArt.
        ShowColour(false, colour);
    }
}

// Taking the focus from an entry field emits its editingFinished at once, so a typed colour is
// accepted or refused before the click itself acts. A right click on a stock cell then stores the
// brush as that entry left it.
void TColourWindow::mousePressEvent(QMouseEvent* event) {
    // A click in the pictures takes the keys back from the number fields.
    setFocus(Qt::MouseFocusReason);
    const QPointF position = event->position();
    // floor, because a plain cast rounds towards zero and would count a position of -0.5 as pixel
    // 0.
    const QPoint at(static_cast<int>(std::floor(position.x())),
                    static_cast<int>(std::floor(position.y())));
    if (StockArea.contains(at)) {
        clickStock(position, event->button());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (FieldArea.contains(at))
        FDrag = TDrag::Field;
    else if (BarArea.contains(at))
        FDrag = TDrag::Bar;
    else
        return;
    dragTo(position);
}

void TColourWindow::mouseMoveEvent(QMouseEvent* event) {
    // The button is tested as well as FDrag, so if a release did not arrive, the next move without
    // the button changes no colour.
    if (FDrag != TDrag::None && (event->buttons() & Qt::LeftButton)) dragTo(event->position());
}

void TColourWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FDrag = TDrag::None;
}

TCanvasView* TColourWindow::KeyCanvas() const {
    return FProgram.ActiveCanvas();
}

void TColourWindow::keyPressEvent(QKeyEvent* event) {
    QWidget* focus = QApplication::focusWidget();
    const bool typing =
        focus == FRedEdit || focus == FGreenEdit || focus == FBlueEdit || focus == FHexEdit;
    if (typing) {
        // Escape gives up what was typed; other keys the field left alone
        // (Shift while typing capitals) are no commands.
        if (event->key() == Qt::Key_Escape) {
            showEntries(FShownColour);
            return;
        }
        // Goes straight to QWidget, past the TToolWindow handler that gets the keys when no entry
        // field has the focus.
        QWidget::keyPressEvent(event);
        return;
    }
    TToolWindow::keyPressEvent(event);
}

bool TColourWindow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QString hint;
        if (StockArea.contains(help->pos()))
            hint = QString::fromStdString(Text(TTextId::ColourStockHint));
        else if (SwatchArea.contains(help->pos()))
            hint = QString::fromStdString(Text(TTextId::ColourSwatchHint));
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this);
        // Handled even without a hint, after any tip still showing has been hidden.
        return true;
    }
    return QWidget::event(event);
}

// ---- Drawing ----

void TColourWindow::renderArt() {
    const double ratio = devicePixelRatioF();
    const QSize size(static_cast<int>(std::ceil(PictureWidth * ratio)),
                     static_cast<int>(std::ceil(PictureHeight * ratio)));
    if (FArt.size() != size) FArt = QImage(size, QImage::Format_RGB32);
    // A ratio of 1 makes the painter below count in device pixels, the units deviceRect returns.
    // The real ratio is put back at the end.
    FArt.setDevicePixelRatio(1.0);
    FArt.fill(palette().color(QPalette::Window));
    const bool wholePixels = ratio == 1.0;

    // Field: at ratio 1 the exact pixels; otherwise each device pixel takes
    // the field's colour between the pixels it covers.
    const uint32_t hue = HueColour(FBarPos);
    const QRect field = deviceRect(FieldArea, ratio);
    for (int dy = 0; dy < field.height(); ++dy) {
        // Pixels are written directly, so the offset of the area is added by hand, and the top
        // byte is set to 0xFF as Format_RGB32 expects.
        auto* line = reinterpret_cast<QRgb*>(FArt.scanLine(field.top() + dy)) + field.left();
        const double y =
            std::clamp((dy + 0.5) * FieldSide / field.height() - 0.5, 0.0, double(LastRow));
        for (int dx = 0; dx < field.width(); ++dx) {
            if (wholePixels) {
                line[dx] = 0xFF000000 | ColourAt(hue, dx, dy);
                continue;
            }
            // Maps the centre of a device pixel to field coordinates. With two device pixels to a
            // field pixel, the first falls at -0.25, clamped to 0, and the second at 0.25.
            const double x =
                std::clamp((dx + 0.5) * FieldSide / field.width() - 0.5, 0.0, double(LastRow));
            line[dx] = qRgb(smoothChannel(red(hue), x, y), smoothChannel(green(hue), x, y),
                            smoothChannel(blue(hue), x, y));
        }
    }
    // Hue bar, row by row in device pixels.
    const QRect bar = deviceRect(BarArea, ratio);
    for (int dy = 0; dy < bar.height(); ++dy) {
        // Not clamped: above ratio 1 the first value is slightly negative, which gives an angle
        // just over 360 that hueDegreesColour wraps round.
        const double row = (dy + 0.5) * FieldSide / bar.height() - 0.5;
        const uint32_t colour =
            wholePixels ? HueColour(dy) : hueDegreesColour(360.0 * (FieldSide - row) / FieldSide);
        auto* line = reinterpret_cast<QRgb*>(FArt.scanLine(bar.top() + dy)) + bar.left();
        std::fill(line, line + bar.width(), 0xFF000000 | colour);
    }

    QPainter painter(&FArt);
    auto fillLogical = [&](const QRect& logical, uint32_t colour) {
        painter.fillRect(deviceRect(logical, ratio), qColour(colour));
    };
    // Stock: two columns of eight cells with dark lines between.
    for (int number = 1; number <= StockCount; ++number) {
        const int column = number <= 8 ? 0 : 1;
        const int row = (number - 1) % 8;
        fillLogical(QRect(StockArea.x() + column * StockCellWidth,
                          StockArea.y() + row * StockCellHeight, StockCellWidth, StockCellHeight),
                    FStock[number - 1]);
    }
    // Drawn after the cells, since the lines lie on the cells' own edge pixels.
    for (int row = 0; row < 8; ++row)
        fillLogical(
            QRect(StockArea.x(), StockArea.y() + row * StockCellHeight, StockArea.width(), 1),
            kStockLines);
    for (int x : {0, StockCellWidth - 1, StockArea.width() - 1})
        fillLogical(QRect(StockArea.x() + x, StockArea.y(), 1, StockArea.height()), kStockLines);
    // QRect::bottom is y + height - 1, so this closing line stays inside the area.
    fillLogical(QRect(StockArea.x(), StockArea.bottom(), StockArea.width(), 1), kStockLines);
    // Swatch: the colour as a disc on the paper.
    fillLogical(SwatchArea, FShownPaper);
    for (const QRect& edge : {QRect(SwatchArea.x(), SwatchArea.y(), SwatchArea.width(), 1),
                              QRect(SwatchArea.x(), SwatchArea.bottom(), SwatchArea.width(), 1),
                              QRect(SwatchArea.x(), SwatchArea.y(), 1, SwatchArea.height()),
                              QRect(SwatchArea.right(), SwatchArea.y(), 1, SwatchArea.height())})
        fillLogical(edge, kSwatchOutline);

    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are logical. fillLogical must not be used after this, as it applies
    // the ratio itself and would scale twice.
    painter.scale(ratio, ratio);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qColour(FShownColour));
    painter.drawEllipse(
        QPointF(SwatchArea.x() + kSwatchDiscCentre.x(), SwatchArea.y() + kSwatchDiscCentre.y()),
        kSwatchDiscRadius, kSwatchDiscRadius);

    // The markers, outlines through the centres of their pixels, drawn only
    // within their pictures.
    painter.setOpacity(MarkerOpacity / 255.0);
    painter.setBrush(Qt::NoBrush);
    auto pen = [&](Qt::GlobalColor colour) { painter.setPen(QPen(colour, 1.0)); };
    painter.save();
    painter.setClipRect(BarArea);
    // The tip of the arrow is at y = 5.5 in its own coordinates, so the shift of FBarPos - 5 puts
    // it at FBarPos + 0.5, the middle of the marked row. At row 0 the upper half is clipped away.
    painter.translate(BarArea.x(), BarArea.y() + FBarPos - 5);
    pen(Qt::black);
    painter.drawPolygon(QPolygonF({QPointF(5.5, 0.5), QPointF(0.5, 5.5), QPointF(5.5, 10.5)}));
    pen(Qt::white);
    painter.drawPolyline(QPolygonF({QPointF(4.5, 2.5), QPointF(1.5, 5.5), QPointF(4.5, 8.5)}));
    painter.restore();
    painter.save();
    painter.setClipRect(FieldArea);
    const QPointF centre(FieldArea.x() + FFieldX + 0.5, FieldArea.y() + FFieldY + 0.5);
    pen(Qt::black);
    painter.drawEllipse(centre, 5.0, 5.0);
    pen(Qt::white);
    painter.drawEllipse(centre, 4.0, 4.0);
    painter.restore();
    painter.end();
    // Makes drawImage in paintEvent show the picture at its logical size. Set before painting, it
    // would have scaled the painter a second time.
    FArt.setDevicePixelRatio(ratio);
}

void TColourWindow::paintEvent(QPaintEvent*) {
    // Catches a move to a screen with another ratio, where no colour change would have caused a
    // repaint of FArt.
    if (FArt.isNull() || FArt.devicePixelRatio() != devicePixelRatioF()) renderArt();
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), FArt);
}

// ---- Settings and texts ----

QPoint TColourWindow::DefaultPlace() const {
    QRect screen(0, 0, TProgram::DesignWidth, TProgram::DesignHeight);
    if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->availableGeometry();
    const QSize frame = frameGeometry().size();
    // Without a brush window its height is estimated, adding this window's own frame (outer less
    // inner height) to BrushWindowHeight.
    int brushHeight = BrushWindowHeight + frame.height() - height();
    if (const QWidget* brush = FBrushWindow) brushHeight = brush->frameGeometry().height();
    // Sits at the right edge, directly above the room for the brush window. On a 1920 x 1040 area,
    // a 200 x 300 frame and a brush height of 150 give (1720, 590).
    return QPoint(screen.x() + screen.width() - frame.width(),
                  screen.y() + screen.height() - brushHeight - frame.height());
}

void TColourWindow::RestorePosition() {
    RestorePlace(FProgram.Settings(), LeftSetting, TopSetting, DefaultPlace());
}

void TColourWindow::StoreSettings() {
    StorePlace(FProgram.Settings(), LeftSetting, TopSetting);
    for (int number = 1; number <= StockCount; ++number)
        FProgram.Settings().WriteInteger(kSettingsKey, StockSetting(number),
                                         static_cast<int32_t>(FStock[number - 1] & 0xFFFFFF));
}

// Serves the constructor and each change of language, so texts that depend on the language belong
// here.
void TColourWindow::Retitle() {
    setWindowTitle(QString::fromStdString(Text(TTextId::ColourWindowCaption)));
    const QString component = QString::fromStdString(Text(TTextId::ColourComponentHint));
    for (QLineEdit* edit : {FRedEdit, FGreenEdit, FBlueEdit}) edit->setToolTip(component);
    FHexEdit->setToolTip(QString::fromStdString(Text(TTextId::ColourHexHint)));
    // A refusal shown now reads in the new language.
    if (FRefusedEdit == FHexEdit)
        FErrorLabel->setText(QString::fromStdString(Text(TTextId::MsgColourBadHex)));
    else if (FRefusedEdit)
        FErrorLabel->setText(QString::fromStdString(Text(TTextId::MsgColourBadComponent)));
}
