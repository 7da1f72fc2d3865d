#pragma once
// The largest picture the readers of image files accept. A picture becomes a
// canvas, and no canvas is larger than kMaxImageSide on a side, so a file
// that declares more is refused from its header, before any pixel memory is
// taken or any row decoded. TDocument's canvas limit is the same number.
#include <cstdint>

inline constexpr int kMaxImageSide = 5000;
inline constexpr uint64_t kMaxImagePixels = uint64_t{kMaxImageSide} * kMaxImageSide;

// True for a picture a reader may decode: each side within 1..kMaxImageSide
// and no more than maxPixels pixels (a caller may ask for fewer than
// kMaxImagePixels). Takes the sides as the header states them, in 64 bits,
// so no declared size overflows on the way.
constexpr bool ImageSizeAllowed(int64_t width, int64_t height,
                                uint64_t maxPixels = kMaxImagePixels) {
    return width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= maxPixels;
}
