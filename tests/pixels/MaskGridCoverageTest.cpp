// A polygon's coverage rasterised in steps must be the mask the fill at
// once gives (copied into an empty selection, as the fill of a polygon
// does), bit for bit and tile for tile, however small or large the steps
// are: members of a shared picture cut the work up by their own clocks and
// must still end with the same selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pixels/MaskGridCoverage.h"
#include "tests/pixels/PolygonShapes.h"

namespace {

std::vector<TPixelPoint> scatter(uint32_t seed, int count, int lo, int hiX, int hiY) {
    std::mt19937 random(seed);
    std::vector<TPixelPoint> pts;
    for (int i = 0; i < count; ++i)
        pts.push_back({lo + static_cast<int>(random() % static_cast<uint32_t>(hiX - lo + 1)),
                       lo + static_cast<int>(random() % static_cast<uint32_t>(hiY - lo + 1))});
    return pts;
}

struct TCoverageCase {
    std::string name;
    int width, height;
    std::vector<TPixelPoint> corners;
};

std::vector<TCoverageCase> coverageCases() {
    return {
        {"zigzag", 300, 200, zigzag(3000, 300, 200)},
        {"star", 257, 190, star(4001, 257, 190)},
        {"scatter beyond the edges", 150, 170, scatter(7, 500, -40, 190, 210)},
        {"triangle", 64, 64, {{3, 3}, {60, 10}, {20, 61}}},
        // Spans reach past a side that ends on a whole tile.
        {"past a whole-tile side", 128, 64, {{-10, -10}, {200, -10}, {200, 80}, {-10, 80}}},
        {"two corners only", 40, 40, {{3, 3}, {30, 30}, {3, 3}}},
        {"no corner", 40, 40, {}},
        {"outside the canvas", 80, 60, {{-50, -50}, {-10, -50}, {-30, -5}}},
    };
}

void expectSameMask(const TMaskGrid& got, const TMaskGrid& want, const std::string& what) {
    ASSERT_EQ(got.Width(), want.Width()) << what;
    ASSERT_EQ(got.Height(), want.Height()) << what;
    int differing = 0;
    for (int ty = 0; ty <= want.LastTileY(); ++ty)
        for (int tx = 0; tx <= want.LastTileX(); ++tx)
            EXPECT_EQ(got.GetTile(tx, ty) != nullptr, want.GetTile(tx, ty) != nullptr)
                << what << ": tile " << tx << "," << ty;
    for (int y = 0; y < (want.LastTileY() + 1) * kTileSide; ++y)
        for (int x = 0; x < (want.LastTileX() + 1) * kTileSide; ++x)
            differing += got.GetValue(x, y) != want.GetValue(x, y);
    EXPECT_EQ(differing, 0) << what;
}

TEST(MaskGridCoverageTest, StepsOfAnySizeGiveTheMaskOfTheFillAtOnce) {
    for (const TCoverageCase& c : coverageCases()) {
        const int count = static_cast<int>(c.corners.size());
        TMaskGrid swept, once;
        swept.SetSize(c.width, c.height);
        swept.FillPolygon(c.corners.data(), count);
        once.SetSize(c.width, c.height);
        swept.CopyMaskTo(once);
        for (const int64_t work : {int64_t{1}, int64_t{7}, int64_t{500}, int64_t{1} << 40}) {
            const std::string what = c.name + ", steps of " + std::to_string(work);
            TMaskGridCoverage coverage(c.corners.data(), count, c.width, c.height);
            int steps = 0;
            while (!coverage.Advance(work)) {
                ASSERT_LT(++steps, 1 << 20) << what;
            }
            EXPECT_TRUE(coverage.Done());
            expectSameMask(coverage.Mask(), once, what);
            EXPECT_TRUE(coverage.Covers(c.corners.data(), count, c.width, c.height));
        }
    }
}

TEST(MaskGridCoverageTest, SmallStepsReallyCutTheWork) {
    const std::vector<TPixelPoint> corners = star(4001, 257, 190);
    TMaskGridCoverage coverage(corners.data(), static_cast<int>(corners.size()), 257, 190);
    EXPECT_FALSE(coverage.Done());
    EXPECT_FALSE(coverage.Advance(1));
    int steps = 1;
    while (!coverage.Advance(1)) ++steps;
    // One row or column a step: both passes over the star's extent.
    EXPECT_GT(steps, 2 * 150);
    coverage.Finish();
    EXPECT_TRUE(coverage.Done());
}

TEST(MaskGridCoverageTest, CoversOnlyTheSameCornersOnTheSameSize) {
    std::vector<TPixelPoint> corners{{3, 3}, {60, 10}, {20, 61}};
    TMaskGridCoverage coverage(corners.data(), 3, 64, 50);
    coverage.Finish();
    EXPECT_TRUE(coverage.Covers(corners.data(), 3, 64, 50));
    EXPECT_FALSE(coverage.Covers(corners.data(), 3, 64, 51));
    EXPECT_FALSE(coverage.Covers(corners.data(), 2, 64, 50));
    corners[1].y = 11;
    EXPECT_FALSE(coverage.Covers(corners.data(), 3, 64, 50));
    TMaskGridCoverage none(nullptr, 0, 10, 10);
    EXPECT_TRUE(none.Done());
    EXPECT_TRUE(none.Covers(nullptr, 0, 10, 10));
    EXPECT_EQ(none.Mask().TileCount(), 0);
}

}  // namespace
