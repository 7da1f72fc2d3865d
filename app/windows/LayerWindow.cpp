/*
 * Shows the picture's layers as a scrolling list of rows and turns clicks, drags and menu commands
 * into changes to that picture. The canvas reports back through the observer methods, which
 * refresh rows, texts and menus, so a change made elsewhere shows here too. The drawing helpers at
 * the top paint one row, and the inner list widget hands its paint and mouse events to the window.
 * Painting asks picture() for the state, while input and commands ask commandPicture(), which
 * gives nothing during a replay. A drag or an opacity slide lives in the window's own fields until
 * the button is released, and only then changes the picture.
 */
#include "app/windows/LayerWindow.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/canvas/CanvasWindow.h"
#include "app/canvas/Program.h"
#include "app/qt/AppTexts.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// Opaque colours as 0xAARRGGBB; QColor::fromRgb ignores the alpha byte, so translucent tints are
// given as QColor values in paintRow instead.
constexpr QRgb listBackground = 0xFF808080;
constexpr QRgb rowBackground = 0xFFD8D8D8;
constexpr QRgb iconBackground = 0xFFECECEC;
constexpr QRgb thumbnailFrame = 0xFF606060;

// One menu command. The caption is kept as a text id, not as a string, so Retitle can look it up
// again when the language changes.
struct TCommandInfo {
    TTextId FCaption;
    int FMenu;  // 0 layer, 1 edit, 2 filter
};

// Indexed by the value of TLayerCommand: the constructor and Retitle both read entry i for command
// i, so the rows must keep the order of the enum. The order here is also the order of the items
// within a menu. A missing row would compile and leave a zeroed entry at the end.
const TCommandInfo kCommands[static_cast<size_t>(TLayerCommand::Count)] = {
    {TTextId::LayerMenuNewMultiply, 0},    {TTextId::LayerMenuNewAdd, 0},
    {TTextId::LayerMenuNewSubtract, 0},    {TTextId::LayerMenuDelete, 0},
    {TTextId::LayerMenuCombineVisible, 1}, {TTextId::LayerMenuDuplicate, 1},
    {TTextId::LayerMenuCombineLower, 1},   {TTextId::LayerMenuUpsideDown, 2},
    {TTextId::LayerMenuMirror, 2},         {TTextId::LayerMenuNegaPosi, 2},
    {TTextId::LayerMenuRotate180, 2},
};

// Indexed by FMenu of TCommandInfo, in step with FMenus.
const TTextId kMenuTitles[3] = {TTextId::LayerMenu, TTextId::LayerMenuEdit,
                                TTextId::LayerMenuFilter};

// fromStdString reads the bytes as UTF-8.
QString qtext(TTextId id) {
    return QString::fromStdString(Text(id));
}

// A thin pen of one device pixel, so outlines stay sharp at every scale.
QPen hairline(QColor colour) {
    // Width 0 makes a cosmetic pen, which stays one device pixel wide whatever the painter's
    // scale.
    QPen pen(colour);
    pen.setWidth(0);
    return pen;
}

