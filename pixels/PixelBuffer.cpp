/*
 * Fills, reads, copies and blends rectangles of 32-bit pixels, with B in the lowest byte, then G,
 * R and A on top. A rectangle call clamps alpha to 0..255, clips against both buffers, then walks
 * the rows that remain, four pixels at a time where SSE2 is present. Blends below alpha 255 look
 * their arithmetic up in shared tables and keep the destination's A. The reference functions at
 * the end work out the same results with plain integer formulas, so a change to a blend has to be
 * made in its table, wide and reference forms alike.
 */
#include "pixels/PixelBuffer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
// Left undefined without SSE2, which the later #if tests read as 0, so the blends then take the
// plain walk with the tables.
#define QUILLORA_WIDE_BLENDS 1
#endif

namespace {

int clampAlpha(int alpha) {
    return alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
}
int clampInt(int v, int low, int high) {
    return v < low ? low : (v > high ? high : v);
}

// The blends compute B, G and R and take A from the destination through these two masks, which
// together cover the pixel without overlap.
constexpr uint32_t colourMask = 0x00FFFFFF;
constexpr uint32_t alphaMask = 0xFF000000;

inline uint32_t channelB(uint32_t c) {
    return c & 0xFF;
}
inline uint32_t channelG(uint32_t c) {
    return (c >> 8) & 0xFF;
}
inline uint32_t channelR(uint32_t c) {
    return (c >> 16) & 0xFF;
}

// One lerp step of byte p toward v through a row of the lerp table (alpha
// below 255).
inline uint32_t lerpStep(const uint8_t* lerpRow, uint32_t p, uint32_t v) {
    // The index is the halved difference as a signed byte, so a downward step is stored as its
    // value modulo 256 and the outer mask completes the subtraction. For p = 200, v = 100 and
    // alpha 128 the difference is 50 - 100 = -50, the step is -50, stored as 206, and (200 + 206)
    // & 0xFF = 150.
    return (p + lerpRow[((v >> 1) - (p >> 1)) & 0xFF]) & 0xFF;
}

// Runs op(destinationPixel, sourcePixel) over a clipped rectangle, one row
// at a time. Within one buffer the rows and columns are walked in the order
// that reads every source pixel before it is overwritten.
template <typename TOp>
void walkRect(const TPixelBuffer& source, TPixelBuffer& destination, const TClipRect& r, TOp op) {
    const bool sameBuffer = &source == &destination;
    // Moving a block down within one buffer has to start at the bottom row, or the upper rows
    // would be written over source rows still to be read. When the rows differ, this order alone
    // is enough.
    const bool rowsBackwards = sameBuffer && r.FDestY > r.FSourceY;
    // On the same row, a shift to the right has to run from the right end. Going left to right
    // with a shift of one would carry the first pixel through the whole row.
    const bool columnsBackwards = sameBuffer && r.FDestY == r.FSourceY && r.FDestX > r.FSourceX;
    for (int i = 0; i < r.FHeight; ++i) {
        const int j = rowsBackwards ? r.FHeight - 1 - i : i;
        const uint32_t* src = source.pixelRow(r.FSourceY + j) + r.FSourceX;
        uint32_t* dst = destination.pixelRow(r.FDestY + j) + r.FDestX;
        if (columnsBackwards) {
            for (int x = r.FWidth - 1; x >= 0; --x) dst[x] = op(dst[x], src[x]);
        } else {
            for (int x = 0; x < r.FWidth; ++x) dst[x] = op(dst[x], src[x]);
        }
    }
}

#if QUILLORA_WIDE_BLENDS
// Four pixels at a time in 128-bit registers. Every step is exact integer
// arithmetic that gives the same bytes as the tables: x div 255 for
// 0 <= x < 65536 is (x * 0x8081) shr 23, and the lerp step is the table's
// Trunc(2 * a * d / 255) with the sign taken off and put back.
using TWide = __m128i;

inline TWide wideColourMask() {
    return _mm_set1_epi32(static_cast<int>(colourMask));
}
inline TWide wideAlphaMask() {
    return _mm_set1_epi32(static_cast<int>(alphaMask));
}

// x div 255 in each 16-bit lane, for lanes 0..65535.
inline TWide div255(TWide x) {
    // The high half of the product is already a shift by 16, and 7 more make 23. The constant is
    // 32897: x = 254 gives 8355838, just under 2^23 = 8388608, so 0, while x = 255 gives 8388735,
    // so 1. The cast only keeps the bit pattern; the multiplication is unsigned.
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Applies f to the bytes of d and s widened to 16-bit lanes (two halves of
// eight lanes) and packs the results, which must lie in 0..255, back to
// bytes.
template <typename TLaneOp>
inline TWide perLane(TWide d, TWide s, TLaneOp f) {
    // Interleaving with zero bytes widens each byte without a sign. The low and high halves are
    // packed again in the same order, so every result returns to its own byte.
    const TWide zero = _mm_setzero_si128();
    const TWide low = f(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const TWide high = f(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    // The pack saturates instead of wrapping: a lane of 256 would become 255 and a negative one 0.
    // A lane operation that relies on wrapping must therefore mask its result first.
    return _mm_packus_epi16(low, high);
}

// alpha x s div 255 per byte (MulTable[alpha][s]).
inline TWide scaleBytes(TWide s, TWide alpha16) {
    // Only s matters here, so it is passed for both operands. The product is at most 255 x 255 =
    // 65025, which fits an unsigned 16-bit lane.
    return perLane(s, s,
                   [alpha16](TWide, TWide s16) { return div255(_mm_mullo_epi16(s16, alpha16)); });
}

// Runs wideOp on four pixels at a time and op on the rest of each row. Two
// different buffers only: within one buffer the plain walk keeps the order
// that reads before it writes.
template <typename TOp, typename TWideOp>
void walkRectWide(const TPixelBuffer& source, TPixelBuffer& destination, const TClipRect& r, TOp op,
                  TWideOp wideOp) {
    // With a shift right by one pixel, the first group of four would store columns 1..4 and so
    // overwrite column 4 before the second group reads it.
    if (&source == &destination) {
        walkRect(source, destination, r, op);
        return;
    }
    for (int j = 0; j < r.FHeight; ++j) {
        const uint32_t* src = source.pixelRow(r.FSourceY + j) + r.FSourceX;
        uint32_t* dst = destination.pixelRow(r.FDestY + j) + r.FDestX;
        int x = 0;
        // A row of 10 pixels takes two groups here and leaves columns 8 and 9 to the single-pixel
        // loop. The loads and stores are the unaligned kind because a clipped rectangle may start
        // at any column.
        for (; x + 4 <= r.FWidth; x += 4) {
            const TWide d = _mm_loadu_si128(reinterpret_cast<const TWide*>(dst + x));
            const TWide s = _mm_loadu_si128(reinterpret_cast<const TWide*>(src + x));
            _mm_storeu_si128(reinterpret_cast<TWide*>(dst + x), wideOp(d, s));
        }
        for (; x < r.FWidth; ++x) dst[x] = op(dst[x], src[x]);
    }
}
#endif

}  // namespace

TPixelBuffer::TPixelBuffer() : TMaskBuffer(TNoPixels{}) {
    SetSize(4, 4);
}

// Nothing is filled after the allocation, unlike in SetSize, so the caller has to write every
// pixel before reading it. A width or height below 1 becomes 2.
TPixelBuffer::TPixelBuffer(int width, int height, TUnfilled) : TMaskBuffer(TNoPixels{}) {
    Reallocate(width < 1 ? 2 : width, height < 1 ? 2 : height, 4);
}

TPixelBuffer::~TPixelBuffer() = default;

void TPixelBuffer::SetSize(int width, int height) {
    // A call with the current size keeps the pixels as they are, so it can't be used to clear the
    // buffer. The FBits test makes a buffer without storage allocate even if its size already
    // matches.
    if (width == FWidth && height == FHeight && FBits != nullptr) return;
    if (width < 1) width = 2;
    if (height < 1) height = 2;
    Reallocate(width, height, 4);
    // Colour channels are the caller's to fill; start them at black so the
    // content is at least deterministic. A is 255 as promised.
    Fill(alphaMask);
}

// Coordinates outside the buffer read the nearest edge pixel: in a 4 x 4 buffer, (-3, 9) reads (0,
// 3). Only a buffer without any area gives 0.
uint32_t TPixelBuffer::GetPixel(int x, int y) const {
    if (FWidth <= 0 || FHeight <= 0) return 0;
    x = clampInt(x, 0, FWidth - 1);
    y = clampInt(y, 0, FHeight - 1);
    return pixelRow(y)[x];
}

// Writes outside the buffer are dropped, not clamped as reads are, so drawing over the edge
// doesn't smear onto the border. The whole pixel is replaced, A included.
void TPixelBuffer::SetPixel(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    pixelRow(y)[x] = colour;
}

void TPixelBuffer::SetPixelBlend(int x, int y, uint32_t colour, int alpha) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    alpha = clampAlpha(alpha);
    uint32_t& p = pixelRow(y)[x];
    // Full alpha can't go through the lerp step, which drops the lowest bit of both values: from p
    // = 1 to v = 0 both halves are 0 and p would stay 1. This branch also takes the A of the
    // colour, while the lerp below keeps the pixel's own.
    if (alpha == 255) {
        p = colour;
        return;
    }
    const uint8_t* lerpRow = LerpTable[alpha];
    p = (p & alphaMask) | lerpStep(lerpRow, channelB(p), channelB(colour)) |
        (lerpStep(lerpRow, channelG(p), channelG(colour)) << 8) |
        (lerpStep(lerpRow, channelR(p), channelR(colour)) << 16);
}

void TPixelBuffer::SamplePixel(int x, int y, bool accumulate, uint32_t& b, uint32_t& g, uint32_t& r,
                               uint32_t& a) const {
    const uint32_t p = GetPixel(x, y);
    const uint32_t pb = channelB(p), pg = channelG(p), pr = channelR(p), pa = p >> 24;
    // The first sample of a group is read with accumulate false, which starts the sums without
    // clearing them beforehand. A sum holds 16843009 samples of 255 before it wraps.
    if (accumulate) {
        b += pb;
        g += pg;
        r += pr;
        a += pa;
    } else {
        b = pb;
        g = pg;
        r = pr;
        a = pa;
    }
}

// Treats the storage as one run of width x height pixels, which relies on rows following each
// other without padding. The size is multiplied as size_t so that it isn't limited to the range of
// int.
void TPixelBuffer::Fill(uint32_t colour) {
    if (FBits == nullptr) return;
    uint32_t* p = reinterpret_cast<uint32_t*>(FBits);
    std::fill(p, p + static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), colour);
}

void TPixelBuffer::FillRect(int x, int y, int width, int height, uint32_t colour) {
    // The edges are worked out in 64 bits, so x + width can't overflow an int. With x = -3 and
    // width = 5 the right edge is 2 and columns 0 and 1 are filled; a zero or negative width
    // leaves left >= right and nothing is drawn.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, FWidth);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, FHeight);
    if (left >= right || top >= bottom) return;
    for (int64_t row = top; row < bottom; ++row) {
        uint32_t* p = pixelRow(static_cast<int>(row));
        std::fill(p + left, p + right, colour);
    }
}

void TPixelBuffer::FillRectBlend(int x, int y, int width, int height, uint32_t colour, int alpha) {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    // Full alpha is a plain fill and so replaces A as well; any alpha from 1 to 254 leaves A
    // alone.
    if (alpha == 255) {
        FillRect(x, y, width, height, colour);
        return;
    }
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, FWidth);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, FHeight);
    if (left >= right || top >= bottom) return;
    const uint8_t* lerpRow = LerpTable[alpha];
    const uint32_t cb = channelB(colour), cg = channelG(colour), cr = channelR(colour);
    for (int64_t row = top; row < bottom; ++row) {
        uint32_t* p = pixelRow(static_cast<int>(row));
        for (int64_t i = left; i < right; ++i) {
            const uint32_t d = p[i];
            p[i] = (d & alphaMask) | lerpStep(lerpRow, channelB(d), cb) |
                   (lerpStep(lerpRow, channelG(d), cg) << 8) |
                   (lerpStep(lerpRow, channelR(d), cr) << 16);
        }
    }
}

