#include "document/CanvasState.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>

#include "document/CanvasStateInternal.h"
#include "document/Texts.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "pixels/Surface.h"
#include "pixels/WorkingCopies.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"

namespace {

void report(TMessageSink* sink, MessageKind kind, TTextId text) {
    if (sink != nullptr) sink->Show(kind, Text(text));
}

void reportTooLarge(TMessageSink* sink, int width, int height) {
    if (sink == nullptr) return;
    sink->Show(MessageKind::Error, Text(TTextId::MsgCanvasTooLarge) + " (" + std::to_string(width) +
                                       " x " + std::to_string(height) + ")");
}

// Image files are read whole; none the program opens comes near this.
constexpr uint64_t maxImageFileBytes = uint64_t{1} << 31;

bool endsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - length + i]);
        if (std::tolower(c) != suffix[i]) return false;
    }
    return true;
}

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// ---- Images that become pictures ----
// The kinds are told apart here and decoded in decodeImage; a new kind
// needs an entry in both and in headerSides.

TCanvasState::TImageKind TCanvasState::imageKindByName(const std::string& path) {
    if (endsWith(path, ".bmp")) return TImageKind::Bmp;
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) return TImageKind::Jpeg;
    if (endsWith(path, ".png")) return TImageKind::Png;
    return TImageKind::Unknown;
}

TCanvasState::TImageKind TCanvasState::imageKindByContent(const uint8_t* data, size_t size) {
    if (data == nullptr) return TImageKind::Unknown;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return TImageKind::Bmp;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return TImageKind::Jpeg;
    if (size >= sizeof pngSignature && std::memcmp(data, pngSignature, sizeof pngSignature) == 0)
        return TImageKind::Png;
    return TImageKind::Unknown;
}

bool TCanvasState::decodeImage(TImageKind kind, const uint8_t* data, size_t size,
                               TDecodedImage& image) {
    // No picture may hold more pixels than this; larger images are refused
    // from their headers before anything is allocated.
    constexpr uint64_t maxPixels =
        uint64_t{TDocument::MaxCanvasSide} * uint64_t{TDocument::MaxCanvasSide};
    switch (kind) {
        case TImageKind::Bmp:
            return DecodeBmp(data, size, image, maxPixels);
        case TImageKind::Jpeg:
            return DecodeJpeg(data, size, image, maxPixels);
        case TImageKind::Png:
            return DecodePng(data, size, image, maxPixels);
        case TImageKind::Unknown:
            break;
    }
    return false;
}

bool TCanvasState::headerSides(TImageKind kind, const uint8_t* data, size_t size, int& width,
                               int& height) {
    const auto littleEndian32 = [&](size_t at) {
        return static_cast<int32_t>(
            static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
            static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24);
    };
    switch (kind) {
        case TImageKind::Bmp: {
            // File header (14 bytes), then the information header's size;
            // the old 12-byte header has 16-bit sides.
            if (size < 26) return false;
            const int32_t headerSize = littleEndian32(14);
            if (headerSize == 12) {
                width = data[18] | data[19] << 8;
                height = data[20] | data[21] << 8;
            } else {
                const int64_t w = littleEndian32(18);
                const int64_t h = littleEndian32(22);
                width = static_cast<int>(std::min<int64_t>(w < 0 ? -w : w, INT32_MAX));
                height = static_cast<int>(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX));
            }
            return true;
        }
        case TImageKind::Jpeg: {
            // The sides are in the first start-of-frame segment.
            size_t at = 2;
            while (at + 4 <= size) {
                if (data[at] != 0xFF) return false;
                const uint8_t marker = data[at + 1];
                if (marker == 0xFF) {
                    ++at;  // fill byte
                    continue;
                }
                const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
                const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                   marker != 0xC8 && marker != 0xCC;
                if (frame) {
                    if (at + 9 > size) return false;
                    height = data[at + 5] << 8 | data[at + 6];
                    width = data[at + 7] << 8 | data[at + 8];
                    return true;
                }
                if (length < 2) return false;
                at += 2 + length;
            }
            return false;
        }
        case TImageKind::Png: {
            // The signature, then the IHDR chunk: length, type, width, height.
            if (size < 24) return false;
            width = static_cast<int>(std::min<uint32_t>(bigEndian32(data + 16), INT32_MAX));
            height = static_cast<int>(std::min<uint32_t>(bigEndian32(data + 20), INT32_MAX));
            return true;
        }
        case TImageKind::Unknown:
            break;
    }
    return false;
}

TCanvasState::TCanvasState() = default;
TCanvasState::~TCanvasState() = default;

// ---- What the canvas holds ----

int TCanvasState::LocalMember() const {
    const int member = FDocument.FLocalMember;
    return member >= 0 && member < MemberSlots ? member : 0;
}

const TEventLog& TCanvasState::MemberLog(int member) const {
    return FLogs[member >= 0 && member < MemberSlots ? member : 0];
}

