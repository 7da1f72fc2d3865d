// PNG reading and writing through libpng.
//
// libpng reports fatal errors through a callback that must not return. Ours
// jumps back (longjmp) to the one small function that drives the library, so
// a broken file makes that function return false instead of ending the
// program; libpng's own fallback (which aborts when no jump target is set)
// is never reached. No C++ object that needs a destructor lives in that
// function or in any frame the jump passes; everything it allocates is plain
// memory held in the job, which the caller owns and frees.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pixels/Surface.h"

namespace {

// deflate never packs more than 1032 bytes into one: a file smaller than
// its declared rows divided by that cannot hold them, so it is refused
// before the rows are allocated.
constexpr uint64_t maxDeflateRatio = 1032;

// Ancillary chunks that may hold compressed text or profiles, or that libpng
// reads whole into a buffer of the size the chunk claims (pCAL and sCAL: it
// allocates and clears that buffer before it reads a byte, taking 2 GiB for
// a file of 44 bytes, since the chunk size limit is only a warning); we show
// none of them, so they are skipped (still checked against their CRC)
// instead of being read or inflated.
constexpr png_byte skippedChunks[] = {
    'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 't', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
    's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0, 'h', 'I', 'S', 'T', 0, 't', 'I', 'M', 'E', 0,
    'p', 'C', 'A', 'L', 0, 's', 'C', 'A', 'L', 0,
};

struct TPngDecodeJob {
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition;
    uint64_t FMaxPixels;
    jmp_buf FJump;
    png_structp FPng;
    png_infop FInfo;
    // Results, allocated with new[]; the caller frees them on either path.
    uint32_t* FPixels;
    png_bytep* FRows;
    int32_t FWidth;
    int32_t FHeight;
};

struct TPngEncodeJob {
    const TPixelBuffer* FImage;
    jmp_buf FJump;
    png_structp FPng;
    png_infop FInfo;
    // The file as it grows (malloc); the caller frees it on either path.
    uint8_t* FOutput;
    size_t FOutputSize;
    size_t FOutputCapacity;
};

template <typename Job>
[[noreturn]] void jumpOut(png_structp png, png_const_charp) {
    Job* job = static_cast<Job*>(png_get_error_ptr(png));
    std::longjmp(job->FJump, 1);
}

// Warnings (stray ancillary data, benign errors) are ignored; anything
// that makes the pixels doubtful arrives as an error.
void ignoreWarning(png_structp, png_const_charp) {}

// Reading past the end of the bytes means the file was cut short.
void readBytes(png_structp png, png_bytep out, png_size_t count) {
    TPngDecodeJob* job = static_cast<TPngDecodeJob*>(png_get_io_ptr(png));
    if (count > job->FSize - job->FPosition) png_error(png, "file cut short");
    std::memcpy(out, job->FData + job->FPosition, count);
    job->FPosition += count;
}

// Alpha laid over white: a transparent pixel shows the blank paper.
void composeOverWhite(uint32_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t c = pixels[i];
        const uint32_t a = c >> 24;
        if (a == 255) continue;
        uint32_t out = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t v = (c >> shift) & 0xFF;
            out |= ((v * a + 255 * (255 - a) + 127) / 255) << shift;
        }
        pixels[i] = out;
    }
}

// Drives libpng over the whole file. Only plain data lives here.
bool runDecode(TPngDecodeJob* job) {
    if (setjmp(job->FJump) != 0) {
        png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
        return false;
    }
    job->FPng =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, job, jumpOut<TPngDecodeJob>, ignoreWarning);
    if (job->FPng == nullptr) return false;
    job->FInfo = png_create_info_struct(job->FPng);
    if (job->FInfo == nullptr) png_error(job->FPng, "out of memory");
    png_structp png = job->FPng;
    png_infop info = job->FInfo;
    png_set_read_fn(png, job, readBytes);
    // libpng refuses larger sides itself while reading the header.
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 8u << 20);
    // A damaged checksum anywhere means a damaged file.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skippedChunks,
                                static_cast<int>(sizeof skippedChunks / 5));
    png_read_info(png, info);

    // Refuse, from the header alone, sizes no picture of ours can use.
    png_uint_32 width32 = 0, height32 = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width32, &height32, &bitDepth, &colourType, &interlace, nullptr,
                 nullptr);
    const uint64_t width = width32, height = height32;
    if (width == 0 || height == 0 || width > static_cast<uint64_t>(kMaxImageSide) ||
        height > static_cast<uint64_t>(kMaxImageSide) || width * height > job->FMaxPixels) {
        png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
        return false;
    }
    const uint64_t storedRowBits = width * static_cast<uint64_t>(png_get_channels(png, info)) *
                                   static_cast<uint64_t>(bitDepth);
    const uint64_t storedBytes = height * (1 + (storedRowBits + 7) / 8);
    if (static_cast<uint64_t>(job->FSize) * maxDeflateRatio < storedBytes) {
        png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
        return false;
    }

    // Every kind becomes 8-bit B, G, R, A.
    png_set_expand(png);  // palette, grey below 8 bits and tRNS
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * 4 || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
        return false;
    }
    job->FPixels = new (std::nothrow) uint32_t[width * height];
    job->FRows = new (std::nothrow) png_bytep[height];
    if (job->FPixels == nullptr || job->FRows == nullptr) {
        png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
        return false;
    }
    // Rows arrive top first; memory rows are bottom-up.
    for (uint64_t y = 0; y < height; ++y)
        job->FRows[y] = reinterpret_cast<png_bytep>(job->FPixels + (height - 1 - y) * width);
    png_read_image(png, job->FRows);
    // A file is whole only with its end chunk; reading it also checks the
    // chunks after the image data.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&job->FPng, &job->FInfo, nullptr);
    composeOverWhite(job->FPixels, width * height);
    job->FWidth = static_cast<int32_t>(width);
    job->FHeight = static_cast<int32_t>(height);
    return true;
}