// The visibility icons: an open eye, and a closed one for a hidden layer.
void drawEye(QPainter& painter, int top, bool open) {
    painter.fillRect(QRect(0, top, TLayerWindow::IconWidth, TLayerWindow::RowHeight),
                     QColor::fromRgb(iconBackground));
    painter.setPen(hairline(Qt::black));
    // A one pixel outline covers one pixel more than the rectangle's size, so the size is reduced
    // by one to keep the line inside the cell.
    painter.drawRect(QRect(0, top, TLayerWindow::IconWidth - 1, TLayerWindow::RowHeight - 1));
    // Smoothing, pens and brushes set from here on are undone by the restore at the end; otherwise
    // the straight outlines drawn next would be blurred by antialiasing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(12.5, top + 25.0);
    QPainterPath upper;
    upper.moveTo(centre.x() - 9, centre.y());
    // A quadratic curve reaches half way to its control point: with the control 9 above the centre
    // the lid peaks 4.5 above it.
    upper.quadTo(centre.x(), centre.y() - 9, centre.x() + 9, centre.y());
    QPainterPath lower;
    lower.moveTo(centre.x() - 9, centre.y());
    lower.quadTo(centre.x(), centre.y() + 9, centre.x() + 9, centre.y());
    if (open) {
        QPainterPath eye = upper;
        // Runs back from the right corner to the left, so both lids form one closed shape that the
        // white brush can fill. The separate lower path starts at the left and serves the closed
        // eye.
        eye.quadTo(centre.x(), centre.y() + 9, centre.x() - 9, centre.y());
        painter.setPen(QPen(Qt::black, 1.4));
        painter.setBrush(Qt::white);
        painter.drawPath(eye);
        painter.setBrush(QColor(30, 60, 140));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, 3.2, 3.2);
    } else {
        painter.setPen(QPen(QColor(90, 90, 90), 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(lower);
        for (int lash = -1; lash <= 1; ++lash) {
            // The middle lash starts at the lid's lowest point, 4.5 below the centre. The outer
            // two start 4.5 to the side and 0.8 higher, at 3.7, to follow the curve, and lean
            // outward by 1.5.
            const QPointF from(centre.x() + lash * 4.5, centre.y() + 4.5 - std::abs(lash) * 0.8);
            painter.drawLine(from, from + QPointF(lash * 1.5, 3.0));
        }
    }
    painter.restore();
}

// The blend mode icons: a circle holding x for multiply, + for add, - for
// subtract; a dashed empty circle for a mode that is never drawn.
void drawMode(QPainter& painter, int top, int mode) {
    const int left = TLayerWindow::IconWidth;
    painter.fillRect(QRect(left, top, TLayerWindow::IconWidth, TLayerWindow::RowHeight),
                     QColor::fromRgb(iconBackground));
    painter.setPen(hairline(Qt::black));
    painter.drawRect(QRect(left, top, TLayerWindow::IconWidth - 1, TLayerWindow::RowHeight - 1));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(left + 12.5, top + 25.0);
    const QColor fills[4] = {QColor(255, 255, 255), QColor(255, 214, 120), QColor(130, 160, 230),
                             QColor(236, 236, 236)};
    QPen ring(Qt::black, 1.2);
    if (mode == 3) ring.setStyle(Qt::DashLine);
    painter.setPen(ring);
    // The clamp keeps a mode outside 0..3 from reading past the four fills; such a mode gets the
    // nearest fill and no sign inside the circle.
    painter.setBrush(fills[std::clamp(mode, 0, 3)]);
    painter.drawEllipse(centre, 8.5, 8.5);
    painter.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
    const double arm = 4.0;
    switch (mode) {
        case 0:
            painter.drawLine(centre + QPointF(-arm * 0.8, -arm * 0.8),
                             centre + QPointF(arm * 0.8, arm * 0.8));
            painter.drawLine(centre + QPointF(-arm * 0.8, arm * 0.8),
                             centre + QPointF(arm * 0.8, -arm * 0.8));
            break;
        case 1:
            painter.drawLine(centre + QPointF(-arm, 0), centre + QPointF(arm, 0));
            painter.drawLine(centre + QPointF(0, -arm), centre + QPointF(0, arm));
            break;
        case 2:
            painter.drawLine(centre + QPointF(-arm, 0), centre + QPointF(arm, 0));
            break;
        default:
            break;
    }
    painter.restore();
}

// The row body: a light panel with its outline, the frame the thumbnail sits
// in, and the opacity wedge that darkens and widens to the right.
void drawBody(QPainter& painter, int top) {
    const int left = TLayerWindow::BodyLeft;
    const int width = TLayerWindow::RowWidth - left;
    painter.fillRect(QRect(left, top, width, TLayerWindow::RowHeight),
                     QColor::fromRgb(rowBackground));
    painter.setPen(hairline(Qt::black));
    painter.drawRect(QRect(left, top, width - 1, TLayerWindow::RowHeight - 1));
    painter.drawLine(QPoint(TLayerWindow::SliderGrabLeft, top + 6),
                     QPoint(TLayerWindow::SliderGrabLeft, top + TLayerWindow::RowHeight - 7));
    // One column per pixel, both ends included, so step runs from 0 to SliderWidth and alpha from
    // 0 to 255. The foot stays at top + 40 while the height grows by one every second column: step
    // 20 has rise 10 and fills top + 30 to top + 40, 11 pixels.
    for (int i = TLayerWindow::SliderLeft;
         i <= TLayerWindow::SliderLeft + TLayerWindow::SliderWidth; ++i) {
        const int step = i - TLayerWindow::SliderLeft;
        const int alpha = step * 255 / TLayerWindow::SliderWidth;
        const int rise = step / 2;
        painter.fillRect(QRect(i, top + 40 - rise, 1, rise + 1), QColor(0, 0, 0, alpha));
    }
}

// Copies the thumbnail into an image of its own. Format_RGB32 expects the top byte to be 0xFF, so
// it is set on each pixel whatever the buffer holds there. Rows are fetched through scanLine,
// which accounts for the image's line stride.
QImage thumbnailImage(const TPixelBuffer& thumbnail) {
    QImage image(thumbnail.Width(), thumbnail.Height(), QImage::Format_RGB32);
    for (int y = 0; y < thumbnail.Height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < thumbnail.Width(); ++x) row[x] = thumbnail.GetPixel(x, y) | 0xFF000000u;
    }
    return image;
}

}  // namespace