// Sets bits and never clears any: a mask of 0xFF000000 makes every pixel opaque and leaves its
// colour unchanged.
void TPixelBuffer::OrPixels(uint32_t mask) {
    if (FBits == nullptr) return;
    uint32_t* p = reinterpret_cast<uint32_t*>(FBits);
    const size_t count = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
    for (size_t i = 0; i < count; ++i) p[i] |= mask;
}

// A is ignored on both sides, so pixels that differ only in A count as equal. A buffer without
// storage is uniform in any colour.
bool TPixelBuffer::IsUniform(uint32_t colour) const {
    if (FBits == nullptr) return true;
    const uint32_t* p = reinterpret_cast<const uint32_t*>(FBits);
    const size_t count = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
    const uint32_t wanted = colour & colourMask;
    for (size_t i = 0; i < count; ++i)
        if ((p[i] & colourMask) != wanted) return false;
    return true;
}

void TPixelBuffer::CopyRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width,
                              int height, int destX, int destY) const {
    // The last argument is the bytes per pixel, the same 4 that the allocation uses.
    copyRect(destination, sourceX, sourceY, width, height, destX, destY, 4);
}

void TPixelBuffer::BlendRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width,
                               int height, int destX, int destY, int alpha) const {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    if (alpha == 255) {
        CopyRectTo(destination, sourceX, sourceY, width, height, destX, destY);
        return;
    }
    // The initialiser is positional: size first, then source corner, then destination corner.
    // ClipCopyRect trims all of it together, so the walks can use raw row pointers without testing
    // bounds.
    TClipRect r{width, height, sourceX, sourceY, destX, destY};
    if (!ClipCopyRect(*this, destination, r)) return;
    const uint8_t* lerpRow = LerpTable[alpha];
    const auto blend = [lerpRow](uint32_t d, uint32_t s) {
        return (d & alphaMask) | lerpStep(lerpRow, channelB(d), channelB(s)) |
               (lerpStep(lerpRow, channelG(d), channelG(s)) << 8) |
               (lerpStep(lerpRow, channelR(d), channelR(s)) << 16);
    };
#if QUILLORA_WIDE_BLENDS
    // Twice alpha is at most 508 here and a halved difference at most 127, so their product, at
    // most 64516, stays within the range div255 accepts.
    const TWide twiceAlpha = _mm_set1_epi16(static_cast<short>(2 * alpha));
    walkRectWide(*this, destination, r, blend, [twiceAlpha](TWide d, TWide s) {
        const TWide mixed = perLane(d, s, [twiceAlpha](TWide p, TWide v) {
            const TWide zero = _mm_setzero_si128();
            // The difference lies in -127..127. The division needs a non-negative value, so the
            // sign is kept apart as a mask of all ones and the larger of the difference and its
            // negation serves as its size.
            const TWide half = _mm_sub_epi16(_mm_srli_epi16(v, 1), _mm_srli_epi16(p, 1));
            const TWide negative = _mm_cmpgt_epi16(zero, half);
            const TWide size = _mm_max_epi16(half, _mm_sub_epi16(zero, half));
            TWide step = div255(_mm_mullo_epi16(size, twiceAlpha));
            // Where the mask is all ones, the xor inverts the bits and subtracting -1 adds one,
            // which negates the step; elsewhere both do nothing. From 200 toward 100 at alpha 128:
            // size 50, 50 x 256 div 255 = 50, step -50, result 150.
            step = _mm_sub_epi16(_mm_xor_si128(step, negative), negative);
            return _mm_and_si128(_mm_add_epi16(p, step), _mm_set1_epi16(0xFF));
        });
        // The lanes of A were blended along with the colours; that result is thrown away here and
        // the destination's A put back.
        return _mm_or_si128(_mm_and_si128(mixed, wideColourMask()),
                            _mm_and_si128(d, wideAlphaMask()));
    });
#else
    walkRect(*this, destination, r, blend);
#endif
}

