#include "document/CanvasState.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "document/Texts.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "pixels/Surface.h"
#include "pixels/WorkingCopies.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"

namespace {

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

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

namespace {

// Working slots of a shared picture: one stroke per member at once.
constexpr int sharedWorkingSlots = 4;

}  // namespace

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

// ---- Local strokes ----

bool TCanvasState::BeginLocalStroke(const TStroke& brush, float x, float y, float pressure,
                                    int layer) {
    if (!HasPicture() || FReplaying || LocalLog().FInStroke || FAwaitingHistory || LogFull())
        return false;
    if (!ownsLayer(layer >= 0 ? layer : FDocument.FLayers->Active())) return false;
    TStroke& stroke = localBrush();
    stroke.CopySettingsFrom(brush);
    stroke.SetLayer(layer >= 0 ? layer : FDocument.FLayers->Active());
    TEventLog::KeepStoredValues(stroke);
    TEventLog::KeepStoredValues(x, y, pressure);
    FDocument.BeginStroke(stroke, x, y, pressure);
    localLog().BeginStrokeRecord(stroke, x, y, pressure);
    flush();
    return true;
}

float TCanvasState::strokeSpacing() const {
    const TStroke& stroke = FStrokes[LocalMember()];
    // Wide brushes space their points by their size, so a slow drag does
    // not pile up points that lie within one dab.
    if (stroke.FWidth > 5) return stroke.WidthAt(stroke.FHistP[0]) / 4 + 2;
    // Reduced views show fewer screen pixels per canvas pixel, so points
    // are spaced further apart to stay apart on the screen.
    const int32_t zoom = FDocument.FView->FZoom;
    if (zoom == TViewTransform::MinZoom) return 4;      // 25 %
    if (zoom == TViewTransform::MinZoom + 1) return 3;  // 50 %
    return 2;
}

TStrokeSample TCanvasState::ExtendLocalStroke(float x, float y, float pressure) {
    TEventLog& log = localLog();
    if (!HasPicture() || FReplaying || !log.FInStroke) return TStrokeSample::Ignored;
    if (log.FPointCount > MaxLocalStrokePoints) {
        FinishLocalStroke();
        return TStrokeSample::Cut;
    }
    TEventLog::KeepStoredValues(x, y, pressure);
    const TStroke& stroke = localBrush();
    const float dx = x - stroke.FHistX[0];
    const float dy = y - stroke.FHistY[0];
    if (log.FPointCount >= 2 && std::sqrt(dx * dx + dy * dy) <= strokeSpacing())
        return TStrokeSample::Thinned;
    AddLocalStrokePoint(x, y, pressure);
    return TStrokeSample::Added;
}

bool TCanvasState::AddLocalStrokePoint(float x, float y, float pressure) {
    TEventLog& log = localLog();
    if (!HasPicture() || FReplaying || !log.FInStroke) return false;
    TEventLog::KeepStoredValues(x, y, pressure);
    TStroke& stroke = localBrush();
    FDocument.StrokeTo(stroke, FWindow, x, y, pressure);
    log.AddStrokePoint(stroke, x, y, pressure);
    flush();
    return true;
}

void TCanvasState::FinishLocalStroke() {
    TEventLog& log = localLog();
    if (!LocalStrokeOpen()) return;
    log.EndStrokeRecord();
    FDocument.EndStroke(localBrush(), FWindow);
    // The stroke is painted already: the interpreter's cursor passes it.
    log.FLog.SkipRead(log.FLog.Remaining());
    ++FEditCount;
    flush();
}

bool TCanvasState::EndLocalStroke(float x, float y, uint32_t now) {
    if (!HasPicture() || !LocalStrokeOpen()) return false;
    float pressure = 0.0f;
    TEventLog::KeepStoredValues(x, y, pressure);
    localLog().AddStrokePoint(localBrush(), x, y, pressure);
    FDocument.StrokeTo(localBrush(), FWindow, x, y, pressure);
    FinishLocalStroke();
    FLastInputTime = now;
    return true;
}

// ---- Commands ----

bool TCanvasState::commandAllowed(bool structural) const {
    return HasPicture() && !FReplaying && !LocalStrokeOpen() && !FAwaitingHistory &&
           !(structural && Networked()) && !LogFull();
}

int64_t TCanvasState::unmergedBytes() const {
    int64_t bytes = 0;
    for (int i = 0; i < MemberSlots; ++i)
        bytes += std::max(0, FLogs[i].FLog.WritePos() - FMergedPos[i]);
    return bytes;
}

bool TCanvasState::roomForLocalRecord() const {
    const int64_t room = static_cast<int64_t>(FLogLimit) - LocalRecordHeadroom;
    return LocalLog().FLog.WritePos() <= room &&
           FMergedLog.FLog.WritePos() + unmergedBytes() <= room;
}

void TCanvasState::refuseForLimit(int member) {
    if (FLogFull) return;
    FLogFull = true;
    FLogFullMember = member == LocalMember() ? -1 : member;
}

void TCanvasState::applyLocalRecords() {
    TEventLog& log = localLog();
    // A log holds far fewer records than this; the guard only keeps a
    // record that consumes nothing from spinning for ever.
    for (int guard = 0; log.FLog.Remaining() > 0 && guard < 1 << 20; ++guard) {
        const int32_t before = log.FLog.ReadPos();
        int kind = -1;
        bool refresh = false;
        applyNext(LocalMember(), kind, refresh);
        if (log.FLog.ReadPos() == before && !log.FInStroke) break;
    }
}

bool TCanvasState::ownsLayer(int layer) const {
    if (!Networked() || FLayersPerMember <= 0) return true;
    const int first = LocalMember() * FLayersPerMember;
    return layer >= first && layer < first + FLayersPerMember;
}

template <typename Put>
bool TCanvasState::command(bool structural, Put&& put) {
    if (!commandAllowed(structural)) return false;
    TEventLog& log = localLog();
    const int32_t start = log.FLog.WritePos();
    put(log);
    // On a shared picture a member changes only its own layers, their
    // pixels and their settings alike: the others would leave such a record
    // out, and the copies would differ.
    if (Networked() && log.FLog.WritePos() - start >= 2) {
        const uint8_t* record = log.FLog.Memory() + start;
        const TRecordInfo* info = RecordInfo(static_cast<uint16_t>(record[0] | record[1] << 8));
        const bool foreign = info != nullptr && FLayersPerMember > 0 &&
                             (info->FReach == TLayerReach::EveryLayer ||
                              (info->FReach == TLayerReach::NamedLayer &&
                               (log.FLog.WritePos() - start < 3 || !ownsLayer(record[2]))));
        if (foreign) {
            log.FLog.SetWritePos(start);
            return false;
        }
    }
    applyLocalRecords();
    flush();
    return true;
}

bool TCanvasState::UndoActiveLayer() {
    if (!commandAllowed(false)) return false;
    const int layer = FDocument.FLayers->Active();
    return command(false, [&](TEventLog& log) { log.PutUndoLayer(layer); });
}

bool TCanvasState::AddLayer(uint8_t mode) {
    return command(true, [&](TEventLog& log) { log.PutAddLayer(mode); });
}
bool TCanvasState::DeleteLayer(int layer) {
    return command(true, [&](TEventLog& log) { log.PutDeleteLayer(layer); });
}
bool TCanvasState::CombineVisible() {
    return command(true, [&](TEventLog& log) { log.PutCombineVisible(); });
}
bool TCanvasState::DuplicateLayer(int layer) {
    return command(true, [&](TEventLog& log) { log.PutDuplicateLayer(layer); });
}
bool TCanvasState::MoveLayer(int from, int to) {
    return command(true, [&](TEventLog& log) { log.PutMoveLayer(from, to); });
}
bool TCanvasState::MergeDown(int layer) {
    return command(true, [&](TEventLog& log) { log.PutMergeDown(layer); });
}
bool TCanvasState::SelectLayer(int layer) {
    if (!commandAllowed(false) || !FDocument.FLayers->IsLayer(layer)) return false;
    if (!Networked()) return command(false, [&](TEventLog& log) { log.PutSelectLayer(layer); });
    // On a shared picture the record only gives the other copies a working
    // slot for the layer; the local user may choose only layers of the own
    // block, and chooses it here.
    const int first = LocalMember() * FLayersPerMember;
    if (layer < first || layer >= first + FLayersPerMember) return false;
    command(false, [&](TEventLog& log) { log.PutSelectLayer(layer); });
    FDocument.FLayers->SetActive(layer);
    FDocument.FChanges.ActiveLayer(layer);
    flush();
    return true;
}
bool TCanvasState::SetLayerVisible(int layer, bool visible) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerVisible(layer, visible); });
}
bool TCanvasState::SetLayerOpacity(int layer, int opacity) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerOpacity(layer, opacity); });
}
bool TCanvasState::SetLayerMode(int layer, int mode) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerMode(layer, mode); });
}
bool TCanvasState::SoloVisible(int layer) {
    return command(false, [&](TEventLog& log) { log.PutSoloVisible(layer); });
}
bool TCanvasState::FlipLayerVertical(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerUpsideDown(layer); });
}
bool TCanvasState::FlipLayerHorizontal(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerMirror(layer); });
}
bool TCanvasState::RotateLayer180(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerRotate180(layer); });
}
bool TCanvasState::NegateLayer(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerNegaPosi(layer); });
}
bool TCanvasState::ClearLayer(int layer) {
    return command(false, [&](TEventLog& log) { log.PutClearLayer(layer); });
}
bool TCanvasState::FillSelection(int layer, uint32_t colour) {
    return command(false, [&](TEventLog& log) { log.PutFillSelection(layer, colour); });
}
bool TCanvasState::OffsetLayer(int layer, int dx, int dy) {
    return command(false, [&](TEventLog& log) { log.PutOffsetLayer(layer, dx, dy); });
}
bool TCanvasState::EraseRectangle(int layer, int x, int y, int width, int height) {
    return command(false,
                   [&](TEventLog& log) { log.PutEraseRectangle(layer, x, y, width, height); });
}
bool TCanvasState::FillRectangle(int layer, int x, int y, int width, int height, uint32_t colour) {
    return command(
        false, [&](TEventLog& log) { log.PutFillRectangle(layer, x, y, width, height, colour); });
}
bool TCanvasState::ErasePolygon(int layer, const TEventPoint* points, int count) {
    return command(false, [&](TEventLog& log) { log.PutErasePolygon(layer, points, count); });
}
bool TCanvasState::FillPolygon(int layer, uint32_t colour, const TEventPoint* points, int count) {
    return command(false,
                   [&](TEventLog& log) { log.PutFillPolygonColor(layer, colour, points, count); });
}
bool TCanvasState::DrawLine(const TStroke& brush, float x1, float y1, float x2, float y2) {
    if (!commandAllowed(false)) return false;
    TStroke& stroke = localBrush();
    stroke.CopySettingsFrom(brush);
    stroke.SetLayer(FDocument.FLayers->Active());
    return command(false, [&](TEventLog& log) { log.PutLineStroke(stroke, x1, y1, x2, y2); });
}
bool TCanvasState::SetPaperColor(uint32_t colour) {
    return command(true, [&](TEventLog& log) { log.PutPaperColor(colour); });
}
bool TCanvasState::ResizeCanvas(int width, int height, int anchor) {
    if (!TDocument::CanvasSizeAllowed(width, height)) return false;
    return command(true, [&](TEventLog& log) { log.PutCanvasSize(width, height, anchor); });
}
bool TCanvasState::ResampleCanvas(int width, int height) {
    if (!TDocument::CanvasSizeAllowed(width, height)) return false;
    return command(true, [&](TEventLog& log) { log.PutCanvasResolution(width, height); });
}
bool TCanvasState::RotateCanvas(bool clockwise) {
    return command(true, [&](TEventLog& log) {
        if (clockwise) {
            log.PutCanvasRotateRight();
        } else {
            log.PutCanvasRotateLeft();
        }
    });
}
bool TCanvasState::FlipCanvasVertical() {
    return command(true, [&](TEventLog& log) { log.PutCanvasVFlip(); });
}
bool TCanvasState::FlipCanvasHorizontal() {
    return command(true, [&](TEventLog& log) { log.PutCanvasHFlip(); });
}
bool TCanvasState::RotateCanvas180() {
    return command(true, [&](TEventLog& log) { log.PutCanvasRotate180(); });
}
bool TCanvasState::NegateCanvas() {
    return command(true, [&](TEventLog& log) { log.PutCanvasNegaPosi(); });
}
bool TCanvasState::ForgetUndo() {
    return command(true, [&](TEventLog& log) { log.PutForgetUndo(); });
}
bool TCanvasState::ForgetLayerUndo(int layer) {
    return command(false, [&](TEventLog& log) { log.PutForgetLayerUndo(layer); });
}

