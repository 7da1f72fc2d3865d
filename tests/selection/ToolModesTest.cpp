// The tool state machine with fake keys and a fake cursor: tool choice, the
// temporary modes of the modifiers, the drags, the shapes and the rubber band.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "pixels/Surface.h"
#include "platform/CursorPosition.h"
#include "platform/KeyState.h"
#include "selection/ToolModes.h"
#include "view/ViewTransform.h"

namespace {

// Drives one TToolModes object through a fake keyboard and a fake cursor, and checks the state and
// the return values it gives back. GoogleTest builds a fresh fixture for each test, but the rows
// of a table loop share one FModes, so a row first calls SetTool to drop the shape and the drags
// of the row before. Pressing a key on FKeys arms no temporary mode until RefreshModifiers runs,
// while calls such as AddPolygonPoint and BeginHand see held keys at once. A drag runs as Begin at
// the press, a moved FCursor, one or more Drag calls, then End or Commit.
class ToolModesTest : public testing::Test {
protected:
    // Replaces the whole set of held keys instead of adding to it, so hold({}) means that
    // everything is released. The refresh comes last, so the modes see the final combination and
    // no state in between.
    void hold(std::initializer_list<TKey> keys) {
        FKeys.ReleaseAll();
        for (TKey key : keys) FKeys.Press(key);
        FModes.RefreshModifiers();
    }

