/*
 * Gives a surface its own pixel memory and draws on 32-bit pixel buffers in software: lines,
 * discs, reductions, quarter turns, a rotated and scaled view, and blended overlays. A loaded
 * picture travels from file bytes through a decoder into FIncoming, from where AllocatePixels
 * moves it into FBitmap without copying the pixels. A null FBits is the shared sign that a surface
 * has no memory, and Handle and PaintToWindow both test it first. The drawing functions widen
 * coordinates to 64 bits, clip them to the buffer and only then narrow them to int. Geometry runs
 * in fixed point, so a clipped or partial repaint lands on the same pixels as a full one.
 */
#include "pixels/Surface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/MessageSink.h"

const char* const kNoSurfaceText = "表示用画像ではありません(RiveRizereError)";
const char* const kNoSurfaceTextEnglish = "Not a display image (RiveRizereError)";

namespace {

constexpr uint32_t opaque = 0xFF000000;

// Real coordinates far beyond any picture are held at this bound, so that
// the fixed-point walks below (coordinate x 65536 x step count) can never
// overflow 64 bits.
constexpr double coordinateLimit = 1073741824.0;  // 2^30

// Trunc toward zero of a real that may be absurd: NaN gives 0, and values
// are held within +-2^62, where the conversion is defined.
int64_t truncReal(double v) {
    // The bound is a power of two, so a double holds it exactly. Infinities are clamped to it as
    // well; casting a double outside the int64_t range would be undefined.
    constexpr double limit = 4611686018427387904.0;  // 2^62
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -limit, limit);
    return static_cast<int64_t>(v);
}

// A NaN would pass through the clamp unchanged, so walkLine rejects values that are not finite
// before it calls this.
double holdCoordinate(double v) {
    return std::clamp(v, -coordinateLimit, coordinateLimit);
}

int clampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Blends one pixel whose coordinates may lie anywhere (64-bit), ignoring
// those outside the buffer as SetPixelBlend does.
void blendAt(TPixelBuffer& image, int64_t x, int64_t y, uint32_t colour, int alpha) {
    // The test must come before the casts: narrowed to int first, a coordinate such as 2^32 + 5
    // would turn into 5 and hit a real pixel.
    if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return;
    image.SetPixelBlend(static_cast<int>(x), static_cast<int>(y), colour, alpha);
}