bool TCanvasState::ApplyLocalRecord(const uint8_t* record, size_t length) {
    size_t recordLength = 0;
    if (record == nullptr || length < 2 ||
        TEventLog::CheckRecord(record, length, recordLength) != TRecordCheck::Complete ||
        recordLength != length)
        return false;
    const auto wordAt = [&](size_t at) {
        return static_cast<uint16_t>(record[at] | record[at + 1] << 8);
    };
    const uint16_t kind = wordAt(0);
    const TRecordInfo* info = RecordInfo(kind);
    if (info == nullptr || info->FGroup == TRecordGroup::End ||
        info->FLayout == TRecordLayout::Stroke || kind == KindValue(TEventKind::NewCanvas))
        return false;
    // A size the picture may not have would stop the interpreter at this
    // record, and every later command would wait behind it.
    if ((kind == KindValue(TEventKind::CanvasSize) ||
         kind == KindValue(TEventKind::CanvasResolution)) &&
        !TDocument::CanvasSizeAllowed(wordAt(2), wordAt(4)))
        return false;
    return command(!info->FShared, [&](TEventLog& log) {
        log.FLog.WriteBytes(record, static_cast<int32_t>(length));
    });
}

// ---- Replay ----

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

void TCanvasState::composeStale(TClock& clock, uint32_t start, uint32_t budgetMs, bool atLeastOne) {
    if (!FDocument.HasStaleRows()) return;
    if (atLeastOne) FDocument.ComposeStaleBand(FWindow);
    while (FDocument.HasStaleRows() && clock.Now() - start < budgetMs)
        FDocument.ComposeStaleBand(FWindow);
    flush();
}

