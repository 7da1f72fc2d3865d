/*
 * Holds the pixel memory of 8-bit buffers and the tables that turn a per-pixel blend into a
 * lookup. The sized constructors and SetSize end in Reallocate, which replaces the memory through
 * ReleasePixels and AllocatePixels and writes the row offsets that rowStart needs. Rectangle fills
 * and copies are clipped first and then move bytes without further tests. Because rows lie
 * bottom-up without gaps, a run of full rows starts in memory at its lowest row on screen.
 */
#include "pixels/MaskBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr TBlendTable buildLerpTable() {
    TBlendTable table{};
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            // Columns 128..255 stand for -128..-1, so one table serves both directions. With alpha
            // 128, moving 20 toward 10 looks up d = -5: -1280 / 255 = -5, stored as 251, and 20 +
            // 251 wraps to 15.
            const int d = j < 128 ? j : j - 256;
            // Integer division truncates toward zero, as the blend expects.
            const int step = 2 * i * d / 255;
            table.FValues[i][j] = static_cast<uint8_t>(step & 0xFF);
        }
    }
    return table;
}

constexpr TBlendTable buildMulTable() {
    TBlendTable table{};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) table.FValues[i][j] = static_cast<uint8_t>(i * j / 255);
    return table;
}

// Row i scales the distance from j up to 255: row 255 returns j, row 0 gives 255, and row 128
// turns 55 into 255 - 128 * 200 / 255 = 155.
constexpr TBlendTable buildScreenTable() {
    TBlendTable table{};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            table.FValues[i][j] = static_cast<uint8_t>(255 - (i * (255 - j) / 255));
    return table;
}

int clampInt(int v, int low, int high) {
    return v < low ? low : (v > high ? high : v);
}

}  // namespace

// Computed by the compiler: the tables are constant data, ready before any
// code runs.
constexpr TBlendTable LerpTable = buildLerpTable();
constexpr TBlendTable MulTable = buildMulTable();
constexpr TBlendTable ScreenTable = buildScreenTable();

// While this constructor runs, the virtual call in Reallocate reaches this class's AllocatePixels
// even for a derived object, so a class with its own pixel memory has to start from TNoPixels.
TMaskBuffer::TMaskBuffer() {
    Reallocate(4, 4, 1);
}

TMaskBuffer::TMaskBuffer(int width, int height) {
    Reallocate(width, height, 1);
}

TMaskBuffer::~TMaskBuffer() = default;

void TMaskBuffer::SetSize(int width, int height) {
    Reallocate(width, height, 1);
}

void TMaskBuffer::Reallocate(int width, int height, int bytesPerPixel) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const int64_t rowBytes = static_cast<int64_t>(width) * bytesPerPixel;
    const int64_t byteCount = rowBytes * height;
    // Drop the old block first so a resize never holds both.
    ReleasePixels();
    FRows.reset();
    FBits = AllocatePixels(static_cast<size_t>(byteCount));
    FRows = std::make_unique_for_overwrite<TRowOffset[]>(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) FRows[y] = (static_cast<int64_t>(height) - 1 - y) * rowBytes;
    FWidth = width;
    FHeight = height;
}

uint8_t* TMaskBuffer::AllocatePixels(size_t byteCount) {
    // Rounds up to whole words: 10 bytes take 3. Zero bytes still give a non-null block, so an
    // empty buffer passes FillValue's null test and fills nothing.
    FStorage = std::make_unique_for_overwrite<uint32_t[]>((byteCount + 3) / 4);
    return reinterpret_cast<uint8_t*>(FStorage.get());
}

void TMaskBuffer::ReleasePixels() {
    FStorage.reset();
    FBits = nullptr;
}

uint8_t TMaskBuffer::GetValue(int x, int y) const {
    // An empty buffer has no edge pixel to clamp to: the upper bound would be -1 and the read
    // would miss the memory.
    if (FWidth <= 0 || FHeight <= 0) return 0;
    x = clampInt(x, 0, FWidth - 1);
    y = clampInt(y, 0, FHeight - 1);
    return rowStart(y)[x];
}

void TMaskBuffer::SetValueBlend(int x, int y, int alpha, uint8_t value) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    uint8_t& p = rowStart(y)[x];
    p = lerpByte(p, value, static_cast<uint8_t>(clampInt(alpha, 0, 255)));
}

void TMaskBuffer::FillValue(uint8_t value) {
    if (FBits == nullptr) return;
    std::memset(FBits, value, static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight));
}

