#pragma once
// Trunc toward zero, saturating instead of overflowing for values no grid can
// reach (and 0 for NaN), so that bad arguments stay harmless. The mask grid's
// spans and the pen's span dab take their reals through this one function,
// as both must give the same coverage to the bit.
#include <cmath>
#include <cstdint>

inline int64_t TruncSpanReal(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.0e15) return static_cast<int64_t>(9.0e15);
    if (v <= -9.0e15) return static_cast<int64_t>(-9.0e15);
    return static_cast<int64_t>(v);
}
