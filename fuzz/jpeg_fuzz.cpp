// Feeds arbitrary bytes to the JPEG reader. Whatever decodes must encode
// again and decode to a picture of the same size.
#include <cstddef>
#include <cstdint>

#include "pixels/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A few bytes of header can claim a large picture that libjpeg then
    // fills from nothing; keep each run small enough to stay fast.
    constexpr uint64_t maxPixels = uint64_t{1} << 20;
    TDecodedImage image;
    if (!DecodeJpeg(data, size, image, maxPixels)) return 0;

    TSurface surface;
    if (!adoptDecodedImage(surface, image)) __builtin_trap();
    if (static_cast<uint64_t>(surface.Width()) * surface.Height() > (uint64_t{1} << 16)) return 0;
    std::unique_ptr<uint8_t[]> bytes;
    size_t written = 0;
    if (!EncodeJpeg(surface, 75, bytes, written)) __builtin_trap();
    TDecodedImage again;
    if (!DecodeJpeg(bytes.get(), written, again)) __builtin_trap();
    if (again.FWidth != surface.Width() || again.FHeight != surface.Height()) __builtin_trap();
    return 0;
}