// The area the rows are drawn in; its input goes to the window.
class TLayerWindow::TList : public QWidget {
public:
    TList(TLayerWindow& owner) : QWidget(&owner), FOwner(owner) {
        // Tells Qt not to clear the background first, which avoids flicker; in return paintList
        // has to fill the whole area on each call, even with no picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, move events come only while a button is held. Qt keeps sending them to
        // the list when the pointer leaves it, so points above or below the list do arrive, and
        // the auto scroll relies on them.
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent*) override { FOwner.paintList(*this); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            FOwner.pressed(event->position().toPoint(), event->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* event) override { FOwner.moved(event->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) FOwner.released(event->position().toPoint());
    }
    // The scroll range depends on the list's height, so a new height means a new range.
    void resizeEvent(QResizeEvent*) override { FOwner.layoutScrollBar(); }

private:
    TLayerWindow& FOwner;
};

QWidget* TLayerWindow::ListArea() const {
    return FList;
}

// Builds the widgets first, then restores the place, fills in the texts and follows the active
// canvas. The order matters: Retitle writes to the menus and actions, and FollowCanvas reaches the
// list, the scroll bar and the status label through listChanged.
TLayerWindow::TLayerWindow(TProgram& program)
    : TToolWindow(program, &program.Frame(), Qt::Tool), FProgram(program) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFixedWidth(WindowWidth);
    setMinimumHeight(MinimumHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FMenuBar = new QMenuBar(this);
    layout->setMenuBar(FMenuBar);
    auto* middle = new QHBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    FList = new TList(*this);
    FScroll = new QScrollBar(Qt::Vertical, this);
    FScroll->setSingleStep(25);
    FScroll->setEnabled(false);
    middle->addWidget(FList, 1);
    middle->addWidget(FScroll);
    layout->addLayout(middle, 1);
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(true);
    FStatus = new QLabel(status);
    status->addWidget(FStatus, 1);
    layout->addWidget(status);
    // QWidget::update has several overloads; the empty qOverload picks the one without arguments,
    // so the scroll value is dropped and the whole list is repainted.
    connect(FScroll, &QScrollBar::valueChanged, FList, qOverload<>(&QWidget::update));

    for (int menu = 0; menu < 3; ++menu) {
        FMenus[menu] = FMenuBar->addMenu(QString());
        // The items are brought up to date once more just before a menu opens, whatever notices
        // came before.
        connect(FMenus[menu], &QMenu::aboutToShow, this, &TLayerWindow::UpdateMenuItems);
    }
    for (size_t i = 0; i < FActions.size(); ++i) {
        const auto command = static_cast<TLayerCommand>(i);
        if (command == TLayerCommand::Delete) FMenus[0]->addSeparator();
        // Created without text; Retitle sets it. The command is captured by value, because the
        // loop variable is gone when the action fires.
        QAction* action = FMenus[kCommands[i].FMenu]->addAction(QString());
        connect(action, &QAction::triggered, this, [this, command]() { Run(command); });
        FActions[i] = action;
    }

    FAutoScroll.setInterval(AutoScrollMs);
    connect(&FAutoScroll, &QTimer::timeout, this, &TLayerWindow::AutoScrollTick);
    connect(&program.Notices(), &TProgramNotices::LanguageChanged, this, &TLayerWindow::Retitle);
    // The end of a replay makes commandPicture() return the state again, so the items are enabled
    // from here. Steps of other canvases are ignored.
    connect(&program.Notices(), &TProgramNotices::ReplayStepped, this,
            [this](TCanvasWindow* canvas, bool ended, bool) {
                if (ended && canvas == FCanvas) UpdateMenuItems();
            });

    // Lets eventFilter see when the frame is first shown, which is when this window appears.
    program.Frame().installEventFilter(this);
    readPlacement();
    Retitle();
    FollowCanvas(program.ActiveCanvas());
}

// Takes this window off the canvas's observer list, so a canvas that outlives it does not notify a
// destroyed observer.
TLayerWindow::~TLayerWindow() {
    detach();
}

// ---- Placement ----

void TLayerWindow::readPlacement() {
    // The width is fixed, so only the height is read back. A failed read sets the default again,
    // whatever the call left in the variable.
    TSettingsStore& settings = FProgram.Settings();
    int32_t height = DefaultHeight;
    if (!settings.ReadInteger(kSettingsKey, "LayerHeight", height)) height = DefaultHeight;
    // A stored height no screen could show is taken as the default.
    if (height < MinimumHeight || height > TProgram::MaxWindowSide) height = DefaultHeight;
    // The size comes before the place, because DefaultPlace works from the height of the window's
    // frame.
    resize(WindowWidth, height);
    RestorePlace(settings, "LayerX", "LayerY", DefaultPlace());
}

// Bottom left corner of the primary screen's free area. QRect::bottom() is the last row inside,
// hence the + 1: a free area of rows 0 to 1039 gives 1040, and a frame 400 high is placed at y
// 640. A frame taller than the area starts at 0, so its title bar stays reachable.
QPoint TLayerWindow::DefaultPlace() const {
    int bottom = DefaultHeight + height();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        bottom = screen->availableGeometry().bottom() + 1;
    return QPoint(0, std::max(0, bottom - frameGeometry().height()));
}

void TLayerWindow::StorePlacement() {
    TSettingsStore& settings = FProgram.Settings();
    StorePlace(settings, "LayerX", "LayerY");
    settings.WriteInteger(kSettingsKey, "LayerWidth", width());
    settings.WriteInteger(kSettingsKey, "LayerHeight", height());
}

// ---- Following the canvas ----

void TLayerWindow::detach() {
    if (FCanvas != nullptr) {
        FCanvas->RemoveObserver(this);
        // The null slot drops whatever this window connected to that signal, including the lambda
        // from FollowCanvas. Otherwise returning to the same canvas later would add a second
        // handler.
        disconnect(FCanvas, &QObject::destroyed, this, nullptr);
    }
    FCanvas = nullptr;
}

// Switching canvases cancels a drag or slide, since its layer number belongs to the old picture.
// Calling it with the canvas already followed leaves the gesture alone and just refreshes. Null is
// allowed and empties the list.
void TLayerWindow::FollowCanvas(TCanvasWindow* canvas) {
    if (canvas != FCanvas) {
        detach();
        FCanvas = canvas;
        FDragging = false;
        FSliding = false;
        FAutoScroll.stop();
        if (canvas != nullptr) {
            canvas->AddObserver(this);
            // The canvas's observer list goes with it: only forget it then.
            connect(canvas, &QObject::destroyed, this, [this, canvas]() {
                // Keeps the end of one canvas from clearing another that has been followed since.
                if (FCanvas != canvas) return;
                FCanvas = nullptr;
                FDragging = FSliding = false;
                FAutoScroll.stop();
                listChanged();
            });
        }
    }
    listChanged();
}

// Null without a canvas or while the canvas has no picture; callers test for that before they
// touch the layers.
TCanvasState* TLayerWindow::picture() const {
    if (FCanvas == nullptr || !FCanvas->State().HasPicture()) return nullptr;
    return &FCanvas->State();
}

// The picture as far as the user may change it. During a replay this is null while picture() is
// not, so the list goes on painting but clicks and commands do nothing.
TCanvasState* TLayerWindow::commandPicture() const {
    TCanvasState* state = picture();
    return state != nullptr && !state->Replaying() ? state : nullptr;
}

// In a shared picture the layers are dealt out in equal blocks by member. With 2 layers per
// member, layer 5 belongs to member 5 / 2 = 2. The test for a positive count also guards the
// division.
bool TLayerWindow::foreignLayer(int layer) const {
    const TCanvasState* state = picture();
    if (state == nullptr || !state->Networked() || state->LayersPerMember() <= 0) return false;
    return layer / state->LayersPerMember() != state->LocalMember();
}

// The full refresh, for changes that can alter the number of rows or the picture itself; the
// narrower notices below redo just what they affect.
void TLayerWindow::listChanged() {
    layoutScrollBar();
    refreshTexts();
    UpdateMenuItems();
    FList->update();
}

void TLayerWindow::CanvasSizeChanged(int, int) {
    listChanged();
}
void TLayerWindow::LayerListChanged() {
    listChanged();
}
void TLayerWindow::LayerAttributesChanged(int) {
    // Visibility and mode bear on whether layers can be combined, so the menus are checked again
    // along with the rows.
    UpdateMenuItems();
    FList->update();
}
void TLayerWindow::LayerThumbnailChanged(int) {
    refreshTexts();
    FList->update();
}
void TLayerWindow::ActiveLayerChanged(int) {
    // Merging down is judged for the active layer, so its item can change with the choice.
    UpdateMenuItems();
    FList->update();
}
void TLayerWindow::ReplayProgressChanged(float) {
    UpdateMenuItems();
}
void TLayerWindow::PictureChanged() {
    refreshTexts();
}

// ---- Texts ----

void TLayerWindow::Retitle() {
    for (int menu = 0; menu < 3; ++menu) FMenus[menu]->setTitle(qtext(kMenuTitles[menu]));
    for (size_t i = 0; i < FActions.size(); ++i) FActions[i]->setText(qtext(kCommands[i].FCaption));
    refreshTexts();
}

// With a picture the caption shows the memory use and the status line the memory of layers and
// undo; without one the plain caption returns and the status line is empty.
void TLayerWindow::refreshTexts() {
    const TCanvasState* state = picture();
    if (state == nullptr) {
        setWindowTitle(qtext(TTextId::LayerWindowCaption));
        FStatus->clear();
        return;
    }
    const TDocument& document = state->Document();
    setWindowTitle(QString::fromStdString(MemoryCaptionText(document.MemoryUsage())));
    FStatus->setText(QString::fromStdString(
        LayerMemoryText(document.FLayers->LayerMemory(), document.FLayers->UndoMemory())));
}

QString TLayerWindow::StatusText() const {
    return FStatus->text();
}

// ---- Menus ----

void TLayerWindow::UpdateMenuItems() {
    // During a replay or without a picture the state is null and whole menus are disabled. In a
    // shared picture only the four filters stay enabled, as they change a single layer and leave
    // the list as it is.
    const TCanvasState* state = commandPicture();
    const bool open = state != nullptr;
    const bool own = open && !state->Networked();
    // May be null, so it is used below only behind `own`, which implies an open picture.
    const TLayerStack* layers = open ? state->Document().FLayers.get() : nullptr;
    auto set = [this](TLayerCommand command, bool enabled) {
        Action(command)->setEnabled(enabled);
    };
    const bool canAdd = own && layers->CanAdd();
    set(TLayerCommand::NewMultiply, canAdd);
    set(TLayerCommand::NewAdd, canAdd);
    set(TLayerCommand::NewSubtract, canAdd);
    set(TLayerCommand::Delete, own && layers->CanDelete());
    set(TLayerCommand::Duplicate, canAdd);
    set(TLayerCommand::CombineVisible, own && layers->VisibleSummary().FCombinable);
    set(TLayerCommand::MergeDown, own && layers->CanMergeDown(layers->Active()));
    for (TLayerCommand filter : {TLayerCommand::FlipVertical, TLayerCommand::FlipHorizontal,
                                 TLayerCommand::Negate, TLayerCommand::Rotate180})
        set(filter, open);
    for (QMenu* menu : FMenus) menu->setEnabled(open);
}

// Carries out one menu command on the active layer or the whole stack. Without a picture, or
// during a replay, it returns at once. Deleting and merging down check that the stack allows them
// before asking the user, so no question is put for a command that cannot run.
void TLayerWindow::Run(TLayerCommand command) {
    TCanvasState* state = commandPicture();
    if (state == nullptr) return;
    // Read before any question is shown, so the command applies to the layer that was active when
    // it was chosen.
    const int active = state->Document().FLayers->Active();
    TMessageSink& messages = FProgram.Messages();
    // Override cursors form a stack in Qt: each set needs exactly one restore, or the wait cursor
    // would stay.
    auto waiting = [](auto&& work) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        work();
        QGuiApplication::restoreOverrideCursor();
    };
    switch (command) {
        case TLayerCommand::NewMultiply:
            state->AddLayer(LayerModeMultiply);
            break;
        case TLayerCommand::NewAdd:
            state->AddLayer(LayerModeAdd);
            break;
        case TLayerCommand::NewSubtract:
            state->AddLayer(LayerModeSubtract);
            break;
        case TLayerCommand::Delete:
            if (!state->Document().FLayers->CanDelete()) break;
            if (messages.Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmDeleteLayer)))
                state->DeleteLayer(active);
            break;
        case TLayerCommand::CombineVisible:
            if (!messages.Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmCombine))) break;
            // A combine the stack would refuse is not recorded, and so does
            // not cost the picture its undo steps either.
            if (!state->Document().FLayers->VisibleSummary().FCombinable) {
                messages.Show(MessageKind::Warning, Text(TTextId::MsgCombineRefused));
                break;
            }
            waiting([&]() {
                if (state->CombineVisible()) state->ForgetUndo();
            });
            break;
        case TLayerCommand::Duplicate:
            state->DuplicateLayer(active);
            break;
        case TLayerCommand::MergeDown:
            if (!state->Document().FLayers->CanMergeDown(active)) break;
            if (!messages.Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmCombine))) break;
            waiting([&]() {
                // The undo steps are dropped only when the merge reports success; a refused one
                // keeps them.
                if (state->MergeDown(active)) state->ForgetUndo();
            });
            break;
        case TLayerCommand::FlipVertical:
            waiting([&]() { state->FlipLayerVertical(active); });
            break;
        case TLayerCommand::FlipHorizontal:
            waiting([&]() { state->FlipLayerHorizontal(active); });
            break;
        case TLayerCommand::Negate:
            waiting([&]() { state->NegateLayer(active); });
            break;
        case TLayerCommand::Rotate180:
            waiting([&]() { state->RotateLayer180(active); });
            break;
        case TLayerCommand::Count:
            break;
    }
    // The keys belong to the canvas again.
    if (FCanvas != nullptr) FCanvas->setFocus();
    UpdateMenuItems();
}