namespace {

// The saturating byte operations of the add and subtract blends, one channel
// at a time and (in the wide form) 16 bytes at once.
struct TAddBytes {
    // Two bytes add up to at most 510, so the sum can't wrap before it is capped at 255.
    static uint32_t Apply(uint32_t d, uint32_t s) {
        const uint32_t sum = d + s;
        return sum > 255 ? 255u : sum;
    }
#if QUILLORA_WIDE_BLENDS
    static TWide Wide(TWide d, TWide s) {
        return _mm_adds_epu8(d, s);
    }
#endif
};

struct TSubtractBytes {
    // The comparison comes first because the operands are unsigned: 10 - 20 would wrap to a huge
    // value instead of stopping at 0.
    static uint32_t Apply(uint32_t d, uint32_t s) { return d > s ? d - s : 0u; }
#if QUILLORA_WIDE_BLENDS
    static TWide Wide(TWide d, TWide s) {
        return _mm_subs_epu8(d, s);
    }
#endif
};

// The add or subtract blend over a rectangle: per channel destination :=
// TBytes::Apply(destination, s), s the source at alpha 255, else
// MulTable[alpha][source]. A of the destination stays.
template <typename TBytes>
void saturatingRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX, int sourceY,
                    int width, int height, int destX, int destY, int alpha) {
    // Weighting comes before saturation. At alpha 128 a source of 200 weighs 128 x 200 div 255 =
    // 100; on a destination of 180, adding gives 280, capped to 255, and subtracting gives 80.
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    TClipRect r{width, height, sourceX, sourceY, destX, destY};
    if (!TMaskBuffer::ClipCopyRect(source, destination, r)) return;
    if (alpha == 255) {
        const auto op = [](uint32_t d, uint32_t s) {
            return (d & alphaMask) | TBytes::Apply(channelB(d), channelB(s)) |
                   (TBytes::Apply(channelG(d), channelG(s)) << 8) |
                   (TBytes::Apply(channelR(d), channelR(s)) << 16);
        };
#if QUILLORA_WIDE_BLENDS
        // A of the source is masked to 0, so the destination's A stays.
        walkRectWide(source, destination, r, op, [](TWide d, TWide s) {
            return TBytes::Wide(d, _mm_and_si128(s, wideColourMask()));
        });
#else
        walkRect(source, destination, r, op);
#endif
    } else {
        const uint8_t* mulRow = MulTable[alpha];
        const auto op = [mulRow](uint32_t d, uint32_t s) {
            return (d & alphaMask) | TBytes::Apply(channelB(d), mulRow[channelB(s)]) |
                   (TBytes::Apply(channelG(d), mulRow[channelG(s)]) << 8) |
                   (TBytes::Apply(channelR(d), mulRow[channelR(s)]) << 16);
        };
#if QUILLORA_WIDE_BLENDS
        const TWide alpha16 = _mm_set1_epi16(static_cast<short>(alpha));
        walkRectWide(source, destination, r, op, [alpha16](TWide d, TWide s) {
            // The scaled A has to be cleared after the scaling, or it would be added to or
            // subtracted from the destination's A.
            return TBytes::Wide(d, _mm_and_si128(scaleBytes(s, alpha16), wideColourMask()));
        });
#else
        walkRect(source, destination, r, op);
#endif
    }
}

}  // namespace