const TStroke& TCanvasState::MemberBrush(int member) const {
    return FStrokes[member >= 0 && member < MemberSlots ? member : 0];
}

int32_t TCanvasState::MergedPosition(int member) const {
    return member >= 0 && member < MemberSlots ? FMergedPos[member] : 0;
}

// ---- Applying a member's records ----

bool TCanvasState::applyNext(int member, int& kind, bool& refresh) {
    const bool more =
        FDocument.ApplyNextEvent(FLogs[member], FStrokes[member], FWindow, kind, refresh);
    if (refresh && FDocument.FComposeDeferred) {
        FDocument.MarkStale(0, 0, FDocument.Width(), FDocument.Height());
    } else if (refresh) {
        FDocument.Recompose();
        FDocument.RefreshPreview();
    }
    return more;
}

// ---- The view and the preview ----

void TCanvasState::SetPreviewSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        FDocument.FPreviewClean->ReleaseSurface();
        FDocument.FPreviewScreen->ReleaseSurface();
        return;
    }
    FDocument.FPreviewClean->SetSize(width, height);
    FDocument.FPreviewScreen->SetSize(width, height);
    FDocument.RefreshPreview();
}

void TCanvasState::Recompose() {
    FDocument.Recompose();
    FDocument.RefreshPreview();
    flush();
}

void TCanvasState::RepaintWindow() {
    if (FWindow == nullptr || !HasPicture()) return;
    FDocument.FView->Repaint(*FDocument.FComposite, *FDocument.FViewSurface, *FWindow);
}

void TCanvasState::PaintRect(int x, int y, int width, int height) {
    if (!HasPicture()) return;
    FDocument.PaintRect(FWindow, x, y, width, height);
    flush();
}

void TCanvasState::ShowActiveLayerShifted(int dx, int dy) {
    if (!HasPicture()) return;
    FDocument.RecomposeOffset(FDocument.FLayers->Active(), dx, dy);
    FDocument.FChanges.Picture();
    flush();
}

void TCanvasState::ClearCurrentSelection() {
    if (!HasPicture()) return;
    TSelections& selection = *FDocument.FSelection;
    selection.ClearSlot(selection.Current());
    FDocument.FChanges.Selection();
    flush();
}

// ---- Making, opening and saving ----

bool TCanvasState::NewPicture(int width, int height) {
    if (HasPicture() || FReplaying || !TDocument::CanvasSizeAllowed(width, height)) return false;
    TEventLog& log = localLog();
    log.PutNewCanvas(width, height);
    applyLocalRecords();
    flush();
    return HasPicture();
}

TDocumentStatus TCanvasState::OpenDocument(const std::string& path, TMessageSink* sink) {
    if (HasPicture() || FReplaying) return TDocumentStatus::Unreadable;
    const TDocumentStatus status = ReadDocument(FDocument, path, FLogs[0], sink);
    if (HasPicture()) {
        // The history is the picture's past: new drawing continues after it.
        FLogs[0].FLog.SkipRead(FLogs[0].FLog.Remaining());
        FDocument.Recompose();
        FDocument.FChanges.CanvasSize(FDocument.Width(), FDocument.Height());
        FDocument.FChanges.LayerList();
        FDocument.FChanges.Caption();
    }
    flush();
    return status;
}

TImageOpen TCanvasState::OpenImage(const std::string& path, TMessageSink* sink) {
    if (HasPicture() || FReplaying) return TImageOpen::Unreadable;
    const TImageKind kind = imageKindByName(path);
    if (kind == TImageKind::Unknown) {
        report(sink, MessageKind::Error, TTextId::MsgUnknownFormat);
        return TImageOpen::UnknownKind;
    }
    if (!fileExists(path)) {
        report(sink, MessageKind::Error, TTextId::MsgFileNotFound);
        return TImageOpen::Unreadable;
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!ReadWholeFile(path, maxImageFileBytes, bytes, size)) {
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TImageOpen::Unreadable;
    }
    return openDecoded(kind, bytes.get(), size, sink);
}

TImageOpen TCanvasState::OpenImageData(const uint8_t* data, size_t size, TMessageSink* sink) {
    if (HasPicture() || FReplaying) return TImageOpen::Unreadable;
    const TImageKind kind = imageKindByContent(data, size);
    if (kind == TImageKind::Unknown) {
        report(sink, MessageKind::Error, TTextId::MsgUnknownFormat);
        return TImageOpen::UnknownKind;
    }
    return openDecoded(kind, data, size, sink);
}