    // Both fakes must stay declared above FModes: members are initialised in declaration order,
    // and FModes is constructed from them.
    TFakeKeyState FKeys;
    TFakeCursorPosition FCursor;
    TToolModes FModes{FKeys, FCursor};
    // 100 %, unrotated, no margin: window and canvas coordinates agree.
    TViewTransform FView;
};

TEST_F(ToolModesTest, StartsWithTheBrushAndNothingArmed) {
    EXPECT_EQ(FModes.Tool(), TTool::Brush);
    EXPECT_EQ(FModes.Cursor(), TToolCursor::Brush);
    EXPECT_EQ(FModes.VertexCount(), 0);
    EXPECT_EQ(FModes.HandState(), TDragState::Idle);
    EXPECT_EQ(FModes.MoveState(), TDragState::Idle);
}

TEST_F(ToolModesTest, PolygonPointsOnlyWithoutToolModifiers) {
    struct TCase {
        const char* FName;
        std::vector<TKey> FHeld;
        bool FAdded;
    };
    const std::vector<TCase> cases = {
        {"no key", {}, true},
        {"Shift", {TKey::Shift}, true},
        {"Space", {TKey::Space}, false},
        {"Ctrl", {TKey::Ctrl}, false},
        {"Alt", {TKey::Alt}, false},
        {"X", {TKey::X}, false},
        {"M", {TKey::M}, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        // SetTool empties the shape, so the count below can only be 0 or 1, whatever the row
        // before left behind.
        FModes.SetTool(TTool::Polygon);
        FKeys.ReleaseAll();
        // RefreshModifiers is deliberately not called here: AddPolygonPoint, BeginRect and
        // BeginLine have to refuse by the keys held at that moment, not by a mode armed earlier.
        for (TKey key : test.FHeld) FKeys.Press(key);
        EXPECT_EQ(FModes.AddPolygonPoint(10, 20), test.FAdded);
        EXPECT_EQ(FModes.VertexCount(), test.FAdded ? 1 : 0);
        // The same keys also keep the rectangle and the line from starting.
        FModes.SetTool(TTool::Rectangle);
        EXPECT_EQ(FModes.BeginRect(1, 2), test.FAdded);
        FModes.SetTool(TTool::Line);
        EXPECT_EQ(FModes.BeginLine(1, 2), test.FAdded);
    }
}

TEST_F(ToolModesTest, ShapesActOnlyForTheirOwnTool) {
    FModes.SetTool(TTool::Brush);
    // No key is held, so these refusals come from the Brush being chosen and not from a modifier.
    EXPECT_FALSE(FModes.AddPolygonPoint(1, 1));
    EXPECT_FALSE(FModes.BeginLine(1, 1));
    EXPECT_FALSE(FModes.BeginRect(1, 1));
    EXPECT_FALSE(FModes.ClosePolygon());
    EXPECT_EQ(FModes.VertexCount(), 0);
}

// The limit is filled exactly and then exceeded by one. The refused point (5, 5) must not replace
// the last one: index 10000 still has x = 10000 % 97 = 9.
TEST_F(ToolModesTest, PolygonTakesAtMostTenThousandAndOneVertices) {
    FModes.SetTool(TTool::Polygon);
    for (int32_t i = 0; i < TToolModes::MaxPolygonVertices; ++i)
        ASSERT_TRUE(FModes.AddPolygonPoint(i % 97, i % 89)) << i;
    EXPECT_FALSE(FModes.AddPolygonPoint(5, 5));
    EXPECT_EQ(FModes.VertexCount(), 10001);
    EXPECT_EQ(FModes.Vertices()[10000].x, 10000 % 97);
}

TEST_F(ToolModesTest, ClosingThePolygon) {
    struct TCase {
        int FVertices;
        bool FReady;
        int FCountAfter;
    };
    // Fewer than three vertices empty the shape, yet report true so the
    // window repaints without drawing.
    const TCase cases[] = {{0, false, 0}, {1, false, 0}, {2, false, 0}, {3, true, 3}, {5, true, 5}};
    // Every row starts from an empty shape, because SetTool discards what the last row closed.
    // With 2 vertices ClosePolygon returns true, yet the count drops to 0 and ShapeReady stays
    // false; with 3 the vertices are kept and the shape is ready.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FVertices);
        FModes.SetTool(TTool::Polygon);
        for (int i = 0; i < test.FVertices; ++i) FModes.AddPolygonPoint(i * 10, i * i);
        EXPECT_TRUE(FModes.ClosePolygon());
        EXPECT_EQ(FModes.ShapeReady(), test.FReady);
        EXPECT_EQ(FModes.VertexCount(), test.FCountAfter);
    }
    // A held tool modifier keeps the double-click from closing anything.
    FModes.SetTool(TTool::Polygon);
    for (int i = 0; i < 3; ++i) FModes.AddPolygonPoint(i, i);
    // Pressed without a refresh, since ClosePolygon looks at the keys itself. Its false result
    // differs from the true for too few vertices: here the three points survive, and the polygon
    // can still be closed later.
    FKeys.Press(TKey::Space);
    EXPECT_FALSE(FModes.ClosePolygon());
    EXPECT_FALSE(FModes.ShapeReady());
    EXPECT_EQ(FModes.VertexCount(), 3);
}

TEST_F(ToolModesTest, DroppingVerticesAndStartingShapes) {
    FModes.SetTool(TTool::Polygon);
    FModes.AddPolygonPoint(1, 1);
    FModes.AddPolygonPoint(2, 2);
    FModes.DropLastPoint();
    EXPECT_EQ(FModes.VertexCount(), 1);
    FModes.DropLastPoint();
    // One drop more than there are points: on an empty shape the call changes nothing, and the
    // count stays 0 rather than going negative.
    FModes.DropLastPoint();
    EXPECT_EQ(FModes.VertexCount(), 0);
    EXPECT_FALSE(FModes.ShapeReady());

    // A rectangle is ready from its press; a second press starts it anew.
    FModes.SetTool(TTool::Rectangle);
    EXPECT_TRUE(FModes.BeginRect(5, 6));
    // The second press replaces the first vertex instead of adding one, so the count stays 1 and
    // the opposite corner comes from the cursor, not from a stored point.
    EXPECT_TRUE(FModes.BeginRect(7, 8));
    EXPECT_TRUE(FModes.ShapeReady());
    EXPECT_EQ(FModes.VertexCount(), 1);
    EXPECT_EQ(FModes.Vertices()[0], (TPixelPoint{7, 8}));
    // A rectangle has just its pressed corner as a vertex, so dropping it must also take back the
    // ready flag.
    FModes.DropLastPoint();
    EXPECT_FALSE(FModes.ShapeReady());
}

TEST_F(ToolModesTest, PaletteCellsChooseTools) {
    struct TCase {
        int FX;
        int FY;
        TTool FTool;
        bool FFill;
        TToolCursor FCursor;
    };
    // The points lie on or near cell borders: x 31 and x 32 fall into the left and the right
    // column, and 1 and 62 are the outermost columns. For the rectangle and the polygon the left
    // cell means filled and the right cell outlined.
    const TCase cases[] = {
        {1, 0, TTool::Brush, false, TToolCursor::Brush},
        {62, 1, TTool::Move, false, TToolCursor::SizeAll},
        {31, 49, TTool::Eyedropper, false, TToolCursor::Eyedropper},
        {32, 26, TTool::Line, false, TToolCursor::Cross},
        {10, 60, TTool::Rectangle, true, TToolCursor::Cross},
        {40, 60, TTool::Rectangle, false, TToolCursor::Cross},
        {10, 90, TTool::Polygon, true, TToolCursor::Cross},
        {40, 90, TTool::Polygon, false, TToolCursor::Cross},
        {10, 110, TTool::Hand, false, TToolCursor::Hand},
        {40, 110, TTool::Rotate, false, TToolCursor::Hand},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.FX << "," << test.FY);
        FModes.SetTool(TTool::Brush);
        // Cleared first so that a true afterwards can only come from the click, and not from the
        // filled row before it.
        FModes.SetFillVariant(false);
        FModes.PaletteClick(test.FX, test.FY);
        EXPECT_EQ(FModes.Tool(), test.FTool);
        EXPECT_EQ(FModes.FillVariant(), test.FFill);
        EXPECT_EQ(FModes.Cursor(), test.FCursor);
    }
    // The palette's choice arms its drag.
    FModes.PaletteClick(10, 110);
    EXPECT_EQ(FModes.HandState(), TDragState::Armed);
    // Choosing the move tool arms its drag and disarms the hand's, so the two persistent tools are
    // never armed together here.
    FModes.PaletteClick(62, 10);
    EXPECT_EQ(FModes.MoveState(), TDragState::Armed);
    EXPECT_EQ(FModes.HandState(), TDragState::Idle);
    FModes.PaletteClick(10, 30);
    EXPECT_TRUE(FModes.PickMode());
}

