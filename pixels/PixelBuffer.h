#pragma once
// 32-bit colour pixel buffers: tiles of colour grids, layer thumbnails and
// whole images. Pixels are 0xAARRGGBB in memory order B, G, R, A. Blends and
// compositing read and write B, G and R only; whole-pixel writes (SetPixel,
// Fill, FillRect, CopyRectTo, and blends at alpha 255) also write A.
#include <cstdint>

#include "pixels/MaskBuffer.h"

class TPixelBuffer : public TMaskBuffer {
public:
    // A 4 x 4 buffer.
    TPixelBuffer();
    // A buffer of the given size (a side below 1 becomes 2) whose pixels, A
    // included, are left undefined, without first allocating the 4 x 4 one:
    // for a caller that writes every pixel straight away, as grids do when
    // they fill or copy a new tile whole (tiles are made by the thousand).
    struct TUnfilled {};
    TPixelBuffer(int width, int height, TUnfilled);
    ~TPixelBuffer() override;

    // Same size as now: nothing happens (the content stays). Otherwise a side
    // below 1 becomes 2, the memory is replaced, and every pixel's A becomes
    // 255 with B, G, R undefined until the caller fills them.
    void SetSize(int width, int height) override;

    // Start of row y as pixels; y must be inside the buffer.
    uint32_t* pixelRow(int y) const { return reinterpret_cast<uint32_t*>(FBits + FRows[y]); }

    // The pixel at (x, y) with both clamped into the buffer.
    uint32_t GetPixel(int x, int y) const;
    // Stores the whole value; outside the buffer nothing.
    void SetPixel(int x, int y, uint32_t colour);
    // Alpha 255 stores the whole value; any other alpha lerps B, G, R toward
    // the colour and leaves A. Outside the buffer nothing.
    void SetPixelBlend(int x, int y, uint32_t colour, int alpha);
    // Splits the clamped pixel into its bytes: sets the counters, or adds to
    // them when accumulate is true (box averaging).
    void SamplePixel(int x, int y, bool accumulate, uint32_t& b, uint32_t& g, uint32_t& r,
                     uint32_t& a) const;

    void Fill(uint32_t colour);
    void FillRect(int x, int y, int width, int height, uint32_t colour);
    // Alpha 0 nothing; 255 stores the whole colour; otherwise B, G, R lerp.
    void FillRectBlend(int x, int y, int width, int height, uint32_t colour, int alpha);
    void OrPixels(uint32_t mask);
    // True when B, G, R of every pixel equal those of the colour.
    bool IsUniform(uint32_t colour) const;

    // Rectangle transfers into another 32-bit buffer, clipped by ClipCopyRect.
    // Alphas are taken in 0..255 (values outside are clamped). Alpha 0 does
    // nothing.
    // Whole 32-bit pixels.
    void CopyRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width, int height,
                    int destX, int destY) const;
    // 255 copies whole pixels; otherwise B, G, R lerp toward the source.
    void BlendRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width, int height,
                     int destX, int destY, int alpha) const;
    // Per channel: destination := min(255, destination + s), s = source at
    // alpha 255, else MulTable[alpha][source].
    void AddRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width, int height,
                   int destX, int destY, int alpha) const;
    // Per channel: destination := max(0, destination - s), s as for add.
    void SubtractRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width, int height,
                        int destX, int destY, int alpha) const;
    // Per channel at 255: destination := destination * source div 255;
    // otherwise s' = ScreenTable[alpha][source], destination :=
    // MulTable[destination][s'].
    void MultiplyRectTo(TPixelBuffer& destination, int sourceX, int sourceY, int width, int height,
                        int destX, int destY, int alpha) const;

    // Whole-buffer forms: the source's full size from (0, 0).
    void CopyTo(TPixelBuffer& destination, int x, int y) const;
    void BlendTo(TPixelBuffer& destination, int x, int y, int alpha) const;

    // This buffer is the destination. For each pixel whose mask byte m is
    // non-zero, B, G, R lerp toward the colour with alpha m; A is never
    // written. The mask is normally the size of this buffer; a smaller mask
    // is clipped to its own size, so nothing outside it is read.
    void FillThroughMask(const TMaskBuffer& mask, int maskX, int maskY, int width, int height,
                         int destX, int destY, uint32_t colour);

protected:
    // Builds nothing: for derived classes that allocate their own pixels.
    explicit TPixelBuffer(TNoPixels none) : TMaskBuffer(none) {}
};

// Plain per-pixel forms of the rectangle blends, one pixel and channel at a
// time through GetPixel/SetPixel. They define the results the fast loops must
// give; the tests compare the two on random tiles.
void referenceBlendRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                        int sourceY, int width, int height, int destX, int destY, int alpha);
void referenceAddRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                      int sourceY, int width, int height, int destX, int destY, int alpha);
void referenceSubtractRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                           int sourceY, int width, int height, int destX, int destY, int alpha);
void referenceMultiplyRect(const TPixelBuffer& source, TPixelBuffer& destination, int sourceX,
                           int sourceY, int width, int height, int destX, int destY, int alpha);
void referenceFillThroughMask(TPixelBuffer& destination, const TMaskBuffer& mask, int maskX,
                              int maskY, int width, int height, int destX, int destY,
                              uint32_t colour);
