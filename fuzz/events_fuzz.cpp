// Event records are outside input: they come from event files, from the
// history inside document files and from the other members of a shared
// picture. This target runs the event-file validator on the raw bytes, then
// applies every record of the input to a small canvas, offline or in the
// networking mode, at one of the replay scales.
//
// The first input byte picks the mode and the scale; the rest is the record
// stream. Canvas sizes in the records are folded to at most 64 pixels a side
// before they are applied, so the run stays fast; everything else reaches the
// interpreter as it is.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/EventLog.h"
#include "platform/MessageSink.h"

namespace {

uint16_t wordAt(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void foldWord(uint8_t* p) {
    const uint16_t folded = static_cast<uint16_t>(wordAt(p) % 65);
    p[0] = static_cast<uint8_t>(folded & 0xFF);
    p[1] = static_cast<uint8_t>(folded >> 8);
}

// Folds the width and height of every canvas-size record that can be walked.
void foldCanvasSizes(std::vector<uint8_t>& bytes) {
    size_t position = 0;
    while (position < bytes.size()) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.data() + position, bytes.size() - position, length) !=
            TRecordCheck::Complete)
            return;
        const uint16_t kind = wordAt(bytes.data() + position);
        if (kind == static_cast<uint16_t>(TEventKind::NewCanvas) ||
            kind == static_cast<uint16_t>(TEventKind::CanvasSize) ||
            kind == static_cast<uint16_t>(TEventKind::CanvasResolution)) {
            foldWord(bytes.data() + position + 2);
            foldWord(bytes.data() + position + 4);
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

    const uint8_t control = data[0];
    std::vector<uint8_t> records(data + 1, data + size);
    foldCanvasSizes(records);

    static const float scales[] = {1.0f, 0.5f, 2.0f, 3.0f, 4.0f, 5.0f, 1.0f, 1.0f};
    TDocument document;
    if (!document.InitCanvas(TDocument::UntitledName, 48, 40)) return 0;
    const bool networking = (control & 0x08) != 0;
    if (networking) {
        document.SetNetMode(TNetMode::Networked);
        document.FLayers->WorkingCopies().SetSlotCount(4);
        for (int i = 0; i < 3; ++i) document.FLayers->AddLayer(0);
    }

    TEventLog log;
    log.FScale = scales[control & 7];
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