TEST_F(ToolModesTest, PaletteClickBetweenCellsOnlyClearsModes) {
    FModes.PaletteClick(40, 110);  // rotate, armed
    // Space is held as well, so the click has to clear modes while a modifier is down. The
    // rotation stays armed beside it until then.
    hold({TKey::Space});
    EXPECT_EQ(FModes.RotateState(), TDragState::Armed);
    // Column 0 and the row gaps at 25/50/75/100/125 belong to no cell.
    for (auto [x, y] :
         {std::pair{0, 10}, std::pair{40, 50}, std::pair{40, 125}, std::pair{10, 150}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        // The first of these clicks finds the rotation armed and clears it; the others confirm
        // that a miss arms nothing again. The chosen tool survives, so a miss does not fall back
        // to the Brush.
        FModes.PaletteClick(x, y);
        EXPECT_EQ(FModes.Tool(), TTool::Rotate);
        EXPECT_EQ(FModes.RotateState(), TDragState::Idle);
        EXPECT_EQ(FModes.HandState(), TDragState::Idle);
    }
}

// These hit tests are static and need no tool state. The points pin the inclusive borders: the
// unrotate cell covers x 32 to 62 and y 26 to 49, and the zoom row ends at y 149, with 150 already
// outside. Note that (32, 26) is also the point where PaletteClick chooses the Line tool, so a hit
// alone does not tell the two uses apart.
TEST_F(ToolModesTest, PaletteButtonCells) {
    EXPECT_TRUE(TToolModes::HitUnrotateCell(32, 26));
    EXPECT_TRUE(TToolModes::HitUnrotateCell(62, 49));
    EXPECT_FALSE(TToolModes::HitUnrotateCell(31, 30));
    EXPECT_TRUE(TToolModes::HitZoomInCell(1, 126));
    EXPECT_TRUE(TToolModes::HitZoomInCell(31, 149));
    EXPECT_FALSE(TToolModes::HitZoomInCell(32, 130));
    EXPECT_TRUE(TToolModes::HitZoomOutCell(62, 149));
    EXPECT_FALSE(TToolModes::HitZoomOutCell(62, 150));
}

TEST_F(ToolModesTest, ModifiersSwitchTemporaryModes) {
    struct TCase {
        const char* FName;
        std::vector<TKey> FHeld;
        TDragState FHand;
        TDragState FRotate;
        TDragState FSize;
        bool FZoomIn;
        bool FZoomOut;
        TToolCursor FCursor;
    };
    const TDragState idle = TDragState::Idle;
    const TDragState armed = TDragState::Armed;
    // Combinations are not the sum of their keys. Space alone arms the hand, but with Ctrl it
    // zooms in and the hand stays idle; Alt alone arms the rotation, but with Ctrl it arms the
    // size drag. With all three keys both zoom flags are true, and the cursor shows that zooming
    // out wins.
    const std::vector<TCase> cases = {
        {"nothing", {}, idle, idle, idle, false, false, TToolCursor::Brush},
        {"Space", {TKey::Space}, armed, idle, idle, false, false, TToolCursor::Hand},
        {"Alt", {TKey::Alt}, idle, armed, idle, false, false, TToolCursor::Hand},
        {"Ctrl+Alt", {TKey::Ctrl, TKey::Alt}, idle, idle, armed, false, false, TToolCursor::Cross},
        {"Ctrl alone", {TKey::Ctrl}, idle, idle, idle, false, false, TToolCursor::Brush},
        {"Ctrl+Space",
         {TKey::Ctrl, TKey::Space},
         idle,
         idle,
         idle,
         true,
         false,
         TToolCursor::ZoomIn},
        {"Ctrl+Alt+Space",
         {TKey::Ctrl, TKey::Alt, TKey::Space},
         idle,
         idle,
         idle,
         true,
         true,
         TToolCursor::ZoomOut},
        {"Shift", {TKey::Shift}, idle, idle, idle, false, false, TToolCursor::Brush},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        FModes.SetTool(TTool::Brush);
        FKeys.ReleaseAll();
        for (TKey key : test.FHeld) FKeys.Press(key);
        // The held keys turn into modes only here. Without this call the states below would still
        // be those that SetTool left.
        FModes.RefreshModifiers();
        EXPECT_EQ(FModes.HandState(), test.FHand);
        EXPECT_EQ(FModes.RotateState(), test.FRotate);
        EXPECT_EQ(FModes.SizeState(), test.FSize);
        EXPECT_EQ(FModes.ZoomInMode(), test.FZoomIn);
        EXPECT_EQ(FModes.ZoomOutMode(), test.FZoomOut);
        EXPECT_EQ(FModes.Cursor(), test.FCursor);
    }
}

TEST_F(ToolModesTest, ZoomCursorsComeAndGoWithTheKeys) {
    FModes.SetTool(TTool::Line);
    hold({TKey::Ctrl, TKey::Space});
    EXPECT_EQ(FModes.Cursor(), TToolCursor::ZoomIn);
    hold({TKey::Ctrl, TKey::Space, TKey::Alt});
    EXPECT_EQ(FModes.Cursor(), TToolCursor::ZoomOut);
    // The zoom modes are temporary: once the keys are up, the cursor is again the cross of the
    // Line tool, which stayed chosen all along.
    hold({});
    EXPECT_EQ(FModes.Cursor(), TToolCursor::Cross);
    // Releasing the keys leaves the persistent tool's own mode armed.
    FModes.PaletteClick(10, 110);
    // Alt borrows the drag for a rotation while the hand tool is chosen. After the release only
    // the borrowed mode may go; clearing every mode would leave the hand tool unable to drag.
    hold({TKey::Alt});
    hold({});
    EXPECT_EQ(FModes.HandState(), TDragState::Armed);
    EXPECT_EQ(FModes.RotateState(), TDragState::Idle);
}

TEST_F(ToolModesTest, ToolCursors) {
    const std::pair<TTool, TToolCursor> cases[] = {
        {TTool::ZoomIn, TToolCursor::ZoomIn},
        {TTool::ZoomOut, TToolCursor::ZoomOut},
        {TTool::Brush, TToolCursor::Brush},
        {TTool::Rotate, TToolCursor::Hand},
        {TTool::Hand, TToolCursor::Hand},
        {TTool::Rectangle, TToolCursor::Cross},
        {TTool::Circle, TToolCursor::Unchanged},
        {TTool::Line, TToolCursor::Cross},
        {TTool::Polygon, TToolCursor::Cross},
        {TTool::MagicWand, TToolCursor::Cross},
        {TTool::FreehandOutline, TToolCursor::Cross},
        {TTool::Move, TToolCursor::SizeAll},
        {TTool::Eyedropper, TToolCursor::Eyedropper},
    };
    for (auto [tool, cursor] : cases) {
        FModes.SetTool(tool);
        // The tool goes into the message as a number because a scoped enum has no stream output of
        // its own; it tells which row failed.
        EXPECT_EQ(FModes.Cursor(), cursor) << static_cast<int>(tool);
    }
}

TEST_F(ToolModesTest, RotationDragTurnsOneRadianPer150Pixels) {
    struct TCase {
        int32_t FDx;
        int32_t FDy;
        float FAngle;
    };
    // The amount is the straight distance from the press, not one axis: (-90, -120) is sqrt(8100 +
    // 14400) = 150 pixels long, hence one radian. The sign depends on the direction: among these
    // rows only the drag to the right turns negative.
    const TCase cases[] = {{-150, 0, 1.0f}, {150, 0, -1.0f}, {0, 150, 1.0f}, {-90, -120, 1.0f}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.FDx << "," << test.FDy);
        // A new view for each row, so the angles of earlier rows do not add up.
        TViewTransform view;
        FModes.SetTool(TTool::Rotate);
        FCursor.MoveTo(500, 400);
        ASSERT_TRUE(FModes.BeginRotate(500, 400));
        EXPECT_FALSE(FModes.DragRotate(view, 200, 100)) << "the cursor has not moved";
        FCursor.MoveTo(500 + test.FDx, 400 + test.FDy);
        ASSERT_TRUE(FModes.DragRotate(view, 200, 100));
        EXPECT_FLOAT_EQ(view.FAngle, test.FAngle);
        // From an unrotated view the centre is the canvas point in the middle.
        EXPECT_FLOAT_EQ(view.FCentreX, 100.0f);
        EXPECT_FLOAT_EQ(view.FCentreY, 50.0f);
        EXPECT_TRUE(FModes.EndRotate());
        // The rotate tool is still chosen, so ending the drag returns to Armed and the next press
        // can start another one.
        EXPECT_EQ(FModes.RotateState(), TDragState::Armed);
    }
}

