// The row kernels of compositing: plain, SSE2 (the x86-64 baseline) and AVX2
// (ColourGridCompositingAvx2.cpp, chosen at run time where the processor has
// it). Every wide step is exact integer arithmetic: x div 255 for
// 0 <= x < 65536 is (x * 0x8081) shr 23, and the weighting of a byte by a
// partial opacity is a single high multiply (see opacityWeight), so the wide
// kernels give the very bytes of the plain per-channel formulas.
#include "pixels/ColourGridCompositing.h"
#include "pixels/ColourGridCompositingWide.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLORA_SSE2_KERNELS 1
#endif

namespace {

#if QUILLORA_SSE2_KERNELS

struct TSse2 {
    using V = __m128i;
    // The baseline may meet processors that lack prefetchw.
    static constexpr bool WritePrefetch = false;
    static constexpr int Pixels = 4;
    static V load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(uint32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static V set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V andV(V a, V b) { return _mm_and_si128(a, b); }
    static V andNotV(V a, V b) { return _mm_andnot_si128(a, b); }
    static V orV(V a, V b) { return _mm_or_si128(a, b); }
    static V lo(V a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
    static V hi(V a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
    static V pack(V a, V b) { return _mm_packus_epi16(a, b); }
    static V mul16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V mulHigh16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V div255(V x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, set16(0x8081)), 7); }
    static V addsU8(V a, V b) { return _mm_adds_epu8(a, b); }
    static V subsU8(V a, V b) { return _mm_subs_epu8(a, b); }
};

void sse2Piece(TCompositeMode mode, int opacity, const TCompositePiece& piece,
               const TCompositePiece* next) {
    compositewide::wideDispatch<TSse2>(mode, opacity, piece, next);
}

#endif

bool avx2Supported() {
#if QUILLORA_AVX2_KERNELS && (defined(__GNUC__) || defined(__clang__))
    // The check covers the operating system's saving of the wide registers
    // too, not only the instruction set.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

using TPieceFn = void (*)(TCompositeMode, int, const TCompositePiece&, const TCompositePiece*);

TPieceFn pieceFunction(TCompositeKernel kernel) {
    if (kernel == TCompositeKernel::Avx2 && avx2Supported()) return compositePieceAvx2;
#if QUILLORA_SSE2_KERNELS
    if (kernel != TCompositeKernel::Plain) return sse2Piece;
#endif
    return compositewide::plainPiece;
}

TPieceFn activePiece() {
    static const TPieceFn fn = pieceFunction(ActiveCompositeKernel());
    return fn;
}

}  // namespace

bool CompositeKernelAvailable(TCompositeKernel kernel) {
    switch (kernel) {
        case TCompositeKernel::Plain:
            return true;
        case TCompositeKernel::Sse2:
#if QUILLORA_SSE2_KERNELS
            return true;
#else
            return false;
#endif
        case TCompositeKernel::Avx2:
            return avx2Supported();
    }
    return false;
}

TCompositeKernel ActiveCompositeKernel() {
    if (CompositeKernelAvailable(TCompositeKernel::Avx2)) return TCompositeKernel::Avx2;
    if (CompositeKernelAvailable(TCompositeKernel::Sse2)) return TCompositeKernel::Sse2;
    return TCompositeKernel::Plain;
}

void CompositePiece(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                    const TCompositePiece* next) {
    activePiece()(mode, opacity, piece, next);
}

void CompositePieceWith(TCompositeKernel kernel, TCompositeMode mode, int opacity,
                        const TCompositePiece& piece, const TCompositePiece* next) {
    pieceFunction(kernel)(mode, opacity, piece, next);
}

void referenceCompositeRow(TCompositeMode mode, int opacity, uint32_t* destination,
                           const uint32_t* source, int count) {
    compositewide::plainRow(mode, opacity, destination, source, count);
}
