#pragma once
// 8-bit pixel buffers (masks, stroke coverage) and the blend tables that
// carry every per-pixel blend of the program.
//
// Rows are stored bottom-up with no gap between rows, as in a bottom-up
// device-independent bitmap: row y (0 is the top row) begins at byte offset
// FRows[y] = (FHeight - 1 - y) * FWidth * bytes per pixel. The document file
// stores tile memory byte for byte and drawing surfaces hand the same memory
// to the screen, so every access follows this layout.
#include <cstddef>
#include <cstdint>
#include <memory>

// Blend tables, 256 x 256 bytes each, indexed [row][column]. Built at compile
// time, so they are ready before any buffer is used.
//   LerpTable[i][j]   = Trunc(2 * i * d / 255), d = j read as a signed byte,
//                       stored as a byte (add it with 8-bit wrap-around)
//   MulTable[i][j]    = i * j div 255
//   ScreenTable[i][j] = 255 - (i * (255 - j) div 255)
struct TBlendTable {
    uint8_t FValues[256][256];
    const uint8_t* operator[](int row) const { return FValues[row]; }
};
extern const TBlendTable LerpTable;
extern const TBlendTable MulTable;
extern const TBlendTable ScreenTable;

// Lerp blend of one byte p toward v with alpha a (0..255): p moves toward v
// by a/255 of the difference, the difference halved to fit a signed byte and
// doubled back by the table. Alpha 0 leaves p, alpha 255 gives v.
inline uint8_t lerpByte(uint8_t p, uint8_t v, uint8_t a) {
    if (a == 255) return v;
    const uint8_t d = static_cast<uint8_t>((v >> 1) - (p >> 1));
    return static_cast<uint8_t>(p + LerpTable[a][d]);
}

// The rectangle of a copy between two buffers: size, source origin and
// destination origin. ClipCopyRect trims it to both buffers.
struct TClipRect {
    int32_t FWidth;
    int32_t FHeight;
    int32_t FSourceX;
    int32_t FSourceY;
    int32_t FDestX;
    int32_t FDestY;
};

// Byte offset of a row in the pixel memory. 64-bit, so a large picture
// (sides up to 32768 at 4 bytes a pixel) cannot overflow it.
using TRowOffset = int64_t;

class TMaskBuffer {
public:
    // A 4 x 4 buffer.
    TMaskBuffer();
    // A buffer of the given size, as SetSize(width, height) leaves it.
    TMaskBuffer(int width, int height);
    virtual ~TMaskBuffer();
    TMaskBuffer(const TMaskBuffer&) = delete;
    TMaskBuffer& operator=(const TMaskBuffer&) = delete;

    // Stores the size and replaces the pixel memory and the row table; the
    // pixel content afterwards is undefined. A negative side is taken as 0.
    virtual void SetSize(int width, int height);

    uint8_t* Bits() const { return FBits; }
    const TRowOffset* Rows() const { return FRows.get(); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Start of row y (0 is the top row); y must be inside the buffer.
    uint8_t* rowStart(int y) const { return FBits + FRows[y]; }

    // The value at (x, y) with x and y clamped into the buffer, so any
    // coordinate reads the nearest edge pixel.
    uint8_t GetValue(int x, int y) const;
    // Lerp blend of the pixel toward value; outside the buffer nothing.
    void SetValueBlend(int x, int y, int alpha, uint8_t value);
    void FillValue(uint8_t value);
    // The rectangle clipped to the buffer.
    void FillValueRect(int x, int y, int width, int height, uint8_t value);

    // Trims rect so that source pixel (sx + i, sy + j) meets destination
    // pixel (dx + i, dy + j) inside both buffers. Returns false (rect then
    // undefined) when nothing is left.
    static bool ClipCopyRect(const TMaskBuffer& source, const TMaskBuffer& destination,
                             TClipRect& rect);
    // The same with the two buffer sizes given directly.
    static bool ClipCopyRect(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                             TClipRect& rect);

    // Copies a rectangle into another 8-bit buffer (the same buffer too),
    // clipped by ClipCopyRect.
    void CopyValuesTo(TMaskBuffer& destination, int sourceX, int sourceY, int width, int height,
                      int destX, int destY) const;

protected:
    // Builds nothing: for derived classes that allocate their own pixels.
    struct TNoPixels {};
    explicit TMaskBuffer(TNoPixels) {}

    // The rectangle copy of CopyValuesTo for buffers of bytesPerPixel bytes a
    // pixel: both buffers must have that size of pixel.
    void copyRect(TMaskBuffer& destination, int sourceX, int sourceY, int width, int height,
                  int destX, int destY, int bytesPerPixel) const;

    // Replaces the pixel memory by width x height x bytesPerPixel bytes (from
    // AllocatePixels), rebuilds the row table and stores the size.
    void Reallocate(int width, int height, int bytesPerPixel);

    // Supplies the pixel memory for Reallocate. The default keeps it in
    // FStorage, 4-byte aligned. A derived class that owns its pixel memory
    // itself overrides this (and ReleasePixels) and returns its block; the
    // old block is released before the new one is asked for.
    virtual uint8_t* AllocatePixels(size_t byteCount);
    virtual void ReleasePixels();

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint8_t* FBits = nullptr;
    std::unique_ptr<TRowOffset[]> FRows;

private:
    // Word-typed so that 32-bit pixel access reads objects of their own type.
    std::unique_ptr<uint32_t[]> FStorage;
};
