#pragma once
// Drawing surfaces and the drawing, resampling and file operations of 32-bit
// pixel buffers.
//
// A TSurface is a TPixelBuffer that owns its pixel memory itself: 32 bits a pixel,
// bottom-up rows, B, G, R, A in memory, with no gap between rows. That is the
// layout every TPixelBuffer has, and also the layout of a bottom-up 32-bit screen
// image, so a front end shows a surface without converting it (Qt's RGB32
// reads the same bytes; a flipped painter transform shows the rows the right
// way up). Windows are represented by a TPixelBuffer of their client area: painting a
// surface into a window copies its pixels into that buffer.
//
// The free functions work on any TPixelBuffer: lines, frames and discs; box and
// lattice reductions; quarter turns; the rotated and scaled copy that shows
// the canvas in a window; overlay with a key colour; BMP, JPEG and PNG files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pixels/ColourGrid.h"
#include "pixels/ImageLimits.h"
#include "pixels/PixelBuffer.h"
#include "platform/ReplacingFile.h"

// ---- Decoded pictures ------------------------------------------------------

// A picture decoded from a file, in the layout of a TPixelBuffer: bottom-up rows of
// FWidth pixels 0xAARRGGBB, A = 255.
struct TDecodedImage {
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::unique_ptr<uint32_t[]> FPixels;
};

// ---- Drawing surface -------------------------------------------------------

// Shown when a surface that has no pixel memory is asked for its drawing
// context, in the two interface languages.
extern const char* const kNoSurfaceText;  // "表示用画像ではありません(RiveRizereError)"
extern const char* const kNoSurfaceTextEnglish;  // "Not a display image (RiveRizereError)"

class TSurface : public TPixelBuffer {
public:
    // A 4 x 4 surface.
    TSurface();
    ~TSurface() override;

    // Nothing when the size is unchanged and the surface has memory.
    // Otherwise a side below 1 becomes 2, the old memory is released, new
    // memory of width x height pixels is taken and every pixel becomes
    // opaque black (A = 255).
    void SetSize(int width, int height) override;

    // Releases the pixel memory; the surface then has size 0 x 0 and every
    // operation on it does nothing (reads give 0) until the next SetSize.
    void ReleaseSurface();
    bool HasSurface() const { return FBits != nullptr; }

    // The buffer to draw into, which is the surface itself. A surface without
    // memory shows kNoSurfaceText as an error through the message sink and
    // gives nullptr.
    TPixelBuffer* Handle();

    // SetSize(width, height), then the context's pixels from (0, 0) are copied
    // in (parts the context does not cover become black), and A becomes 255.
    void CopyFromDC(const TPixelBuffer& context, int width, int height);

    // Copies the surface into a window's client area. Without stretch it is
    // copied 1:1 with its top-left corner at (x, y), clipped to the window.
    // With stretch it fills the whole client area: 1:1 at (0, 0) when the
    // sizes are equal, otherwise stretched by nearest pixel.
    void PaintToWindow(TPixelBuffer& window, int x, int y, bool stretch) const;
    // The same onto a paint box's canvas; stretch fills the box.
    void PaintToBox(TPixelBuffer& box, int x, int y, bool stretch) const;

    // Reads a BMP file (1, 4, 8, 16, 24 or 32 bits a pixel; uncompressed,
    // bit fields, RLE8 or RLE4; rows bottom-up or top-down). Only a file that
    // exists, begins with "BM" and decodes completely is taken: the surface
    // gets its size and pixels with A = 255, and the result is true. Anything
    // else leaves the surface unchanged and returns false.
    bool LoadFromBitmapFile(const std::string& name);
    // Reads a JPEG file (grey, colour or CMYK). False, with the surface
    // unchanged, when the file is missing or cannot be decoded completely;
    // otherwise the surface takes the picture's size and pixels with A = 255.
    bool LoadFromJpegFile(const std::string& name);
    // Writes the surface as a baseline JPEG of the given quality (0..100;
    // values outside are clamped, 0 acts as 1). The file is written beside
    // the target and renamed over it, so a failed save leaves any old file.
    bool SaveToJpegFile(const std::string& name, int quality) const;
    // Reads a PNG file (any colour type and bit depth, interlaced or not).
    // False, with the surface unchanged, when the file is missing or cannot
    // be decoded completely; otherwise the surface takes the picture's size
    // and pixels with A = 255 (transparent parts lie over white).
    bool LoadFromPngFile(const std::string& name);
    // Writes the surface as an 8-bit RGB PNG, beside the target and renamed
    // over it, so a failed save leaves any old file.
    bool SaveToPngFile(const std::string& name) const;

protected:
    uint8_t* AllocatePixels(size_t byteCount) override;
    void ReleasePixels() override;

private:
    friend bool adoptDecodedImage(TSurface& surface, TDecodedImage& image);