// ---- The list ----

void TLayerWindow::layoutScrollBar() {
    const TCanvasState* state = picture();
    const int total = state != nullptr ? RowHeight * state->Document().FLayers->LayerCount() : 0;
    const int shown = FList->height();
    if (state != nullptr && shown < total) {
        FScroll->setEnabled(true);
        FScroll->setPageStep(shown);
        FScroll->setRange(0, total - shown);
    } else {
        // When the rows all fit, or there is no picture, the list goes back to its start; an old
        // offset would otherwise keep shifting both painting and LayerAt.
        FScroll->setValue(0);
        FScroll->setRange(0, 0);
        FScroll->setEnabled(false);
    }
}

void TLayerWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScrollBar();
}

// The layer at a point of the list, or -1 above it, below the rows or without a picture. Rows run
// from the top layer down to layer 0, so the distance is measured from the bottom: with three
// layers y = 0 gives (3 * RowHeight - 1) / RowHeight = 2, and y = RowHeight gives 1. Only y is
// looked at; pressed() sorts out x.
int TLayerWindow::LayerAt(QPoint point) const {
    const TCanvasState* state = picture();
    if (state == nullptr || point.y() < 0) return -1;
    const int count = state->Document().FLayers->LayerCount();
    const int y = point.y() + FScroll->value();
    if (y > RowHeight * count) return -1;
    // Truncating: the pixel just below the last row still counts as layer 0.
    return (RowHeight * count - y - 1) / RowHeight;
}

