// Box reduction of mask grids into images as opaque grey (selection
// thumbnails), in the row-loop form and the sample-by-sample form that
// defines its result. The boxes are those of the colour grids' reduction.
#include <algorithm>
#include <vector>

#include "pixels/MaskGrid.h"
#include "pixels/ShrinkBoxes.h"

namespace {

uint32_t opaqueGrey(uint32_t grey) {
    return 0xFF000000u | grey << 16 | grey << 8 | grey;
}

// Mask values x .. x + count - 1 of row y (inside the grid), the columns
// clamped into the grid; 0 where there is no tile.
void getClampedValueRun(const TMaskGrid& mask, int x, int y, int count, uint8_t* out) {
    const int width = mask.Width();
    int i = 0;
    if (x < 0) {
        const uint8_t edge = mask.GetValue(0, y);
        for (; i < count && x + i < 0; ++i) out[i] = edge;
    }
    if (i < count && x + i < width) {
        const int run = std::min(count - i, width - (x + i));
        mask.GetValueRun(x + i, y, run, out + i);
        i += run;
    }
    if (i < count) {
        const uint8_t edge = mask.GetValue(width - 1, y);
        for (; i < count; ++i) out[i] = edge;
    }
}

}  // namespace

void referenceRenderMaskTo(const TMaskGrid& mask, TPixelBuffer& image, int x, int y, int w, int h) {
    TShrinkBoxes boxes;
    if (!boxes.Set(mask.Width(), mask.Height(), image.Width(), image.Height())) return;
    const TImageSpan span = TImageSpan::Of(image, x, y, w, h);
    const uint64_t samples = boxes.Samples();
    const auto clampX = [&](int v) { return std::max(0, std::min(v, mask.Width() - 1)); };
    const auto clampY = [&](int v) { return std::max(0, std::min(v, mask.Height() - 1)); };
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxes.Top(iy);
        for (int ix = span.ix0; ix <= span.ix1; ++ix) {
            const int left = boxes.Left(ix);
            uint64_t sum = 0;
            // The same samples as the colour reduction: coordinates clamped
            // to the grid, so boxes over the edge repeat edge values.
            for (int j = 0; j <= boxes.by; ++j)
                for (int i = 0; i <= boxes.bx; ++i)
                    sum += mask.GetValue(clampX(left + i), clampY(top + j));
            image.SetPixel(ix, iy, opaqueGrey(static_cast<uint32_t>(sum / samples)));
        }
    }
}

void TMaskGrid::RenderMaskTo(TPixelBuffer& image, int x, int y, int w, int h) const {
    TRowReduction plan;
    if (!plan.Plan(FWidth, FHeight, image, x, y, w, h)) {
        referenceRenderMaskTo(*this, image, x, y, w, h);
        return;
    }
    if (plan.span.Empty()) return;
    const TShrinkBoxes& boxes = plan.boxes;
    const uint64_t samples = boxes.Samples();
    const int columns = plan.span.Columns();
    std::vector<uint8_t> values(static_cast<size_t>(plan.runLength));
    std::vector<uint64_t> sums(static_cast<size_t>(columns));
    for (int iy = plan.span.iy0; iy <= plan.span.iy1; ++iy) {
        const int top = boxes.Top(iy);
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j <= boxes.by; ++j) {
            const int sy = std::clamp(top + j, 0, FHeight - 1);
            getClampedValueRun(*this, plan.firstColumn, sy, plan.runLength, values.data());
            for (int c = 0; c < columns; ++c) {
                const uint8_t* box = values.data() + plan.BoxInRun(c);
                uint32_t sum = 0;
                for (int i = 0; i <= boxes.bx; ++i) sum += box[i];
                sums[static_cast<size_t>(c)] += sum;
            }
        }
        for (int c = 0; c < columns; ++c)
            image.SetPixel(
                plan.span.ix0 + c, iy,
                opaqueGrey(static_cast<uint32_t>(sums[static_cast<size_t>(c)] / samples)));
    }
}