void TPixelBuffer::AddRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width,
                             int height, int destX, int destY, int alpha) const {
    saturatingRect<TAddBytes>(*this, destination, sourceX, sourceY, width, height, destX, destY,
                              alpha);
}

void TPixelBuffer::SubtractRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width,
                                  int height, int destX, int destY, int alpha) const {
    saturatingRect<TSubtractBytes>(*this, destination, sourceX, sourceY, width, height, destX,
                                   destY, alpha);
}

void TPixelBuffer::MultiplyRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width,
                                  int height, int destX, int destY, int alpha) const {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    TClipRect r{width, height, sourceX, sourceY, destX, destY};
    if (!ClipCopyRect(*this, destination, r)) return;
    const TBlendTable& mul = MulTable;
    if (alpha == 255) {
        const auto op = [&mul](uint32_t d, uint32_t s) {
            return (d & alphaMask) | mul.FValues[channelB(d)][channelB(s)] |
                   (static_cast<uint32_t>(mul.FValues[channelG(d)][channelG(s)]) << 8) |
                   (static_cast<uint32_t>(mul.FValues[channelR(d)][channelR(s)]) << 16);
        };
#if QUILLORA_WIDE_BLENDS
        // The source's A is made 255, so the destination's A is multiplied
        // by 255 div 255 and stays.
        walkRectWide(*this, destination, r, op, [](TWide d, TWide s) {
            return perLane(d, _mm_or_si128(s, wideAlphaMask()),
                           [](TWide d16, TWide s16) { return div255(_mm_mullo_epi16(d16, s16)); });
        });
#else
        walkRect(*this, destination, r, op);
#endif
    } else {
        // A weaker alpha moves the source toward 255, the value that leaves a product unchanged.
        // At alpha 128 a source of 100 becomes 255 - (128 x 155 div 255) = 178, and a destination
        // of 200 becomes 200 x 178 div 255 = 139, against 78 at full alpha.
        const uint8_t* screenRow = ScreenTable[alpha];
        const auto op = [&mul, screenRow](uint32_t d, uint32_t s) {
            return (d & alphaMask) | mul.FValues[channelB(d)][screenRow[channelB(s)]] |
                   (static_cast<uint32_t>(mul.FValues[channelG(d)][screenRow[channelG(s)]]) << 8) |
                   (static_cast<uint32_t>(mul.FValues[channelR(d)][screenRow[channelR(s)]]) << 16);
        };
#if QUILLORA_WIDE_BLENDS
        const TWide alpha16 = _mm_set1_epi16(static_cast<short>(alpha));
        walkRectWide(*this, destination, r, op, [alpha16](TWide d, TWide s) {
            return perLane(d, _mm_or_si128(s, wideAlphaMask()), [alpha16](TWide d16, TWide s16) {
                const TWide full = _mm_set1_epi16(255);
                // s' = 255 - (alpha x (255 - s) div 255), then d x s' div 255.
                const TWide weakened =
                    _mm_sub_epi16(full, div255(_mm_mullo_epi16(alpha16, _mm_sub_epi16(full, s16))));
                // In the lanes of A the source is 255, so nothing is taken off and the
                // destination's A is multiplied by 255 div 255 here too.
                return div255(_mm_mullo_epi16(d16, weakened));
            });
        });
#else
        walkRect(*this, destination, r, op);
#endif
    }
}

