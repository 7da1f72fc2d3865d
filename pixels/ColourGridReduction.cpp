// Box reduction of colour grids into smaller images (layer thumbnails), in
// the row-loop form and the sample-by-sample form that defines its result.
#include <algorithm>
#include <vector>

#include "pixels/ColourGrid.h"
#include "pixels/ShrinkBoxes.h"

// Shrinks a colour grid into an image by giving each image pixel the average of a box of grid
// pixels, channel by channel. Boxes follow from the full grid and image sizes, while the
// rectangle, in image pixels, only selects which results are written, so a partial update matches
// a full one. The row form reads whole grid rows and falls back to the sample form when its plan
// cannot be made. Both total a box before one truncating division.
void referenceShrinkRectTo(const TColourGrid& grid, TPixelBuffer& image, int x, int y, int w,
                           int h) {
    TShrinkBoxes boxes;
    if (!boxes.Set(grid.Width(), grid.Height(), image.Width(), image.Height())) return;
    const TImageSpan span = TImageSpan::Of(image, x, y, w, h);
    const uint64_t samples = boxes.Samples();
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxes.Top(iy);
        for (int ix = span.ix0; ix <= span.ix1; ++ix) {
            const int left = boxes.Left(ix);
            // 64-bit sums: a box over a large grid holds more than 2^24
            // pixels, which would overflow 32-bit counters.
            uint64_t sb = 0, sg = 0, sr = 0, sa = 0;
            for (int j = 0; j <= boxes.by; ++j) {
                for (int i = 0; i <= boxes.bx; ++i) {
                    uint32_t b, g, r, a;
                    // With false the call sets b, g, r and a instead of adding to them, so they
                    // need no initial value.
                    grid.SamplePixel(left + i, top + j, false, b, g, r, a);
                    sb += b;
                    sg += g;
                    sr += r;
                    sa += a;
                }
            }
            const uint32_t colour = static_cast<uint32_t>(sa / samples) << 24 |
                                    static_cast<uint32_t>(sr / samples) << 16 |
                                    static_cast<uint32_t>(sg / samples) << 8 |
                                    static_cast<uint32_t>(sb / samples);
            image.SetPixel(ix, iy, colour);
        }
    }
}

// Walks the grid row by row and keeps one set of sums per image column, so a single pixel run
// serves all boxes side by side.
void TColourGrid::ShrinkRectTo(TPixelBuffer& image, int x, int y, int w, int h) const {
    TRowReduction plan;
    if (!plan.Plan(FWidth, FHeight, image, x, y, w, h)) {
        referenceShrinkRectTo(*this, image, x, y, w, h);
        return;
    }
    if (plan.span.Empty()) return;
    const TShrinkBoxes& boxes = plan.boxes;
    const uint64_t samples = boxes.Samples();
    const int columns = plan.span.Columns();
    // Scratch for one reduction: a grid row and the per-box sums.
    std::vector<uint32_t> pixels(static_cast<size_t>(plan.runLength));
    std::vector<uint64_t> sums(static_cast<size_t>(columns) * 4);
    for (int iy = plan.span.iy0; iy <= plan.span.iy1; ++iy) {
        const int top = boxes.Top(iy);
        // The sums gather over all grid rows of one image row, so they restart here and not inside
        // the loop over j.
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j <= boxes.by; ++j) {
            // A box row past the grid's edge repeats the nearest edge row.
            const int sy = std::clamp(top + j, 0, FHeight - 1);
            GetPixelRun(plan.firstColumn, sy, plan.runLength, pixels.data());
            for (int c = 0; c < columns; ++c) {
                const uint32_t* box = pixels.data() + plan.BoxInRun(c);
                // B and R, G and A summed in 16-bit lanes over runs of at
                // most 256 pixels (256 x 255 fits a lane), then unpacked.
                uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
                for (int i = 0; i <= boxes.bx;) {
                    // With bx = 299 a box row has 300 pixels, taken as runs of 256 and 44.
                    const int run = std::min(256, boxes.bx + 1 - i);
                    uint32_t br = 0, ga = 0;
                    for (int k = 0; k < run; ++k) {
                        const uint32_t p = box[i + k];
                        // Pixel 0xFF102030 adds 0x00100030 to br and 0x00FF0020 to ga.
                        br += p & 0x00FF00FF;
                        ga += (p >> 8) & 0x00FF00FF;
                    }
                    sb += br & 0xFFFF;
                    sr += br >> 16;
                    sg += ga & 0xFFFF;
                    sa += ga >> 16;
                    i += run;
                }
                uint64_t* s = &sums[static_cast<size_t>(c) * 4];
                // A 32-bit sum holds one box row of up to 16,843,009 pixels at 255; the total over
                // rows needs the 64-bit slot.
                s[0] += sb;
                s[1] += sg;
                s[2] += sr;
                s[3] += sa;
            }
        }
        for (int c = 0; c < columns; ++c) {
            const uint64_t* s = &sums[static_cast<size_t>(c) * 4];
            // Dividing only now avoids rounding per row: a sum of 1000 over 6 samples gives 166.
            const uint32_t colour = static_cast<uint32_t>(s[3] / samples) << 24 |
                                    static_cast<uint32_t>(s[2] / samples) << 16 |
                                    static_cast<uint32_t>(s[1] / samples) << 8 |
                                    static_cast<uint32_t>(s[0] / samples);
            image.SetPixel(plan.span.ix0 + c, iy, colour);
        }
    }
}

void TColourGrid::ShrinkTo(TPixelBuffer& image) const {
    ShrinkRectTo(image, 0, 0, image.Width(), image.Height());
}