void TCanvasState::endReplay(TEventLog& log) {
    FReplaying = false;
    // The log keeps the records the replay applied, with the values it
    // applied them with: what is drawn after the replay is given in the
    // picture's own pixels, and the history saved or exported later
    // describes this picture. Where a scaled value does not fit its field
    // the history cannot describe the picture, so it may never leave the
    // program as if it did.
    if (!log.StoreScaledValues() && !FDocument.FNoExport) {
        FDocument.SetNoExport(true);
        FDocument.FChanges.Caption();
    }
}

TReplayStart TCanvasState::StartReplay(const std::string& path, float scale, uint32_t now) {
    if (HasPicture() || FReplaying) return TReplayStart::Refused;
    FReplaying = true;
    FStopRequested = false;
    FLastStepTime = now;
    if (!fileExists(path)) {
        FReplaying = false;
        return TReplayStart::FileMissing;
    }
    TEventLog& log = FLogs[0];
    if (!log.LoadEventFile(path)) {
        FReplaying = false;
        return TReplayStart::Refused;
    }
    log.FScale = scale;
    log.FLog.RewindRead();
    int kind = -1;
    bool refresh = false;
    FDocument.ApplyNextEvent(log, FStrokes[0], FWindow, kind, refresh);
    FLastKind = kind;
    if (FDocument.FLastStatus == TApplyStatus::Refused || !FDocument.FInitialised) {
        // Nothing of the file happened: the canvas stays free, and a picture
        // made in it later must not follow the refused records.
        log.Clear();
        endReplay(log);
        FDocument.FChanges.Clear();
        return TReplayStart::CanvasRefused;
    }
    FReplayStart = now;
    FDocument.FChanges.ReplayProgress(log.Progress());
    flush();
    return TReplayStart::Started;
}

