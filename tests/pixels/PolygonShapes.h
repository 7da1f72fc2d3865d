#pragma once
// Polygons the coverage tests fill: shapes of many corners whose edges cross
// many rows and columns at once, the cases a scan-line fill finds hardest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pixels/TileGrid.h"

// Corners alternating between the top and the bottom edge of a w x h canvas,
// left to right: long, steep edges that all cross the same rows.
inline std::vector<TPixelPoint> zigzag(int count, int w, int h) {
    std::vector<TPixelPoint> pts;
    for (int i = 0; i < count; ++i)
        pts.push_back({static_cast<int>(int64_t{i} * (w - 1) / count), i % 2 ? h - 1 : 0});
    return pts;
}

// A star of count corners around the canvas's centre, alternating between an
// outer and an inner radius: edges in every direction.
inline std::vector<TPixelPoint> star(int count, int w, int h) {
    std::vector<TPixelPoint> pts;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * i / count;
        const double radius = (i % 2 ? 0.2 : 0.49) * std::min(w, h);
        pts.push_back({static_cast<int>(w / 2 + radius * std::cos(angle)),
                       static_cast<int>(h / 2 + radius * std::sin(angle))});
    }
    return pts;
}
