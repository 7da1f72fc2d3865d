#pragma once
// The selection slots of the active canvas as a column of thumbnails, one
// 50 x 50 cell a slot from the top: an empty slot's cell is darkened, the
// current slot's cell framed in red. Clicking a cell makes its slot the
// current one.
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "app/windows/ToolWindow.h"
#include "document/CanvasObserver.h"

class TCanvasHost;
class TCanvasWindow;
class TSettingsStore;

class TSelectionWindow : public TToolWindow, public TCanvasObserver {
    Q_OBJECT
public:
    static constexpr const char* LeftSetting = "SelectX";
    static constexpr const char* TopSetting = "SelectY";
    // Cells are square, this many logical pixels a side, and the column
    // shows this many; slots beyond them are not shown.
    static constexpr int CellSide = 50;
    static constexpr int ShownCells = 6;
    static constexpr uint32_t BackgroundColour = 0xFFC0C0FF;
    static constexpr uint32_t CurrentFrameColour = 0xFFFF0000;
    // Darkening of an empty slot's cell: black at this alpha.
    static constexpr int EmptyShade = 64;

    TSelectionWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent = nullptr);
    ~TSelectionWindow() override;

    // Shows another canvas window's slots (none: nothing is shown).
    void FollowCanvas(TCanvasWindow* canvas) override;
    // Only its own menu item shows the slots: "Show All Tools" and Tab's
    // fallback leave them hidden.
    bool ShownByCommands() const override { return false; }
    TCanvasWindow* ShownCanvas() const { return FCanvas; }

    // The slot whose cell holds a widget point; -1 outside the column.
    static int SlotAt(QPoint position);

    // The default place is just left of `neighbour`'s lower left corner
    // (the navigator's), or just right of its lower right corner where the
    // screen ends on its left; without one, the window's own place.
    void PlaceBeside(const QWidget* neighbour) { FNeighbour = neighbour; }
    QPoint DefaultPlace() const override;
    // Position from the settings (the default where none is stored), and back.
    void RestorePosition();
    void StorePosition();
    void Retitle();

    // TCanvasObserver
    void SelectionChanged() override;
    void CanvasSizeChanged(int width, int height) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    TCanvasView* KeyCanvas() const override;

private:
    void canvasGone();

    TCanvasHost& FHost;
    TSettingsStore& FSettings;
    QPointer<TCanvasWindow> FCanvas;
    QPointer<const QWidget> FNeighbour;
    QMetaObject::Connection FCanvasDestroyed;
};