TReplayStepResult TCanvasState::ReplayStep(int index, bool eventWait, uint32_t now) {
    TReplayStepResult result;
    if (!FReplaying || index < 0 || index >= MemberSlots) return result;
    if (eventWait) {
        if (now - FLastStepTime < ReplayWaitMs) return result;
        FLastStepTime = now;
    }
    TEventLog& log = FLogs[index];
    TStroke& brush = FStrokes[index];
    result.stepped = true;
    // The interpreter reports a kind only when it reads a new record, so the
    // points of a stroke keep the kind of their record.
    int kind = FLastKind;
    FReplaying = FDocument.ApplyNextEvent(log, brush, FWindow, kind, result.refresh);
    FLastKind = kind;
    result.kind = kind;
    const bool drawsWithBrush =
        IsBrushKind(result.kind) || result.kind == KindValue(TEventKind::LineStroke);
    if (drawsWithBrush && brush.FChanged) {
        result.brushChanged = true;
        brush.ClearChanged();
        FDocument.FChanges.Brush(index);
    }
    if (!FReplaying) {
        if (FDocument.FLastStatus == TApplyStatus::End) {
            // Drawing after the replay continues the same log.
            log.DropEndMark();
            result.ended = true;
        } else {
            // A record the picture cannot take (a canvas size beyond the
            // limits) ends the replay before it. The log keeps only what was
            // applied, so saving or exporting later matches the picture and
            // new drawing does not follow records that never happened.
            int32_t cut = log.FLog.ReadPos();
            if (FDocument.FLastStatus == TApplyStatus::Unassigned) {
                cut -= 2;  // the unknown kind was consumed
                log.FLog.SkipRead(-2);
            }
            log.FLog.SetWritePos(cut);
            log.FInStroke = false;
            result.refused = true;
        }
        endReplay(log);
    } else if (FStopRequested && !log.FInStroke) {
        log.FLog.SetWritePos(log.FLog.ReadPos());
        endReplay(log);
        result.stopped = true;
    }
    FDocument.FChanges.ReplayProgress(FReplaying ? log.Progress() : 100.0f);
    flush();
    return result;
}

bool TCanvasState::ReplayToEnd() {
    TEventLog& log = FLogs[0];
    // No one sees the picture before the replay ends, so stroke points do
    // not composite their rectangles one by one: the picture is composited
    // once at the end instead.
    FDocument.FDisplayDeferred = true;
    bool ranOut = false;
    while (FReplaying) {
        const int32_t before = log.FLog.ReadPos();
        const bool wasInStroke = log.FInStroke;
        ReplayStep(0, false, 0);
        // A validated log is complete, so a step that consumed nothing can
        // only mean the data ran out: stop instead of spinning.
        if (FReplaying && !wasInStroke && !log.FInStroke && log.FLog.ReadPos() == before) {
            log.FLog.SetWritePos(log.FLog.ReadPos());
            endReplay(log);
            ranOut = true;
            break;
        }
    }
    FDocument.FDisplayDeferred = false;
    if (HasPicture()) Recompose();
    return !ranOut && FDocument.FLastStatus == TApplyStatus::End;
}

bool TCanvasState::ReplayHistory(const TEventLog& history) {
    if (HasPicture() || FReplaying) return false;
    TEventLog copy;
    const int32_t size = history.FLog.WritePos();
    if (!copy.FLog.WriteBytes(history.FLog.Memory(), size)) return false;
    copy.AppendEndMark();
    if (!FLogs[0].Validate(copy.FLog)) return false;
    FReplaying = true;
    return ReplayToEnd();
}

// ---- Shared pictures ----