    // The surface's own pixel memory: FBits points into it.
    std::unique_ptr<uint32_t[]> FBitmap;
    // A decoded picture waiting to become FBitmap (see adoptDecodedImage).
    std::unique_ptr<uint32_t[]> FIncoming;
};

// ---- Lines, frames, discs --------------------------------------------------

// A line between two real points. The walk runs along the major axis (x when
// |dx| > |dy|, else y) over the whole coordinates Trunc(min) .. Trunc(max);
// the minor coordinate advances in 16.16 fixed point by
// Trunc(dminor / (dmajor + 1) * 65536) a step. Without antialias every pixel
// is written whole; with antialias the fraction f of the minor coordinate
// splits each step into alpha 255 - f on the pixel and f on its neighbour.
// Pixels go through SetPixelBlend, so A changes only at full strength.
void DrawLine(TPixelBuffer& image, uint32_t colour, bool antialias, double x1, double y1, double x2,
              double y2);
// Like DrawLine, with each step's alpha scaled by a strength that runs
// linearly from strength1 at (x1, y1) to strength2 at (x2, y2) (each 0..1).
void DrawShadedLine(TPixelBuffer& image, uint32_t colour, bool antialias, double strength1,
                    double x1, double y1, double strength2, double x2, double y2);
// The four edges of the rectangle (columns x .. x + width - 1, rows
// y .. y + height - 1) as lines without antialias.
void DrawFrame(TPixelBuffer& image, int x, int y, int width, int height, uint32_t colour);
// A filled disc of radius r around (cx, cy), measured in quarter pixels:
// coverage comes from 16 sub-points per edge pixel. The soft edge (opacity
// falling from the centre outwards) applies only for r >= 3. Pixels are
// blended with SetPixelBlend(colour OR 0xFF000000, alpha), alpha scaled by
// strength (0..1).
void DrawDisc(TPixelBuffer& image, uint32_t colour, bool soft, double strength, double cx,
              double cy, double radius);

// ---- Reductions and turns --------------------------------------------------

// Box reduction of the whole source into the smaller target: each target
// pixel is the average of a box of source pixels (read clamped, so boxes over
// the edge repeat edge pixels).
void ShrinkTo(const TPixelBuffer& source, TPixelBuffer& target);
// The same for the target pixels x .. x + w and y .. y + h, both ends
// included; pixels outside the target are ignored.
void ShrinkRectTo(const TPixelBuffer& source, TPixelBuffer& target, int x, int y, int w, int h);
// Each target pixel is the average of 16 samples on a 4 x 4 lattice spread
// over its source box.
void Shrink4x4To(const TPixelBuffer& source, TPixelBuffer& target);
// Quarter turns. The target takes the swapped size: clockwise, target (x, y)
// := source (y, target width - 1 - x); counter-clockwise, target (x, y) :=
// source (target height - 1 - y, x). The source may be the target itself.
void RotateRightTo(const TPixelBuffer& source, TPixelBuffer& target);
void RotateLeftTo(const TPixelBuffer& source, TPixelBuffer& target);

// ---- Transformed copy and overlay --------------------------------------------

// The grey shown where the transformed copy falls outside the source.
constexpr uint32_t kOutsideCanvasColour = 0x606060;

// Resamples the source into the whole target through a rotation by angle
// (radians) and a scale (source pixels per target pixel) about the target's
// centre (W div 2, H div 2), which shows source point (centreX, centreY).
// Target pixels that map outside the source become kOutsideCanvasColour.
void DrawTransformed(const TPixelBuffer& source, TPixelBuffer& target, double centreX,
                     double centreY, double scale, double angle);
