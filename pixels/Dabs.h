#pragma once
// Round dabs of the brushes on tile grids. Positions and radii are in grid
// pixels (reals); a dab's pixel box runs from Trunc(centre - radius) to
// Trunc(centre + radius). Distances are kept in fixed-point units (fifths of
// a pixel for masks, quarters for colour) so every machine computes the same
// coverage. Pixels outside the grid's tile range are left alone, as the
// grids' own writes do.
#include <cstdint>

#include "pixels/ColourGrid.h"

// Brushes reach radii of 200 (a few hundred with unusual pen settings).
// Dabs with a larger radius, or one that is not a number, draw nothing: the
// fixed-point squares of such radii would not fit the 32-bit arithmetic.
constexpr float kMaxDabRadius = 4096;
// The old blur's box radius is WIDTH x EFFECT / 100: at most 200 from the
// brush window, 512 from a record. Larger radii are taken as this one, which
// keeps a dab's scratch sums within a few megabytes.
constexpr int kMaxBoxRadius = 1024;

// An anti-aliased disc of coverage Trunc(value * alpha) in a mask grid; each
// pixel keeps the larger of its old and the new value. With falloff the
// coverage falls linearly with the squared distance from the centre. Pixels
// that the rim crosses (all pixels when radius <= 3) are supersampled 5 x 5.
void MaskDiscDab(TMaskGrid& mask, int value, float x, float y, float radius, float alpha,
                 bool falloff);

// The same values as mask.FillSpanX(line, alpha, true, strength, from, to)
// (alongX) or FillSpanY: the one-pixel span thin pens lay across their path,
// with a tile look-up per tile instead of per pixel.
void MaskSpanDab(TMaskGrid& mask, bool alongX, int line, int alpha, double strength, double from,
                 double to);

// Blends an anti-aliased disc of the colour (A forced to 0xFF) into a colour
// grid with strength Trunc(alpha * 255); edge gives a soft rim for radii of
// 3 and more. Rim pixels are supersampled 4 x 4.
void ColorDiscDab(TColourGrid& grid, uint32_t colour, bool edge, float x, float y, float radius,
                  float alpha);

// The old blur's dab: every pixel wholly inside the disc is blended, with an
// alpha falling from the centre, toward the (2k + 1) x (2k + 1) box average
// of the source grid around it (reads clamped to the source). Rim pixels are
// left alone. A box radius below 1 is taken as 1, one above kMaxBoxRadius as
// kMaxBoxRadius.
void BoxBlurDab(TColourGrid& target, const TColourGrid& source, int boxRadius, float x, float y,
                float radius);

// The same pixels as grid.FillThroughMask(mask, x, y, w, h, colour), worked
// out several pixels at a time: the refresh of a pen stroke in progress.
void PaintThroughMask(TColourGrid& grid, const TMaskGrid& mask, int x, int y, int w, int h,
                      uint32_t colour);

// The same pixels as source.CopyRectTo(target, x, y, w, h, x, y) followed by
// PaintThroughMask(target, mask, x, y, w, h, colour), in one pass where a
// piece of a tile is both copied and coloured.
void CopyPaintedThroughMask(TColourGrid& target, const TColourGrid& source, const TMaskGrid& mask,
                            int x, int y, int w, int h, uint32_t colour);

// Which row code the two fills above and the inside of a hard colour disc
// use: the widest the processor offers (the default; AVX2 where present) or
// the SSE2 baseline alone. Both give the
// same bytes; the tests run each against the plain forms.
enum class TDabRowCode { Widest, Baseline };
void SetDabRowCode(TDabRowCode code);

// Plain forms of the dabs: every pixel of the box through the grid's own
// GetValue/SetValueBlend, SetPixelBlend and SamplePixel. They define the
// results the dabs above must give; the tests compare the two.
void referenceMaskDiscDab(TMaskGrid& mask, int value, float x, float y, float radius, float alpha,
                          bool falloff);
void referenceColorDiscDab(TColourGrid& grid, uint32_t colour, bool edge, float x, float y,
                           float radius, float alpha);
void referenceBoxBlurDab(TColourGrid& target, const TColourGrid& source, int boxRadius, float x,
                         float y, float radius);