bool TCanvasState::SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                                      int layersPerMember, uint32_t now, bool historyFollows) {
    if (HasPicture() || localMember < 0 || localMember >= MemberSlots || maxMembers < 1 ||
        maxMembers > MemberSlots || layersPerMember < 1 ||
        layersPerMember * maxMembers > TDocument::MaxLayers)
        return false;
    if (!FDocument.InitCanvas(TDocument::UntitledName, width, height)) return false;
    TLayerStack& layers = *FDocument.FLayers;
    layers.WorkingCopies().SetSlotCount(sharedWorkingSlots);
    // The merged log begins with what made the canvas, so saved on its own
    // it rebuilds the same layers.
    FMergedLog.PutNewCanvas(width, height);
    while (layers.LayerCount() < layersPerMember * maxMembers) {
        layers.AddLayer(LayerModeMultiply);
        FMergedLog.PutAddLayer(LayerModeMultiply);
    }
    FSharedStart = FMergedLog.FLog.WritePos();
    FDocument.SetLocalMember(localMember);
    FDocument.SetMemberCount(maxMembers);
    FLayersPerMember = layersPerMember;
    layers.SetActive(localMember * layersPerMember);
    FSentCount = 0;
    FDocument.SetNetMode(TNetMode::Networked);
    FLastStepTime = now;
    FHistory.Clear();
    FHistoryBroken = false;
    // The history shows our layers as the others have them: the reset
    // follows it, so that every copy resets the same drawing.
    FAwaitingHistory = historyFollows && localMember != 0;
    if (localMember != 0 && !FAwaitingHistory) resetOwnLayers();
    FDocument.Recompose();
    FDocument.FChanges.CanvasSize(width, height);
    FDocument.FChanges.LayerList();
    FDocument.FChanges.Caption();
    flush();
    return true;
}

void TCanvasState::resetOwnLayers() {
    // Our layers may still hold a former member's drawing on the other
    // copies: reset them, and record it so that the others do too.
    const int member = LocalMember();
    TEventLog& own = localLog();
    // The mode goes first: a layer of another mode keeps its blank areas as
    // tiles of that mode's blank colour when the mode changes (black for
    // adding and subtracting), so clearing it afterwards leaves it blank.
    for (int k = member * FLayersPerMember; k < (member + 1) * FLayersPerMember; ++k) {
        own.PutSetLayerMode(k, LayerModeMultiply);
        own.PutClearLayer(k);
        own.PutForgetLayerUndo(k);
        own.PutSetLayerVisible(k, true);
        own.PutSetLayerOpacity(k, 255);
    }
    applyLocalRecords();
}

bool TCanvasState::CollectSharedHistory(TNetworkPeers& peers, std::vector<uint8_t>& history) {
    int32_t mergedSize = 0;
    std::vector<uint8_t> unapplied;
    history.clear();
    if (!CollectSharedHistory(peers, mergedSize, unapplied)) return false;
    history.resize(static_cast<size_t>(mergedSize));
    if (mergedSize > 0) ReadSharedHistory(0, history.data(), mergedSize);
    history.insert(history.end(), unapplied.begin(), unapplied.end());
    return true;
}

bool TCanvasState::CollectSharedHistory(TNetworkPeers& peers, int32_t& mergedSize,
                                        std::vector<uint8_t>& unapplied) {
    mergedSize = 0;
    unapplied.clear();
    FLayersAfterHistory.reset();
    if (!HasPicture() || !Networked() || LocalLog().FInStroke || FAwaitingHistory) return false;
    // Every record queued so far goes into the history (the newcomer takes
    // only what is queued from now on), whether this picture has applied it
    // yet or not: the admission waits for nobody's backlog.
    const int local = LocalMember();
    for (int member = 0; member < MemberSlots; ++member)
        if (member != local) takeReceived(member, peers);
    MergeStep();
    SendStep(peers);
    mergedSize = std::max(0, FMergedLog.FLog.WritePos() - FSharedStart);
    // The layer attributes after the records not applied yet, worked out on
    // a one-pixel copy of the layers by the interpreter itself.
    auto after = std::make_unique<TCanvasState>();
    after->SetUpSharedPicture(local, 1, 1, FDocument.FMemberCount, FLayersPerMember, 0);
    const TLayerStack& layers = *FDocument.FLayers;
    TLayerStack& copy = *after->FDocument.FLayers;
    for (int k = 0; k < layers.LayerCount() && k < copy.LayerCount(); ++k) {
        copy.SetVisible(k, layers.Visible(k));
        copy.SetOpacity(k, layers.Opacity(k));
        copy.SetMode(k, layers.Mode(k));
    }
    for (int member = 0; member < MemberSlots; ++member) {
        if (member == local) continue;
        const TEventLog& log = FLogs[member];
        const int32_t from = FMergedPos[member];
        const int32_t to = wholeRecordsEnd(member, from);
        if (to <= from) continue;
        unapplied.insert(unapplied.end(), log.FLog.Memory() + from, log.FLog.Memory() + to);
        // Records begun before the read cursor are in the layers already.
        int32_t unapplied = from;
        while (unapplied < log.FLog.ReadPos() && unapplied < to) {
            size_t length = 0;
            TEventLog::CheckRecord(log.FLog.Memory() + unapplied,
                                   static_cast<size_t>(to - unapplied), length);
            unapplied += static_cast<int32_t>(std::max<size_t>(length, 1));
        }
        if (unapplied >= to) continue;
        TEventLog& target = after->FLogs[member];
        if (!target.FLog.WriteBytes(log.FLog.Memory() + unapplied, to - unapplied)) continue;
        for (int guard = 0; guard < 1 << 24 && target.FLog.Remaining() > 0; ++guard) {
            int kind = -1;
            bool refresh = false;
            if (!after->applyNext(member, kind, refresh) ||
                after->FDocument.FLastStatus == TApplyStatus::Incomplete)
                break;
        }
    }
    FLayersAfterHistory = std::move(after);
    return true;
}

