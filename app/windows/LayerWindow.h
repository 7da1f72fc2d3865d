#pragma once
// The floating window that lists the layers of the active picture, top layer
// first: each row shows the layer's visibility, its blend mode, its thumbnail
// (made by the core; the window only shows it) and its opacity. Clicks, drags
// and the window's menus become canvas commands, which write their records
// into the local log and apply them; the rows follow the canvas's change
// notices only, so another member's or a replay's layer edit shows too.
//
// Geometry is in logical pixels: rows are RowWidth x RowHeight, the
// visibility column is x 0..24, the mode column x 25..49, the body from x 50
// with the thumbnail centred at x 81 and the opacity slider at x 115..165.
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>

#include "app/windows/ToolWindow.h"
#include "document/CanvasObserver.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollBar;
class TCanvasState;
class TCanvasWindow;
class TProgram;

// The commands of the window's three menus, in menu order.
enum class TLayerCommand {
    NewMultiply,
    NewAdd,
    NewSubtract,
    Delete,
    CombineVisible,
    Duplicate,
    MergeDown,
    FlipVertical,
    FlipHorizontal,
    Negate,
    Rotate180,
    Count
};

class TLayerWindow : public TToolWindow, public TCanvasObserver {
    Q_OBJECT
public:
    static constexpr int RowWidth = 175;
    static constexpr int RowHeight = 50;
    static constexpr int IconWidth = 25;
    static constexpr int BodyLeft = 50;
    static constexpr int ThumbnailCentreX = 81;
    static constexpr int SliderLeft = 115;
    static constexpr int SliderWidth = 50;
    // Where a press on the active layer grabs the opacity slider.
    static constexpr int SliderGrabLeft = 108;
    static constexpr int SliderGrabRight = 173;
    // How far the rows open for a dragged layer, and the auto-scroll step.
    static constexpr int DropGap = 20;
    static constexpr int AutoScrollStep = 10;
    static constexpr int AutoScrollMs = 100;
    static constexpr int WindowWidth = 210;
    static constexpr int DefaultHeight = 169;
    static constexpr int MinimumHeight = 120;

    explicit TLayerWindow(TProgram& program);
    ~TLayerWindow() override;

    // The canvas whose layers are shown (none: the list is cleared).
    void FollowCanvas(TCanvasWindow* canvas) override;
    TCanvasWindow* Canvas() const { return FCanvas; }

    // The layer under a point of the list area (logical pixels); -1 for none.
    int LayerAt(QPoint point) const;
    // The list area, where the rows are drawn and clicked.
    QWidget* ListArea() const;
    QScrollBar* ScrollBar() const { return FScroll; }
    QAction* Action(TLayerCommand command) const { return FActions[static_cast<size_t>(command)]; }
    // Runs a menu command on the active layer (as its menu entry does).
    void Run(TLayerCommand command);
    // Enables the menu entries for the canvas's state now.
    void UpdateMenuItems();
    QString StatusText() const;
    // One step of the auto-scroll while a layer is dragged.
    void AutoScrollTick();
    // Stores the window's bounds in the settings (the program closing).
    void StorePlacement();
    // The bottom left of the primary screen's free area.
    QPoint DefaultPlace() const override;
    // The menu captions and the caption in the current language.
    void Retitle();

    // TCanvasObserver
    void CanvasSizeChanged(int width, int height) override;
    void LayerListChanged() override;
    void LayerAttributesChanged(int layer) override;
    void LayerThumbnailChanged(int layer) override;
    void ActiveLayerChanged(int layer) override;
    void ReplayProgressChanged(float percent) override;
    void PictureChanged() override;

protected:
    TCanvasView* KeyCanvas() const override;
    // Shows itself when the main window is first shown.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class TList;
    friend class TList;

    // The canvas state when it has a picture; none otherwise.
    TCanvasState* picture() const;
    // The picture may take a command from this window now (no replay).
    TCanvasState* commandPicture() const;
    void paintList(QWidget& list);
    void paintRow(class QPainter& painter, int layer, int top, bool dragImage) const;
    void pressed(QPoint point, Qt::KeyboardModifiers modifiers);
    void moved(QPoint point);
    void released(QPoint point);
    void layoutScrollBar();
    void refreshTexts();
    void listChanged();
    // Rows of another member on a shared picture are shaded.
    bool foreignLayer(int layer) const;
    int opacityAt(int x) const;
    void readPlacement();
    void detach();

    TProgram& FProgram;
    TCanvasWindow* FCanvas = nullptr;
    QMenuBar* FMenuBar;
    std::array<QMenu*, 3> FMenus{};
    std::array<QAction*, static_cast<size_t>(TLayerCommand::Count)> FActions{};
    TList* FList;
    QScrollBar* FScroll;
    QLabel* FStatus;
    QTimer FAutoScroll;
    // A layer being dragged to another place: the layer and the pointer.
    bool FDragging = false;
    int FDragLayer = -1;
    QPoint FDragPoint;
    // The opacity slider being dragged: the layer and the opacity it shows
    // until the release records it.
    bool FSliding = false;
    int FSlideLayer = -1;
    int FSlideOpacity = 0;
};