// The line walk shared by DrawLine and DrawShadedLine. With shaded false the
// strengths are ignored.
void walkLine(TPixelBuffer& image, uint32_t colour, bool antialias, double x1, double y1, double x2,
              double y2, bool shaded, double strength1, double strength2) {
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
        return;
    x1 = holdCoordinate(x1);
    y1 = holdCoordinate(y1);
    x2 = holdCoordinate(x2);
    y2 = holdCoordinate(y2);
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    // On a tie, including a line that is a single point, y is the major axis.
    const bool xMajor = std::fabs(dx) > std::fabs(dy);
    double majorStart = xMajor ? x1 : y1, minorStart = xMajor ? y1 : x1;
    double majorEnd = xMajor ? x2 : y2, minorEnd = xMajor ? y2 : x2;
    double strengthStart = strength1, strengthEnd = strength2;
    // The walk only counts upwards. The strengths are swapped along with the ends, so each one
    // stays with its own point.
    if (majorEnd < majorStart) {
        std::swap(majorStart, majorEnd);
        std::swap(minorStart, minorEnd);
        std::swap(strengthStart, strengthEnd);
    }
    const double majorDelta = majorEnd - majorStart;
    const double minorDelta = minorEnd - minorStart;
    const int64_t first = truncReal(majorStart);
    const int64_t last = truncReal(majorEnd);
    // |minorDelta| <= majorDelta, so the step stays below one pixel (2^16).
    const int64_t step = majorDelta == 0 ? 0 : truncReal(minorDelta / (majorDelta + 1) * 65536.0);
    // The start is at most 2^46 in size, and index * step below adds at most about 2^47. Example
    // of the walk: from (0, 0) to (4, 3) the step is 3 / 5 * 65536 = 39321, and columns 0 to 4
    // fall on rows 0, 0, 1, 1, 2.
    const int64_t minorFixed = truncReal(minorStart * 65536.0);

    // Steps outside the buffer along the major axis write nothing, so the
    // walk only visits the part inside it.
    const int64_t majorExtent = xMajor ? image.Width() : image.Height();
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(last, majorExtent - 1);
    const int64_t stepCount = last - first;
    if (shaded) {
        // A strength that is not finite counts as 0, so that end fades out instead of putting a
        // NaN into the int conversion below.
        strengthStart = std::isfinite(strengthStart) ? std::clamp(strengthStart, 0.0, 1.0) : 0.0;
        strengthEnd = std::isfinite(strengthEnd) ? std::clamp(strengthEnd, 0.0, 1.0) : 0.0;
    }

    for (int64_t major = from; major <= to; ++major) {
        // Counted from the unclipped start, not from the first visible pixel; otherwise a line
        // that enters from outside would shift sideways and its shading would restart at the edge.
        const int64_t index = major - first;
        const int64_t minor = minorFixed + index * step;
        // The shift rounds down, also below zero: a minor position of -0.5 gives pixel -1, which
        // blendAt drops, where a division would have put it on pixel 0.
        const int64_t pixel = minor >> 16;
        int strength = 255;
        if (shaded) {
            // A line of one step has a stepCount of 0 and takes the strength of its start.
            const double t = stepCount > 0 ? static_cast<double>(index) / stepCount : 0.0;
            strength = static_cast<int>((strengthStart + (strengthEnd - strengthStart) * t) * 255);
            strength = clampByte(strength);
        }
        auto plot = [&](int64_t minorPixel, int alpha) {
            if (shaded) alpha = alpha * strength / 255;
            if (xMajor)
                blendAt(image, major, minorPixel, colour, alpha);
            else
                blendAt(image, minorPixel, major, colour, alpha);
        };
        if (!antialias) {
            plot(pixel, 255);
        } else {
            // These are the top 8 bits of the fraction. A minor position of 1.25 is 81920, so f is
            // 64: pixel 1 gets alpha 191 and pixel 2 gets 64.
            const int f = static_cast<int>((minor >> 8) & 0xFF);
            plot(pixel, 255 - f);
            plot(pixel + 1, f);
        }
    }
}

// Nearest-pixel stretch of the whole source over the whole target.
void stretchCopy(const TPixelBuffer& source, TPixelBuffer& target) {
    const int64_t sw = source.Width(), sh = source.Height();
    const int64_t tw = target.Width(), th = target.Height();
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
    // The source column of each target column is worked out once and reused for every row. As x is
    // below tw, x * sw / tw stays below sw: 3 columns stretched to 5 read 0, 0, 1, 1, 2.
    std::vector<int32_t> column(static_cast<size_t>(tw));
    for (int64_t x = 0; x < tw; ++x) column[x] = static_cast<int32_t>(x * sw / tw);
    for (int64_t y = 0; y < th; ++y) {
        const uint32_t* src = source.pixelRow(static_cast<int>(y * sh / th));
        uint32_t* dst = target.pixelRow(static_cast<int>(y));
        for (int64_t x = 0; x < tw; ++x) dst[x] = src[column[x]];
    }
}

// A copy of a buffer, for operations whose source is also their target.
void copyBuffer(const TPixelBuffer& source, TPixelBuffer& copy) {
    copy.SetSize(source.Width(), source.Height());
    source.CopyTo(copy, 0, 0);
}

}  // namespace

// ---- TSurface -------------------------------------------------------------------

TSurface::TSurface() : TPixelBuffer(TNoPixels{}) {
    // The memory is taken here and not in the base constructor, because a virtual call made while
    // the base is being built does not reach the AllocatePixels of TSurface.
    SetSize(4, 4);
}

TSurface::~TSurface() {
    // Done while the TSurface part still exists, so FBits is already null when FBitmap is
    // destroyed and the base destructor runs.
    ReleaseSurface();
}

void TSurface::SetSize(int width, int height) {
    TPixelBuffer::SetSize(width, height);
}