void TMaskBuffer::FillValueRect(int x, int y, int width, int height, uint8_t value) {
    // The edges are 64-bit because x + width may exceed an int. In a buffer 8 wide, x = -2 with
    // width 5 becomes columns 0..2.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, FWidth);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, FHeight);
    if (left >= right || top >= bottom) return;
    // Rows lie next to each other, bottom row first: a rectangle as wide as
    // the buffer is one run of bytes.
    const size_t rowBytes = static_cast<size_t>(FWidth);
    const int first = static_cast<int>(top);
    const int last = static_cast<int>(bottom - 1);
    // The address test confirms that the rows are adjacent. Rows 1 and 2 of a 4 x 4 buffer start
    // at offsets 8 and 4, so 8 bytes are set from offset 4.
    if (left == 0 && right == FWidth &&
        rowStart(first) == rowStart(last) + static_cast<size_t>(last - first) * rowBytes) {
        std::memset(rowStart(last), value, rowBytes * static_cast<size_t>(last - first + 1));
        return;
    }
    for (int64_t row = top; row < bottom; ++row)
        std::memset(rowStart(static_cast<int>(row)) + left, value,
                    static_cast<size_t>(right - left));
}

bool TMaskBuffer::ClipCopyRect(const TMaskBuffer& source, const TMaskBuffer& destination,
                               TClipRect& rect) {
    return ClipCopyRect(source.FWidth, source.FHeight, destination.FWidth, destination.FHeight,
                        rect);
}

bool TMaskBuffer::ClipCopyRect(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                               TClipRect& rect) {
    // 64-bit throughout, so no combination of 32-bit inputs can overflow.
    int64_t w = rect.FWidth, h = rect.FHeight;
    int64_t sx = rect.FSourceX, sy = rect.FSourceY;
    int64_t dx = rect.FDestX, dy = rect.FDestY;
    const int64_t sw = sourceWidth, sh = sourceHeight, dw = destWidth, dh = destHeight;
    if (w + dx <= 0 || h + dy <= 0 || dx >= dw || dy >= dh || sx >= sw || sy >= sh || sx + w < 0 ||
        sy + h < 0)
        return false;
    if (sx + w >= sw) w = sw - sx;
    if (sy + h >= sh) h = sh - sy;
    // Cutting the left or top moves both origins by the same amount, which keeps source and
    // destination pixels paired. With w = 10, sx = -2 and dx = -5, this cut gives w = 8 and dx =
    // -3; the destination cut below then gives w = 5, sx = 3, dx = 0.
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > dw) w = dw - dx;
    if (dy + h > dh) h = dh - dy;
    // Catches what the quick tests let through, such as sx = -4 with w = 4, where the cut leaves
    // no column.
    if (w <= 0 || h <= 0) return false;
    rect = {static_cast<int32_t>(w),  static_cast<int32_t>(h),  static_cast<int32_t>(sx),
            static_cast<int32_t>(sy), static_cast<int32_t>(dx), static_cast<int32_t>(dy)};
    return true;
}

void TMaskBuffer::CopyValuesTo(TMaskBuffer& destination, int sourceX, int sourceY, int width,
                               int height, int destX, int destY) const {
    copyRect(destination, sourceX, sourceY, width, height, destX, destY, 1);
}

void TMaskBuffer::copyRect(TMaskBuffer& destination, int sourceX, int sourceY, int width,
                           int height, int destX, int destY, int bytesPerPixel) const {
    TClipRect r{width, height, sourceX, sourceY, destX, destY};
    if (!ClipCopyRect(*this, destination, r)) return;
    // Within one buffer, walk the rows so that no source row is overwritten
    // before it is read.
    const bool backwards = &destination == this && r.FDestY > r.FSourceY;
    const size_t rowBytes = static_cast<size_t>(r.FWidth) * static_cast<size_t>(bytesPerPixel);
    for (int i = 0; i < r.FHeight; ++i) {
        const int j = backwards ? r.FHeight - 1 - i : i;
        // The row order does not help when a copy within one buffer only shifts sideways; memmove
        // handles that overlap inside a row.
        std::memmove(destination.rowStart(r.FDestY + j) + ptrdiff_t{r.FDestX} * bytesPerPixel,
                     rowStart(r.FSourceY + j) + ptrdiff_t{r.FSourceX} * bytesPerPixel, rowBytes);
    }
}
