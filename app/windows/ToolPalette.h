#pragma once
// The tool palette: a small floating window of twelve cells, two columns by
// six rows, each a picture of a tool. A click chooses the tool in the
// program's tool modes or, for the line and zoom cells, also acts on the
// active canvas's view (back to unrotated, one zoom step about the middle).
// The current tool's cell is bright and framed in red, every other cell is
// darkened.
//
// The cells are laid out and hit-tested in logical pixels of the 63 x 151
// palette; the picture itself is drawn at the screen's device resolution,
// so it stays crisp at any pixel ratio.
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "app/windows/ToolWindow.h"
#include "selection/ToolModes.h"

class TProgram;

// The twelve cells, row by row, left column first.
enum class TPaletteCell {
    Brush,
    Move,
    Eyedropper,
    Line,
    FillRect,
    EraseRect,
    FillPolygon,
    ErasePolygon,
    Hand,
    Rotate,
    ZoomIn,
    ZoomOut,
    Count
};

inline constexpr int PaletteCellCount = static_cast<int>(TPaletteCell::Count);

class TToolPalette : public TToolWindow {
    Q_OBJECT
public:
    static constexpr const char* LeftSetting = "ToolX";
    static constexpr const char* TopSetting = "ToolY";
    static constexpr int Width = TToolModes::PaletteWidth;
    static constexpr int Height = TToolModes::PaletteHeight;
    // Darkening of the cells that are not the current tool's: black at
    // this opacity (of 255).
    static constexpr int DarkenAlpha = 96;
    static constexpr uint32_t FrameColour = 0xFFFF0000;

    // ---- Geometry (logical pixels of the palette) ----
    static int CellColumn(TPaletteCell cell) { return static_cast<int>(cell) % 2; }
    static int CellRow(TPaletteCell cell) { return static_cast<int>(cell) / 2; }
    static TPaletteCell CellOf(int column, int row) {
        return static_cast<TPaletteCell>(row * 2 + column);
    }
    // Where the cell's drawing lies, between the grid lines.
    static QRect CellRect(TPaletteCell cell);
    // The rectangle darkened when the cell is not current.
    static QRect DarkenRect(TPaletteCell cell);
    // The red outline around the current cell (its outer edge).
    static QRect FrameRect(TPaletteCell cell);
    // The cell that shows a tool (with its fill variant) as current; false
    // for the tools that have no cell.
    static bool CurrentCell(TTool tool, bool fill, TPaletteCell& cell);
    // The cell under a palette point, for its hint; false between cells.
    static bool CellAt(QPoint point, TPaletteCell& cell);

    // The palette of the program's tool modes; `below` is the navigator,
    // under which the palette has its default place.
    TToolPalette(TProgram& program, QWidget* below, QWidget* parent = nullptr);
    ~TToolPalette() override;

    // A press at a palette point (logical pixels): the shape being drawn is
    // dropped, the line and zoom cells act on the active canvas's view, the
    // cell chooses its tool and the palette shows it.
    void Press(QPoint point);
    // A double click: on the hand row the active canvas goes to 100 %
    // about the middle of its view.
    void DoubleClick(QPoint point);

    // The place under the navigator (where the window is without one).
    QPoint DefaultPlace() const override;
    // The stored place ("ToolX", "ToolY"), else the default one; and back.
    void RestorePosition();
    void StorePosition() const;
    // Takes the caption of the current language.
    void Retitle();

    // The palette as it is shown now, at a device pixel ratio: for the
    // paint, for tests and for screenshots.
    QImage Picture(double ratio) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    TCanvasView* KeyCanvas() const override;
    bool event(QEvent* event) override;

private:
    // The twelve cell drawings without any highlight, at a ratio; made once
    // per ratio.
    const QImage& cellPictures(double ratio) const;

    TProgram& FProgram;
    QPointer<QWidget> FBelow;
    mutable QImage FCells;
};