// A waiting picture is used first, and moving it empties FIncoming, so the next call allocates
// afresh. byteCount is not compared with that block, which must already be large enough. A fresh
// block is rounded up to whole 32-bit words (10 bytes take 3) and is not initialised, so its
// pixels have to be written before they are read.
uint8_t* TSurface::AllocatePixels(size_t byteCount) {
    if (FIncoming)
        FBitmap = std::move(FIncoming);
    else
        FBitmap = std::make_unique_for_overwrite<uint32_t[]>((byteCount + 3) / 4);
    return reinterpret_cast<uint8_t*>(FBitmap.get());
}

void TSurface::ReleasePixels() {
    FBitmap.reset();
    // FBits points into FBitmap, so the two must be cleared together.
    FBits = nullptr;
}

void TSurface::ReleaseSurface() {
    ReleasePixels();
    FRows.reset();
    // With the size at 0 as well, loops bounded by width and height have nothing to visit until
    // SetSize is called again.
    FWidth = 0;
    FHeight = 0;
}

TPixelBuffer* TSurface::Handle() {
    if (FBits == nullptr) {
        MessageSink().Show(MessageKind::Error, kNoSurfaceText);
        return nullptr;
    }
    return this;
}

void TSurface::CopyFromDC(const TPixelBuffer& context, int width, int height) {
    SetSize(width, height);
    // Filling comes before the copy, so that only the parts the context does not reach stay black.
    // FWidth and FHeight are used from here on because SetSize may have replaced a side below 1.
    if (context.Width() < FWidth || context.Height() < FHeight) Fill(opaque);
    if (&context != this) context.CopyRectTo(*this, 0, 0, FWidth, FHeight, 0, 0);
    // The OR raises A to 255 and leaves B, G and R as copied, whatever A the context held.
    OrPixels(opaque);
}

void TSurface::PaintToWindow(TPixelBuffer& window, int x, int y, bool stretch) const {
    if (FBits == nullptr) return;
    if (!stretch) {
        CopyRectTo(window, 0, 0, FWidth, FHeight, x, y);
    } else if (window.Width() == FWidth && window.Height() == FHeight) {
        CopyRectTo(window, 0, 0, FWidth, FHeight, 0, 0);
    } else {
        stretchCopy(*this, window);
    }
}

void TSurface::PaintToBox(TPixelBuffer& box, int x, int y, bool stretch) const {
    PaintToWindow(box, x, y, stretch);
}

bool adoptDecodedImage(TSurface& surface, TDecodedImage& image) {
    // A refusal happens before anything is moved, so both the surface and the image keep their
    // content.
    if (!image.FPixels || image.FWidth <= 0 || image.FHeight <= 0) return false;
    // This must be set before Reallocate, which takes its block through AllocatePixels. SetSize
    // would not serve here: it does nothing when the size is unchanged, and otherwise it blackens
    // the pixels.
    surface.FIncoming = std::move(image.FPixels);
    // Reallocate drops the old memory and takes FIncoming as the new block.
    surface.Reallocate(image.FWidth, image.FHeight, 4);
    // The move has already emptied FPixels; clearing the sizes makes the image consistently empty.
    image.FWidth = 0;
    image.FHeight = 0;
    return true;
}

// The surface is first touched in adoptDecodedImage, after reading and decoding have both
// succeeded. That order is what keeps the old picture on failure.
bool loadDecodedFile(TSurface& surface, const std::string& name, uint64_t maxFileBytes,
                     TImageDecoder decode) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!ReadWholeFile(name, maxFileBytes, bytes, size)) return false;
    TDecodedImage image;
    if (!decode(bytes.get(), size, image, kMaxImagePixels)) return false;
    bytes.reset();  // the file's bytes are no longer needed
    if (!adoptDecodedImage(surface, image)) return false;
    surface.OrPixels(0xFF000000);
    return true;
}

bool takeEncodedBytes(bool encoded, uint8_t* output, size_t outputSize,
                      std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
    std::unique_ptr<uint8_t[]> out;
    if (encoded && output != nullptr) {
        // The allocation reports failure as null instead of throwing, so the release of output
        // below is still reached. bytes and size are assigned only on success.
        out.reset(new (std::nothrow) uint8_t[outputSize]);
        if (out) std::memcpy(out.get(), output, outputSize);
    }
    std::free(output);
    if (!out) return false;
    bytes = std::move(out);
    size = outputSize;
    return true;
}

