// Event records are outside input: they come from event files, from the
// history inside document files and from the other members of a shared
// picture. This target runs the event-file validator on the raw bytes, then
// applies every record of the input to a small canvas, offline or in the
// networking mode, at one of the replay scales.
//
// The first input byte picks the mode and the scale; the rest is the record
// stream. The harness keeps each input's work small, so that the fuzzer runs
// a thousand inputs a second and can afford long record streams. The
// interpreter multiplies stored sizes, coordinates and brush widths by the
// replay scale, so the caps apply to what it makes of them: canvas sides are
// folded so that, scaled, they stay within 16 pixels (the shared picture's
// canvas is 16 x 12); coordinates outside such a canvas by more than a
// quarter of its side are folded into that band around it (still partly
// outside, so clipping is exercised on every edge); and brush radii are
// folded so that, scaled, they stay within 4 pixels (a quarter of the side).
// Values within those ranges, and everything else, reach the interpreter as
// they are. Strokes are most of an input's time: every pixel of a segment
// may lay a dab, and every point shows its part of the picture.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "platform/MessageSink.h"

namespace {

// The largest canvas side and brush radius the interpreter makes, in pixels.
constexpr int maxCanvasSide = 16;
constexpr int maxBrushRadius = 4;
// Brush radius in the records' 1/256 pixel steps.
constexpr int brushSteps = 256;

// The stored values an input keeps as they are, for the scale it reads at.
struct TFoldLimits {
    int FMaxSide;   // canvas side
    int FLowest;    // coordinates from here on ...
    int FBand;      // ... for this many steps
    int FMaxWidth;  // brush width, in brush steps

