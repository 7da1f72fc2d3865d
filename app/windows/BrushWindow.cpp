/*
 * Draws the brush panel by hand and turns pointer presses on it into edits of the program's brush.
 * FShown is the brush that is painted and named in the caption, either the program's own or a
 * member's from the followed canvas; edits go to the program's brush, so press first points FShown
 * back at it. A changed setting runs the brush's setter, then the caption, then edited, which
 * tells the host while FEditing keeps ShowBrush from answering. Choosing a kind or preset goes
 * through SelectBrushButton, which also fades the old panel out over the new one.
 */
#include "app/windows/BrushWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "view/ViewTransform.h"

namespace {

// Parts dimmed because they do not apply to the brush shown.
constexpr double dimmedOpacity = 96.0 / 255.0;

// Panel geometry (logical pixels).
constexpr int presetLeft = 35;
constexpr int presetTop = 1;
constexpr int presetWidth = 24;  // the hit width of a slot
// The chosen slot is drawn two pixels wider, which pushes the slots to its right along by two;
// press divides by presetWidth whichever slot is chosen.
constexpr int presetChosenWidth = 26;
constexpr int presetHeight = 13;
const QRect previewFrame(34, 16, 84, 84);
const QRect previewArea(36, 18, 78, 80);
// Relative to previewArea, so the dab's centre lies at panel position (76, 58).
constexpr int previewCentreX = 40;
constexpr int previewCentreY = 40;
// 45 pixels wide, so offsets run 0 to 44 with 22 in the middle; dragTo splits the gamma scale at
// that 22, and a new width would have to change both.
const QRect curveBox(137, 80, 45, 45);
const QRect saveButton(180, 0, 18, 18);
// The brush colour, between the preset slots and the save button.
const QRect swatchBox(159, 2, 18, 11);

// Steps of the step buttons: one click, and each repeat of a held button.
constexpr float minStep = 0.1f;
// Twice the single click, so that a held button covers ground while one click stays fine; the
// width keeps 0.1 for both.
constexpr float minRepeatStep = 0.2f;
constexpr float widthStep = 0.1f;
constexpr float widthRepeatStep = 0.1f;
// Shared by the effect, environment and speed bars.
constexpr float percentStep = 0.5f;
constexpr float percentRepeatStep = 1.0f;

// fromRgba keeps the alpha byte, which QColor's plain QRgb constructor drops; the washes and soft
// rims fade out to colours with alpha 0.
QColor argb(uint32_t colour) {
    return QColor::fromRgba(colour);
}

// Up to three significant digits: "75", "1.5", "0.1".
QString threeDigits(float value) {
    return QString::number(static_cast<double>(value), 'g', 3);
}

QString text(TTextId id) {
    return QString::fromStdString(Text(id));
}

// The shapes are given relative to the box's centre in fixed pixels, so the icon moves with the
// box but does not grow with it. The tip lies at negative x, and the turn by -45 degrees brings
// (-11, 0) to about (-7.8, 7.8), down and to the left.
void drawPenIcon(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.translate(box.center());
    painter.rotate(-45);
    // Body, ferrule and the sharpened tip, pointing down left.
    painter.setPen(QPen(argb(0xFF5A4A20), 0.8));
    painter.setBrush(argb(0xFFF2C230));
    painter.drawRect(QRectF(-5, -3, 15, 6));
    painter.setBrush(argb(0xFFE8A0A0));
    painter.drawRect(QRectF(10, -3, 3, 6));
    QPainterPath tip;
    tip.moveTo(-5, -3);
    tip.lineTo(-11, 0);
    tip.lineTo(-5, 3);
    tip.closeSubpath();
    painter.setBrush(argb(0xFFF4DDB0));
    painter.drawPath(tip);
    painter.setBrush(argb(0xFF303030));
    painter.setPen(Qt::NoPen);
    QPainterPath lead;
    lead.moveTo(-8.5, -1.25);
    lead.lineTo(-11, 0);
    lead.lineTo(-8.5, 1.25);
    lead.closeSubpath();
    painter.drawPath(lead);
    painter.restore();
}

void drawWatercolourIcon(QPainter& painter, const QRectF& box) {
    painter.save();
    // A wash under the brush.
    painter.setPen(Qt::NoPen);
    // Drawn before the translate and rotate below, in the panel's own coordinates, so the wash
    // stays level at the bottom left and the brush lies over it.
    QRadialGradient wash(box.left() + 11, box.bottom() - 9, 9);
    wash.setColorAt(0, argb(0xC04A90E0));
    wash.setColorAt(1, argb(0x004A90E0));
    painter.setBrush(wash);
    painter.drawEllipse(QPointF(box.left() + 11, box.bottom() - 9), 9, 7);
    painter.translate(box.center());
    painter.rotate(-45);
    painter.setPen(QPen(argb(0xFF503018), 0.8));
    painter.setBrush(argb(0xFF9A6234));
    painter.drawRect(QRectF(1, -1.5, 13, 3));
    painter.setBrush(argb(0xFFC8C8D0));
    painter.drawRect(QRectF(-3, -2.5, 4, 5));
    QPainterPath hair;
    hair.moveTo(-3, -2.5);
    hair.cubicTo(-7, -3, -9, -1, -12, 0);
    hair.cubicTo(-9, 1, -7, 3, -3, 2.5);
    hair.closeSubpath();
    painter.setBrush(argb(0xFF2F6FC0));
    painter.drawPath(hair);
    painter.restore();
}

void drawBlurIcon(QPainter& painter, const QRectF& box, bool oldBlur) {
    painter.save();
    painter.setPen(Qt::NoPen);
    const QPointF centre = box.center();
    if (oldBlur) {
        // The old blur averages a box: a soft square.
        for (int ring = 0; ring < 5; ++ring) {
            // Half sizes 10, 8, 6, 4, 2 with alpha 40 up to 160: the squares lie on top of one
            // another, so the middle builds up to the darkest grey.
            const double half = 10 - ring * 2;
            painter.setBrush(QColor(60, 60, 60, 40 + ring * 30));
            painter.drawRoundedRect(
                QRectF(centre.x() - half, centre.y() - half, 2 * half, 2 * half), 2, 2);
        }
    } else {
        QRadialGradient soft(centre, 11);
        soft.setColorAt(0, QColor(40, 40, 40, 230));
        soft.setColorAt(0.45, QColor(70, 70, 70, 150));
        soft.setColorAt(1, QColor(90, 90, 90, 0));
        painter.setBrush(soft);
        painter.drawEllipse(centre, 11, 11);
    }
    painter.restore();
}

void drawEraserIcon(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.translate(box.center());
    painter.rotate(-30);
    painter.setPen(QPen(argb(0xFF606060), 0.8));
    painter.setBrush(argb(0xFFFAFAFA));
    painter.drawRoundedRect(QRectF(-10, -5, 11, 10), 1.5, 1.5);
    painter.setBrush(argb(0xFF5C8FD6));
    painter.drawRect(QRectF(1, -5, 4, 10));
    painter.setBrush(argb(0xFFFAFAFA));
    painter.drawRoundedRect(QRectF(5, -5, 5, 10), 1.5, 1.5);
    painter.restore();
}

void drawSaveIcon(QPainter& painter, const QRectF& box, bool pressed) {
    painter.save();
    const QRectF disk = box.adjusted(2, 2, -2, -2);
    painter.setPen(QPen(argb(0xFF202840), 1));
    painter.setBrush(pressed ? argb(0xFFFF0000) : argb(0xFF3A5A9A));
    painter.drawRoundedRect(disk, 1.5, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(argb(0xFFE8E8F0));
    painter.drawRect(QRectF(disk.left() + 3, disk.top() + 0.5, disk.width() - 6, 4.5));
    painter.setBrush(argb(0xFF202840));
    painter.drawRect(QRectF(disk.right() - 5, disk.top() + 1.5, 1.5, 2.5));
    painter.setBrush(argb(0xFFF8F8F8));
    painter.drawRect(QRectF(disk.left() + 2.5, disk.bottom() - 6, disk.width() - 5, 5.5));
    painter.restore();
}

// Light on the top and left edges reads as raised; sunken swaps the two pens. QRect's right() and
// bottom() are its last pixels, so the lines stay inside the box, and the pair drawn second owns
// the corners it shares with the first.
void drawBevel(QPainter& painter, const QRect& box, bool sunken) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor light = argb(0xFFFFFFFF);
    const QColor dark = argb(0xFF8A8A8A);
    painter.setPen(sunken ? dark : light);
    painter.drawLine(box.left(), box.top(), box.right(), box.top());
    painter.drawLine(box.left(), box.top(), box.left(), box.bottom());
    painter.setPen(sunken ? light : dark);
    painter.drawLine(box.left(), box.bottom(), box.right(), box.bottom());
    painter.drawLine(box.right(), box.top(), box.right(), box.bottom());
    painter.restore();
}

}  // namespace

