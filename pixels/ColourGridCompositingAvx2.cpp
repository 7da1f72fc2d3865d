// The AVX2 row kernel of compositing: eight pixels per register. This file
// alone is compiled for AVX2 (see pixels/CMakeLists.txt) and is only called
// after the processor has reported AVX2. It includes nothing but the
// intrinsics and the internal kernel header, whose templates have internal
// linkage, so no AVX2 code can stand in for a baseline function elsewhere.
#include "pixels/ColourGridCompositingWide.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

struct TAvx2 {
    using V = __m256i;
    static constexpr bool WritePrefetch = true;
    static constexpr int Pixels = 8;
    static V load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static V set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V andV(V a, V b) { return _mm256_and_si256(a, b); }
    static V andNotV(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V orV(V a, V b) { return _mm256_or_si256(a, b); }
    static V lo(V a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
    static V hi(V a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
    static V pack(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V mul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulHigh16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V div255(V x) { return _mm256_srli_epi16(_mm256_mulhi_epu16(x, set16(0x8081)), 7); }
    static V addsU8(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V subsU8(V a, V b) { return _mm256_subs_epu8(a, b); }
};

}  // namespace

void compositePieceAvx2(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                        const TCompositePiece* next) {
    compositewide::wideDispatch<TAvx2>(mode, opacity, piece, next);
}

#else

// Built without AVX2 support: never chosen (CompositeKernelAvailable says
// no), but defined so that the program links.
void compositePieceAvx2(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                        const TCompositePiece* next) {
    compositewide::plainPiece(mode, opacity, piece, next);
}

#endif
