// Mask disc dabs: the disc depends only on the truncated fifth-pixel values of
// its centre and radius, taken from the true value of the float arguments.
#include <gtest/gtest.h>

#include "pixels/Dabs.h"

namespace {

// Two dabs whose 5x, 5y and 5r truncate to the same units (and whose pixel
// boxes agree) must give the same coverage. The first of each pair sits just
// below a unit boundary, where a float product rounds up across it.
struct TSameDiscCase {
    const char* name;
    float x1, y1, r1;
    float x2, y2, r2;
};

TEST(MaskDiscDabArithmetic, DiscFollowsTheTrueFifthPixelValues) {
    const TSameDiscCase cases[] = {
        // 5 x 3.39999986 = 16.9999993: R = 16, as for radius 3.3.
        {"radius", 20.5f, 20.5f, 3.39999986f, 20.5f, 20.5f, 3.3f},
        // 5 x 4096.39990234375 = 20481.9995: centre unit 20481, as for 4096.25.
        {"centre", 4096.39990234375f, 20.5f, 2.5f, 4096.25f, 20.5f, 2.5f},
    };
    for (const TSameDiscCase& c : cases) {
        TMaskGrid first, second;
        first.SetSize(4200, 64);
        second.SetSize(4200, 64);
        MaskDiscDab(first, 255, c.x1, c.y1, c.r1, 1.0f, false);
        MaskDiscDab(second, 255, c.x2, c.y2, c.r2, 1.0f, false);
        const int x0 = static_cast<int>(c.x2) - 6, yTop = static_cast<int>(c.y2) - 6;
        int marked = 0;
        for (int y = yTop; y <= yTop + 12; ++y) {
            for (int x = x0; x <= x0 + 12; ++x) {
                EXPECT_EQ(first.GetValue(x, y), second.GetValue(x, y))
                    << c.name << " at " << x << "," << y;
                marked += second.GetValue(x, y) > 0;
            }
        }
        EXPECT_GT(marked, 0) << c.name;
    }
}

}  // namespace
