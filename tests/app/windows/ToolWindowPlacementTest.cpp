/*
 * Pins how ClampOntoScreens moves a frame's top left corner, given the frame size and the screen
 * rectangles: a reachable frame stays put, and a lost one moves to the nearest spot on a screen.
 */
#include <gtest/gtest.h>

#include "app/windows/ToolWindowPlacement.h"

namespace {

// Two screens side by side, the right one smaller and lower.
const QList<QRect> twoScreens = {QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 800)};

TEST(ToolWindowPlacementTest, FramesOffEveryScreenComeBackOntoTheNearest) {
    struct Case {
        const char* name;
        QPoint wanted;
        QPoint expected;
    };
    const QSize size(200, 300);
    // Frames are 200 by 300, so 4000 comes back to 1920 + 1280 - 200 = 3000. The one at (2500, 0)
    // overlaps the lower screen by 100 rows and still moves.
    const Case cases[] = {
        {"on the first screen", {100, 100}, {100, 100}},
        {"on the second screen", {2000, 300}, {2000, 300}},
        {"partly over the right edge, grip on screen", {3100, 300}, {3100, 300}},
        {"beyond the right edge", {4000, 300}, {3000, 300}},
        {"left of everything", {-500, 50}, {0, 50}},
        {"above the second screen", {2500, 0}, {2500, 200}},
        {"below everything", {100, 5000}, {100, 780}},
        {"a monitor that is gone", {-3000, -2000}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClampOntoScreens(c.wanted, size, twoScreens), c.expected);
    }
}

TEST(ToolWindowPlacementTest, AFrameLargerThanTheScreenKeepsItsTitleOnIt) {
    const QList<QRect> small = {QRect(0, 0, 800, 600)};
    EXPECT_EQ(ClampOntoScreens(QPoint(900, 700), QSize(1000, 900), small), QPoint(0, 0));
    // With no screens the position is returned unchanged.
    EXPECT_EQ(ClampOntoScreens(QPoint(5, 5), QSize(100, 100), {}), QPoint(5, 5));
}

}  // namespace
