// BMP reading and writing.
//
// The reader takes the variants people actually have: the 12-byte core
// header and the 16/40/52/56/64/108/124-byte information headers; 1, 4 and
// 8 bits a pixel with a palette, 16 and 32 bits with default or explicit bit
// masks, 24 bits; uncompressed, bit fields, RLE8 and RLE4; rows bottom-up or
// (uncompressed only) top-down. Every size is computed in 64 bits and
// checked against the bytes in the file before anything is allocated, so a
// broken or hostile file is refused without reading or allocating past what
// its real pixel data needs.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "pixels/Surface.h"

namespace {

constexpr size_t fileHeaderSize = 14;
constexpr uint32_t opaque = 0xFF000000;

enum : uint32_t {
    compressionNone = 0,
    compressionRle8 = 1,
    compressionRle4 = 2,
    compressionBitFields = 3,
    compressionAlphaBitFields = 6,
};

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void write16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void write32(uint8_t* p, uint32_t v) {
    write16(p, v);
    write16(p + 2, v >> 16);
}

// One colour channel of a 16- or 32-bit pixel, given by its bit mask.
struct TChannelMask {
    uint32_t FMask = 0;
    int FShift = 0;
    int FBits = 0;

    // True for a usable mask: not zero, one run of bits, inside the pixel.
    bool Set(uint32_t mask, int bitsPerPixel) {
        if (mask == 0) return false;
        if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0) return false;
        FShift = std::countr_zero(mask);
        FBits = std::popcount(mask);
        const uint64_t run = (uint64_t{1} << FBits) - 1;
        if ((static_cast<uint64_t>(mask) >> FShift) != run) return false;
        FMask = mask;
        return true;
    }

    // The channel scaled to 0..255.
    uint32_t Extract(uint32_t pixel) const {
        const uint32_t v = (pixel & FMask) >> FShift;
        if (FBits >= 8) return v >> (FBits - 8);
        const uint32_t top = (1u << FBits) - 1;
        return (v * 255 + top / 2) / top;
    }
};

// What the headers say, after every check.
struct TBmpLayout {
    int64_t FWidth = 0;
    int64_t FHeight = 0;  // always positive
    bool FTopDown = false;
    int FBitsPerPixel = 0;
    uint32_t FCompression = compressionNone;
    size_t FPixelOffset = 0;
    size_t FPixelBytes = 0;  // bytes from FPixelOffset to the end of the file
    uint32_t FPalette[256];  // padded with opaque black, so any index is safe
    TChannelMask FRed, FGreen, FBlue;
};

// The fields of the file header and the information header, as stored.
struct TBmpHeaders {
    uint32_t FPixelOffset = 0;  // 0 in some old files: right after the palette
    uint32_t FHeaderSize = 0;   // of the information header
    int64_t FWidth = 0;
    int64_t FHeight = 0;  // negative for top-down rows
    int FBitsPerPixel = 0;
    uint32_t FCompression = compressionNone;
    uint32_t FColoursUsed = 0;

    // The 12-byte header of the first OS/2 files, with 16-bit sizes and
    // 3-byte palette entries.
    bool Core() const { return FHeaderSize == 12; }
    bool BitFields() const {
        return FCompression == compressionBitFields || FCompression == compressionAlphaBitFields;
    }
};

// The 14-byte file header: the signature, the pixel data offset and the
// size of an information header of a known kind that fits in the file.
bool readFileHeader(const uint8_t* data, size_t size, TBmpHeaders& headers) {
    if (data == nullptr || size < fileHeaderSize + 12) return false;
    if (data[0] != 'B' || data[1] != 'M') return false;
    headers.FPixelOffset = read32(data + 10);
    headers.FHeaderSize = read32(data + 14);
    switch (headers.FHeaderSize) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            return false;
    }
    return fileHeaderSize + headers.FHeaderSize <= size;
}

// The information header in its variants: the core header, the two OS/2
// headers (16 and 64 bytes) and the information headers of 40 bytes and
// more, which alone give compression and palette size.
bool readInfoHeader(const uint8_t* h, TBmpHeaders& headers) {
    if (headers.Core()) {
        headers.FWidth = read16(h + 4);
        headers.FHeight = read16(h + 6);
        headers.FBitsPerPixel = read16(h + 10);
    } else {
        headers.FWidth = static_cast<int32_t>(read32(h + 4));
        headers.FHeight = static_cast<int32_t>(read32(h + 8));
        headers.FBitsPerPixel = read16(h + 14);
        if (headers.FHeaderSize >= 40) {
            headers.FCompression = read32(h + 16);
            headers.FColoursUsed = read32(h + 32);
        }
    }
    // The second OS/2 header gives compression 3 and 4 other meanings
    // (Huffman, 24-bit RLE) that nobody writes any more.
    const bool os2 = headers.FHeaderSize == 16 || headers.FHeaderSize == 64;
    return !os2 || headers.FCompression == compressionNone ||
           headers.FCompression == compressionRle8 || headers.FCompression == compressionRle4;
}