// Opacity 0..255 for a pointer position, held at 0 left of the wedge. From 98 percent on it snaps
// to 255, so full opacity is easy to hit; below that the result is cut to a whole number, so the
// middle gives 127 and the largest value short of full is 249.
int TLayerWindow::opacityAt(int x) const {
    float o = static_cast<float>(x - (SliderLeft + 1)) / SliderWidth;
    if (o < 0) o = 0;
    if (o >= 0.98f) o = 1;
    return static_cast<int>(o * 255);
}

// Needs a picture; paintList returns before this when there is none. The tints go on last and add
// up: blue for the active layer, dark for another member's, red for the row under the pointer in a
// drag.
void TLayerWindow::paintRow(QPainter& painter, int layer, int top, bool dragImage) const {
    const TLayerStack& layers = *picture()->Document().FLayers;
    // While the slider is held the marker follows the pending value, as the layer itself still has
    // its old opacity.
    const bool sliding = FSliding && FSlideLayer == layer;
    const int opacity = sliding ? FSlideOpacity : layers.Opacity(layer);
    drawBody(painter, top);
    drawEye(painter, top, layers.Visible(layer));
    drawMode(painter, top, layers.Mode(layer));
    // The marker is 3 pixels wide and starts one to the left, so it is centred on the wedge's
    // first column at opacity 0 and on its last at 255.
    painter.fillRect(QRect(SliderLeft - 1 + opacity * SliderWidth / 255, top + 11, 3, 3),
                     QColor::fromRgb(0xFFFF0000));
    if (const TPixelBuffer* thumbnail = layers.Thumbnail(layer)) {
        const QImage image = thumbnailImage(*thumbnail);
        const QRect place(ThumbnailCentreX - image.width() / 2, top + 25 - image.height() / 2,
                          image.width(), image.height());
        painter.drawImage(place, image);
        painter.setPen(hairline(QColor::fromRgb(thumbnailFrame)));
        // Grown by one to the left and top, the outline runs just outside the thumbnail on all
        // four sides and covers none of its pixels.
        painter.drawRect(place.adjusted(-1, -1, 0, 0));
    }
    if (layer == layers.Active())
        painter.fillRect(QRect(0, top, RowWidth, RowHeight), QColor(0, 0, 255, 64));
    if (foreignLayer(layer))
        painter.fillRect(QRect(0, top, RowWidth, RowHeight), QColor(0, 0, 0, 96));
    if (dragImage) painter.fillRect(QRect(0, top, RowWidth, RowHeight), QColor(255, 0, 0, 64));
}