// ---- Lines, frames, discs -------------------------------------------------------

void DrawLine(TPixelBuffer& image, uint32_t colour, bool antialias, double x1, double y1, double x2,
              double y2) {
    walkLine(image, colour, antialias, x1, y1, x2, y2, false, 1.0, 1.0);
}

void DrawShadedLine(TPixelBuffer& image, uint32_t colour, bool antialias, double strength1,
                    double x1, double y1, double strength2, double x2, double y2) {
    walkLine(image, colour, antialias, x1, y1, x2, y2, true, strength1, strength2);
}

void DrawFrame(TPixelBuffer& image, int x, int y, int width, int height, uint32_t colour) {
    if (width <= 0 || height <= 0) return;
    const double left = x, top = y;
    // Computed in double, so x + width cannot overflow an int. Both ends are included: x = 10 and
    // width = 3 give columns 10 to 12. The edges share their corner pixels, which are simply
    // written twice.
    const double right = static_cast<double>(x) + width - 1;
    const double bottom = static_cast<double>(y) + height - 1;
    DrawLine(image, colour, false, left, top, right, top);
    DrawLine(image, colour, false, left, bottom, right, bottom);
    DrawLine(image, colour, false, left, top, left, bottom);
    DrawLine(image, colour, false, right, top, right, bottom);
}

void DrawDisc(TPixelBuffer& image, uint32_t colour, bool soft, double strength, double cx,
              double cy, double radius) {
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) ||
        !std::isfinite(strength))
        return;
    // Far beyond any picture; keeps every square below in 64 bits.
    constexpr double limit = 1e8;
    cx = std::clamp(cx, -limit, limit);
    cy = std::clamp(cy, -limit, limit);
    radius = std::clamp(radius, -limit, limit);

    const int64_t left = truncReal(cx - radius), right = truncReal(cx + radius);
    const int64_t top = truncReal(cy - radius), bottom = truncReal(cy + radius);
    // From here on lengths are in quarter pixels: a radius of 2.5 becomes 10 and r2 is 100. A
    // radius from 0 to just under 0.25 gives r2 = 0, and then every point counts as outside and
    // nothing is drawn.
    const int64_t quarterRadius = truncReal(4 * radius);
    const int64_t r2 = quarterRadius * quarterRadius;
    const int a = clampByte(static_cast<int>(strength * 255));
    // The lower bound on the radius also keeps r2 at 144 or more wherever the soft formula divides
    // by it.
    const bool softEdge = soft && radius >= 3;
    const int64_t qcx = truncReal(4 * cx), qcy = truncReal(4 * cy);
    const uint32_t paint = colour | opaque;

    const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(right, image.Width() - 1);
    const int64_t y0 = std::max<int64_t>(top, 0),
                  y1 = std::min<int64_t>(bottom, image.Height() - 1);
    // A point exactly on the rim counts as outside.
    auto outside = [r2](int64_t X, int64_t Y) { return X * X + Y * Y >= r2; };
    for (int64_t y = y0; y <= y1; ++y) {
        const int64_t Y = 4 * y - qcy;
        for (int64_t x = x0; x <= x1; ++x) {
            const int64_t X = 4 * x - qcx;
            const int corners =
                outside(X, Y) + outside(X + 4, Y) + outside(X, Y + 4) + outside(X + 4, Y + 4);
            if (corners == 4) continue;
            // A disc is convex, so four inside corners mean the whole pixel is inside and the 16
            // sub-points need not be counted.
            const bool full = corners == 0;
            int64_t k = 16;
            if (!full) {
                // k counts the sub-points inside the disc, at quarter-pixel offsets 0 to 3 in both
                // directions. With a = 200 and 8 of 16 points inside, the hard-edged alpha is 100.
                k = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) k += !outside(X + j, Y + i);
            }
            int64_t alpha;
            if (!softEdge) {
                alpha = full ? a : a * k / 16;
            } else {
                // m falls with the squared distance, from 255 at the centre to 0 at the rim; the
                // max holds it at 0 where the pixel's own corner lies beyond the rim. For radius 4
                // and X = 8, Y = 0, m is 255 - 63 = 192, and a = 255 gives alpha 191. Even at the
                // centre the shift leaves 254, not 255.
                const int64_t m = std::max<int64_t>(0, 255 - (X * X + Y * Y) * 255 / r2);
                alpha = full ? (a * m) >> 8 : ((a * k * m) >> 8) / 16;
            }
            image.SetPixelBlend(static_cast<int>(x), static_cast<int>(y), paint,
                                static_cast<int>(alpha));
        }
    }
}