void TPixelBuffer::CopyTo(TPixelBuffer& destination, int x, int y) const {
    CopyRectTo(destination, 0, 0, FWidth, FHeight, x, y);
}

void TPixelBuffer::BlendTo(TPixelBuffer& destination, int x, int y, int alpha) const {
    BlendRectTo(destination, 0, 0, FWidth, FHeight, x, y, alpha);
}

// Each mask byte acts as the alpha for its pixel. The destination's A stays even under a mask of
// 255, where FillRect would replace it.
void TPixelBuffer::FillThroughMask(const TMaskBuffer& mask, int maskX, int maskY, int width,
                                   int height, int destX, int destY, uint32_t colour) {
    TClipRect r{width, height, maskX, maskY, destX, destY};
    // The mask is clipped to its own size so a smaller mask is never read
    // past its end; for the usual same-sized mask this is the same clip.
    if (!ClipCopyRect(mask.Width(), mask.Height(), FWidth, FHeight, r)) return;
    const uint32_t cb = channelB(colour), cg = channelG(colour), cr = channelR(colour);
    // The halves of the colour are the same for every pixel, so they are taken once. The later
    // subtraction may wrap below zero, and the 0xFF mask turns it into the table's signed-byte
    // index: 5 - 100 = -95 becomes 161.
    const uint32_t cbh = cb >> 1, cgh = cg >> 1, crh = cr >> 1;
    for (int j = 0; j < r.FHeight; ++j) {
        const uint8_t* m = mask.rowStart(r.FSourceY + j) + r.FSourceX;
        uint32_t* dst = pixelRow(r.FDestY + j) + r.FDestX;
        for (int x = 0; x < r.FWidth; ++x) {
            // Eight mask bytes of 0 leave their pixels, eight of 255 take the
            // colour: the inside and the outside of a shape, away from its rim.
            if (x + 8 <= r.FWidth) {
                uint64_t word;
                // The copy allows any alignment of the mask pointer. Byte order doesn't matter,
                // since only words of all zeros or all ones are tested.
                std::memcpy(&word, m + x, 8);
                if (word == 0) {
                    // Seven, because the loop's own increment adds the eighth. A mixed word
                    // handles just one pixel, and the next test starts one byte further on.
                    x += 7;
                    continue;
                }
                if (word == ~uint64_t{0}) {
                    for (int k = 0; k < 8; ++k)
                        dst[x + k] = (dst[x + k] & alphaMask) | (colour & colourMask);
                    x += 7;
                    continue;
                }
            }
            const uint32_t a = m[x];
            if (a == 0) continue;
            const uint32_t d = dst[x];
            if (a == 255) {
                dst[x] = (d & alphaMask) | (colour & colourMask);
                continue;
            }
            const uint8_t* lerpRow = LerpTable[static_cast<int>(a)];
            const uint32_t db = channelB(d), dg = channelG(d), dr = channelR(d);
            dst[x] = (d & alphaMask) | ((db + lerpRow[(cbh - (db >> 1)) & 0xFF]) & 0xFF) |
                     (((dg + lerpRow[(cgh - (dg >> 1)) & 0xFF]) & 0xFF) << 8) |
                     (((dr + lerpRow[(crh - (dr >> 1)) & 0xFF]) & 0xFF) << 16);
        }
    }
}