const TLayerStack& TCanvasState::LayersAfterHistory() const {
    if (FLayersAfterHistory && FLayersAfterHistory->FDocument.FLayers)
        return *FLayersAfterHistory->FDocument.FLayers;
    return *FDocument.FLayers;
}

bool TCanvasState::TailDropPending() const {
    for (int member = 0; member < MemberSlots; ++member)
        if (FCatchUpEnd[member] >= 0 && FCatchUpDropsTail[member]) return true;
    return false;
}

int32_t TCanvasState::wholeRecordsEnd(int member, int32_t from) const {
    const TByteBuffer& bytes = FLogs[member].FLog;
    int32_t at = from;
    while (at < bytes.WritePos()) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.Memory() + at, static_cast<size_t>(bytes.WritePos() - at),
                                   length) != TRecordCheck::Complete ||
            length == 0)
            break;
        at += static_cast<int32_t>(length);
    }
    return at;
}

int32_t TCanvasState::ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) const {
    const int64_t from = static_cast<int64_t>(FSharedStart) + offset;
    if (offset < 0 || count <= 0 || dest == nullptr ||
        from + count > static_cast<int64_t>(FMergedLog.FLog.WritePos()))
        return 0;
    std::memcpy(dest, FMergedLog.FLog.Memory() + from, static_cast<size_t>(count));
    return count;
}

void TCanvasState::AddHistory(const uint8_t* data, size_t size) {
    if (!FAwaitingHistory || data == nullptr || size == 0) return;
    // A history past the limit is taken as far as it fits.
    if (FHistory.FLog.WritePos() + FMergedLog.FLog.WritePos() + static_cast<int64_t>(size) >
        FLogLimit) {
        refuseForLimit(0);
        return;
    }
    if (!FHistory.FLog.EnsureRoom(static_cast<int32_t>(size))) return;
    FHistory.FLog.WriteBytes(data, static_cast<int32_t>(size));
}

bool TCanvasState::ApplyHistory(TClock& clock, uint32_t budgetMs, bool complete) {
    if (!FAwaitingHistory) return true;
    const uint32_t start = clock.Now();
    bool stepped = false;
    bool recompose = false;
    TByteBuffer& bytes = FHistory.FLog;
    while (!FHistoryBroken) {
        if (stepped && clock.Now() - start >= budgetMs) break;
        if (!FHistory.FInStroke) {
            size_t length = 0;
            const TRecordCheck check = TEventLog::CheckRecord(
                bytes.ReadPointer(), static_cast<size_t>(std::max(0, bytes.Remaining())), length);
            uint16_t kind = 0;
            FHistory.PeekOpcode(kind);
            if (check == TRecordCheck::Incomplete) break;  // more has to come
            if (check == TRecordCheck::Unassigned || check == TRecordCheck::OutOfRange ||
                kind == KindValue(TEventKind::EndOfEvents)) {
                // Nothing after it is taken: the history ends here.
                FHistoryBroken = true;
                break;
            }
        }
        stepped = true;
        // A polygon is rasterised and its fill worked out in slices, as the
        // members' are; the slice ends while it waits.
        if (FHistoryRecord.Waits(FDocument, FHistory, &clock, start, budgetMs)) break;
        int kind = -1;
        bool refresh = false;
        {
            const TSteppedRecord::TLoan loan = FHistoryRecord.Lend(FDocument);
            FDocument.ApplyNextEvent(FHistory, FHistoryBrush, FWindow, kind, refresh);
        }
        // Strokes composite their own rectangles from the layers; the rest
        // is composited once for the whole slice.
        recompose = recompose || refresh;
    }
    if (recompose) {
        FDocument.Recompose();
        FDocument.RefreshPreview();
    }
    const bool applied = !FHistory.FInStroke && bytes.Remaining() == 0;
    // Going on with the picture composites it whole: a slice whose budget
    // the last records spent leaves that to the next call.
    const bool timeLeft = !stepped || clock.Now() - start < budgetMs;
    if (((complete && applied) || FHistoryBroken) && timeLeft) finishHistory();
    flush();
    return !FAwaitingHistory;
}

void TCanvasState::StopHistory() {
    if (!FAwaitingHistory) return;
    // A history record is begun only once it is whole, so a stroke of it
    // shown in part can always be finished.
    for (int guard = 0; guard < 1 << 24 && FHistory.FInStroke; ++guard) {
        int kind = -1;
        bool refresh = false;
        if (!FDocument.ApplyNextEvent(FHistory, FHistoryBrush, FWindow, kind, refresh) ||
            FDocument.FLastStatus == TApplyStatus::Incomplete)
            break;
    }
    finishHistory();
    flush();
}

void TCanvasState::finishHistory() {
    // The merged log begins with what was applied of the history, so the
    // picture's saved history replays to what it shows.
    const int32_t applied = FHistory.FInStroke ? 0 : FHistory.FLog.ReadPos();
    if (applied > 0) FMergedLog.FLog.WriteBytes(FHistory.FLog.Memory(), applied);
    FAwaitingHistory = false;
    FHistory.Clear();
    FHistoryRecord.Drop();
    resetOwnLayers();
    FDocument.Recompose();
    FDocument.RefreshPreview();
    FDocument.FChanges.LayerList();
}