// ---- Reductions and turns ---------------------------------------------------------

void ShrinkTo(const TPixelBuffer& source, TPixelBuffer& target) {
    // The width and height passed name one column and row past the end, since ShrinkRectTo
    // includes both ends; its clipping takes them back to the last pixel.
    ShrinkRectTo(source, target, 0, 0, target.Width(), target.Height());
}

void ShrinkRectTo(const TPixelBuffer& source, TPixelBuffer& target, int x, int y, int w, int h) {
    const int64_t sw = source.Width(), sh = source.Height();
    const int64_t tw = target.Width(), th = target.Height();
    if (&source == &target || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
    // rx and ry place the boxes in 1/1024 of a source pixel, while bx and by are the whole part of
    // the ratio and set the box size. Reducing 10 columns to 4 gives rx = 2560 and bx = 2: boxes 3
    // wide that start at 0, 2, 5 and 7.
    const int64_t rx = truncReal(static_cast<double>(sw) / tw * 1024);
    const int64_t ry = truncReal(static_cast<double>(sh) / th * 1024);
    const int64_t bx = truncReal(static_cast<double>(sw) / tw);
    const int64_t by = truncReal(static_cast<double>(sh) / th);
    // Reads clamped at the edge still count as samples, so one divisor serves every box.
    const uint64_t samples = static_cast<uint64_t>((bx + 1) * (by + 1));
    const int64_t ix0 = std::max<int64_t>(x, 0);
    // The end is included, hence no - 1 on x + w. The sum is made in 64 bits so it cannot
    // overflow.
    const int64_t ix1 = std::min<int64_t>(static_cast<int64_t>(x) + w, tw - 1);
    const int64_t iy0 = std::max<int64_t>(y, 0);
    const int64_t iy1 = std::min<int64_t>(static_cast<int64_t>(y) + h, th - 1);
    for (int64_t iy = iy0; iy <= iy1; ++iy) {
        const int64_t boxTop = (ry * iy) >> 10;
        for (int64_t ix = ix0; ix <= ix1; ++ix) {
            const int64_t boxLeft = (rx * ix) >> 10;
            // 64-bit sums: a box of a large picture reduced to a few pixels
            // holds more than 2^24 samples.
            uint64_t b = 0, g = 0, r = 0, a = 0;
            for (int64_t j = 0; j <= by; ++j) {
                const int sy = static_cast<int>(std::min<int64_t>(boxTop + j, sh - 1));
                for (int64_t i = 0; i <= bx; ++i) {
                    const int sx = static_cast<int>(std::min<int64_t>(boxLeft + i, sw - 1));
                    const uint32_t p = source.GetPixel(sx, sy);
                    b += p & 0xFF;
                    g += (p >> 8) & 0xFF;
                    r += (p >> 16) & 0xFF;
                    a += p >> 24;
                }
            }
            const uint32_t value = static_cast<uint32_t>((a / samples) << 24 | (r / samples) << 16 |
                                                         (g / samples) << 8 | (b / samples));
            target.SetPixel(static_cast<int>(ix), static_cast<int>(iy), value);
        }
    }
}

void Shrink4x4To(const TPixelBuffer& source, TPixelBuffer& target) {
    const int64_t sw = source.Width(), sh = source.Height();
    const int64_t tw = target.Width(), th = target.Height();
    if (&source == &target || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
    const int64_t rx = truncReal(static_cast<double>(sw) / tw * 1024);
    const int64_t ry = truncReal(static_cast<double>(sh) / th * 1024);
    // rx steps from one target pixel to the next, qx between the four samples within it. At a
    // ratio of 10 they are 10240 and 2560, so target column 1 samples source columns 10, 12, 15
    // and 17. The cost per pixel stays at 16 reads however large the reduction is.
    const int64_t qx = truncReal(static_cast<double>(sw) / tw / 4 * 1024);
    const int64_t qy = truncReal(static_cast<double>(sh) / th / 4 * 1024);
    for (int64_t ty = 0; ty < th; ++ty) {
        uint32_t* dst = target.pixelRow(static_cast<int>(ty));
        for (int64_t tx = 0; tx < tw; ++tx) {
            // Sixteen samples add up to at most 4080 per channel, so 32 bits are plenty here.
            uint32_t b = 0, g = 0, r = 0, a = 0;
            for (int64_t i = 0; i < 4; ++i) {
                const int64_t sy = (ry * ty + qy * i) >> 10;
                for (int64_t j = 0; j < 4; ++j) {
                    const int64_t sx = (rx * tx + qx * j) >> 10;
                    const uint32_t p = source.GetPixel(static_cast<int>(std::min(sx, sw - 1)),
                                                       static_cast<int>(std::min(sy, sh - 1)));
                    b += p & 0xFF;
                    g += (p >> 8) & 0xFF;
                    r += (p >> 16) & 0xFF;
                    a += p >> 24;
                }
            }
            dst[tx] = (a / 16) << 24 | (r / 16) << 16 | (g / 16) << 8 | (b / 16);
        }
    }
}

namespace {

// The quarter turn of RotateRightTo (clockwise) or RotateLeftTo.
void turnQuarter(const TPixelBuffer& source, TPixelBuffer& target, bool clockwise) {
    // Resizing the target would destroy the source when they are the same buffer, so the turn runs
    // from a copy. The copy is a different object, so the recursion goes one level deep.
    if (&source == &target) {
        TPixelBuffer copy;
        copyBuffer(source, copy);
        turnQuarter(copy, target, clockwise);
        return;
    }
    if (source.Width() <= 0 || source.Height() <= 0) return;
    target.SetSize(source.Height(), source.Width());
    const int tw = target.Width(), th = target.Height();
    for (int y = 0; y < th; ++y) {
        uint32_t* dst = target.pixelRow(y);
        // With source rows a b c and d e f, the clockwise turn gives the rows d a, e b, f c; the
        // other turn gives c f, b e, a d.
        if (clockwise) {
            for (int x = 0; x < tw; ++x) dst[x] = source.pixelRow(tw - 1 - x)[y];
        } else {
            for (int x = 0; x < tw; ++x) dst[x] = source.pixelRow(x)[th - 1 - y];
        }
    }
}

}  // namespace

void RotateRightTo(const TPixelBuffer& source, TPixelBuffer& target) {
    turnQuarter(source, target, true);
}

void RotateLeftTo(const TPixelBuffer& source, TPixelBuffer& target) {
    turnQuarter(source, target, false);
}

// ---- Transformed copy and overlay -------------------------------------------------

void DrawTransformed(const TPixelBuffer& source, TPixelBuffer& target, double centreX,
                     double centreY, double scale, double angle) {
    DrawTransformedRect(source, target, centreX, centreY, scale, angle, 0, target.Height(), 0,
                        target.Width());
}

void DrawTransformedRect(const TPixelBuffer& source, TPixelBuffer& target, double centreX,
                         double centreY, double scale, double angle, int firstRow, int rowCount,
                         int firstColumn, int columnCount) {
    const int64_t tw = target.Width(), th = target.Height();
    if (&source == &target || tw <= 0 || th <= 0) return;
    const int64_t row0 = std::max<int64_t>(firstRow, 0);
    // Unlike in ShrinkRectTo, the end is not included here. The addition is done in 64 bits so
    // that a large firstRow plus rowCount cannot wrap.
    const int64_t row1 = std::min<int64_t>(static_cast<int64_t>(firstRow) + rowCount, th);
    const int64_t col0 = std::max<int64_t>(firstColumn, 0);
    const int64_t col1 = std::min<int64_t>(static_cast<int64_t>(firstColumn) + columnCount, tw);
    if (row0 >= row1 || col0 >= col1) return;

    // The terms of the mapping are single precision.
    const float cosA = static_cast<float>(std::cos(angle));
    const float sinA = static_cast<float>(std::sin(angle));
    const float s = static_cast<float>(scale);
    const float cx = static_cast<float>(centreX);
    const float cy = static_cast<float>(centreY);
    // The halves are whole numbers, so the centre always falls on a real target pixel: a width of
    // 5 gives column 2.
    const float halfW = static_cast<float>(tw / 2);
    const float halfH = static_cast<float>(th / 2);
    // Steps of more than 2^15 source pixels per target pixel leave at most
    // one pixel inside any source; holding them there keeps column * step
    // within 64 bits.
    constexpr int64_t stepLimit = int64_t{1} << 31;
    constexpr int64_t startLimit = int64_t{1} << 61;
    // Moving one target column to the right moves the source position by (s * cosA, s * sinA),
    // held in 16.16 fixed point. Scale 2 at angle 0 gives stepX = 131072 and stepY = 0.
    const int64_t stepX =
        std::clamp(truncReal(static_cast<double>(s * cosA) * 65536.0), -stepLimit, stepLimit);
    const int64_t stepY =
        std::clamp(truncReal(static_cast<double>(s * sinA) * 65536.0), -stepLimit, stepLimit);
    // A mapping that is not a number reaches no source pixel.
    const bool mappable = std::isfinite(centreX) && std::isfinite(centreY) &&
                          std::isfinite(scale) && std::isfinite(angle);
    // A limit of 0 fails the range test for every pixel, so the area turns grey. Without it,
    // truncReal would turn NaN into 0 and a source pixel could be shown.
    const int64_t limitX = mappable ? static_cast<int64_t>(source.Width()) << 16 : 0;
    const int64_t limitY = mappable ? static_cast<int64_t>(source.Height()) << 16 : 0;

    for (int64_t y = row0; y < row1; ++y) {
        const float dy = static_cast<float>(y) - halfH;
        // This is the source point of column 0, even when the repaint begins further right. With a
        // width of 4, scale 2, angle 0 and centreX = 10 it is 6, and the columns read 6, 8, 10,
        // 12, so column 2 shows the centre.
        const float startX = cx + s * (cosA * (0.0f - halfW) - sinA * dy);
        const float startY = cy + s * (sinA * (0.0f - halfW) + cosA * dy);
        // Held at 2^61, the start plus at most 2^31 steps of 2^31 each stays below 2^63.
        const int64_t fixedX =
            std::clamp(truncReal(static_cast<double>(startX) * 65536.0), -startLimit, startLimit);
        const int64_t fixedY =
            std::clamp(truncReal(static_cast<double>(startY) * 65536.0), -startLimit, startLimit);
        // The same fixed-point value DrawTransformed reaches after col0 steps.
        int64_t sx = fixedX + col0 * stepX;
        int64_t sy = fixedY + col0 * stepY;
        uint32_t* dst = target.pixelRow(static_cast<int>(y));
        for (int64_t x = col0; x < col1; ++x) {
            // The test is made on the fixed-point values, before the shift, and it is what keeps
            // the row and column indices inside the source.
            if (sx >= 0 && sy >= 0 && sx < limitX && sy < limitY)
                dst[x] = source.pixelRow(static_cast<int>(sy >> 16))[sx >> 16];
            else
                dst[x] = kOutsideCanvasColour;
            sx += stepX;
            sy += stepY;
        }
    }
}

namespace {

// One overlay step of source pixel p onto target pixel q with the call's
// alpha a.
uint32_t overlayPixel(uint32_t p, uint32_t q, int a) {
    const int pa = static_cast<int>(p >> 24);
    const int qa = static_cast<int>(q >> 24);
    if (qa == 255) {
        if (a == 255) return p;
        if (pa == 0) return q;
        // c is the weight of p in 1/65536. With a = 128 and pa = 255 it is 32640: a channel going
        // from 100 towards 200 becomes 149, and one going from 200 towards 100 becomes 150,
        // because the shift rounds down. The result stays between the two channels.
        const int c = a * pa;
        if (c == 65025) return p | opaque;
        uint32_t out = opaque;
        for (int shift = 0; shift < 24; shift += 8) {
            const int pc = static_cast<int>((p >> shift) & 0xFF);
            const int qc = static_cast<int>((q >> shift) & 0xFF);
            // Arithmetic shift: a negative difference moves q down.
            const int v = qc + ((c * (pc - qc)) >> 16);
            out |= static_cast<uint32_t>(v & 0xFF) << shift;
        }
        return out;
    }
    if (pa == 0 || a == 0) return q;
    if (pa == 255 && a == 255) return p;
    const int64_t f = static_cast<int64_t>(a) * pa;
    // An empty target has no colour to mix in, so p keeps its own colour and only its A is scaled:
    // a = 128 and pa = 255 give 127.
    if (qa == 0) return (p & 0x00FFFFFF) | static_cast<uint32_t>(f >> 8) << 24;
    // t and f are the shares of q and p, and u is their combined coverage, which also becomes the
    // new A. With f = 32640 and qa = 128, t is 16447 and u is 49088, so A is 191, and channels of
    // 200 over 100 give 166. As qa is at least 1 here, u cannot be 0.
    const int64_t t = ((65535 - f) * qa) >> 8;
    const int64_t u = f + 256 * static_cast<int64_t>(qa) - ((qa * f) >> 8);
    uint32_t out = static_cast<uint32_t>(u >> 8) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const int64_t pc = (p >> shift) & 0xFF;
        const int64_t qc = (q >> shift) & 0xFF;
        out |= static_cast<uint32_t>(((qc * t + pc * f) / u) & 0xFF) << shift;
    }
    return out;
}

}  // namespace

void OverlayTo(const TPixelBuffer& source, TPixelBuffer& target, int x, int y, int alpha,
               uint32_t keyColour) {
    TClipRect r{source.Width(), source.Height(), 0, 0, x, y};
    if (!TMaskBuffer::ClipCopyRect(source, target, r)) return;
    alpha = clampByte(alpha);
    // The whole pixel is compared, A included, so a pixel of the key colour whose A is not 255 is
    // still drawn.
    const uint32_t key = keyColour | opaque;
    // Onto itself, every pixel is read from a copy taken before the first
    // write.
    std::unique_ptr<TPixelBuffer> copy;
    const TPixelBuffer* from = &source;
    if (&source == &target) {
        copy = std::make_unique<TPixelBuffer>();
        copyBuffer(source, *copy);
        from = copy.get();
    }
    // These loops check no bounds themselves; they rely on ClipCopyRect having cut r to the part
    // that lies in both buffers.
    for (int j = 0; j < r.FHeight; ++j) {
        const uint32_t* src = from->pixelRow(r.FSourceY + j) + r.FSourceX;
        uint32_t* dst = target.pixelRow(r.FDestY + j) + r.FDestX;
        for (int i = 0; i < r.FWidth; ++i) {
            if (src[i] == key) continue;
            dst[i] = overlayPixel(src[i], dst[i], alpha);
        }
    }
}

TPixelRect PointsBounds(const TPixelPoint* points, int count) {
    if (points == nullptr || count <= 0) return {};
    // Kept in 64 bits because the distance between two int coordinates can exceed an int.
    int64_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minX = std::min<int64_t>(minX, points[i].x);
        maxX = std::max<int64_t>(maxX, points[i].x);
        minY = std::min<int64_t>(minY, points[i].y);
        maxY = std::max<int64_t>(maxY, points[i].y);
    }
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    // The width grows by 4 because the left edge has already moved out by 2: points at x = 10 and
    // x = 20 give left 8 and width 14. Results beyond 32 bits are held at the nearest limit
    // instead of wrapping.
    return {narrow(minX - 2), narrow(minY - 2), narrow(maxX - minX + 4), narrow(maxY - minY + 4)};
}