// The picture size within the limits (ImageSizeAllowed), and a pixel format that the
// compression allows.
bool checkPicture(const TBmpHeaders& headers, uint64_t maxPixels, TBmpLayout& layout) {
    int64_t width = headers.FWidth, height = headers.FHeight;
    layout.FTopDown = height < 0;
    if (height < 0) height = -height;  // int64: even INT32_MIN negates safely
    // No larger canvas exists, so a larger picture is refused here, before
    // the palette, the masks or any row is looked at and before any memory.
    if (!ImageSizeAllowed(width, height, maxPixels)) return false;

    const int bitsPerPixel = headers.FBitsPerPixel;
    switch (headers.FCompression) {
        case compressionNone:
            if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
                bitsPerPixel != 24 && bitsPerPixel != 32)
                return false;
            if (headers.Core() && (bitsPerPixel == 16 || bitsPerPixel == 32)) return false;
            break;
        case compressionRle8:
        case compressionRle4:
            // Run-length data is bottom-up by definition.
            if (bitsPerPixel != (headers.FCompression == compressionRle8 ? 8 : 4) ||
                layout.FTopDown)
                return false;
            break;
        case compressionBitFields:
        case compressionAlphaBitFields:
            if (bitsPerPixel != 16 && bitsPerPixel != 32) return false;
            break;
        default:
            return false;
    }
    layout.FWidth = width;
    layout.FHeight = height;
    layout.FBitsPerPixel = bitsPerPixel;
    layout.FCompression = headers.FCompression;
    return true;
}

// The channel masks of 16- and 32-bit pixels: explicit with bit fields,
// inside the header from 52 bytes on and otherwise right after the 40-byte
// header (headerEnd then moves past them); the defaults without. headerEnd
// is where the headers end in the file.
bool readBitMasks(const uint8_t* data, size_t size, const TBmpHeaders& headers, size_t& headerEnd,
                  TBmpLayout& layout) {
    const int bitsPerPixel = headers.FBitsPerPixel;
    uint32_t red = 0, green = 0, blue = 0;
    if (headers.BitFields()) {
        const uint8_t* masks = data + fileHeaderSize + 40;
        if (headers.FHeaderSize == 40) {
            const size_t maskBytes = headers.FCompression == compressionAlphaBitFields ? 16 : 12;
            if (headerEnd + maskBytes > size) return false;
            headerEnd += maskBytes;
        }
        red = read32(masks);
        green = read32(masks + 4);
        blue = read32(masks + 8);
    } else if (bitsPerPixel == 16) {
        red = 0x7C00, green = 0x03E0, blue = 0x001F;
    } else if (bitsPerPixel == 32) {
        red = 0xFF0000, green = 0xFF00, blue = 0xFF;
    }
    if (bitsPerPixel < 16 || bitsPerPixel == 24) return true;
    return layout.FRed.Set(red, bitsPerPixel) && layout.FGreen.Set(green, bitsPerPixel) &&
           layout.FBlue.Set(blue, bitsPerPixel);
}

// The palette of 1-, 4- and 8-bit pictures, which follows the headers;
// entries are 3 bytes after the core header and 4 bytes otherwise. Sets
// paletteEnd to where it ends (headerEnd without a palette).
bool readPalette(const uint8_t* data, size_t size, const TBmpHeaders& headers, size_t headerEnd,
                 size_t& paletteEnd, TBmpLayout& layout) {
    for (uint32_t& entry : layout.FPalette) entry = opaque;
    paletteEnd = headerEnd;
    if (headers.FBitsPerPixel > 8) return true;
    if (headers.FColoursUsed > 256) return false;
    uint64_t entries =
        headers.FColoursUsed != 0 ? headers.FColoursUsed : uint64_t{1} << headers.FBitsPerPixel;
    const uint64_t entrySize = headers.Core() ? 3 : 4;
    // Some writers store fewer entries than they declare and say so through
    // the pixel offset; trust it when it points into the palette.
    const uint32_t declaredOffset = headers.FPixelOffset;
    if (declaredOffset > headerEnd && declaredOffset < headerEnd + entries * entrySize)
        entries = (declaredOffset - headerEnd) / entrySize;
    if (headerEnd + entries * entrySize > size) return false;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + headerEnd + i * entrySize;
        layout.FPalette[i] =
            opaque | static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
    }
    paletteEnd = headerEnd + static_cast<size_t>(entries * entrySize);
    return true;
}