void TLayerWindow::paintList(QWidget& list) {
    QPainter painter(&list);
    painter.fillRect(list.rect(), QColor::fromRgb(listBackground));
    const TCanvasState* state = picture();
    if (state == nullptr) return;
    const TLayerStack& layers = *state->Document().FLayers;
    const int top = layers.Top();
    // Found afresh at each paint from the pointer and the scroll offset, so the drop gap also
    // moves when the list scrolls under a still pointer.
    const int target = FDragging ? LayerAt(FDragPoint) : -1;
    const bool overOther = FDragging && target >= 0 && target != FDragLayer;
    for (int i = 0; i <= top; ++i) {
        int y = RowHeight * (top - i) - FScroll->value();
        // Opens a gap at the drop point. Dragging layer 3 over layer 1 moves layers 1 and up
        // upward, so the gap lies between 1 and 0; dragging layer 1 over layer 3 moves layers 3
        // and down downward, so it lies above 3.
        if (overOther) {
            if (target < FDragLayer && i >= target) y -= DropGap;
            if (target > FDragLayer && i <= target) y += DropGap;
        }
        if (y + RowHeight < 0 || y > list.height()) continue;
        paintRow(painter, i, y, false);
    }
    // The stack may have changed since the drag began, so the layer number is checked before it is
    // drawn.
    if (overOther && layers.IsLayer(FDragLayer)) {
        const qreal ratio = list.devicePixelRatioF();
        // Sized in device pixels and rounded up, so no edge is cut: at ratio 1.5 a length of 51
        // units is 76.5 and takes 77 pixels. With the ratio set on the image, paintRow can go on
        // using logical units.
        QImage row(QSize(std::ceil(RowWidth * ratio), std::ceil(RowHeight * ratio)),
                   QImage::Format_ARGB32_Premultiplied);
        row.setDevicePixelRatio(ratio);
        row.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is drawn into the list.
            QPainter rowPainter(&row);
            paintRow(rowPainter, FDragLayer, 0, true);
        }
        painter.setOpacity(200.0 / 255.0);
        // Placed so that the pointer holds the row 87 pixels from its left edge and 25 from its
        // top.
        painter.drawImage(QPoint(FDragPoint.x() - 87, FDragPoint.y() - 25), row);
    }
}