TEST_F(ToolModesTest, DragsStartOnlyWhenTheirModeAllows) {
    // Alt held: no hand (the rotation owns the drag).
    FModes.SetTool(TTool::Hand);
    // A plain Press without a refresh: the hand is still armed from SetTool, and BeginHand must
    // refuse by the live key. The refusal leaves it armed, which is why the same call succeeds
    // once Alt is up.
    FKeys.Press(TKey::Alt);
    EXPECT_FALSE(FModes.BeginHand(0, 0));
    FKeys.ReleaseAll();
    EXPECT_TRUE(FModes.BeginHand(0, 0));
    // Ctrl or Space held: no rotation.
    FModes.SetTool(TTool::Rotate);
    FKeys.Press(TKey::Space);
    EXPECT_FALSE(FModes.BeginRotate(0, 0));
    FKeys.ReleaseAll();
    // The move tool with Space held: the hand takes the press instead.
    FModes.SetTool(TTool::Move);
    // Here the refresh is needed, because Space has to arm the hand as a temporary mode above the
    // move tool.
    hold({TKey::Space});
    EXPECT_TRUE(FModes.BeginHand(0, 0));
    EXPECT_FALSE(FModes.BeginMove(0, 0));
    // The size drag needs Ctrl+Alt to arm it.
    FModes.SetTool(TTool::Brush);
    EXPECT_FALSE(FModes.BeginSize(0, 0, 5.0f));
    // The hand ends armed only for the hand tool.
    hold({TKey::Space});
    ASSERT_TRUE(FModes.BeginHand(0, 0));
    EXPECT_TRUE(FModes.EndHand());
    // The Brush is chosen, so the hand goes to Idle although Space is still held; another
    // RefreshModifiers would be needed to arm it. The second EndHand returns false because no drag
    // is active.
    EXPECT_EQ(FModes.HandState(), TDragState::Idle);
    EXPECT_FALSE(FModes.EndHand());
}