// ---- Bars and switches ----

int TBrushBar::SliderValue(int x) const {
    // Turns a pointer x into a track position from 0 to Range(), both ends included. A drag may
    // leave the bar, so the clamp holds the value at the nearer end instead of letting it run on.
    return std::clamp(x - FX - StepWidth, 0, Range());
}

// A bar that does not apply is dimmed and drawn without fill or marker, so no value appears for a
// setting the brush does not use.
void TBrushBar::Draw(QPainter& painter, int value, bool enabled) const {
    painter.save();
    if (!enabled) painter.setOpacity(dimmedOpacity);
    const QRect track(FX + StepWidth, FY, Range(), Height);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(track, argb(0xFFF4F4F4));
    if (enabled) {
        QColor fill = argb(FFill);
        fill.setAlpha(128);
        // The fill is half transparent and its width is clamped, so it cannot spill over the step
        // buttons at either side of the track.
        painter.fillRect(QRect(track.left(), FY, std::clamp(value, 0, Range()), Height), fill);
        // The marker: a small wedge pointing at the value.
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The half pixel puts the wedge's point on the middle of the pixel column that stands for
        // the value.
        const double x = track.left() + value + 0.5;
        QPainterPath wedge;
        wedge.moveTo(x - 4.5, FY + 2);
        wedge.lineTo(x + 4.5, FY + 2);
        wedge.lineTo(x, FY + 10);
        wedge.closeSubpath();
        painter.setPen(QPen(argb(0xFF202020), 0.8));
        painter.setBrush(argb(0xFFFFFFFF));
        painter.drawPath(wedge);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // The bar picture over it: the track's frame and the two step buttons.
    painter.setPen(argb(0xFF707070));
    painter.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen covers one pixel more than the rectangle's width and
    // height, so the rectangle is shrunk by one to keep the frame within the track. The other
    // boxes of the panel do the same.
    painter.drawRect(track.adjusted(0, 0, -1, -1));
    // Side 0 is the minus button at the left end, side 1 the plus button at the right end, which
    // gets the upright stroke as well.
    for (int side = 0; side < 2; ++side) {
        const QRect button(side == 0 ? FX : FX + FWidth - StepWidth, FY, StepWidth, Height);
        QLinearGradient face(button.topLeft(), button.bottomLeft());
        face.setColorAt(0, argb(0xFFFDFDFD));
        face.setColorAt(1, argb(0xFFCFCFCF));
        painter.fillRect(button, face);
        painter.setPen(argb(0xFF707070));
        painter.drawRect(button.adjusted(0, 0, -1, -1));
        // Minus and plus, centred on the button's middle pixel.
        const QPoint centre(button.left() + StepWidth / 2, FY + Height / 2);
        painter.fillRect(QRect(centre.x() - 3, centre.y(), 7, 1), argb(0xFF202020));
        if (side == 1) painter.fillRect(QRect(centre.x(), centre.y() - 3, 1, 7), argb(0xFF202020));
    }
    painter.restore();
}

// A switch that does not apply is drawn as off whatever the brush stores, so a flag left on from
// another kind does not look active.
void TBrushSwitch::Draw(QPainter& painter, bool on, bool enabled) const {
    painter.save();
    if (!enabled) {
        painter.setOpacity(dimmedOpacity);
        on = false;
    }
    const QRect box = Bounds();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient face(box.topLeft(), box.bottomLeft());
    face.setColorAt(0, on ? argb(0xFFFFE9A8) : argb(0xFFF0F0F0));
    face.setColorAt(1, on ? argb(0xFFF0B838) : argb(0xFFC8C8C8));
    painter.fillRect(box, face);
    painter.setPen(on ? argb(0xFF8A6010) : argb(0xFF808080));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink = on ? argb(0xFF302000) : argb(0xFF909090);
    painter.setPen(Qt::NoPen);
    const double cy = box.top() + Height / 2.0;
    switch (FSymbol) {
        case Size:
            // Dabs growing with the pressure.
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(box.left() + 5, cy), 1.2, 1.2);
            painter.drawEllipse(QPointF(box.left() + 10.5, cy), 2.2, 2.2);
            painter.drawEllipse(QPointF(box.left() + 18, cy), 3.8, 3.8);
            break;
        case Transparency:
            // Dabs of one size growing darker.
            for (int dab = 0; dab < 3; ++dab) {
                // Alpha 70, 160 and 250 for the three dabs.
                QColor shade = ink;
                shade.setAlpha(70 + dab * 90);
                painter.setBrush(shade);
                painter.drawEllipse(QPointF(box.left() + 6 + dab * 6.5, cy), 2.8, 2.8);
            }
            break;
        case Edge: {
            // A dab with a soft rim.
            QRadialGradient rim(QPointF(box.left() + Width / 2.0, cy), 5.5);
            rim.setColorAt(0, ink);
            // Up to this share of the radius the ink is solid: 0.35 leaves a wide soft rim when
            // on, 0.9 an almost hard edge when off.
            rim.setColorAt(on ? 0.35 : 0.9, ink);
            QColor clear = ink;
            clear.setAlpha(0);
            rim.setColorAt(1, clear);
            painter.setBrush(rim);
            painter.drawEllipse(QPointF(box.left() + Width / 2.0, cy), 5.5, 5.5);
            break;
        }
    }
    painter.restore();
}

