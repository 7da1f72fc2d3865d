#pragma once
// The boxes of a box reduction from a grid into a smaller image. Colour grids
// (ShrinkRectTo) and mask grids (RenderMaskTo) reduce alike, and their row
// loops and sample-by-sample forms all place the boxes through these.
//
// Image pixel (ix, iy) averages the (bx + 1) x (by + 1) grid pixels from
// column (ix * rx) shr 10 and row (iy * ry) shr 10, where rx and ry are the
// grid-to-image ratios in 10-bit fixed point; samples past the grid's edge
// are clamped into it.
#include <algorithm>
#include <cstdint>

#include "pixels/PixelBuffer.h"

struct TShrinkBoxes {
    int64_t rx = 0, ry = 0;  // 10-bit fixed-point step between box corners
    int bx = 0, by = 0;      // box size minus one

    // False, leaving the boxes as they were, for an image without pixels.
    bool Set(int gridWidth, int gridHeight, int imageWidth, int imageHeight) {
        if (imageWidth <= 0 || imageHeight <= 0) return false;
        const double sx = static_cast<double>(gridWidth) / imageWidth;
        const double sy = static_cast<double>(gridHeight) / imageHeight;
        rx = static_cast<int64_t>(sx * 1024);
        ry = static_cast<int64_t>(sy * 1024);
        bx = static_cast<int>(sx);
        by = static_cast<int>(sy);
        return true;
    }
    // The grid column (row) where the box of image column ix (row iy) starts.
    int Left(int ix) const { return static_cast<int>((rx * ix) >> 10); }
    int Top(int iy) const { return static_cast<int>((ry * iy) >> 10); }
    // Grid pixels per box.
    uint64_t Samples() const { return static_cast<uint64_t>(bx + 1) * (by + 1); }
};

// The image pixels a reduction recomputes: x .. x + w and y .. y + h, both
// ends included, limited to the image.
struct TImageSpan {
    int ix0, ix1, iy0, iy1;  // inclusive

    static TImageSpan Of(const TPixelBuffer& image, int x, int y, int w, int h) {
        return {static_cast<int>(std::max<int64_t>(x, 0)),
                static_cast<int>(std::min<int64_t>(int64_t{x} + w, image.Width() - 1)),
                static_cast<int>(std::max<int64_t>(y, 0)),
                static_cast<int>(std::min<int64_t>(int64_t{y} + h, image.Height() - 1))};
    }
    bool Empty() const { return ix0 > ix1 || iy0 > iy1; }
    int Columns() const { return ix1 - ix0 + 1; }
};

// What the row loops of a reduction work with. Each grid row that a row of
// boxes covers is read once, as one run from the left edge of the first box
// of the span to the right edge of its last.
struct TRowReduction {
    TShrinkBoxes boxes;
    TImageSpan span{};
    int firstColumn = 0;  // grid column where the run starts
    int runLength = 0;    // grid pixels in the run

    // False when the row loops do not apply (a grid or an image without
    // pixels: the sample-by-sample form gives those their result). A span
    // left empty by the limits is the caller's to check.
    bool Plan(int gridWidth, int gridHeight, const TPixelBuffer& image, int x, int y, int w,
              int h) {
        if (gridWidth <= 0 || gridHeight <= 0 ||
            !boxes.Set(gridWidth, gridHeight, image.Width(), image.Height()))
            return false;
        span = TImageSpan::Of(image, x, y, w, h);
        if (span.Empty()) return true;
        firstColumn = boxes.Left(span.ix0);
        runLength = boxes.Left(span.ix1) + boxes.bx - firstColumn + 1;
        return true;
    }
    // Where the box of the span's column c starts within the run.
    int BoxInRun(int c) const { return boxes.Left(span.ix0 + c) - firstColumn; }
};