// The reference forms: the blend of each channel written out from its
// definition, one pixel at a time through the single-pixel calls. The two
// buffers must be different objects.
namespace {

template <typename TChannelOp>
void referenceRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX, int sourceY,
                   int width, int height, int destX, int destY, TChannelOp op) {
    // Once clipped, every coordinate is inside both buffers, so the clamping of GetPixel and the
    // dropped writes of SetPixel never come into play.
    TClipRect r{width, height, sourceX, sourceY, destX, destY};
    if (!TMaskBuffer::ClipCopyRect(source, destination, r)) return;
    for (int j = 0; j < r.FHeight; ++j) {
        for (int i = 0; i < r.FWidth; ++i) {
            const uint32_t s = source.GetPixel(r.FSourceX + i, r.FSourceY + j);
            const uint32_t d = destination.GetPixel(r.FDestX + i, r.FDestY + j);
            uint32_t out = d & alphaMask;
            // Stops before bit 24, so op sees B, G and R only and A comes from the destination.
            for (int shift = 0; shift < 24; shift += 8) {
                const int dv = static_cast<int>((d >> shift) & 0xFF);
                const int sv = static_cast<int>((s >> shift) & 0xFF);
                out |= static_cast<uint32_t>(op(dv, sv) & 0xFF) << shift;
            }
            destination.SetPixel(r.FDestX + i, r.FDestY + j, out);
        }
    }
}

