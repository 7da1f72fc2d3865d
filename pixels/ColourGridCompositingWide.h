#pragma once
// Internal to the compositing row kernels (ColourGridCompositingRows.cpp and
// ColourGridCompositingAvx2.cpp): the plain per-channel row and the wide
// kernels, written once over a register type W. Everything here has
// internal linkage on purpose: the AVX2 file is compiled for AVX2, and its
// copies of these templates must never be merged with the baseline ones.
// For the same reason this header uses nothing from the standard library.
#include <cstdint>

#include "pixels/ColourGridCompositing.h"

// The AVX2 row, defined in ColourGridCompositingAvx2.cpp; callable only where
// the processor reports AVX2.
void compositePieceAvx2(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                        const TCompositePiece* next);

namespace {
namespace compositewide {

constexpr uint32_t colourMask = 0x00FFFFFF;
constexpr uint32_t alphaMask = 0xFF000000;

inline uint32_t plainChannel(TCompositeMode mode, uint32_t opacity, uint32_t d, uint32_t s) {
    switch (mode) {
        case TCompositeMode::Multiply:
            if (opacity == 255) return d * s / 255;
            return d * (255 - opacity * (255 - s) / 255) / 255;
        case TCompositeMode::Add: {
            const uint32_t weighted = opacity == 255 ? s : opacity * s / 255;
            return d + weighted > 255 ? 255 : d + weighted;
        }
        case TCompositeMode::Subtract: {
            const uint32_t weighted = opacity == 255 ? s : opacity * s / 255;
            return d > weighted ? d - weighted : 0;
        }
    }
    return d;
}

inline void plainRow(TCompositeMode mode, int opacity, uint32_t* destination,
                     const uint32_t* source, int count) {
    const uint32_t o = static_cast<uint32_t>(opacity);
    for (int i = 0; i < count; ++i) {
        const uint32_t d = destination[i];
        const uint32_t s = source[i];
        uint32_t out = d & alphaMask;
        for (int shift = 0; shift < 24; shift += 8)
            out |= plainChannel(mode, o, (d >> shift) & 0xFF, (s >> shift) & 0xFF) << shift;
        destination[i] = out;
    }
}

// The per-register operation of each mode and opacity class. The source's A
// is made 255 for multiply (so d.A * 255 div 255 = d.A) and 0 for add and
// subtract (so d.A is unchanged): A of the destination stays without a
// separate merge. W supplies: V, Pixels, load, store, set32, set16, andV,
// andNotV (~a & b), orV, lo, hi (bytes widened to 16-bit lanes), pack (back
// to bytes, within the same 128-bit halves as lo and hi), mul16, mulHigh16
// (the upper 16 bits of the unsigned product), sub16, div255 (exact for
// lanes 0..65535), addsU8, subsU8.
//
// The weighting by an opacity o of 1..254, o * t div 255 for a byte t, is
// one high multiply: (t * (257 o + 1)) shr 16. With o t = 255 q + r
// (0 <= r <= 254) the product is 65536 q + (257 r + t - q), and since
// q <= t and 257 * 254 + 255 < 65536 the part below 65536 stays in
// 0..65535, so the upper 16 bits are q exactly.
inline int opacityWeight(int opacity) {
    return 257 * opacity + 1;
}

template <class W>
struct TMultiplyFull {
    typename W::V FAlphaOn;
    explicit TMultiplyFull(int) : FAlphaOn(W::set32(alphaMask)) {}
    typename W::V operator()(typename W::V d, typename W::V s) const {
        s = W::orV(s, FAlphaOn);
        const auto low = W::div255(W::mul16(W::lo(d), W::lo(s)));
        const auto high = W::div255(W::mul16(W::hi(d), W::hi(s)));
        return W::pack(low, high);
    }
};

// s' = 255 - (o * (255 - s) div 255), then d * s' div 255. 255 - s of the
// colour bytes is their complement; A's complement is masked to 0, so that
// s'.A = 255 and d.A comes out unchanged.
template <class W>
struct TMultiplyPartial {
    typename W::V FColour, FWeight, FFull;
    explicit TMultiplyPartial(int opacity)
        : FColour(W::set32(colourMask)),
          FWeight(W::set16(opacityWeight(opacity))),
          FFull(W::set16(255)) {}
    typename W::V half(typename W::V d16, typename W::V t16) const {
        const auto weakened = W::sub16(FFull, W::mulHigh16(t16, FWeight));
        return W::div255(W::mul16(d16, weakened));
    }
    typename W::V operator()(typename W::V d, typename W::V s) const {
        const auto t = W::andNotV(s, FColour);
        return W::pack(half(W::lo(d), W::lo(t)), half(W::hi(d), W::hi(t)));
    }
};

template <class W, bool Add>
struct TSaturateFull {
    typename W::V FColour;
    explicit TSaturateFull(int) : FColour(W::set32(colourMask)) {}
    typename W::V operator()(typename W::V d, typename W::V s) const {
        s = W::andV(s, FColour);
        return Add ? W::addsU8(d, s) : W::subsU8(d, s);
    }
};

template <class W, bool Add>
struct TSaturatePartial {
    typename W::V FColour, FWeight;
    explicit TSaturatePartial(int opacity)
        : FColour(W::set32(colourMask)), FWeight(W::set16(opacityWeight(opacity))) {}
    typename W::V operator()(typename W::V d, typename W::V s) const {
        s = W::andV(s, FColour);
        const auto weighted =
            W::pack(W::mulHigh16(W::lo(s), FWeight), W::mulHigh16(W::hi(s), FWeight));
        return Add ? W::addsU8(d, weighted) : W::subsU8(d, weighted);
    }
};

// Two registers per step, so the loads of the next pair overlap the
// arithmetic of this one; the rest of the row goes through the plain form.
template <class W, class TOp>
inline void wideRow(const TOp& op, TCompositeMode mode, int opacity, uint32_t* destination,
                    const uint32_t* source, int count) {
    constexpr int step = 4 * W::Pixels;
    int x = 0;
    for (; x + step <= count; x += step) {
        const auto d0 = W::load(destination + x);
        const auto d1 = W::load(destination + x + W::Pixels);
        const auto d2 = W::load(destination + x + 2 * W::Pixels);
        const auto d3 = W::load(destination + x + 3 * W::Pixels);
        const auto s0 = W::load(source + x);
        const auto s1 = W::load(source + x + W::Pixels);
        const auto s2 = W::load(source + x + 2 * W::Pixels);
        const auto s3 = W::load(source + x + 3 * W::Pixels);
        W::store(destination + x, op(d0, s0));
        W::store(destination + x + W::Pixels, op(d1, s1));
        W::store(destination + x + 2 * W::Pixels, op(d2, s2));
        W::store(destination + x + 3 * W::Pixels, op(d3, s3));
    }
    for (; x + W::Pixels <= count; x += W::Pixels)
        W::store(destination + x, op(W::load(destination + x), W::load(source + x)));
    if (x < count) plainRow(mode, opacity, destination + x, source + x, count - x);
}

// Brings the rows of the next piece toward the cache while this one is
// blended: a tile walk otherwise stalls at the start of every tile, whose
// rows lie in memory the hardware prefetcher has not seen coming. One row
// of the next piece per row of this one, so the requests are spread over
// the whole piece: asking for a whole tile at once only queues the misses
// behind each other (measured slower). Every line a row touches is asked
// for: an image row need not start on a line, so a 256-byte row can span
// five lines.
//
// With the first-level hint, which measured a little faster than the
// second-level one. The destination's lines are about to be written: where
// W::WritePrefetch is set (the AVX2 kernel) they are fetched for writing,
// which spares the change of ownership at the store. An asm statement
// rather than __builtin_prefetch, which the optimiser dropped together with
// the argument it reads its address from.
template <bool ForWrite>
inline void prefetchLine(const char* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (ForWrite)
        asm volatile("prefetchw %0" : : "m"(*p));
    else
        asm volatile("prefetcht0 %0" : : "m"(*p));
#elif defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, ForWrite ? 1 : 0, 3);
#else
    (void)p;
#endif
}

template <bool ForWrite>
inline void prefetchBytes(const char* first, int bytes) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(first) & ~uintptr_t{63};
    const uintptr_t end = reinterpret_cast<uintptr_t>(first) + static_cast<uintptr_t>(bytes);
    for (uintptr_t line = start; line < end; line += 64)
        prefetchLine<ForWrite>(reinterpret_cast<const char*>(line));
}

template <bool WriteDestination>
inline void prefetchRowOf(const TCompositePiece* next, int row) {
    if (!next || row >= next->FHeight) return;
    const char* source = reinterpret_cast<const char*>(next->FSource) + row * next->FSourceStride;
    const char* destination =
        reinterpret_cast<const char*>(next->FDestination) + row * next->FDestinationStride;
    const int bytes = next->FWidth * 4;
    prefetchBytes<false>(source, bytes);
    prefetchBytes<WriteDestination>(destination, bytes);
}

template <bool WriteDestination, class TRowOp>
inline void rowsOf(const TCompositePiece& piece, const TCompositePiece* next, TRowOp rowOp) {
    char* destination = reinterpret_cast<char*>(piece.FDestination);
    const char* source = reinterpret_cast<const char*>(piece.FSource);
    for (int j = 0; j < piece.FHeight; ++j) {
        prefetchRowOf<WriteDestination>(next, j);
        rowOp(reinterpret_cast<uint32_t*>(destination), reinterpret_cast<const uint32_t*>(source),
              piece.FWidth);
        destination += piece.FDestinationStride;
        source += piece.FSourceStride;
    }
}

inline void plainPiece(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                       const TCompositePiece* next) {
    rowsOf<false>(piece, next, [mode, opacity](uint32_t* d, const uint32_t* s, int count) {
        plainRow(mode, opacity, d, s, count);
    });
}

template <class W, class TOp>
inline void widePiece(const TOp& op, TCompositeMode mode, int opacity, const TCompositePiece& piece,
                      const TCompositePiece* next) {
    rowsOf<W::WritePrefetch>(piece, next,
                             [&op, mode, opacity](uint32_t* d, const uint32_t* s, int count) {
                                 wideRow<W>(op, mode, opacity, d, s, count);
                             });
}

template <class W>
inline void wideDispatch(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                         const TCompositePiece* next) {
    const bool full = opacity == 255;
    switch (mode) {
        case TCompositeMode::Multiply:
            if (full)
                widePiece<W>(TMultiplyFull<W>(opacity), mode, opacity, piece, next);
            else
                widePiece<W>(TMultiplyPartial<W>(opacity), mode, opacity, piece, next);
            break;
        case TCompositeMode::Add:
            if (full)
                widePiece<W>(TSaturateFull<W, true>(opacity), mode, opacity, piece, next);
            else
                widePiece<W>(TSaturatePartial<W, true>(opacity), mode, opacity, piece, next);
            break;
        case TCompositeMode::Subtract:
            if (full)
                widePiece<W>(TSaturateFull<W, false>(opacity), mode, opacity, piece, next);
            else
                widePiece<W>(TSaturatePartial<W, false>(opacity), mode, opacity, piece, next);
            break;
    }
}

}  // namespace compositewide
}  // namespace
