// JPEG reading and writing through libjpeg.
//
// libjpeg reports fatal errors through a callback that must not return. Ours
// jumps back (longjmp) to the one small function that drives the library, so
// a broken file makes that function return false instead of ending the
// program. No C++ object that needs a destructor lives in that function or in
// any frame the jump passes; everything it allocates is plain memory that
// the caller owns and frees.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "pixels/Surface.h"

namespace {

// No real progressive file has more than a few dozen scans; thousands of
// scans over a large picture only burn time.
constexpr int maxScans = 256;

struct TJpegErrors {
    jpeg_error_mgr FManager;  // first, so libjpeg's pointer is ours too
    jmp_buf FJump;
    // Set when the data ran out where only the end marker was missing.
    bool FSawEnd;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    TJpegErrors* errors = reinterpret_cast<TJpegErrors*>(cinfo->err);
    std::longjmp(errors->FJump, 1);
}

// Warnings are counted and otherwise ignored (real files often carry a few
// stray bytes before a marker), except where data are missing: libjpeg would
// invent the rest of the picture, so a file cut short counts as broken.
//
// The end of the data is harmless only in a file of one scan that holds
// every component, where the decoder merely looks ahead for the end marker;
// then any further complaint (entropy data that stop early) means pixels
// are missing after all. A file of several scans that ends early may lack
// whole scans, so it is refused outright.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    TJpegErrors* errors = reinterpret_cast<TJpegErrors*>(cinfo->err);
    if (errors->FSawEnd) jumpOut(cinfo);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
        if (!cinfo->is_decompressor) jumpOut(cinfo);
        const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->progressive_mode || d->comps_in_scan != d->num_components) jumpOut(cinfo);
        errors->FSawEnd = true;
    }
    cinfo->err->num_warnings++;
}

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > maxScans) jumpOut(cinfo);
}

void installErrors(TJpegErrors& errors) {
    jpeg_std_error(&errors.FManager);
    errors.FManager.error_exit = jumpOut;
    errors.FManager.emit_message = onMessage;
    errors.FManager.output_message = onOutput;
    errors.FSawEnd = false;
}

struct TJpegDecodeJob {
    const uint8_t* FData;
    size_t FSize;
    uint64_t FMaxPixels;
    // Result, allocated with new[]; the caller takes it over on either path.
    uint32_t* FPixels;
    int32_t FWidth;
    int32_t FHeight;
};

// Adobe writers store CMYK inverted (255 = no ink); others store ink.
void cmykRowToBgra(uint8_t* row, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + 4 * x;
        uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<uint8_t>(y * k / 255);
        p[1] = static_cast<uint8_t>(m * k / 255);
        p[2] = static_cast<uint8_t>(c * k / 255);
        p[3] = 255;
    }
}

// Drives libjpeg over the whole file. Only plain data lives here.
bool runDecode(TJpegDecodeJob* job) {
    jpeg_decompress_struct cinfo;
    TJpegErrors errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrors(errors);
    cinfo.err = &errors.FManager;
    if (setjmp(errors.FJump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, job->FData, static_cast<unsigned long>(job->FSize));
    jpeg_read_header(&cinfo, TRUE);

    // Refuse, from the header alone, sizes no canvas of ours can take,
    // before libjpeg sets up its buffers or decodes anything.
    const uint64_t width = cinfo.image_width, height = cinfo.image_height;
    if (!ImageSizeAllowed(static_cast<int64_t>(width), static_cast<int64_t>(height),
                          job->FMaxPixels)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_RGB:
        case JCS_YCbCr:
            cinfo.out_color_space = JCS_EXT_BGRA;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            jpeg_destroy_decompress(&cinfo);
            return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != width || cinfo.output_height != height ||
        cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    job->FPixels = new (std::nothrow) uint32_t[width * height];
    if (job->FPixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows arrive top first; memory rows are bottom-up.
        const uint64_t y = cinfo.output_scanline;
        JSAMPROW row = reinterpret_cast<JSAMPROW>(job->FPixels + (height - 1 - y) * width);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (cmyk) cmykRowToBgra(row, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    job->FWidth = static_cast<int32_t>(width);
    job->FHeight = static_cast<int32_t>(height);
    return true;
}

struct TJpegEncodeJob {
    const TPixelBuffer* FImage;
    int FQuality;
    // libjpeg's output buffer (malloc); the caller frees it on either path.
    unsigned char* FOutput;
    unsigned long FOutputSize;
};

// Drives libjpeg over the whole image. Only plain data lives here.
bool runEncode(TJpegEncodeJob* job) {
    jpeg_compress_struct cinfo;
    TJpegErrors errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrors(errors);
    cinfo.err = &errors.FManager;
    if (setjmp(errors.FJump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->FOutput, &job->FOutputSize);
    const TPixelBuffer& image = *job->FImage;
    cinfo.image_width = static_cast<JDIMENSION>(image.Width());
    cinfo.image_height = static_cast<JDIMENSION>(image.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;  // the buffer's own byte order
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->FQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            reinterpret_cast<JSAMPROW>(image.pixelRow(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Upper bound for a JPEG file we read whole: far beyond any real picture.
constexpr uint64_t maxJpegFileBytes = uint64_t{1} << 31;

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, TDecodedImage& image, uint64_t maxPixels) {
    if (data == nullptr || size == 0) return false;
    TJpegDecodeJob job{data, size, maxPixels, nullptr, 0, 0};
    const bool ok = runDecode(&job);
    std::unique_ptr<uint32_t[]> pixels(job.FPixels);
    if (!ok) return false;
    image.FWidth = job.FWidth;
    image.FHeight = job.FHeight;
    image.FPixels = std::move(pixels);
    return true;
}

bool EncodeJpeg(const TPixelBuffer& image, int quality, std::unique_ptr<uint8_t[]>& bytes,
                size_t& size) {
    if (image.Width() <= 0 || image.Height() <= 0 || image.Bits() == nullptr) return false;
    quality = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
    TJpegEncodeJob job{&image, quality, nullptr, 0};
    const bool ok = runEncode(&job);
    return takeEncodedBytes(ok, job.FOutput, job.FOutputSize, bytes, size);
}

bool TSurface::LoadFromJpegFile(const std::string& name) {
    return loadDecodedFile(*this, name, maxJpegFileBytes, DecodeJpeg);
}

bool TSurface::SaveToJpegFile(const std::string& name, int quality) const {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!EncodeJpeg(*this, quality, bytes, size)) return false;
    return WriteFileReplacing(name, bytes.get(), size);
}