    explicit TFoldLimits(float scale) {
        const float magnification = scale > 1.0f ? scale : 1.0f;
        FMaxSide = static_cast<int>(static_cast<float>(maxCanvasSide) / magnification);
        // A quarter of a side on each side of the canvas: enough for strokes
        // and rectangles to be clipped on every edge, while a stroke segment
        // stays short (its dabs, one a pixel for small brushes, are most of
        // an input's time).
        FLowest = -(FMaxSide / 4 + 1);
        FBand = FMaxSide + 2 * (FMaxSide / 4 + 1);
        FMaxWidth =
            static_cast<int>(static_cast<float>(maxBrushRadius * brushSteps) / magnification);
    }
};

constexpr size_t kindSize = 2;
constexpr size_t pairSize = 4;  // x and y, i16 each
// The brush block: layer (1), colour (3), flags (1), MIN (u16), WIDTH (u16).
constexpr size_t brushWidthAt = kindSize + 1 + 3 + 1 + 2;

uint16_t wordAt(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putWord(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void foldSide(const TFoldLimits& limits, uint8_t* p) {
    const uint16_t side = wordAt(p);
    if (side > limits.FMaxSide) putWord(p, static_cast<uint16_t>(side % (limits.FMaxSide + 1)));
}

void foldCoordinate(const TFoldLimits& limits, uint8_t* p) {
    const int value = static_cast<int16_t>(wordAt(p));
    const int band = limits.FBand;
    if (value >= limits.FLowest && value < limits.FLowest + band) return;
    const int folded = ((value - limits.FLowest) % band + band) % band + limits.FLowest;
    putWord(p, static_cast<uint16_t>(static_cast<int16_t>(folded)));
}

void foldBrushWidth(const TFoldLimits& limits, uint8_t* record, size_t length) {
    if (brushWidthAt + 2 > length) return;
    const uint16_t width = wordAt(record + brushWidthAt);
    if (width > limits.FMaxWidth)
        putWord(record + brushWidthAt, static_cast<uint16_t>(width % (limits.FMaxWidth + 1)));
}

// Folds pairs of coordinates from `first` on, `step` bytes apart, `count` of
// them or to the end of the record.
void foldPairs(const TFoldLimits& limits, uint8_t* record, size_t length, size_t first, size_t step,
               size_t count) {
    for (size_t at = first; count > 0 && at + pairSize <= length; at += step, --count) {
        foldCoordinate(limits, record + at);
        foldCoordinate(limits, record + at + 2);
    }
}

// Folds the canvas sizes, coordinates and brush radii of every record that
// can be walked.
void foldRecords(const TFoldLimits& limits, std::vector<uint8_t>& bytes) {
    constexpr size_t all = std::numeric_limits<size_t>::max();
    size_t position = 0;
    while (position < bytes.size()) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.data() + position, bytes.size() - position, length) !=
            TRecordCheck::Complete)
            return;
        uint8_t* record = bytes.data() + position;
        const uint16_t kind = wordAt(record);
        const TRecordInfo* info = RecordInfo(kind);
        if (info != nullptr && info->FLayout == TRecordLayout::Stroke) {
            foldBrushWidth(limits, record, length);
            foldPairs(limits, record, length, kindSize + TEventLog::BrushBlockSize,
                      TEventLog::PointSize, 1);
            foldPairs(limits, record, length, TEventLog::StrokeHeaderSize, TEventLog::PointSize,
                      all);
        } else if (info != nullptr) {
            switch (static_cast<TEventKind>(kind)) {
                case TEventKind::NewCanvas:
                case TEventKind::CanvasSize:
                case TEventKind::CanvasResolution:
                    foldSide(limits, record + kindSize);
                    foldSide(limits, record + kindSize + 2);
                    break;
                case TEventKind::LineStroke:
                    // Brush block, the brush kind (u16), then x1, y1, x2, y2.
                    foldBrushWidth(limits, record, length);
                    foldPairs(limits, record, length, kindSize + TEventLog::BrushBlockSize + 2,
                              pairSize, 2);
                    break;
                case TEventKind::OffsetLayer:
                    foldPairs(limits, record, length, kindSize + 1, pairSize, 1);
                    break;
                case TEventKind::EraseRectangle:
                case TEventKind::FillRectangle:
                    foldPairs(limits, record, length, kindSize + 1, pairSize, 2);
                    break;
                case TEventKind::ErasePolygon:
                case TEventKind::FillPolygonColor:
                    foldPairs(limits, record, length, kindSize + info->FFixedSize, pairSize, all);
                    break;
                default:
                    break;
            }
        }
        position += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TMemoryMessageSink sink;
    SetMessageSink(&sink);
    sink.FMessages.clear();

    {
        TEventLog validated;
        validated.Validate(data, size);
    }
    if (size < 1) return 0;

    static const float scales[] = {1.0f, 0.5f, 2.0f, 3.0f, 4.0f, 5.0f, 1.0f, 1.0f};
    const uint8_t control = data[0];
    const float scale = scales[control & 7];
    std::vector<uint8_t> records(data + 1, data + size);
    foldRecords(TFoldLimits(scale), records);

    TDocument document;
    // Offline, the stream makes its own canvas with its first NewCanvas, as
    // a replay does; records before it have nothing to apply to. A shared
    // picture reads past NewCanvas, so it starts on a canvas of its own.
    // Each input sets up only what it uses.
    const bool networking = (control & 0x08) != 0;
    if (networking) {
        // Within the folded sizes, so that folded coordinates reach past
        // every edge of it too.
        if (!document.InitCanvas(TDocument::UntitledName, maxCanvasSide, maxCanvasSide * 3 / 4))
            return 0;
        document.SetNetMode(TNetMode::Networked);
        document.FLayers->WorkingCopies().SetSlotCount(4);
        for (int i = 0; i < 3; ++i) document.FLayers->AddLayer(0);
    }

    TEventLog log;
    log.FScale = scale;
    TStroke brush;
    // Half the runs hand the bytes over in two pieces, as the network does.
    const size_t firstPiece = (control & 0x10) != 0 ? records.size() / 2 : records.size();
    log.FLog.WriteBytes(records.data(), static_cast<int32_t>(firstPiece));

    int kind = -1;
    bool refresh = false;
    bool secondPieceAdded = firstPiece == records.size();
    for (;;) {
        const int32_t before = log.FLog.ReadPos();
        const bool wasInStroke = log.FInStroke;
        if (!document.ApplyNextEvent(log, brush, nullptr, kind, refresh)) break;
        if (document.FLastStatus == TApplyStatus::Incomplete && log.FLog.ReadPos() == before &&
            wasInStroke == log.FInStroke) {
            if (secondPieceAdded) break;
            log.FLog.WriteBytes(records.data() + firstPiece,
                                static_cast<int32_t>(records.size() - firstPiece));
            secondPieceAdded = true;
        }
    }
    if (document.FLayers) {
        document.Recompose();
        document.MemoryUsage();
    }
    SetMessageSink(nullptr);
    return 0;
}
