// The layer transforms of colour grids: flips, negation and the half turn.
#include <vector>

#include "pixels/ColourGrid.h"

// Reorders or inverts pixels through GetPixel and SetPixel; the flips buffer one full line before
// writing it back, so no pixel is overwritten unread.
void TColourGrid::FlipVertical() {
    if (FWidth <= 0 || FHeight <= 0) return;
    // A negative height would convert to a huge size here, hence the early return.
    std::vector<uint32_t> column(static_cast<size_t>(FHeight));
    for (int x = 0; x < FWidth; ++x) {
        for (int y = FHeight - 1; y >= 0; --y) column[FHeight - 1 - y] = GetPixel(x, y);
        for (int y = 0; y < FHeight; ++y) SetPixel(x, y, column[y]);
    }
}

void TColourGrid::FlipHorizontal() {
    if (FWidth <= 0 || FHeight <= 0) return;
    std::vector<uint32_t> row(static_cast<size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
        for (int x = FWidth - 1; x >= 0; --x) row[FWidth - 1 - x] = GetPixel(x, y);
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, row[x]);
    }
}

void TColourGrid::Negate() {
    // The complement covers all 32 bits, top byte included: 0xFF102030 is passed on as 0x00EFDFCF.
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, ~GetPixel(x, y));
}

void TColourGrid::Rotate180To(TColourGrid& target) const {
    if (&target == this) {
        // Turning a grid into itself would read pixels already written.
        TColourGrid scratch;
        scratch.SetSize(FWidth, FHeight);
        CopyToGrid(scratch);
        // The scratch grid is a different object from target, so this recursion goes one level
        // deep.
        scratch.Rotate180To(target);
        return;
    }
    const int tw = target.Width();
    const int th = target.Height();
    // Source positions count back from target's size: with a 4 x 3 target, (0, 0) takes (3, 2).
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) target.SetPixel(x, y, GetPixel(tw - 1 - x, th - 1 - y));
}