TEST_F(ToolModesTest, HandDragScrollsOrMovesTheRotationCentre) {
    FModes.SetTool(TTool::Hand);
    FCursor.MoveTo(100, 100);
    ASSERT_TRUE(FModes.BeginHand(100, 100));
    int32_t horizontal = 500;
    int32_t vertical = 300;
    EXPECT_TRUE(FModes.DragHand(FView, horizontal, vertical)) << "active, not moved";
    EXPECT_EQ(horizontal, 500);
    FCursor.MoveTo(130, 90);
    EXPECT_TRUE(FModes.DragHand(FView, horizontal, vertical));
    // Scrolling runs against the drag: 30 pixels to the right give 500 - 30 = 470, and 10 upwards
    // give 300 + 10 = 310.
    EXPECT_EQ(horizontal, 470);
    EXPECT_EQ(vertical, 310);
    // Each step is from the last one.
    FCursor.MoveTo(140, 90);
    // From x 130 to 140 is a step of 10, so 470 becomes 460. Measuring from the press at 100 would
    // subtract the first 30 again.
    FModes.DragHand(FView, horizontal, vertical);
    EXPECT_EQ(horizontal, 460);

    // Rotated by a quarter turn at 200 %: the centre moves against the drag
    // in canvas pixels, the scroll positions stay.
    TViewTransform rotated;
    rotated.FZoom = 2;  // 200 %
    rotated.SetAngle(static_cast<float>(M_PI / 2));
    rotated.SetCentre(50, 50);
    // The last point was (140, 90), so this step is 20 screen pixels, or 10 canvas pixels at 200
    // %. The quarter turn carries the horizontal drag over to the y axis, and the centre goes from
    // (50, 50) to (50, 40).
    FCursor.MoveTo(160, 90);
    FModes.DragHand(rotated, horizontal, vertical);
    EXPECT_EQ(horizontal, 460);
    EXPECT_NEAR(rotated.FCentreX, 50.0f, 1e-4);
    EXPECT_NEAR(rotated.FCentreY, 40.0f, 1e-4);
    // Ctrl held: the drag pauses.
    FKeys.Press(TKey::Ctrl);
    EXPECT_FALSE(FModes.DragHand(FView, horizontal, vertical));
}