// ---- Input ----

void TLayerWindow::pressed(QPoint point, Qt::KeyboardModifiers modifiers) {
    TCanvasState* state = commandPicture();
    if (state == nullptr || FDragging || FSliding) return;
    const int layer = LayerAt(point);
    // Another member's layer (shown shaded) is that member's to change: a
    // shared picture takes neither its settings nor its choice from us.
    if (layer < 0 || foreignLayer(layer)) return;
    const TLayerStack& layers = *state->Document().FLayers;
    const int x = point.x();
    if (x < IconWidth) {
        if (modifiers & Qt::ControlModifier) {
            // Showing only some layers would change the other members' view too.
            if (!state->Networked()) state->SoloVisible(layer);
        } else {
            state->SetLayerVisible(layer, !layers.Visible(layer));
        }
    } else if (x < BodyLeft) {
        const int mode = layers.Mode(layer);
        // Steps through 0, 1, 2 and back to 0. A higher mode is left as it is, since the remainder
        // would turn it into one of the three.
        if (mode <= LayerModeSubtract) state->SetLayerMode(layer, (mode + 1) % 3);
    } else if (layer == layers.Active() && x >= SliderGrabLeft && x < SliderGrabRight) {
        FSliding = true;
        FSlideLayer = layer;
        FSlideOpacity = layers.Opacity(layer);
    } else if (x >= RowWidth) {
        return;
    } else if (layer != layers.Active()) {
        state->SelectLayer(layer);
    } else if (!state->Networked()) {
        FDragging = true;
        FDragLayer = layer;
        FDragPoint = point;
        FAutoScroll.start();
    }
    FList->update();
}