// The same for the given target rows and columns only; target pixels outside
// the target are skipped. Every pixel gets exactly the value DrawTransformed
// gives it, so partial and full repaints meet without seams.
void DrawTransformedRect(const TPixelBuffer& source, TPixelBuffer& target, double centreX,
                         double centreY, double scale, double angle, int firstRow, int rowCount,
                         int firstColumn, int columnCount);

// Draws the source onto the target with its top-left corner at (x, y),
// clipped. Source pixels equal to keyColour OR 0xFF000000 are skipped; the
// others are composited with their own A and the call's alpha (0..255).
void OverlayTo(const TPixelBuffer& source, TPixelBuffer& target, int x, int y, int alpha,
               uint32_t keyColour);

// The bounding box of the points widened by 2 pixels on each side:
// (least x - 2, least y - 2, greatest x - least x + 4, greatest y - least y
// + 4). No points give an empty rectangle at (0, 0).
TPixelRect PointsBounds(const TPixelPoint* points, int count);

// ---- BMP, JPEG and PNG files ---------------------------------------------------

// Decode a whole file held in memory. True when the picture decoded
// completely; on false the image is left as it was. Pictures of more than
// maxPixels pixels are refused from the header (the readers' own limit is
// kMaxImagePixels; a caller may ask for less).
bool DecodeBmp(const uint8_t* data, size_t size, TDecodedImage& image,
               uint64_t maxPixels = kMaxImagePixels);
bool DecodeJpeg(const uint8_t* data, size_t size, TDecodedImage& image,
                uint64_t maxPixels = kMaxImagePixels);
// PNG of any colour type (grey, grey with alpha, RGB, RGB with alpha,
// palette with or without transparency), bit depths 1 to 16, interlaced or
// not. Alpha is laid over white, the colour of blank paper, so the picture
// looks as it does in a viewer on a white page; A becomes 255. Files whose
// data stop early or whose checksums fail are refused, and so are files too
// small to hold the rows their header declares.
bool DecodePng(const uint8_t* data, size_t size, TDecodedImage& image,
               uint64_t maxPixels = kMaxImagePixels);

// Writes the image as an uncompressed 24-bit bottom-up BMP: a 14-byte file
// header, a 40-byte information header, and rows from the bottom up, B, G, R
// per pixel, padded with zero bytes to a multiple of 4. The file is written
// beside the target and renamed over it. False when it could not be written
// (any old file then stays as it was).
bool SaveToBitmapFile(const TPixelBuffer& image, const std::string& name);
// The bytes SaveToBitmapFile writes.
bool EncodeBmp(const TPixelBuffer& image, std::unique_ptr<uint8_t[]>& bytes, size_t& size);
// A baseline JPEG of the image at the given quality (0..100), in memory.
bool EncodeJpeg(const TPixelBuffer& image, int quality, std::unique_ptr<uint8_t[]>& bytes,
                size_t& size);
// A non-interlaced 8-bit RGB PNG of the image (A is not written), in memory.
bool EncodePng(const TPixelBuffer& image, std::unique_ptr<uint8_t[]>& bytes, size_t& size);

// Makes the decoded picture the surface's content (its size and pixels), with
// no copy. The image is empty afterwards.
bool adoptDecodedImage(TSurface& surface, TDecodedImage& image);

// The readers above, as the file loaders call them.
using TImageDecoder = bool (*)(const uint8_t* data, size_t size, TDecodedImage& image,
                               uint64_t maxPixels);
// Reads the whole file (refused beyond maxFileBytes), decodes it and makes it
// the surface's content with A = 255. On false the surface is unchanged.
bool loadDecodedFile(TSurface& surface, const std::string& name, uint64_t maxFileBytes,
                     TImageDecoder decode);
// Hands the bytes a library encoder left in malloc'd memory over as ours:
// when encoded, they are copied into bytes and size. The malloc'd block is
// freed either way; false when nothing was encoded or memory ran out.
bool takeEncodedBytes(bool encoded, uint8_t* output, size_t outputSize,
                      std::unique_ptr<uint8_t[]>& bytes, size_t& size);

// Whole-file reading and replacing writes: platform/ReplacingFile.h.