TImageOpen TCanvasState::openDecoded(TImageKind kind, const uint8_t* data, size_t size,
                                     TMessageSink* sink) {
    // Everything is decoded and checked before the canvas is touched, so a
    // refused image leaves the canvas without a picture.
    TDecodedImage image;
    if (!decodeImage(kind, data, size, image)) {
        // A decoder refuses a picture beyond the canvas limits from its
        // header already; the header tells that apart from broken data.
        int width = 0, height = 0;
        if (headerSides(kind, data, size, width, height) &&
            !TDocument::CanvasSizeAllowed(width, height)) {
            reportTooLarge(sink, width, height);
            return TImageOpen::TooLarge;
        }
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TImageOpen::Unreadable;
    }
    if (!TDocument::CanvasSizeAllowed(image.FWidth, image.FHeight)) {
        reportTooLarge(sink, image.FWidth, image.FHeight);
        return TImageOpen::TooLarge;
    }
    auto pixels = std::make_unique<TSurface>();
    const int width = image.FWidth;
    const int height = image.FHeight;
    if (!adoptDecodedImage(*pixels, image)) {
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TImageOpen::Unreadable;
    }

    // The log begins with the canvas, so drawing continues a history that
    // starts as every history does; the pixels themselves are no record,
    // which is why the picture may never be exported as events.
    localLog().PutNewCanvas(width, height);
    applyLocalRecords();
    if (!HasPicture()) {
        localLog().Clear();
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TImageOpen::Unreadable;
    }
    FDocument.SetNoExport(true);
    TLayerStack& layers = *FDocument.FLayers;
    if (TColourGrid* grid = layers.Grid(0)) {
        grid->AssignFrom(*pixels);
        grid->Compact();
    }
    if (TLayer* layer = layers.Layer(0)) layer->UpdateThumbnail();
    // The image is where the picture starts: nothing before it to undo.
    layers.ClearAllUndo();
    layers.WorkingCopies().Reset();
    layers.SetActive(layers.Active());
    FDocument.Recompose();
    FDocument.FChanges.CanvasSize(width, height);
    FDocument.FChanges.LayerList();
    FDocument.FChanges.LayerThumbnail(0);
    FDocument.FChanges.Caption();
    flush();
    return TImageOpen::Opened;
}

bool TCanvasState::ExportEvents(const std::string& path) {
    if (!HasPicture() || FReplaying || LocalStrokeOpen() || FDocument.FNoExport) return false;
    // A picture that is or was shared keeps its whole history in the merged
    // log; what was written or applied since the last merge joins it first.
    const bool shared = Networked() || FMergedLog.FLog.WritePos() > 0;
    if (shared) MergeStep();
    TEventLog& history = shared ? FMergedLog : FLogs[0];
    if (history.FLog.WritePos() == 0) return false;
    history.AppendEndMark();
    // Only a stream the import takes back is written.
    const size_t length = static_cast<size_t>(history.FLog.WritePos());
    const bool saved = TEventLog::ValidLength(history.FLog.Memory(), length) == length &&
                       history.SaveEventFile(path);
    history.DropEndMark();
    return saved;
}

bool TCanvasState::SaveDocument(const std::string& path, TMessageSink* sink) {
    // While a replay runs the log still holds the records not yet applied,
    // so it does not describe the picture yet.
    if (!HasPicture() || FReplaying || LocalLog().FInStroke || FAwaitingHistory) return false;
    return writeWithHistory(path, sink);
}

bool TCanvasState::writeWithHistory(const std::string& path, TMessageSink* sink) {
    // A picture that is or was shared keeps its whole history in the merged
    // log; what was written or applied since the last merge joins it first.
    if (!Networked() && FMergedLog.FLog.WritePos() == 0)
        return WriteDocument(FDocument, path, FLogs[0], sink);
    // A member's stroke shown in part is in the layers but not yet in the
    // merged log, which takes whole records only: the file's history would
    // not rebuild its layers. Its record is here whole (only whole records
    // travel), so it is finished first.
    for (int member = 0; member < MemberSlots; ++member) {
        if (member == LocalMember()) continue;
        for (int guard = 0; guard < 1 << 24 && FLogs[member].FInStroke; ++guard) {
            int kind = -1;
            bool refresh = false;
            if (!applyNext(member, kind, refresh) ||
                FDocument.FLastStatus == TApplyStatus::Incomplete)
                break;
        }
    }
    flush();
    MergeStep();
    return WriteDocument(FDocument, path, FMergedLog, sink);
}

void TCanvasState::SetName(const std::string& name) {
    FDocument.FName = name;
    FDocument.FChanges.Caption();
    flush();
}

// ---- Crash recovery ----

bool TCanvasState::AutosaveDue(uint32_t now, bool commandKeyHeld) const {
    // A shared picture is kept safe too, from its merged log: a crash in a
    // long session would otherwise lose everything.
    return HasPicture() && now - FLastInputTime > AutosaveIdleMs && !commandKeyHeld &&
           !LocalStrokeOpen() && !FAwaitingHistory && !FReplaying &&
           FEditCount > FEditCountAtAutosave + AutosaveEdits;
}

bool TCanvasState::SaveRecoveryCopy(const std::string& path, TMessageSink* sink) {
    if (!HasPicture() || LocalStrokeOpen() || FAwaitingHistory) return false;
    if (!writeWithHistory(path, sink)) return false;
    FEditCountAtAutosave = FEditCount;
    return true;
}