uint32_t TCanvasState::NetworkPace(int maxMembers) {
    if (maxMembers < 2) maxMembers = 2;
    return static_cast<uint32_t>(1000 / ((maxMembers - 1) * 120));
}

bool TCanvasState::NetworkStep(TNetworkPeers& peers, int maxMembers, uint32_t now) {
    // What earlier records changed is shown a band first, and with the
    // budget the records leave after them: a flood of whole-layer edits is
    // applied at full pace while the picture catches up with it band by
    // band, rather than compositing every state it passes through.
    const uint32_t start = FApplyClock->Now();
    composeStale(*FApplyClock, start, 0, true);
    if (peers.ConnectedCount() < 2) return false;
    if (FLogFull) {
        // The picture takes nothing more; what arrives is let go.
        for (int member = 0; member < MemberSlots; ++member)
            if (member != LocalMember()) takeReceived(member, peers);
        return false;
    }
    // Marked records come first; CatchUp applies them within its budget.
    if (CatchingUp()) return false;
    // The turn moves on only with a step: moving it on cycles the pacing
    // refuses would let a cycle that keeps time with the pace serve the
    // same member every time and never the others.
    if (now - FLastStepTime < NetworkPace(maxMembers)) return false;
    const int localIndex = LocalMember();
    int memberCount = FDocument.FMemberCount;
    if (memberCount < 1 || memberCount > MemberSlots) memberCount = MemberSlots;
    // Bounded turn search: with no other member in use there is nobody to serve.
    bool found = false;
    for (int tries = 0; tries < memberCount; ++tries) {
        FNetTurn = (FNetTurn + 1) % memberCount;
        if (!peers.SlotInUse(FNetTurn) || FNetTurn == localIndex) continue;
        const TEventLog& log = FLogs[FNetTurn];
        if (FServeWaitingOnly && peers.PendingBytes(FNetTurn) <= 0 && log.FLog.Remaining() <= 0 &&
            !log.FInStroke)
            continue;
        found = true;
        break;
    }
    if (!found) return false;
    const int n = FNetTurn;
    takeReceived(n, peers);
    FLastStepTime = now;
    int kind = -1;
    bool refresh = false;
    bool waiting = false;
    applyNextWithin(n, kind, refresh, FApplyClock, start, ApplyBudgetMs, waiting);
    flush();
    composeStale(*FApplyClock, start, ApplyBudgetMs, false);
    return refresh;
}

void TCanvasState::takeReceived(int member, TNetworkPeers& peers) {
    TEventLog& log = FLogs[member];
    const int32_t pending = peers.PendingBytes(member);
    if (pending <= 0) return;
    // Past the limit nothing more is taken: the member's log and the merged
    // log must both hold it, and the merged log what waits to be merged too.
    const int64_t limit = FLogLimit;
    if (!FLogFull && (static_cast<int64_t>(log.FLog.WritePos()) + pending > limit ||
                      FMergedLog.FLog.WritePos() + unmergedBytes() + pending > limit))
        refuseForLimit(member);
    if (FLogFull) {
        // What arrives once the picture is full is no part of it.
        std::vector<uint8_t> discarded(static_cast<size_t>(pending));
        peers.TakeBytes(member, discarded.data(), pending);
        return;
    }
    // Only into room that really exists: a log that cannot grow any further
    // leaves the bytes waiting with the connection.
    if (pending > 0 && log.FLog.EnsureRoom(pending)) {
        const int32_t moved = peers.TakeBytes(member, log.FLog.WritePointer(), pending);
        if (moved > 0) log.FLog.SkipWrite(std::min(moved, pending));
    }
}

void TCanvasState::ApplyAllReceived(int member, TNetworkPeers& peers) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    MarkReceived(member, peers);
    // Each step consumes a record or a stroke point; far more than any log
    // holds, the guard only ends a log that would never run out.
    for (int guard = 0; guard < 1 << 24 && catchUpStep(member); ++guard) {
    }
    FCatchUpEnd[member] = -1;
    flush();
}

void TCanvasState::MarkReceived(int member, TNetworkPeers& peers, bool dropTail) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    takeReceived(member, peers);
    TEventLog& log = FLogs[member];
    if (dropTail && !log.FInStroke) {
        // Nothing more comes from the member: a record it left incomplete
        // goes at once, so that a newcomer in its place may send at once.
        log.FLog.SetWritePos(wholeRecordsEnd(member, log.FLog.ReadPos()));
        dropTail = false;
    }
    FCatchUpEnd[member] = std::max(FCatchUpEnd[member], log.FLog.WritePos());
    FCatchUpDropsTail[member] = FCatchUpDropsTail[member] || dropTail;
}

bool TCanvasState::CatchingUp() const {
    if (FAwaitingHistory) return true;
    return std::any_of(FCatchUpEnd.begin(), FCatchUpEnd.end(), [](int32_t e) { return e >= 0; });
}