TEST_F(ToolModesTest, MoveDragFollowsTheCursorFromThePress) {
    struct TCase {
        const char* FName;
        int32_t FZoom;
        float FAngle;
        int32_t FDx;
        int32_t FDy;
        int32_t FOffsetX;
        int32_t FOffsetY;
    };
    // FZoom is a step number, not a factor. In the last row (11, 5) is halved to (5.5, 2.5), the
    // quarter turn makes it (-2.5, 5.5), and truncation gives (-2, 5); rounding down would give
    // -3.
    const std::vector<TCase> cases = {
        {"100 %", 0, 0.0f, 13, -7, 13, -7},
        // Truncated toward zero after dividing by the scale.
        {"200 %", 2, 0.0f, 13, -7, 6, -3},
        {"50 %", -1, 0.0f, 13, -7, 26, -14},
        {"quarter turn at 200 %", 2, static_cast<float>(M_PI / 2), 11, 5, -2, 5},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        TViewTransform view;
        view.FZoom = test.FZoom;
        view.SetAngle(test.FAngle);
        FModes.SetTool(TTool::Move);
        FCursor.MoveTo(200, 200);
        ASSERT_TRUE(FModes.BeginMove(200, 200));
        EXPECT_FALSE(FModes.DragMove(view));
        // A stop on the way shows that the offset counts from the press: at 100 % the cursor goes
        // 6 and then 7 pixels further, and the offset must be 13, not 7.
        FCursor.MoveTo(200 + test.FDx / 2, 200);
        EXPECT_TRUE(FModes.DragMove(view));
        FCursor.MoveTo(200 + test.FDx, 200 + test.FDy);
        EXPECT_TRUE(FModes.DragMove(view));
        EXPECT_EQ(FModes.MoveOffsetX(), test.FOffsetX);
        EXPECT_EQ(FModes.MoveOffsetY(), test.FOffsetY);
        int32_t dx = 0;
        int32_t dy = 0;
        // Committing hands out the offset and ends the drag in one step. A second call finds no
        // active drag and returns false, so the same move cannot be applied twice.
        ASSERT_TRUE(FModes.CommitMove(view, dx, dy));
        EXPECT_EQ(dx, test.FOffsetX);
        EXPECT_EQ(dy, test.FOffsetY);
        EXPECT_EQ(FModes.MoveState(), TDragState::Armed) << "the move tool stays armed";
        EXPECT_FALSE(FModes.CommitMove(view, dx, dy)) << "committed once";
    }
}

