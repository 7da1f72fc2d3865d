#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "document/Document.h"
#include "pixels/ImageLimits.h"
#include "pixels/Surface.h"
#include "tests/TestFiles.h"

// A picture file becomes a canvas: the readers' limit and the canvas limit
// are one number.
static_assert(kMaxImageSide == TDocument::MaxCanvasSide);

// ---- Counting hook -----------------------------------------------------------
// The global allocation functions of this test program, so that a test can
// see the largest single request made while it watches. Outside a watch they
// only pass the request on.

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largestRequest{0};

void* allocate(size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        size_t seen = largestRequest.load(std::memory_order_relaxed);
        while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using testfiles::Bytes;

// The largest single allocation made by work().
template <typename TWork>
size_t largestAllocationOf(TWork work) {
    largestRequest = 0;
    watching = true;
    work();
    watching = false;
    return largestRequest;
}

// Far above what a refusal needs (the file's own bytes are about 1 KB) and
// far below the memory of any picture near the limit.
constexpr size_t refusalBound = 64 * 1024;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}

// An RLE8 BMP of about a kilobyte that declares width x height: a grey
// palette, one run of 4 pixels and the end marker.
Bytes tinyRunLengthBmp(int32_t width, int32_t height) {
    const Bytes runs = {4, 1, 0, 1};
    const uint32_t pixelStart = 14 + 40 + 256 * 4;
    Bytes b = {'B', 'M'};
    put32(b, pixelStart + static_cast<uint32_t>(runs.size()));
    put32(b, 0);
    put32(b, pixelStart);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    put32(b, static_cast<uint32_t>(height));
    put16(b, 1);
    put16(b, 8);
    put32(b, 1);  // RLE8
    put32(b, static_cast<uint32_t>(runs.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (uint32_t i = 0; i < 256; ++i) put32(b, i * 0x10101u);
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

TEST(ImageLimitsTest, SidesUpToTheLargestCanvasAreAllowed) {
    struct TCase {
        int64_t width, height;
        uint64_t maxPixels;
        bool allowed;
    };
    const TCase cases[] = {
        {1, 1, kMaxImagePixels, true},
        {kMaxImageSide, kMaxImageSide, kMaxImagePixels, true},
        {kMaxImageSide + 1, 1, kMaxImagePixels, false},
        {1, kMaxImageSide + 1, kMaxImagePixels, false},
        {30000, 30000, kMaxImagePixels, false},
        {0, 5, kMaxImagePixels, false},
        {5, -1, kMaxImagePixels, false},
        {INT64_MIN, INT64_MIN, kMaxImagePixels, false},
        {int64_t{1} << 32, int64_t{1} << 32, UINT64_MAX, false},  // no overflow to small
        {10, 10, 100, true},
        {10, 10, 99, false},
        {kMaxImageSide + 1, 1, UINT64_MAX, false},  // a caller cannot raise the sides
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ImageSizeAllowed(c.width, c.height, c.maxPixels), c.allowed)
            << c.width << " x " << c.height << " within " << c.maxPixels;
    }
}

// The attack: a kilobyte that declares 30000 x 30000 must not take 3.6 GB.
// The same file within the limit shows that the hook sees the pixel memory.
TEST(ImageLimitsTest, AHugeRunLengthBmpIsRefusedBeforeAnyPixelMemory) {
    const Bytes huge = tinyRunLengthBmp(30000, 30000);
    ASSERT_LT(huge.size(), 1100u);
    TDecodedImage image;
    bool decoded = true;
    EXPECT_LT(largestAllocationOf([&] { decoded = DecodeBmp(huge.data(), huge.size(), image); }),
              refusalBound);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(image.FPixels, nullptr);

    for (auto [w, h] : {std::pair{kMaxImageSide + 1, 1}, {1, kMaxImageSide + 1}}) {
        const Bytes justOver = tinyRunLengthBmp(w, h);
        EXPECT_LT(largestAllocationOf(
                      [&] { decoded = DecodeBmp(justOver.data(), justOver.size(), image); }),
                  refusalBound);
        EXPECT_FALSE(decoded) << w << " x " << h;
    }

    const Bytes allowed = tinyRunLengthBmp(1000, 1000);
    EXPECT_GE(
        largestAllocationOf([&] { decoded = DecodeBmp(allowed.data(), allowed.size(), image); }),
        size_t{1000} * 1000 * 4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(image.FWidth, 1000);
    EXPECT_EQ(image.FHeight, 1000);

    // Loading the file, as opening and rendering a picture do, refuses it
    // the same way and leaves the surface as it was.
    const std::string name = testfiles::tempPath("quillora-limits", "huge.bmp");
    testfiles::writeFile(name, huge);
    TSurface surface;
    surface.SetSize(3, 2);
    bool loaded = true;
    EXPECT_LT(largestAllocationOf([&] { loaded = surface.LoadFromBitmapFile(name); }),
              refusalBound);
    std::remove(name.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(surface.Width(), 3);
    EXPECT_EQ(surface.Height(), 2);
}

// Complete, well-formed files from our own writers: the largest canvas side
// reads back, one pixel more is refused, for both file kinds.
TEST(ImageLimitsTest, WrittenFilesReadBackUpToTheLargestCanvasSide) {
    for (auto [w, h] : {std::pair{kMaxImageSide, 1},
                        {1, kMaxImageSide},
                        {kMaxImageSide + 1, 1},
                        {1, kMaxImageSide + 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const bool fits = w <= kMaxImageSide && h <= kMaxImageSide;
        TPixelBuffer picture;
        picture.SetSize(w, h);
        picture.Fill(0xFF336699);
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        TDecodedImage image;

        ASSERT_TRUE(EncodeBmp(picture, bytes, size));
        EXPECT_EQ(DecodeBmp(bytes.get(), size, image), fits);

        ASSERT_TRUE(EncodeJpeg(picture, 90, bytes, size));
        bool decoded = !fits;
        const size_t largest =
            largestAllocationOf([&] { decoded = DecodeJpeg(bytes.get(), size, image); });
        EXPECT_EQ(decoded, fits);
        if (!fits) {
            EXPECT_LT(largest, refusalBound);
        }
    }
}

}  // namespace