bool TCanvasState::catchUpStep(int member, TClock* clock, uint32_t start, uint32_t budgetMs) {
    TEventLog& log = FLogs[member];
    bool more =
        FCatchUpEnd[member] >= 0 && (log.FInStroke || log.FLog.ReadPos() < FCatchUpEnd[member]);
    if (more) {
        int kind = -1;
        bool refresh = false;
        bool waiting = false;
        // An end mark, an unassigned kind or a record still incomplete ends
        // what can be applied now; a polygon still being rasterised does not.
        more = applyNextWithin(member, kind, refresh, clock, start, budgetMs, waiting) &&
               (waiting || FDocument.FLastStatus != TApplyStatus::Incomplete);
    }
    if (more) return true;
    if (FCatchUpDropsTail[member]) DropIncompleteTail(member);
    FCatchUpEnd[member] = -1;
    FCatchUpDropsTail[member] = false;
    return false;
}

bool TCanvasState::CatchUp(TClock& clock, uint32_t budgetMs) {
    // Marked records follow the history, which is applied first.
    if (FAwaitingHistory) return false;
    const uint32_t start = clock.Now();
    composeStale(clock, start, 0, true);
    bool stepped = false;
    for (int member = 0; member < MemberSlots; ++member) {
        while (FCatchUpEnd[member] >= 0) {
            if (stepped && clock.Now() - start >= budgetMs) {
                flush();
                return false;
            }
            stepped = true;
            catchUpStep(member, &clock, start, budgetMs);
        }
    }
    flush();
    composeStale(clock, start, budgetMs, false);
    return true;
}

bool TCanvasState::applyNextWithin(int member, int& kind, bool& refresh, TClock* clock,
                                   uint32_t start, uint32_t budgetMs, bool& waiting) {
    TSteppedRecord& stepped = FSteppedRecords[member];
    waiting = stepped.Waits(FDocument, FLogs[member], clock, start, budgetMs);
    if (waiting) {
        refresh = false;
        return true;
    }
    const TSteppedRecord::TLoan loan = stepped.Lend(FDocument);
    // Showing a whole-layer edit costs as much as making it: with a clock
    // it is composited in bands over the following slices.
    FDocument.FComposeDeferred = clock != nullptr;
    const bool more = applyNext(member, kind, refresh);
    FDocument.FComposeDeferred = false;
    return more;
}

void TCanvasState::DropIncompleteTail(int member) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    TEventLog& log = FLogs[member];
    if (!log.FInStroke) log.FLog.SetWritePos(log.FLog.ReadPos());
}

float TCanvasState::MergeStep() {
    const int localIndex = LocalMember();
    // Only whole logs' worth that fit go in (the limit leaves room for what
    // the logs may hold); a log that would not fit stops the picture.
    // Nothing is applied or written before the history: it comes first.
    if (FAwaitingHistory) return 0.0f;
    const int memberCount = FDocument.FMemberCount;
    // While the local user draws a stroke nothing is merged: the members'
    // records then follow the local stroke in the merged log, in the order
    // this program wrote and applied them once the stroke is closed.
    const bool localInStroke = FLogs[localIndex].FInStroke;
    for (int i = 0; i < MemberSlots && !localInStroke; ++i) {
        TEventLog& log = FLogs[i];
        if (log.FInStroke) continue;
        const int32_t end = (i == localIndex) ? log.FLog.WritePos() : log.FLog.ReadPos();
        const int32_t count = end - FMergedPos[i];
        if (count <= 0) continue;
        if (FMergedLog.FLog.WritePos() + static_cast<int64_t>(count) > FLogLimit) {
            refuseForLimit(i);
            continue;
        }
        if (!FMergedLog.FLog.WriteBytes(log.FLog.Memory() + FMergedPos[i], count)) continue;
        FMergedPos[i] += count;
    }
    if (memberCount < 2) return 100.0f;
    float sum = 0;
    for (int i = 0; i < memberCount && i < MemberSlots; ++i) {
        if (i != localIndex) sum += FLogs[i].Progress();
    }
    return sum / static_cast<float>(memberCount - 1);
}

int32_t TCanvasState::SendStep(TNetworkPeers& peers) {
    const TEventLog& log = LocalLog();
    if (log.FInStroke) return 0;
    const int64_t length = log.FLog.WritePos();
    if (length <= FSentCount) return 0;
    const int32_t accepted =
        peers.SendToAll(log.FLog.Memory() + FSentCount, static_cast<int32_t>(length - FSentCount));
    if (accepted > 0) FSentCount += accepted;
    return accepted;
}

bool TCanvasState::SaveMergedLog(const std::string& path) {
    FMergedLog.AppendEndMark();
    const bool saved = FMergedLog.SaveEventFile(path);
    FMergedLog.DropEndMark();
    return saved;
}

void TCanvasState::LeaveNetwork() {
    FDocument.SetNetMode(TNetMode::Offline);
    // Records being worked out for the members are not applied any more,
    // and what is still to be shown is shown now.
    for (TSteppedRecord& stepped : FSteppedRecords) stepped.Drop();
    FHistoryRecord.Drop();
    FCatchUpEnd.fill(-1);
    FCatchUpDropsTail.fill(false);
    if (FDocument.HasStaleRows()) {
        FDocument.Recompose();
        FDocument.RefreshPreview();
    }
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