// ---- The window ----

TBrushWindow::TBrushWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent)
    : TToolWindow(host, parent,
                  Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FHost(host),
      FSettings(settings),
      FShown(&host.Brush()),
      FMinBar(34, 100, 100, 0xFF888800),
      FWidthBar(34, 115, 100, 0xFF888800),
      FEffectBar(125, 37, 70, 0xFF880000),
      FEnvBar(125, 50, 70, 0xFF008800),
      FSpeedBar(125, 62, 70, 0xFF000088),
      FSizeSwitch(118, 20, TBrushSwitch::Size),
      FTransparencySwitch(145, 20, TBrushSwitch::Transparency),
      FEdgeSwitch(172, 20, TBrushSwitch::Edge) {
    // The parts are placed and hit-tested at fixed coordinates, so the panel must not be resized.
    setFixedSize(PanelWidth, PanelHeight);
    // Without tracking, move events arrive only while a button is held, and updateHint would not
    // see the pointer pass over the bars and the swatch.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // paintPanel fills the whole panel first, so Qt need not clear the background before a
    // repaint; a paint path that left pixels out would show old content there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FRepeatTimer.setInterval(RepeatIntervalMs);
    connect(&FRepeatTimer, &QTimer::timeout, this, &TBrushWindow::RepeatTick);
    FFadeTimer.setInterval(FadeIntervalMs);
    // The timer only asks for repaints; paintEvent works out from the clock how far the fade has
    // come and stops the timer when it is over.
    connect(&FFadeTimer, &QTimer::timeout, this, [this]() { update(); });
    // Reads FShown, which the initialiser list has already pointed at the host's brush.
    showBrushName();
}

TBrushWindow::~TBrushWindow() {
    // The canvas may outlive this window and would otherwise keep a pointer to a destroyed
    // observer.
    if (FCanvas != nullptr) FCanvas->RemoveObserver(this);
}

// The brush that edits change, even while FShown points at a member's brush.
TStroke& TBrushWindow::brush() {
    return FHost.Brush();
}

// Both blurs share one button and so one remembered preset slot. A kind not named here, a negative
// one included, counts as the pen, so the result is a valid index into FPresetSlot.
int TBrushWindow::ButtonOfKind(int kind) {
    switch (kind) {
        case kBrushWatercolour:
            return kBrushButtonWatercolour;
        case kBrushOldBlur:
        case kBrushNewBlur:
            return kBrushButtonBlur;
        case kBrushEraser:
            return kBrushButtonEraser;
        default:
            return kBrushButtonPen;
    }
}

// The slot counts from 0, while the stored presets count from 1. A button out of range answers 0.
int TBrushWindow::PresetSlot(int button) const {
    if (button < 0 || button >= kBrushButtonCount) return 0;
    return FPresetSlot[button];
}

// Goes by the brush shown, which can be a member's; callers that mean the program's brush call
// followProgramBrush first.
int TBrushWindow::currentButton() const {
    return ButtonOfKind(FShown->Kind());
}

void TBrushWindow::followProgramBrush() {
    FShown = &FHost.Brush();
}

// Tells the host that the program's brush changed. The notice can come back to ShowBrush before
// BrushEdited returns, and the flag makes ShowBrush ignore it; otherwise it could replace a
// caption such as a setting's value with the brush name.
void TBrushWindow::edited() {
    FEditing = true;
    FHost.BrushEdited();
    FEditing = false;
}

// ---- Commands of the window ----

void TBrushWindow::SelectBrushButton(int button) {
    if (button < 0 || button >= kBrushButtonCount) return;
    // The panel as it was, to fade out over the new one.
    const double ratio = devicePixelRatioF();
    // PanelImage counts in device pixels, so the button column to cut off is scaled as well: at a
    // ratio of 2 it is twice ButtonSize. The buttons do not fade, and paintEvent puts the rest
    // back at x = ButtonSize.
    const int left = static_cast<int>(std::lround(ButtonSize * ratio));
    // Must be taken before the brush changes below, or the fade would start from the new panel.
    // During a running fade this is the plain panel, without the older image over it.
    const QImage before = PanelImage(ratio);
    FFadeImage = before.copy(left, 0, before.width() - left, before.height());
    FFadeImage.setDevicePixelRatio(ratio);
    static constexpr uint8_t kinds[kBrushButtonCount] = {kBrushPen, kBrushWatercolour,
                                                         kBrushNewBlur, kBrushEraser};
    // The table names the new blur for the blur button; FOldBlur, switched by a double click or by
    // a brush shown from elsewhere, puts the old one in its place.
    int kind = kinds[button];
    if (button == kBrushButtonBlur && FOldBlur) kind = kBrushOldBlur;
    TStroke& program = brush();
    program.SetKind(kind);
    // Presets are numbered from 1 in the store and slots from 0 here, so slot 2 loads preset 3;
    // the save button adds the same 1.
    program.LoadPreset(FSettings, kind, FPresetSlot[button] + 1);
    FFadeStart = FHost.Clock().Now();
    FFading = true;
    FFadeTimer.start();
    followProgramBrush();
    edited();
    update();
}

// Shows the program's brush after a change made outside this window, dropping a member's brush
// that was on show. With resetCaption false the caption stays, for example a setting's value just
// displayed.
void TBrushWindow::ShowBrush(bool resetCaption) {
    // Our own edits come back through the host; the panel has shown them.
    if (FEditing) return;
    followProgramBrush();
    // A brush changed elsewhere (the eraser end given back, say): the blur
    // button stands for the blur it has.
    if (FShown->Kind() == kBrushOldBlur) FOldBlur = true;
    if (FShown->Kind() == kBrushNewBlur) FOldBlur = false;
    if (resetCaption) showBrushName();
    update();
}

// Moves the remembered slot of the shown brush's button on by one, from the last round to the
// first, and returns it. It loads nothing: the brush changes once SelectBrushButton runs.
int TBrushWindow::NextPreset() {
    int& slot = FPresetSlot[currentButton()];
    slot = (slot + 1) % TStroke::PresetsPerKind;
    return slot;
}

int TBrushWindow::PrevPreset() {
    int& slot = FPresetSlot[currentButton()];
    // Adding PresetsPerKind - 1 steps back without going below zero: slot 0 becomes the last slot,
    // whereas (0 - 1) % n would be -1 in C++ and index outside the array.
    slot = (slot + TStroke::PresetsPerKind - 1) % TStroke::PresetsPerKind;
    return slot;
}

// Unlike PrevPreset this does not wrap: at the first slot it returns false and loads nothing. The
// slot moves before SelectBrushButton, which reads it to find the preset.
bool TBrushWindow::PresetLeft() {
    followProgramBrush();
    const int button = currentButton();
    if (FPresetSlot[button] == 0) return false;
    PrevPreset();
    SelectBrushButton(button);
    showBrushName();
    return true;
}

// The mirror of PresetLeft, stopping at the last slot.
bool TBrushWindow::PresetRight() {
    followProgramBrush();
    const int button = currentButton();
    if (FPresetSlot[button] == TStroke::PresetsPerKind - 1) return false;
    NextPreset();
    SelectBrushButton(button);
    showBrushName();
    return true;
}

// Moves the observer from the old canvas to the new one; null follows none. The panel goes back to
// the program's brush, because FShown may point at a member brush reached through the old canvas's
// state.
void TBrushWindow::FollowCanvas(TCanvasWindow* canvas) {
    // Following the same canvas again must not add this observer a second time, and it leaves a
    // member's brush on show.
    if (canvas == FCanvas) return;
    if (FCanvas != nullptr) {
        FCanvas->RemoveObserver(this);
        // Drops the destroyed handler set below, so that a canvas followed, left and followed
        // again does not collect handlers.
        disconnect(FCanvas, &QObject::destroyed, this, nullptr);
    }
    FCanvas = canvas;
    if (FCanvas != nullptr) {
        FCanvas->AddObserver(this);
        // By then the canvas has dropped its observers: only forget it.
        connect(FCanvas, &QObject::destroyed, this, [this](QObject* gone) {
            // Compares addresses only: when destroyed is emitted, the canvas's own part of the
            // object has already been torn down, so nothing may be called on it.
            if (gone != FCanvas) return;
            FCanvas = nullptr;
            followProgramBrush();
            update();
        });
    }
    followProgramBrush();
    update();
}

// The preview dab is scaled by the canvas's view, so a new zoom changes its size.
void TBrushWindow::ViewChanged() {
    update();
}

// Shows the brush of a member of the followed canvas in place of the program's. This is display
// only: the next press returns to the program's brush before it edits. Without a canvas, or with a
// member outside 0 to MemberSlots - 1, nothing changes.
void TBrushWindow::BrushChanged(int member) {
    if (FCanvas == nullptr || member < 0 || member >= TCanvasState::MemberSlots) return;
    FShown = &FCanvas->State().MemberBrush(member);
    showBrushName();
    update();
}

// The bottom right corner of the primary screen's available area, or (0, 0) when there is no
// screen.
QPoint TBrushWindow::DefaultPlace() const {
    QPoint place(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize frame = frameGeometry().size();
        // QRect's right() is the last pixel inside, hence the + 1: an area from 0 to 1919 and a
        // frame 200 wide give x = 1720.
        place = QPoint(area.right() + 1 - frame.width(), area.bottom() + 1 - frame.height());
    }
    return place;
}

void TBrushWindow::RestorePosition() {
    RestorePlace(FSettings, LeftSetting, TopSetting, DefaultPlace());
}

void TBrushWindow::StorePosition() const {
    StorePlace(FSettings, LeftSetting, TopSetting);
}

// ---- Captions and hints ----

void TBrushWindow::showCaption(const QString& caption) {
    FCaption = caption;
    setWindowTitle(text(TTextId::TextBrushInfo) + caption);
}

void TBrushWindow::showBrushName() {
    // Indexed by brush kind, so the order must follow the kind constants, where the new blur comes
    // after the eraser.
    static constexpr TTextId names[kBrushKindCount] = {
        TTextId::TextBrushPen, TTextId::TextBrushWatercolour, TTextId::TextBrushOldBlur,
        TTextId::TextBrushEraser, TTextId::TextBrushNewBlur};
    const int kind = FShown->Kind();
    // Remembers that the caption is a name, which Retitle can build again from FShown; code that
    // shows a setting or a message clears the flag.
    FCaptionIsName = true;
    // A negative kind has no name and must not index the table; the title then holds just its
    // fixed first part.
    showCaption(kind < 0 ? QString() : text(names[kind]));
}

void TBrushWindow::Retitle() {
    if (FCaptionIsName) showBrushName();
}

// Puts the setting's label, its value in FShown and its unit in the caption. The value is read
// back from the brush after the setter ran, so the caption gives what the brush holds, not what
// was asked for.
void TBrushWindow::showSetting(TDrag part, bool wholeNumber) {
    const TStroke& shown = *FShown;
    TTextId label = TTextId::TextMinSize;
    float value = 0;
    QString unit = QStringLiteral("[%]");
    switch (part) {
        case TDrag::Min:
            label = TTextId::TextMinSize;
            value = shown.FMin;
            break;
        case TDrag::Width:
            label = TTextId::TextMaxWidth;
            value = shown.FWidth;
            unit = QStringLiteral("[pixel]");
            break;
        case TDrag::Effect:
            label = TTextId::TextEffect;
            value = shown.FEffect;
            break;
        case TDrag::Env:
            label = TTextId::TextEnvironment;
            value = shown.FEnv;
            break;
        case TDrag::Speed:
            label = TTextId::TextSoakSpeed;
            value = shown.FSpeed;
            break;
        case TDrag::Curve:
            label = TTextId::TextPressureCorrection;
            value = shown.FGamma;
            unit.clear();
            break;
        case TDrag::None:
            return;
    }
    // Drags on the effect, environment and speed bars move in steps of 2 and show whole numbers;
    // the step buttons move by 0.5 or 1, so they need the fraction, as in "12.5".
    const QString number =
        wholeNumber ? QString::number(static_cast<int>(value)) : threeDigits(value);
    FCaptionIsName = false;
    showCaption(text(label) + number + unit);
}

// Picks the hint for the part under the pointer; a bar the brush does not use gives none. The
// result serves as both tool tip and status tip.
void TBrushWindow::updateHint(QPoint at) {
    QString hint;
    const TStroke& shown = *FShown;
    if (FEffectBar.Hit(at) && shown.UsesEffect()) {
        hint = text(shown.Kind() == kBrushWatercolour ? TTextId::BrushHintEffectWatercolour
                                                      : TTextId::BrushHintEffectBlur);
    } else if (FEnvBar.Hit(at) && shown.UsesEnv()) {
        hint = text(TTextId::BrushHintEnvironment);
    } else if (FSpeedBar.Hit(at) && shown.UsesSpeed()) {
        hint = text(TTextId::BrushHintSpeed);
    } else if (swatchBox.contains(at)) {
        // The brush colour as numbers, as the colour window enters them.
        const uint32_t colour = shown.FColor & 0xFFFFFF;
        // Leading zeros are filled up to six digits: colour 0x00FF10 reads "R 0  G 255  B 16
        // (#00FF10)", where the bare number would give "FF10".
        hint = QStringLiteral("R %1  G %2  B %3  (#%4)")
                   .arg((colour >> 16) & 0xFF)
                   .arg((colour >> 8) & 0xFF)
                   .arg(colour & 0xFF)
                   .arg(QString::number(colour, 16).rightJustified(6, QLatin1Char('0')).toUpper());
    }
    // This runs for each mouse move, so the tips are set again only when the hint changes.
    if (hint == FHint) return;
    FHint = hint;
    setToolTip(hint);
    setStatusTip(hint);
}

// ---- Pointer ----

bool TBrushWindow::canvasReplaying() const {
    return FCanvas != nullptr && FCanvas->State().Replaying();
}

// Whether the shown brush uses the setting, which decides if a press on its bar does anything.
// Width and curve apply to every kind.
bool TBrushWindow::applies(TDrag part) const {
    const TStroke& shown = *FShown;
    switch (part) {
        case TDrag::Min:
            return shown.UsesMin();
        case TDrag::Effect:
            return shown.UsesEffect();
        case TDrag::Env:
            return shown.UsesEnv();
        case TDrag::Speed:
            return shown.UsesSpeed();
        case TDrag::Width:
        case TDrag::Curve:
            return true;
        case TDrag::None:
            return false;
    }
    return false;
}

// One step of a step button on the program's brush: the small step for the click itself, the
// repeat step when the timer calls. The caption is set before edited, whose notice ShowBrush
// ignores.
void TBrushWindow::step(TRepeat repeat, bool repeated) {
    TStroke& program = brush();
    const float percent = repeated ? percentRepeatStep : percentStep;
    TDrag part = TDrag::None;
    switch (repeat) {
        case TRepeat::MinPlus:
        case TRepeat::MinMinus:
            program.AddMin((repeat == TRepeat::MinPlus ? 1 : -1) *
                           (repeated ? minRepeatStep : minStep));
            part = TDrag::Min;
            break;
        case TRepeat::WidthPlus:
        case TRepeat::WidthMinus:
            program.AddWidth((repeat == TRepeat::WidthPlus ? 1 : -1) *
                             (repeated ? widthRepeatStep : widthStep));
            part = TDrag::Width;
            break;
        case TRepeat::EnvPlus:
        case TRepeat::EnvMinus:
            program.AddEnv((repeat == TRepeat::EnvPlus ? 1 : -1) * percent);
            part = TDrag::Env;
            break;
        case TRepeat::SpeedPlus:
        case TRepeat::SpeedMinus:
            program.AddSpeed((repeat == TRepeat::SpeedPlus ? 1 : -1) * percent);
            part = TDrag::Speed;
            break;
        case TRepeat::EffectPlus:
        case TRepeat::EffectMinus:
            program.AddEffect((repeat == TRepeat::EffectPlus ? 1 : -1) * percent);
            part = TDrag::Effect;
            break;
        case TRepeat::None:
            return;
    }
    showSetting(part, false);
    edited();
}

void TBrushWindow::RepeatTick() {
    if (FRepeat == TRepeat::None) {
        FRepeatTimer.stop();
        return;
    }
    // press has already made the first step; more follow, one per tick, once the button has been
    // held longer than RepeatDelayMs. A short click therefore gives exactly one step.
    if (FHost.Clock().Now() - FRepeatStart > RepeatDelayMs) step(FRepeat, true);
    update();
}

// Finds the part under the pointer, in the order brush buttons, preset slots, switches, curve,
// bars, save button, and acts on the first that takes the press. During a replay the press is
// ignored. The colour swatch has no branch here, as it is only a display.
void TBrushWindow::press(QPoint at) {
    if (canvasReplaying()) return;
    // The edits below change the program's brush while captions and applies read FShown, so the
    // two must be the same brush from here on.
    followProgramBrush();
    TStroke& program = brush();
    const int px = at.x();
    const int py = at.y();
    if (px < ButtonSize) {
        // The clamp keeps y within the panel before the division; a row below the last button
        // gives an index that SelectBrushButton refuses.
        SelectBrushButton(std::clamp(py, 0, PanelHeight - 1) / ButtonSize);
        showBrushName();
        update();
        return;
    }
    if (py > 0 && py < 14 && px > 34 && px < 155) {
        const int button = currentButton();
        // The slot is stored first because SelectBrushButton loads the preset it names. With slots
        // 24 wide from x = 35, px = 83 gives 48 / 24 = 2, the third slot. The clamp keeps the
        // index inside the presets.
        FPresetSlot[button] =
            std::clamp((px - presetLeft) / presetWidth, 0, TStroke::PresetsPerKind - 1);
        SelectBrushButton(button);
        showBrushName();
        update();
        return;
    }
    // A press on a switch ends here even when the brush does not use that setting; the value then
    // stays as it is.
    if (FSizeSwitch.Hit(at) || FTransparencySwitch.Hit(at) || FEdgeSwitch.Hit(at)) {
        if (FSizeSwitch.Hit(at) && program.UsesSizePressure()) {
            program.SetIfSize(!program.FIfSize);
            FCaptionIsName = false;
            showCaption(
                text(program.FIfSize ? TTextId::TextPressureSizeOn : TTextId::TextPressureSizeOff));
            edited();
        } else if (FTransparencySwitch.Hit(at) && program.UsesTransparencyPressure()) {
            program.SetIfTransparency(!program.FIfTransparency);
            FCaptionIsName = false;
            showCaption(text(program.FIfTransparency ? TTextId::TextPressureAlphaOn
                                                     : TTextId::TextPressureAlphaOff));
            edited();
        } else if (FEdgeSwitch.Hit(at) && program.UsesEdge()) {
            program.SetIfEdge(!program.FIfEdge);
            FCaptionIsName = false;
            showCaption(
                text(program.FIfEdge ? TTextId::TextSmoothEdgeOn : TTextId::TextSmoothEdgeOff));
            edited();
        }
        update();
        return;
    }
    // The press itself already sets the gamma, and moves with the button held go on from there
    // through mouseMoveEvent.
    if (curveBox.contains(at)) {
        FDrag = TDrag::Curve;
        dragTo(at);
        return;
    }
    struct TBarPart {
        const TBrushBar& bar;
        TDrag part;
        TRepeat plus;
        TRepeat minus;
    };
    // Ties each bar to its setting and to the two repeat codes of its step buttons, so that one
    // loop serves all five.
    const TBarPart bars[] = {
        {FEffectBar, TDrag::Effect, TRepeat::EffectPlus, TRepeat::EffectMinus},
        {FEnvBar, TDrag::Env, TRepeat::EnvPlus, TRepeat::EnvMinus},
        {FSpeedBar, TDrag::Speed, TRepeat::SpeedPlus, TRepeat::SpeedMinus},
        {FMinBar, TDrag::Min, TRepeat::MinPlus, TRepeat::MinMinus},
        {FWidthBar, TDrag::Width, TRepeat::WidthPlus, TRepeat::WidthMinus},
    };
    for (const TBarPart& bar : bars) {
        if (!bar.bar.Hit(at)) continue;
        // A bar the brush does not use ends the search without an edit.
        if (!applies(bar.part)) break;
        if (bar.bar.HitMinus(at) || bar.bar.HitPlus(at)) {
            // FRepeat stays set until the release and is what RepeatTick steps by. The start time
            // is taken after the first step, so the delay counts from when that step was done.
            FRepeat = bar.bar.HitPlus(at) ? bar.plus : bar.minus;
            step(FRepeat, false);
            FRepeatStart = FHost.Clock().Now();
            FRepeatTimer.start();
        } else {
            FDrag = bar.part;
            dragTo(at);
        }
        update();
        return;
    }
    if (px >= saveButton.left() && px <= saveButton.left() + saveButton.width() && py >= 0 &&
        py <= saveButton.height()) {
        // Keeps the button drawn red until the release clears the flag, whether or not the save
        // succeeds.
        FSavePressed = true;
        const int kind = program.Kind();
        // Writes to the slot remembered for the brush's own button; both blurs find theirs under
        // the blur button.
        if (program.SavePreset(FSettings, kind, FPresetSlot[ButtonOfKind(kind)] + 1)) {
            FCaptionIsName = false;
            showCaption(text(TTextId::TextSettingSaved));
        } else {
            // The store refused: saying "saved" would be a lie.
            FHost.Messages().Show(MessageKind::Error, Text(TTextId::MsgSaveFailed));
        }
    }
    update();
}

// Sets the setting FDrag names from the pointer's x; y plays no part. It runs for the press and
// for each move with the button held, also beyond the bar, where SliderValue holds at the ends.
void TBrushWindow::dragTo(QPoint at) {
    TStroke& program = brush();
    switch (FDrag) {
        case TDrag::Min:
            // The share of the track in per cent: halfway along gives 50. paintPanel turns it back
            // with FMin / 100 * Range().
            program.SetMin(static_cast<float>(FMinBar.SliderValue(at.x())) / FMinBar.Range() *
                           100.0f);
            showSetting(FDrag, false);
            break;
        case TDrag::Width:
            // The width scale is left to the brush: SliderToWidth here and WidthToSlider in
            // paintPanel must stay inverses, or the marker would drift away from the pointer.
            program.SetWidth(
                TStroke::SliderToWidth(static_cast<float>(FWidthBar.SliderValue(at.x()))));
            showSetting(FDrag, false);
            break;
        case TDrag::Effect:
            // One pixel of track stands for 2 per cent, so position 30 sets 60, and paintPanel
            // halves it again to draw the marker at 30. The environment and speed bars work the
            // same way.
            program.SetEffect(2.0f * FEffectBar.SliderValue(at.x()));
            showSetting(FDrag, true);
            break;
        case TDrag::Env:
            program.SetEnv(2.0f * FEnvBar.SliderValue(at.x()));
            showSetting(FDrag, true);
            break;
        case TDrag::Speed:
            program.SetSpeed(2.0f * FSpeedBar.SliderValue(at.x()));
            showSetting(FDrag, true);
            break;
        case TDrag::Curve: {
            // The left half of the box covers 0..1, the right half 1..6.
            const int px = at.x();
            // Left of the box the gamma stays as it was; the formula would go below zero there.
            if (px <= curveBox.left() - 1) return;
            // Offset 11 gives 11 / 22 = 0.5. Offset 22 starts the right half at 0 / 22 * 5 + 1 =
            // 1, so the halves meet without a jump, and the last pixel, offset 44, gives 6.
            const int offset = px - curveBox.left();
            const float half = 22.0f;
            const float gamma =
                offset < 22 ? static_cast<float>(offset) / half
                            : static_cast<float>(px - (curveBox.left() + 22)) / half * 5.0f + 1.0f;
            program.SetGamma(gamma);
            showSetting(FDrag, false);
            break;
        }
        case TDrag::None:
            return;
    }
    edited();
    update();
}

void TBrushWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    press(event->position().toPoint());
}