// Where the pixel data begin, and (without run-length coding, whose length
// only decoding tells) that the file holds all of them.
bool locatePixels(size_t size, const TBmpHeaders& headers, size_t headerEnd, size_t paletteEnd,
                  TBmpLayout& layout) {
    // A zero offset (some old writers) means right after the palette; an
    // offset inside the headers or at the end is broken.
    const size_t offset = headers.FPixelOffset == 0 ? paletteEnd : headers.FPixelOffset;
    if (offset < headerEnd || offset >= size) return false;
    layout.FPixelOffset = offset;
    layout.FPixelBytes = size - offset;
    if (layout.FCompression == compressionRle8 || layout.FCompression == compressionRle4)
        return true;
    const uint64_t rowBits =
        static_cast<uint64_t>(layout.FWidth) * static_cast<uint64_t>(layout.FBitsPerPixel);
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    // The last row's padding may be missing; its pixels may not.
    const uint64_t needed = stride * static_cast<uint64_t>(layout.FHeight - 1) + (rowBits + 7) / 8;
    return needed <= layout.FPixelBytes;
}

bool parseHeaders(const uint8_t* data, size_t size, uint64_t maxPixels, TBmpLayout& layout) {
    TBmpHeaders headers;
    if (!readFileHeader(data, size, headers)) return false;
    if (!readInfoHeader(data + fileHeaderSize, headers)) return false;
    if (!checkPicture(headers, maxPixels, layout)) return false;
    size_t headerEnd = fileHeaderSize + headers.FHeaderSize;
    if (!readBitMasks(data, size, headers, headerEnd, layout)) return false;
    size_t paletteEnd = headerEnd;
    if (!readPalette(data, size, headers, headerEnd, paletteEnd, layout)) return false;
    return locatePixels(size, headers, headerEnd, paletteEnd, layout);
}

void decodeRow(const TBmpLayout& layout, const uint8_t* src, uint32_t* dst) {
    const int64_t w = layout.FWidth;
    const uint32_t* palette = layout.FPalette;
    switch (layout.FBitsPerPixel) {
        case 1:
            for (int64_t x = 0; x < w; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int64_t x = 0; x < w; ++x)
                dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            break;
        case 8:
            for (int64_t x = 0; x < w; ++x) dst[x] = palette[src[x]];
            break;
        case 24:
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* p = src + 3 * x;
                dst[x] = opaque | static_cast<uint32_t>(p[2]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[0];
            }
            break;
        case 16:
        case 32: {
            const bool wide = layout.FBitsPerPixel == 32;
            for (int64_t x = 0; x < w; ++x) {
                const uint32_t v = wide ? read32(src + 4 * x) : read16(src + 2 * x);
                dst[x] = opaque | layout.FRed.Extract(v) << 16 | layout.FGreen.Extract(v) << 8 |
                         layout.FBlue.Extract(v);
            }
            break;
        }
        default:
            break;
    }
}

