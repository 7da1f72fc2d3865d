#pragma once
// A polygon's anti-aliased coverage rasterised into a mask grid of its own,
// a band of rows (then columns) at a time. A polygon of tens of thousands of
// corners takes far longer than one update cycle may spend; this lets its
// owner spread the work over several cycles and use the finished mask once
// it is complete. The mask is the one TMaskGrid::FillPolygon draws into an
// empty grid of the same size, bit for bit, however the work is cut up: the
// sweep is the same, and it stops only between two rows or columns.
#include <cstdint>
#include <memory>
#include <vector>

#include "pixels/MaskGrid.h"

class TPolygonSweep;

class TMaskGridCoverage {
public:
    // The polygon (closed by its first corner) for a width x height mask.
    // Nothing is rasterised yet.
    TMaskGridCoverage(const TPixelPoint* points, int count, int width, int height);
    ~TMaskGridCoverage();
    TMaskGridCoverage(const TMaskGridCoverage&) = delete;
    TMaskGridCoverage& operator=(const TMaskGridCoverage&) = delete;

    // Rasterises rows or columns until about `work` units are done (a row
    // costs one unit and one more per edge it crosses), at least one row or
    // column a call. True once the mask is complete.
    bool Advance(int64_t work);
    // Rasterises everything that is left.
    void Finish();
    bool Done() const { return FDone; }
    // Once Done, the polygon's coverage within the canvas: the mask that
    // FillPolygon on an empty grid of this size and CopyMaskTo from there
    // into another empty grid give, tiles included. A selection slot that
    // was empty can share its tiles instead of copying them.
    const TMaskGrid& Mask() const { return FMask; }
    // This is the coverage of exactly these corners on a mask of this size.
    bool Covers(const TPixelPoint* points, int count, int width, int height) const;

private:
    std::vector<TPixelPoint> FCorners;
    TMaskGrid FSwept;                       // what the sweep draws
    TMaskGrid FMask;                        // the same, copied within the canvas
    std::unique_ptr<TPolygonSweep> FSweep;  // none once the sweep is over
    int32_t FCopiedRows = 0;                // rows of FMask copied so far
    bool FDone = false;
};