// Qt sends the second press of a quick pair as a double click instead of a press, so it is passed
// on to press; otherwise fast clicking on a step button would lose clicks.
void TBrushWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const int py = std::clamp(at.y(), 0, PanelHeight - 1);
    // The blur button switches between the old and the new blur; the
    // second press then selects it again.
    if (!canvasReplaying() && at.x() < ButtonSize && py >= 2 * ButtonSize && py < 3 * ButtonSize)
        FOldBlur = !FOldBlur;
    press(at);
}

void TBrushWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    updateHint(at);
    // A drag needs both the part chosen at the press and the button still held, so a missed
    // release does not leave the setting stuck to the pointer.
    if (FDrag != TDrag::None && event->buttons().testFlag(Qt::LeftButton)) dragTo(at);
}

// Ends whatever the press began: a drag, a held step button or the red save button.
void TBrushWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FDrag = TDrag::None;
    FRepeat = TRepeat::None;
    FRepeatTimer.stop();
    FSavePressed = false;
    update();
}

void TBrushWindow::leaveEvent(QEvent* event) {
    // A point outside the panel matches no part, which clears the hint.
    updateHint(QPoint(-1, -1));
    QWidget::leaveEvent(event);
}

TCanvasView* TBrushWindow::KeyCanvas() const {
    return FCanvas;
}