// The source channel s as the add and subtract blends weigh it.
int referenceWeight(int s, int alpha) {
    // At 255 the formula would give s as well, so the two branches agree.
    return alpha == 255 ? s : alpha * s / 255;
}

int referenceLerp(int p, int v, int a) {
    if (a == 255) return v;
    const int halfDifference = (v >> 1) - (p >> 1);  // -127..127, fits a signed byte
    // Integer division in C++ truncates toward zero, and the other forms depend on that. For p =
    // 10, v = 0 and a = 100 the step is -1000 / 255 = -3 and the result 7; a division rounding
    // down would give 6.
    return (p + 2 * a * halfDifference / 255) & 0xFF;
}

}  // namespace

void referenceBlendRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                        int sourceY, int width, int height, int destX, int destY, int alpha) {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    // Full alpha copies whole pixels, A included, whereas referenceRect would keep the
    // destination's A.
    if (alpha == 255) {
        TClipRect r{width, height, sourceX, sourceY, destX, destY};
        if (!TMaskBuffer::ClipCopyRect(source, destination, r)) return;
        for (int j = 0; j < r.FHeight; ++j)
            for (int i = 0; i < r.FWidth; ++i)
                destination.SetPixel(r.FDestX + i, r.FDestY + j,
                                     source.GetPixel(r.FSourceX + i, r.FSourceY + j));
        return;
    }
    referenceRect(source, destination, sourceX, sourceY, width, height, destX, destY,
                  [alpha](int d, int s) { return referenceLerp(d, s, alpha); });
}

void referenceAddRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                      int sourceY, int width, int height, int destX, int destY, int alpha) {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    referenceRect(source, destination, sourceX, sourceY, width, height, destX, destY,
                  [alpha](int d, int s) { return std::min(255, d + referenceWeight(s, alpha)); });
}

void referenceSubtractRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                           int sourceY, int width, int height, int destX, int destY, int alpha) {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    referenceRect(source, destination, sourceX, sourceY, width, height, destX, destY,
                  [alpha](int d, int s) { return std::max(0, d - referenceWeight(s, alpha)); });
}

void referenceMultiplyRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                           int sourceY, int width, int height, int destX, int destY, int alpha) {
    alpha = clampAlpha(alpha);
    if (alpha == 0) return;
    referenceRect(source, destination, sourceX, sourceY, width, height, destX, destY,
                  [alpha](int d, int s) {
                      if (alpha == 255) return d * s / 255;
                      // White in the source stays 255 at every alpha and so never darkens the
                      // destination; black at alpha 128 becomes 127 and roughly halves it.
                      const int weakened = 255 - (alpha * (255 - s) / 255);
                      return d * weakened / 255;
                  });
}

void referenceFillThroughMask(TPixelBuffer& destination, const TMaskBuffer& mask, int maskX,
                              int maskY, int width, int height, int destX, int destY,
                              uint32_t colour) {
    // The mask takes the place of the source rectangle, so the clip uses its own width and height
    // and not those of a pixel buffer.
    TClipRect r{width, height, maskX, maskY, destX, destY};
    if (!TMaskBuffer::ClipCopyRect(mask.Width(), mask.Height(), destination.Width(),
                                   destination.Height(), r))
        return;
    for (int j = 0; j < r.FHeight; ++j) {
        for (int i = 0; i < r.FWidth; ++i) {
            const int m = mask.GetValue(r.FSourceX + i, r.FSourceY + j);
            if (m == 0) continue;
            const uint32_t d = destination.GetPixel(r.FDestX + i, r.FDestY + j);
            uint32_t out = d & alphaMask;
            for (int shift = 0; shift < 24; shift += 8) {
                const int dv = static_cast<int>((d >> shift) & 0xFF);
                const int cv = static_cast<int>((colour >> shift) & 0xFF);
                // A mask value of 255 returns the colour channel exactly and smaller ones take the
                // lerp. Its result is already reduced to a byte, so it can be shifted into place
                // without another mask.
                out |= static_cast<uint32_t>(referenceLerp(dv, cv, m)) << shift;
            }
            destination.SetPixel(r.FDestX + i, r.FDestY + j, out);
        }
    }
}