TEST_F(ToolModesTest, SizeDragKeepsToTheBrushRange) {
    struct TCase {
        int32_t FZoom;
        float FStartWidth;
        int32_t FDx;
        bool FTaken;
        float FSize;
    };
    // The new size is the start width plus half the horizontal distance divided by the scale: 10 +
    // 20 / 2 = 20 at 100 %, and 10 + 20 / 4 = 15 at 200 %. A distance of -22 gives -1 and 22 from
    // 190 gives 201, both out of range. A refused drag still writes 0.1 to the result, so only the
    // return value tells whether the size was taken.
    const TCase cases[] = {
        {0, 10.0f, 20, true, 20.0f},    // half a pixel per screen pixel
        {2, 10.0f, 20, true, 15.0f},    // at 200 % a quarter
        {0, 10.0f, -20, true, 0.0f},    // 0 is still allowed
        {0, 10.0f, -22, false, 0.1f},   // below 0: refused
        {0, 190.0f, 20, true, 200.0f},  // 200 is allowed
        {0, 190.0f, 22, false, 0.1f},   // above 200: refused
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.FStartWidth << " + " << test.FDx);
        TViewTransform view;
        view.FZoom = test.FZoom;
        FModes.SetTool(TTool::Brush);
        hold({TKey::Ctrl, TKey::Alt});
        FCursor.MoveTo(300, 300);
        ASSERT_TRUE(FModes.BeginSize(300, 300, test.FStartWidth));
        // The cursor also moves 10 pixels down, which must not count: only the horizontal distance
        // changes the size.
        FCursor.MoveTo(300 + test.FDx, 310);
        float size = -1;
        EXPECT_EQ(FModes.DragSize(view, size), test.FTaken);
        EXPECT_FLOAT_EQ(size, test.FSize);
        EXPECT_TRUE(FModes.EndSize());
        // Idle although Ctrl and Alt are still held, as the Brush has no size drag of its own. The
        // next row arms it anew through hold().
        EXPECT_EQ(FModes.SizeState(), TDragState::Idle);
    }
}

TEST_F(ToolModesTest, RubberBandEdgesAndStaleRectangle) {
    FModes.SetTool(TTool::Rectangle);
    TPixelRect stale;
    EXPECT_FALSE(FModes.RubberBandStale(FView, 100, 80, 5, 5, stale)) << "no shape yet";
    ASSERT_TRUE(FModes.BeginRect(10, 20));
    ASSERT_EQ(FModes.BandEdgeCount(), 4);
    // The edges run round the rectangle from the pressed corner (10, 20) through the cursor's
    // corner (30, 5) and back, each starting where the one before ended.
    const TBandEdge expected[4] = {
        {10, 20, 30, 20}, {30, 20, 30, 5}, {30, 5, 10, 5}, {10, 5, 10, 20}};
    for (int i = 0; i < 4; ++i) {
        const TBandEdge edge = FModes.BandEdge(i, FView, 100, 80, 30, 5);
        EXPECT_EQ(edge.x1, expected[i].x1) << i;
        EXPECT_EQ(edge.y1, expected[i].y1) << i;
        EXPECT_EQ(edge.x2, expected[i].x2) << i;
        EXPECT_EQ(edge.y2, expected[i].y2) << i;
    }
    // Box of the cursor (30, 5), the vertex and the last band point (the
    // press), widened by 4; then the cursor is the last band point.
    ASSERT_TRUE(FModes.RubberBandStale(FView, 100, 80, 30, 5, stale));
    EXPECT_EQ(stale, (TPixelRect{6, 1, 29, 24}));
    // The cursor is now at (12, 22), but the box must still reach the former band point (30, 5),
    // or the old band would stay on screen. It spans y 5 to 22, so the height grows to 18 + 8 =
    // 26.
    ASSERT_TRUE(FModes.RubberBandStale(FView, 100, 80, 12, 22, stale));
    EXPECT_EQ(stale, (TPixelRect{6, 1, 29, 26}));

    FModes.SetTool(TTool::Polygon);
    FModes.AddPolygonPoint(1, 1);
    FModes.AddPolygonPoint(9, 1);
    FModes.AddPolygonPoint(9, 9);
    // Three vertices give two edges between them and one from the last vertex to the cursor. The
    // band has no edge back to the first vertex.
    ASSERT_EQ(FModes.BandEdgeCount(), 3);
    const TBandEdge last = FModes.BandEdge(2, FView, 100, 80, 40, 41);
    EXPECT_EQ(last.x1, 9);
    EXPECT_EQ(last.y1, 9);
    EXPECT_EQ(last.x2, 40);
    EXPECT_EQ(last.y2, 41);

    FModes.SetTool(TTool::Brush);
    EXPECT_EQ(FModes.BandEdgeCount(), 0);
}