// ---- Drawing ----

double TBrushWindow::previewScale() const {
    if (FCanvas == nullptr || !FCanvas->State().HasPicture()) return 1.0;
    // The canvas shows one canvas pixel per device pixel at 100 %; the
    // panel draws in logical pixels.
    const double ratio = FCanvas->devicePixelRatioF() > 0 ? FCanvas->devicePixelRatioF() : 1.0;
    // At view scale 2 on a screen with ratio 2 the result is 1: the canvas uses two device pixels
    // where the panel uses one logical pixel.
    return FCanvas->State().View().Scale() / ratio;
}

// The panel as an image at the given device pixel ratio. The ratio is set before painting, so
// paintPanel can go on drawing in logical pixels.
QImage TBrushWindow::PanelImage(double ratio) const {
    QImage image(static_cast<int>(std::lround(PanelWidth * ratio)),
                 static_cast<int>(std::lround(PanelHeight * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPanel(painter);
    return image;
}

// Draws the panel as it is now and, during a fade, the saved old one over it with falling opacity.
void TBrushWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanel(painter);
    if (!FFading) return;
    // Unsigned 32-bit arithmetic, so the difference stays right when the clock passes its largest
    // value during a fade.
    const uint32_t elapsed = FHost.Clock().Now() - FFadeStart;
    if (elapsed >= FadeMs) {
        FFading = false;
        FFadeTimer.stop();
        return;
    }
    // Runs from 255 at the start towards 0: halfway through it is 255 - 127 = 128, about half
    // opaque.
    const int alpha = 255 - static_cast<int>(static_cast<double>(elapsed) / FadeMs * 255.0);
    painter.setOpacity(alpha / 255.0);
    painter.drawImage(QPoint(ButtonSize, 0), FFadeImage);
}

// Paints from FShown and the window's state without changing either, so it serves the screen and
// PanelImage alike. The background must come first, since it covers everything.
void TBrushWindow::paintPanel(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Background.
    QLinearGradient back(0, 0, 0, PanelHeight);
    back.setColorAt(0, argb(0xFFE6E6E6));
    back.setColorAt(1, argb(0xFFD2D2D2));
    painter.fillRect(QRect(0, 0, PanelWidth, PanelHeight), back);

    const TStroke& shown = *FShown;
    paintButtons(painter);
    paintPresets(painter);
    paintPreview(painter);
    FSizeSwitch.Draw(painter, shown.FIfSize, shown.UsesSizePressure());
    FTransparencySwitch.Draw(painter, shown.FIfTransparency, shown.UsesTransparencyPressure());
    FEdgeSwitch.Draw(painter, shown.FIfEdge, shown.UsesEdge());
    // Undoes the factor 2 of dragTo. The cast drops fractions, so a half-per-cent step may leave
    // the marker where it was while the caption shows the new value.
    FEffectBar.Draw(painter, static_cast<int>(shown.FEffect / 2), shown.UsesEffect());
    FEnvBar.Draw(painter, static_cast<int>(shown.FEnv / 2), shown.UsesEnv());
    FSpeedBar.Draw(painter, static_cast<int>(shown.FSpeed / 2), shown.UsesSpeed());
    FMinBar.Draw(painter, static_cast<int>(shown.FMin / 100 * FMinBar.Range()), shown.UsesMin());
    FWidthBar.Draw(painter, static_cast<int>(TStroke::WidthToSlider(shown.FWidth)), true);
    paintCurve(painter);
    paintSave(painter);
    paintSwatch(painter);
    painter.restore();
}

void TBrushWindow::paintButtons(QPainter& painter) const {
    const int chosen = currentButton();
    const int kind = FShown->Kind();
    // With a blur in use the icon follows that blur; with another brush it shows which blur the
    // button would select.
    const bool oldBlur = kind == kBrushOldBlur || (kind != kBrushNewBlur && FOldBlur);
    for (int button = 0; button < kBrushButtonCount; ++button) {
        const QRect box(0, 1 + button * ButtonSize, ButtonSize, ButtonSize);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        QLinearGradient face(box.topLeft(), box.bottomLeft());
        face.setColorAt(0, argb(0xFFFBFBFB));
        face.setColorAt(1, argb(0xFFDCDCDC));
        painter.fillRect(box, face);
        drawBevel(painter, box, false);
        painter.restore();
        const QRectF icon(box);
        switch (button) {
            case kBrushButtonPen:
                drawPenIcon(painter, icon);
                break;
            case kBrushButtonWatercolour:
                drawWatercolourIcon(painter, icon);
                break;
            case kBrushButtonBlur:
                drawBlurIcon(painter, icon, oldBlur);
                break;
            case kBrushButtonEraser:
                drawEraserIcon(painter, icon);
                break;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (button != chosen) {
            // Every button but the chosen one is darkened with a half-transparent black laid over
            // its finished icon.
            painter.fillRect(box, QColor(0, 0, 0, 96));
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(argb(0xFF444444));
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            painter.setPen(argb(0xFF333333));
            painter.drawRect(box.adjusted(1, 1, -2, -2));
        }
        painter.restore();
    }
}

void TBrushWindow::paintPresets(QPainter& painter) const {
    painter.save();
    const int chosen = FPresetSlot[currentButton()];
    QFont font = painter.font();
    font.setPixelSize(9);
    int x = presetLeft;
    for (int slot = 0; slot < TStroke::PresetsPerKind; ++slot) {
        const bool selected = slot == chosen;
        const int width = selected ? presetChosenWidth : presetWidth;
        // One pixel less than the slot's width, which leaves a gap to the next. With slot 1 chosen
        // the boxes start at 35, 59 and 85, as the chosen one takes 26.
        const QRect box(x, presetTop, width - 1, presetHeight);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QLinearGradient face(box.topLeft(), box.bottomLeft());
        face.setColorAt(0, selected ? argb(0xFFFFD27A) : argb(0xFFF4F4F4));
        face.setColorAt(1, selected ? argb(0xFFE89A20) : argb(0xFFCACACA));
        painter.fillRect(box, face);
        painter.setPen(selected ? argb(0xFF7A4A00) : argb(0xFF8A8A8A));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        font.setBold(selected);
        painter.setFont(font);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(selected ? argb(0xFF301800) : argb(0xFF505050));
        painter.drawText(box, Qt::AlignCenter, QString::number(slot + 1));
        x += width;
    }
    painter.restore();
}

void TBrushWindow::paintPreview(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(previewFrame, argb(0xFFC4C4C4));
    drawBevel(painter, previewFrame, true);
    painter.fillRect(previewArea, argb(0xFFE0E0E0));
    // A wide brush or a large zoom makes the dab bigger than the area; the clip keeps it off the
    // neighbouring parts, and the restore at the end lifts it.
    painter.setClipRect(previewArea);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const TStroke& shown = *FShown;
    const double scale = previewScale();
    const QPointF centre(previewArea.left() + previewCentreX, previewArea.top() + previewCentreY);
    // The width serves as the radius here, so width 20 at scale 1 draws a dab 40 pixels across.
    const double radius = shown.FWidth * scale;
    painter.setPen(Qt::NoPen);
    // The soft rim is solid to half the radius and then fades out. A radius of 0 takes the plain
    // branch, since a gradient needs some extent.
    if (shown.UsesEdge() && shown.FIfEdge && radius > 0) {
        QRadialGradient soft(centre, radius);
        soft.setColorAt(0, argb(0xFF808080));
        soft.setColorAt(0.5, argb(0xFF808080));
        soft.setColorAt(1, argb(0x00808080));
        painter.setBrush(soft);
    } else {
        painter.setBrush(argb(0xFF808080));
    }
    painter.drawEllipse(centre, radius, radius);
    if (shown.Kind() == kBrushPen) {
        // The dab at its smallest, as a share of the width: FMin 50 and width 20 give a black disc
        // of radius 10 inside the grey one. It is drawn for the pen alone.
        const double inner = shown.FMin / 100.0 * shown.FWidth * scale;
        painter.setBrush(argb(0xFF000000));
        painter.drawEllipse(centre, inner, inner);
    }
    painter.restore();
}

void TBrushWindow::paintCurve(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(curveBox, Qt::white);
    // The curve is drawn in a square of 80 units, shown in the 45-pixel box.
    constexpr double units = 80.0;
    // 45 / 80 = 0.5625 pixels per unit, which puts the cross lines at 22.5, the middle of the box.
    const double unit = curveBox.width() / units;
    painter.setPen(QPen(argb(0xFF6666FF), 0));
    const double middle = 40 * unit;
    painter.drawLine(QPointF(curveBox.left() + middle, curveBox.top()),
                     QPointF(curveBox.left() + middle, curveBox.bottom() + 1));
    painter.drawLine(QPointF(curveBox.left(), curveBox.top() + middle),
                     QPointF(curveBox.right() + 1, curveBox.top() + middle));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double gamma = FShown->FGamma;
    QPolygonF curve;
    for (int j = 1; j <= 79; ++j) {
        const double p = j / 79.0;
        // Gamma 0, which dragTo sets at the box's left edge, is drawn as a straight line; pow(p,
        // 0) would be 1 everywhere.
        const double raised = (gamma == 0) ? p : std::pow(p, gamma);
        // Screen y grows downwards, so the height is taken from 79. With gamma 2 and j = 40, p is
        // about 0.506, its square 0.256, times 80 is 20 when cut, and y is 59.
        const double y = 79 - static_cast<int>(raised * units);
        curve << QPointF(curveBox.left() + (j + 0.5) * unit, curveBox.top() + (y + 0.5) * unit);
    }
    painter.setPen(QPen(Qt::black, 1.0));
    painter.drawPolyline(curve);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(argb(0xFF8A8A8A));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(curveBox.adjusted(-1, -1, 0, 0));
    painter.restore();
}

void TBrushWindow::paintSave(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient face(saveButton.topLeft(), saveButton.bottomLeft());
    face.setColorAt(0, argb(0xFFFBFBFB));
    face.setColorAt(1, argb(0xFFD6D6D6));
    painter.fillRect(saveButton, FSavePressed ? QBrush(argb(0xFFFF0000)) : QBrush(face));
    drawBevel(painter, saveButton, FSavePressed);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawSaveIcon(painter, QRectF(saveButton), FSavePressed);
    painter.restore();
}

void TBrushWindow::paintSwatch(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(swatchBox, QColor::fromRgb(FShown->FColor & 0xFFFFFF));
    painter.setPen(argb(0xFF606060));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(swatchBox.adjusted(0, 0, -1, -1));
    painter.restore();
}
