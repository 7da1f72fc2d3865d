#pragma once
// The compositing loops behind TColourGrid::MultiplyRectTo / AddRectTo /
// SubtractRectTo and the layer stack's composite: one row kernel per mode and
// opacity class, a tile walk that prefetches the next tile while the current
// one is blended, and the stack walk that composites every layer of one
// image tile while that tile is still in the cache.
//
// Every kernel gives exactly the bytes of the plain per-channel formulas
// (referenceCompositeRow): B, G, R of the destination change, A stays.
#include <cstdint>

class TColourGrid;
class TPixelBuffer;

enum class TCompositeMode : uint8_t { Multiply, Add, Subtract };

// The instruction sets the row kernels come in. Plain is the per-channel
// reference; Sse2 is the x86-64 baseline; Avx2 runs only where the processor
// reports it. All give identical bytes.
enum class TCompositeKernel : uint8_t { Plain, Sse2, Avx2 };

// True when the kernel can run on this machine (Plain always can).
bool CompositeKernelAvailable(TCompositeKernel kernel);
// The kernel the compositing uses: the widest available one.
TCompositeKernel ActiveCompositeKernel();

// A rectangle of pixels to blend: the first destination and source rows and
// the byte distance from one row to the next in each (negative for the
// bottom-up buffers), width and height in pixels.
struct TCompositePiece {
    uint32_t* FDestination = nullptr;
    const uint32_t* FSource = nullptr;
    intptr_t FDestinationStride = 0;
    intptr_t FSourceStride = 0;
    int FWidth = 0;
    int FHeight = 0;
};

// Blends the piece's source into its destination by the mode at opacity
// 1..255 (0 and values outside are the caller's to screen out). Per
// channel, with d the destination and s the source byte:
//   multiply: d * s div 255 at 255, else d * (255 - o * (255 - s) div 255) div 255
//   add:      min(255, d + s'), subtract: max(0, d - s'), s' = s at 255,
//             else o * s div 255.
// A of the destination stays. With next given, the rows of that piece are
// prefetched meanwhile (it is only read from, never written).
void CompositePiece(TCompositeMode mode, int opacity, const TCompositePiece& piece,
                    const TCompositePiece* next = nullptr);
// The same through a chosen kernel (tests compare them); an unavailable
// kernel falls back to Plain.
void CompositePieceWith(TCompositeKernel kernel, TCompositeMode mode, int opacity,
                        const TCompositePiece& piece, const TCompositePiece* next = nullptr);
// One row of the plain per-channel form the kernels must match.
void referenceCompositeRow(TCompositeMode mode, int opacity, uint32_t* destination,
                           const uint32_t* source, int count);

// The piece of the tile (left, top, width, height) landing at (imageX,
// imageY) of the image; the caller has clipped it to both.
TCompositePiece MakeCompositePiece(TPixelBuffer& image, int imageX, int imageY,
                                   const TPixelBuffer& tile, int left, int top, int width,
                                   int height);

// One layer of a stack composite: its grid (in canvas coordinates, like the
// image), mode and opacity.
struct TCompositeLayer {
    const TColourGrid* FGrid = nullptr;
    TCompositeMode FMode = TCompositeMode::Multiply;
    int FOpacity = 255;
};

// Fills the rectangle (x, y, w, h) of the image with the paper colour and
// composites the layers into it bottom to top, each grid's pixel (px, py)
// onto the image's pixel (px, py). The same bytes as FillRect followed by
// each grid's RectTo of its mode, but walked image tile by image tile: each
// 64 x 64 piece of the image gets every layer while it is in the cache.
// The rectangle must lie inside the image.
void CompositeLayersTo(TPixelBuffer& image, int x, int y, int w, int h, uint32_t paper,
                       const TCompositeLayer* layers, int count);
