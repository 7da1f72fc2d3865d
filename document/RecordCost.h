#pragma once
// What applying a record costs, in canvas pixels it touches, worked out from
// the record's own fields and the canvas size alone (nothing is applied).
// A shared picture charges each member's records by it, so that a member
// cannot make every copy do more work than honest drawing does; the figure
// is an estimate of the work, as large as the work and never unbounded:
// - a brush stroke: the dabs its walk draws (its path in steps divided by
//   the brush's dab interval, twice for the fine steps of thin brushes)
//   times the area of a dab of its radius, plus one for each step;
// - a straight line stroke: the same for its one segment at full pressure;
// - a polygon: its bounding box clipped to the canvas, plus one per point;
// - a rectangle: its area clipped to the canvas;
// - a record that changes a whole layer, or an attribute that makes the
//   picture composite anew (visibility, opacity, mode, solo): the canvas;
// - everything else: 1.
// The record must be whole (CheckRecord said Complete).
#include <cstddef>
#include <cstdint>

int64_t RecordPixelCost(const uint8_t* record, size_t length, int canvasWidth, int canvasHeight);