TEST_F(ToolModesTest, RubberBandFollowsTheZoomedView) {
    TViewTransform view;
    view.FZoom = 3;  // 300 %
    view.FMarginX = 7;
    view.FMarginY = 3;
    FModes.SetTool(TTool::Line);
    ASSERT_TRUE(FModes.BeginLine(10, 20));
    const TBandEdge edge = FModes.BandEdge(0, view, 200, 200, 150, 160);
    // Only the stored vertex goes through the view: 7 + 10 * 3 = 37 and 3 + 20 * 3 = 63. The
    // cursor is already in window coordinates, so its end stays (150, 160).
    EXPECT_EQ(edge.x1, 37);
    EXPECT_EQ(edge.y1, 63);
    EXPECT_EQ(edge.x2, 150);
    EXPECT_EQ(edge.y2, 160);
}

TEST_F(ToolModesTest, RubberBandDrawsDarkThenLightBesideIt) {
    TViewWindow window(40, 30);
    TSurface& buffer = window.Buffer();
    // A middle grey, so that both the black and the white line stand out and an untouched pixel is
    // recognised by its exact value.
    const uint32_t paper = 0xFF808080;
    for (int y = 0; y < buffer.Height(); ++y)
        for (int x = 0; x < buffer.Width(); ++x) buffer.SetPixel(x, y, paper);
    FModes.SetTool(TTool::Line);
    ASSERT_TRUE(FModes.BeginLine(5, 10));
    // A flat edge: the light line lies one row below.
    TPixelRect drawn = FModes.DrawRubberBand(window, FView, 25, 10);
    EXPECT_EQ(buffer.GetPixel(15, 10) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(buffer.GetPixel(15, 11) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(buffer.GetPixel(15, 12), paper);
    EXPECT_EQ(buffer.GetPixel(15, 9), paper);
    // The returned area covers both lines: x 5 to 26 and y 10 to 11. That is one column more than
    // the 21 pixels of the dark line and one row for the light one.
    EXPECT_EQ(drawn, (TPixelRect{5, 10, 22, 2}));
    // A steep edge: the light line lies one column to the right.
    ASSERT_TRUE(FModes.BeginLine(30, 2));
    // The buffer is not repainted in between; column 30 lies clear of the first band, which ended
    // at x 26.
    drawn = FModes.DrawRubberBand(window, FView, 30, 25);
    EXPECT_EQ(buffer.GetPixel(30, 15) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(buffer.GetPixel(31, 15) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(buffer.GetPixel(32, 15), paper);
    // Nothing to draw without a shape.
    FModes.ResetShape();
    EXPECT_EQ(FModes.DrawRubberBand(window, FView, 30, 25), TPixelRect{});
}

TEST_F(ToolModesTest, SetToolEmptiesTheShapeAndStopsTheModes) {
    FModes.PaletteClick(62, 10);  // move, armed
    FCursor.MoveTo(1, 1);
    // The drag must be really under way, not just armed, to show that SetTool abandons it.
    ASSERT_TRUE(FModes.BeginMove(1, 1));
    FModes.SetTool(TTool::Polygon);
    EXPECT_EQ(FModes.MoveState(), TDragState::Idle);
    FModes.AddPolygonPoint(1, 1);
    // Choosing the tool that is already active is no shortcut: it still empties the shape.
    FModes.SetTool(TTool::Polygon);
    EXPECT_EQ(FModes.VertexCount(), 0);
    int32_t dx = 0, dy = 0;
    // The abandoned drag left nothing to commit, so a late button release after a tool change
    // moves nothing.
    EXPECT_FALSE(FModes.CommitMove(FView, dx, dy));
}

}  // namespace