// Changes only the pending value or point and repaints; the picture is not touched until the
// release.
void TLayerWindow::moved(QPoint point) {
    if (FSliding) {
        FSlideOpacity = opacityAt(point.x());
    } else if (FDragging) {
        FDragPoint = point;
    } else {
        return;
    }
    FList->update();
}

// Ends the gesture even when the picture is gone or a replay has begun; the result is then
// dropped. A drop outside the rows or on the row's own place moves nothing.
void TLayerWindow::released(QPoint point) {
    TCanvasState* state = commandPicture();
    if (FDragging) {
        FDragging = false;
        FAutoScroll.stop();
        const int target = LayerAt(point);
        if (state != nullptr && target >= 0 && target != FDragLayer)
            state->MoveLayer(FDragLayer, target);
    } else if (FSliding) {
        FSliding = false;
        FSlideOpacity = opacityAt(point.x());
        // One change for the whole slide, and none when the value ends where it began.
        if (state != nullptr && FSlideOpacity != state->Document().FLayers->Opacity(FSlideLayer))
            state->SetLayerOpacity(FSlideLayer, FSlideOpacity);
    }
    FList->update();
}

// Runs on the timer, so the list keeps scrolling while the pointer rests above or below it and
// sends no move events. setValue holds the offset within the range, and a change of value repaints
// the list.
void TLayerWindow::AutoScrollTick() {
    if (!FDragging) return;
    if (FDragPoint.y() < 0)
        FScroll->setValue(FScroll->value() - AutoScrollStep);
    else if (FDragPoint.y() > FScroll->height())
        FScroll->setValue(FScroll->value() + AutoScrollStep);
}

TCanvasView* TLayerWindow::KeyCanvas() const {
    return FProgram.ActiveCanvas();
}

bool TLayerWindow::eventFilter(QObject* watched, QEvent* event) {
    // The frame is this window's parent (asked of the widget, not of the
    // program, which may be going already while the frame's children go).
    if (watched == parentWidget() && event->type() == QEvent::Show) {
        parentWidget()->removeEventFilter(this);
        show();
    }
    // The base filter returns false, so the frame still gets the event.
    return QWidget::eventFilter(watched, event);
}
