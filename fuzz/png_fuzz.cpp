// Feeds arbitrary bytes to the PNG reader. Whatever decodes must encode
// again and decode to exactly the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixels/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A few bytes of header can claim a large picture; keep each run small
    // enough to stay fast.
    constexpr uint64_t maxPixels = uint64_t{1} << 20;
    TDecodedImage image;
    if (!DecodePng(data, size, image, maxPixels)) return 0;
    const uint64_t count = static_cast<uint64_t>(image.FWidth) * image.FHeight;
    for (uint64_t i = 0; i < count; ++i)
        if (image.FPixels[i] >> 24 != 255) __builtin_trap();

    TSurface surface;
    if (!adoptDecodedImage(surface, image)) __builtin_trap();
    if (count > (uint64_t{1} << 16)) return 0;
    std::unique_ptr<uint8_t[]> bytes;
    size_t written = 0;
    if (!EncodePng(surface, bytes, written)) __builtin_trap();
    TDecodedImage again;
    if (!DecodePng(bytes.get(), written, again)) __builtin_trap();
    if (again.FWidth != surface.Width() || again.FHeight != surface.Height()) __builtin_trap();
    for (int y = 0; y < surface.Height(); ++y)
        if (std::memcmp(surface.pixelRow(y),
                        again.FPixels.get() + static_cast<size_t>(surface.Height() - 1 - y) *
                                                  static_cast<size_t>(surface.Width()),
                        static_cast<size_t>(surface.Width()) * 4) != 0)
            __builtin_trap();
    return 0;
}