// Run-length data: pairs (count, value) are runs; (0, 0) ends a row, (0, 1)
// ends the picture, (0, 2, dx, dy) moves, (0, n >= 3) is n literal pixels
// padded to an even byte count. Pixels that no run reaches keep palette
// entry 0. Runs and literals that pass the end of a row are cut there;
// anything after the last row is ignored. Every step consumes at least two
// bytes, so the walk ends. Data that stop before the end marker make the
// file broken.
bool decodeRunLength(const TBmpLayout& layout, const uint8_t* data, uint32_t* pixels) {
    const bool rle4 = layout.FCompression == compressionRle4;
    const int64_t w = layout.FWidth, h = layout.FHeight;
    const uint32_t* palette = layout.FPalette;
    const uint8_t* p = data + layout.FPixelOffset;
    const size_t n = layout.FPixelBytes;
    std::fill(pixels, pixels + w * h, palette[0]);
    size_t pos = 0;
    int64_t x = 0, y = 0;  // y counts rows from the bottom, as stored
    auto indexAt = [rle4](uint8_t byte, int64_t i) -> uint8_t {
        if (!rle4) return byte;
        return (i & 1) ? (byte & 15) : (byte >> 4);
    };
    while (y < h) {
        if (pos + 2 > n) return false;
        const uint8_t count = p[pos], value = p[pos + 1];
        pos += 2;
        uint32_t* row = pixels + y * w;
        if (count > 0) {
            for (int64_t i = 0; i < count && x < w; ++i, ++x) row[x] = palette[indexAt(value, i)];
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (pos + 2 > n) return false;
            x = std::min<int64_t>(x + p[pos], w);
            y += p[pos + 1];
            pos += 2;
        } else {
            const size_t bytes = rle4 ? (value + 1u) / 2 : value;
            if (pos + bytes > n) return false;
            for (int64_t i = 0; i < value && x < w; ++i, ++x) {
                const uint8_t byte = p[pos + static_cast<size_t>(rle4 ? i / 2 : i)];
                row[x] = palette[indexAt(byte, i)];
            }
            pos += bytes + (bytes & 1);  // a missing final pad byte ends the data
        }
    }
    return true;  // every row is filled
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, TDecodedImage& image, uint64_t maxPixels) {
    TBmpLayout layout;
    if (!parseHeaders(data, size, maxPixels, layout)) return false;
    const uint64_t pixelCount = static_cast<uint64_t>(layout.FWidth) * layout.FHeight;
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[pixelCount]);
    if (!pixels) return false;

    if (layout.FCompression == compressionRle8 || layout.FCompression == compressionRle4) {
        if (!decodeRunLength(layout, data, pixels.get())) return false;
    } else {
        const uint64_t rowBits = static_cast<uint64_t>(layout.FWidth) * layout.FBitsPerPixel;
        const uint64_t stride = (rowBits + 31) / 32 * 4;
        const uint8_t* base = data + layout.FPixelOffset;
        for (int64_t r = 0; r < layout.FHeight; ++r) {
            // Stored row r is picture row h - 1 - r when bottom-up; memory
            // rows are bottom-up too.
            const int64_t memoryRow = layout.FTopDown ? layout.FHeight - 1 - r : r;
            decodeRow(layout, base + r * stride, pixels.get() + memoryRow * layout.FWidth);
        }
    }
    image.FWidth = static_cast<int32_t>(layout.FWidth);
    image.FHeight = static_cast<int32_t>(layout.FHeight);
    image.FPixels = std::move(pixels);
    return true;
}

bool EncodeBmp(const TPixelBuffer& image, std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
    const int64_t w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0 || image.Bits() == nullptr) return false;
    const int64_t rowBytes = w * 3;
    const int64_t padding = rowBytes % 4 == 0 ? 0 : 4 - rowBytes % 4;
    const int64_t fileSize = 54 + (rowBytes + padding) * h;
    if (fileSize > UINT32_MAX) return false;  // the size field has 32 bits
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[static_cast<size_t>(fileSize)]);
    if (!out) return false;
    uint8_t* p = out.get();
    std::memset(p, 0, 54);
    p[0] = 'B';
    p[1] = 'M';
    write32(p + 2, static_cast<uint32_t>(fileSize));
    write32(p + 10, 54);
    write32(p + 14, 40);
    write32(p + 18, static_cast<uint32_t>(w));
    write32(p + 22, static_cast<uint32_t>(h));  // positive: bottom-up
    write16(p + 26, 1);
    write16(p + 28, 24);
    // Compression 0 and the remaining fields stay zero.
    p += 54;
    for (int64_t y = h - 1; y >= 0; --y) {
        const uint32_t* row = image.pixelRow(static_cast<int>(y));
        for (int64_t x = 0; x < w; ++x) {
            const uint32_t c = row[x];
            *p++ = static_cast<uint8_t>(c);
            *p++ = static_cast<uint8_t>(c >> 8);
            *p++ = static_cast<uint8_t>(c >> 16);
        }
        for (int64_t i = 0; i < padding; ++i) *p++ = 0;
    }
    bytes = std::move(out);
    size = static_cast<size_t>(fileSize);
    return true;
}

bool SaveToBitmapFile(const TPixelBuffer& image, const std::string& name) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!EncodeBmp(image, bytes, size)) return false;
    return WriteFileReplacing(name, bytes.get(), size);
}

bool TSurface::LoadFromBitmapFile(const std::string& name) {
    // The largest file a picture within the side limit can need, with room
    // for headers, palette and trailing bytes some writers add.
    constexpr uint64_t maxFileBytes = kMaxImagePixels * 4 + (uint64_t{1} << 20);
    // DecodeBmp refuses anything that does not begin with "BM".
    return loadDecodedFile(*this, name, maxFileBytes, DecodeBmp);
}