void writeBytes(png_structp png, png_bytep data, png_size_t count) {
    TPngEncodeJob* job = static_cast<TPngEncodeJob*>(png_get_io_ptr(png));
    if (count > job->FOutputCapacity - job->FOutputSize) {
        size_t capacity = job->FOutputCapacity < 4096 ? 4096 : job->FOutputCapacity;
        while (capacity - job->FOutputSize < count) {
            if (capacity > SIZE_MAX / 2) png_error(png, "too large");
            capacity *= 2;
        }
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(job->FOutput, capacity));
        if (grown == nullptr) png_error(png, "out of memory");
        job->FOutput = grown;
        job->FOutputCapacity = capacity;
    }
    std::memcpy(job->FOutput + job->FOutputSize, data, count);
    job->FOutputSize += count;
}

void flushBytes(png_structp) {}

// Drives libpng over the whole image. Only plain data lives here.
bool runEncode(TPngEncodeJob* job) {
    if (setjmp(job->FJump) != 0) {
        png_destroy_write_struct(&job->FPng, &job->FInfo);
        return false;
    }
    job->FPng =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, job, jumpOut<TPngEncodeJob>, ignoreWarning);
    if (job->FPng == nullptr) return false;
    job->FInfo = png_create_info_struct(job->FPng);
    if (job->FInfo == nullptr) png_error(job->FPng, "out of memory");
    png_structp png = job->FPng;
    png_infop info = job->FInfo;
    png_set_write_fn(png, job, writeBytes, flushBytes);
    const TPixelBuffer& image = *job->FImage;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()),
                 static_cast<png_uint_32>(image.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The buffer's own byte order B, G, R, A; libpng drops the A byte.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.Height(); ++y) {
        // libpng copies each row before working on it.
        png_write_row(png, reinterpret_cast<png_const_bytep>(image.pixelRow(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&job->FPng, &job->FInfo);
    return true;
}

// Upper bound for a PNG file we read whole: far beyond any real picture.
constexpr uint64_t maxPngFileBytes = uint64_t{1} << 31;

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, TDecodedImage& image, uint64_t maxPixels) {
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    TPngDecodeJob job{};
    job.FData = data;
    job.FSize = size;
    job.FMaxPixels = maxPixels;
    const bool ok = runDecode(&job);
    std::unique_ptr<uint32_t[]> pixels(job.FPixels);
    std::unique_ptr<png_bytep[]> rows(job.FRows);
    if (!ok) return false;
    image.FWidth = job.FWidth;
    image.FHeight = job.FHeight;
    image.FPixels = std::move(pixels);
    return true;
}

bool EncodePng(const TPixelBuffer& image, std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
    if (image.Width() <= 0 || image.Height() <= 0 || image.Bits() == nullptr) return false;
    TPngEncodeJob job{};
    job.FImage = &image;
    const bool ok = runEncode(&job);
    return takeEncodedBytes(ok, job.FOutput, job.FOutputSize, bytes, size);
}

bool TSurface::LoadFromPngFile(const std::string& name) {
    return loadDecodedFile(*this, name, maxPngFileBytes, DecodePng);
}

bool TSurface::SaveToPngFile(const std::string& name) const {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!EncodePng(*this, bytes, size)) return false;
    return WriteFileReplacing(name, bytes.get(), size);
}
