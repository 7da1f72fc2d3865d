// Feeds arbitrary bytes to the BMP reader. Whatever decodes must survive a
// trip through the writer and the reader unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixels/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Run-length files can describe large pictures in a few bytes; keep each
    // run within what the fuzzing process can hold many times over.
    constexpr uint64_t maxPixels = uint64_t{1} << 20;
    TDecodedImage image;
    if (!DecodeBmp(data, size, image, maxPixels)) return 0;

    TSurface surface;
    if (!adoptDecodedImage(surface, image)) __builtin_trap();
    std::unique_ptr<uint8_t[]> bytes;
    size_t written = 0;
    if (!EncodeBmp(surface, bytes, written)) __builtin_trap();
    TDecodedImage again;
    if (!DecodeBmp(bytes.get(), written, again)) __builtin_trap();
    if (again.FWidth != surface.Width() || again.FHeight != surface.Height()) __builtin_trap();
    const size_t count = static_cast<size_t>(again.FWidth) * static_cast<size_t>(again.FHeight);
    if (std::memcmp(again.FPixels.get(), surface.Bits(), count * 4) != 0) __builtin_trap();
    return 0;
}
