#include "document/Document.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "brush/Stroke.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"
#include "layers/Layer.h"
#include "pixels/Surface.h"
#include "platform/MessageSink.h"

namespace {

// The composite's colour until it is first recomposited: white, opaque for a
// new canvas and without alpha for a resized one.
constexpr uint32_t whiteOpaque = 0xFFFFFFFF;
constexpr uint32_t whiteNoAlpha = 0x00FFFFFF;

// The part of [start, start + length) that lies inside [0, limit).
bool clipSpan(int64_t& start, int64_t& length, int64_t limit) {
    int64_t end = start + length;
    start = std::max<int64_t>(start, 0);
    end = std::min<int64_t>(end, limit);
    length = end - start;
    return length > 0;
}

// Clips (x, y, w, h) to a canvas of width x height; false when nothing is left.
bool clipToCanvas(int& x, int& y, int& w, int& h, int width, int height) {
    int64_t cx = x, cy = y, cw = w, ch = h;
    if (!clipSpan(cx, cw, width) || !clipSpan(cy, ch, height)) return false;
    x = static_cast<int>(cx);
    y = static_cast<int>(cy);
    w = static_cast<int>(cw);
    h = static_cast<int>(ch);
    return true;
}

// Where the old picture of oldWidth x oldHeight goes on the new canvas of
// width x height: flush with the left, centred or flush with the right (and
// the same from top to bottom), as the anchor's column and row say.
void anchorOffset(int anchor, int width, int height, int oldWidth, int oldHeight, int& ox,
                  int& oy) {
    constexpr int placesPerRow = 3;
    if (anchor < AnchorTopLeft || anchor > AnchorBottomRight) anchor = AnchorTopLeft;
    // A column or row: 0 flush with the start, 1 centred, 2 flush with the end.
    auto place = [](int index, int side, int oldSide) {
        if (index == 0) return 0;
        if (index == 1) return side / 2 - oldSide / 2;
        return side - oldSide;
    };
    ox = place(anchor % placesPerRow, width, oldWidth);
    oy = place(anchor / placesPerRow, height, oldHeight);
}

// The kinds whose record sets the size of the canvas; all three begin their
// payload with the width and the height.
bool setsCanvasSize(uint16_t kind) {
    return kind == KindValue(TEventKind::NewCanvas) || kind == KindValue(TEventKind::CanvasSize) ||
           kind == KindValue(TEventKind::CanvasResolution);
}

// True when the log's next record is there whole (and so will be applied).
bool recordComplete(const TEventLog& log) {
    const size_t available =
        log.FLog.Remaining() > 0 ? static_cast<size_t>(log.FLog.Remaining()) : 0;
    size_t length = 0;
    return TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length) ==
           TRecordCheck::Complete;
}

// Steps the read cursor back over bytes just read.
void unread(TEventLog& log, int32_t count) {
    log.FLog.SkipRead(-count);
}

// What a layer window shows of a layer besides its pixels.
struct TLayerLook {
    bool FVisible = false;
    uint8_t FOpacity = 0;
    uint8_t FMode = 0;
    bool operator==(const TLayerLook&) const = default;
};

TLayerLook lookOf(const TLayerStack& layers, int layer) {
    return {layers.Visible(layer), layers.Opacity(layer), layers.Mode(layer)};
}

}  // namespace

TDocument::TDocument()
    : FComposite(std::make_unique<TSurface>()),
      FViewSurface(std::make_unique<TSurface>()),
      FPreviewScreen(std::make_unique<TSurface>()),
      FPreviewClean(std::make_unique<TSurface>()),
      FView(std::make_unique<TViewTransform>()) {
    // The preview images get their size from the preview window. Until then
    // they hold nothing, so strokes and replays without a preview (the
    // command-line tool, a replay in the background) spend no time reducing
    // the canvas into a few pixels nobody sees.
    FPreviewScreen->ReleaseSurface();
    FPreviewClean->ReleaseSurface();
}

TDocument::~TDocument() = default;

bool TDocument::CanvasSizeAllowed(int64_t width, int64_t height) {
    return width >= 1 && width <= MaxCanvasSide && height >= 1 && height <= MaxCanvasSide;
}

// ---- Set-up and state ----

bool TDocument::InitCanvas(const std::string& name, int width, int height) {
    if (!CanvasSizeAllowed(width, height)) return false;
    // The new picture is made before anything of the old one changes, so
    // that running out of memory here leaves the old one whole.
    auto layers = std::make_unique<TLayerStack>(width, height);
    auto selection = std::make_unique<TSelections>(width, height);
    FComposite->SetSize(width, height);
    FComposite->Fill(whiteOpaque);
    FName = name;
    FLayers = std::move(layers);
    FSelection = std::move(selection);
    FInitialised = true;
    return true;
}

int TDocument::Width() const {
    return FLayers ? FLayers->Width() : 0;
}

int TDocument::Height() const {
    return FLayers ? FLayers->Height() : 0;
}

int64_t TDocument::MemoryUsage() const {
    int64_t bytes = 0;
    if (FLayers) bytes += FLayers->LayerMemory() + FLayers->UndoMemory();
    if (FSelection) bytes += FSelection->MemoryBytes();
    bytes += int64_t{4} * Width() * Height();
    bytes += int64_t{4} * FViewSurface->Width() * FViewSurface->Height();
    return bytes;
}

// ---- Compositing and display ----

void TDocument::Recompose() {
    if (!FLayers) return;
    FChanges.Picture();
    FLayers->CompositeTo(*FComposite, 0, 0, Width(), Height());
    clearStale();
}

void TDocument::clearStale() {
    FStaleLeft.fill(0);
    FStaleRight.fill(0);
    FStaleRows = 0;
}

void TDocument::MarkStale(int x, int y, int w, int h) {
    if (!FLayers || !clipToCanvas(x, y, w, h, Width(), Height())) return;
    const int lastRow = std::min(TileIndex(int64_t{y} + h - 1), kTileSlotsPerSide - 1);
    for (int row = TileIndex(y); row <= lastRow; ++row) {
        if (FStaleRight[row] <= FStaleLeft[row]) {
            FStaleLeft[row] = x;
            FStaleRight[row] = x + w;
            ++FStaleRows;
        } else {
            FStaleLeft[row] = std::min(FStaleLeft[row], x);
            FStaleRight[row] = std::max(FStaleRight[row], x + w);
        }
    }
}

bool TDocument::ComposeStaleBand(TViewWindow* window) {
    if (FStaleRows <= 0) return false;
    for (int row = 0; row < kTileSlotsPerSide; ++row) {
        if (FStaleRight[row] <= FStaleLeft[row]) continue;
        const TPixelRect band{FStaleLeft[row], row * kTileSide, FStaleRight[row] - FStaleLeft[row],
                              std::min(kTileSide, Height() - row * kTileSide)};
        FStaleLeft[row] = FStaleRight[row] = 0;
        --FStaleRows;
        RecomposeRect(band.x, band.y, band.w, band.h);
        RefreshPreviewRect(band.x, band.y, band.w, band.h);
        PaintRect(window, band.x, band.y, band.w, band.h);
        return true;
    }
    FStaleRows = 0;
    return false;
}

void TDocument::RecomposeRect(int x, int y, int w, int h) {
    if (!FLayers || !clipToCanvas(x, y, w, h, Width(), Height())) return;
    FLayers->CompositeTo(*FComposite, x, y, w, h);
}

void TDocument::RecomposeOffset(int layer, int dx, int dy) {
    if (!FLayers) return;
    FLayers->CompositeShiftedTo(*FComposite, layer, dx, dy);
}

void TDocument::RefreshPreviewRect(int x, int y, int w, int h) {
    const int64_t canvasWidth = Width();
    const int64_t canvasHeight = Height();
    if (canvasWidth <= 0 || canvasHeight <= 0 || !FPreviewClean->HasSurface()) return;
    const int64_t pw = FPreviewClean->Width();
    const int64_t ph = FPreviewClean->Height();
    // Integer division of non-negative products is the truncation of the
    // exact quotient.
    const int64_t tx = x * pw / canvasWidth;
    const int64_t ty = y * ph / canvasHeight;
    const int64_t tw = w * pw / canvasWidth + 1;
    const int64_t th = h * ph / canvasHeight + 1;
    ShrinkRectTo(*FComposite, *FPreviewClean, static_cast<int>(tx), static_cast<int>(ty),
                 static_cast<int>(tw), static_cast<int>(th));
}

void TDocument::RefreshPreview() {
    RefreshPreviewRect(0, 0, Width(), Height());
}

void TDocument::PaintRect(TViewWindow* window, int x, int y, int w, int h) {
    FChanges.Rect(x, y, w, h);
    if (window == nullptr || !FLayers) return;
    FView->PaintRect(*FComposite, *FViewSurface, window, x, y, w, h);
}

// ---- Strokes ----

bool TDocument::strokeLayerValid(const TStroke& brush) const {
    return FLayers && FLayers->IsLayer(brush.FLayer);
}

void TDocument::BeginStroke(TStroke& brush, float x, float y, float pressure) {
    if (!strokeLayerValid(brush)) return;
    const int layer = brush.FLayer;
    // With every slot busy (more strokes at once than slots) the layer gets
    // none; the stroke is then not drawn, since slot 0's grids belong to
    // another layer's stroke.
    if (!FLayers->WorkingCopies().Acquire(layer, *FLayers->Grid(layer))) return;
    FLayers->WorkingCopies().SetBusy(layer, true);
    brush.StartStroke(*FLayers->Grid(layer), FLayers->Mode(layer), x, y, pressure);
}

void TDocument::StrokeTo(TStroke& brush, TViewWindow* window, float x, float y, float pressure) {
    if (!strokeLayerValid(brush)) return;
    const int layer = brush.FLayer;
    if (!FLayers->WorkingCopies().Holds(layer)) return;
    brush.AddPoint(x, y, pressure);
    brush.RenderSegment(FLayers->WorkingImage(layer), FLayers->WorkingMask(layer),
                        *FLayers->Grid(layer));
    int32_t left, top, right, bottom;
    if (brush.SegmentRect(left, top, right, bottom))
        ShowStrokeRect(window, brush, left, top, right, bottom);
}

void TDocument::ShowStrokeRect(TViewWindow* window, TStroke& brush, int left, int top, int right,
                               int bottom) {
    if (!strokeLayerValid(brush)) return;
    const int width = Width();
    const int height = Height();
    if (right < 0 || bottom < 0 || left > width || top > height) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (right <= left || bottom <= top) return;
    const int w = right - left;
    const int h = bottom - top;
    const int layer = brush.FLayer;
    if (FLayers->WorkingCopies().Holds(layer)) {
        brush.RefreshWorkGrid(FLayers->WorkingImage(layer), FLayers->WorkingMask(layer),
                              *FLayers->Grid(layer), left, top, w, h);
        if (FDisplayDeferred) return;
        FLayers->CompositeTo(*FComposite, left, top, w, h, layer);
    } else {
        if (FDisplayDeferred) return;
        FLayers->CompositeTo(*FComposite, left, top, w, h);
    }
    RefreshPreviewRect(left, top, w, h);
    PaintRect(window, left, top, w, h);
}

TCanvasRect TDocument::EndStroke(TStroke& brush, TViewWindow* window) {
    TCanvasRect rect;
    if (!strokeLayerValid(brush)) return rect;
    const int layer = brush.FLayer;
    // A layer without its slot has nothing to commit (its stroke was never
    // drawn); committing would copy another layer's working copy into it.
    if (!FLayers->WorkingCopies().Holds(layer)) return rect;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // A stroke that laid no dab still takes its (empty) undo step, so the
    // undo ring stays in step on every member, but nothing of an earlier
    // stroke's area is touched.
    if (!brush.StrokeRect(left, top, right, bottom)) left = top = right = bottom = 0;
    rect = {left, top, right - left, bottom - top};

    FLayers->PushUndoRect(layer, rect.x, rect.y, rect.w, rect.h);
    int x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    if (clipToCanvas(x, y, w, h, Width(), Height())) {
        TColourGrid& work = FLayers->WorkingImage(layer);
        work.CopyRectTo(*FLayers->Grid(layer), x, y, w, h, x, y);
        FLayers->WorkingMask(layer).FillValueRect(x, y, w, h, 0);
        FChanges.LayerThumbnail(layer);
    }
    FLayers->WorkingCopies().SetBusy(layer, false);
    if (TLayer* target = FLayers->Layer(layer))
        target->UpdateThumbnailRect(rect.x, rect.y, rect.w, rect.h);
    // Other members' strokes may have been shown over this one meanwhile.
    if (FNetMode == TNetMode::Networked) ShowStrokeRect(window, brush, left, top, right, bottom);
    return rect;
}

void TDocument::DrawLineStroke(TStroke& brush, TViewWindow* window, float x1, float y1, float x2,
                               float y2) {
    if (!strokeLayerValid(brush)) return;
    const int layer = brush.FLayer;
    BeginStroke(brush, x1, y1, 1.0f);
    if (!FLayers->WorkingCopies().Holds(layer)) return;
    brush.RenderLine(FLayers->WorkingImage(layer), FLayers->WorkingMask(layer),
                     *FLayers->Grid(layer), x1, y1, 1.0f, x2, y2, 1.0f);
    int32_t left, top, right, bottom;
    if (brush.StrokeRect(left, top, right, bottom))
        ShowStrokeRect(window, brush, left, top, right, bottom);
    EndStroke(brush, window);
}

// ---- Whole-picture operations ----

void TDocument::ResizeSurfaces(int width, int height) {
    FComposite->SetSize(width, height);
    FComposite->Fill(whiteNoAlpha);
    if (FSelection) FSelection->Resize(width, height);
}

bool TDocument::ResizeCanvas(int width, int height, int anchor) {
    if (!FLayers || !CanvasSizeAllowed(width, height)) return false;
    const int oldWidth = Width();
    const int oldHeight = Height();
    TPixelBuffer scratch;
    scratch.SetSize(oldWidth, oldHeight);
    ResizeSurfaces(width, height);
    FLayers->SetSize(width, height);
    int ox = 0, oy = 0;
    anchorOffset(anchor, width, height, oldWidth, oldHeight, ox, oy);
    // The part of the old picture that lands on the new canvas.
    int64_t destX = ox, destY = oy, spanW = oldWidth, spanH = oldHeight;
    const bool overlaps = clipSpan(destX, spanW, width) && clipSpan(destY, spanH, height);
    for (int i = 0; i <= FLayers->Top(); ++i) {
        TLayer* layer = FLayers->Layer(i);
        if (layer == nullptr) continue;
        TColourGrid& grid = layer->Grid();
        scratch.Fill(grid.DefaultColor());
        grid.CopyToImage(scratch, 0, 0);
        // Sizes the grid (tiles freed) and the thumbnail; the undo steps are
        // of the old size and are dropped with it.
        layer->SetSize(width, height);
        if (overlaps) {
            grid.PutRect(scratch, static_cast<int>(destX - ox), static_cast<int>(destY - oy),
                         static_cast<int>(spanW), static_cast<int>(spanH), static_cast<int>(destX),
                         static_cast<int>(destY));
        }
        grid.Compact();
        layer->ResizeThumbnail();
        layer->UpdateThumbnail();
    }
    FLayers->ResetWorkingCopy(FLayers->Active());
    return true;
}

bool TDocument::ResampleCanvas(int width, int height) {
    if (!FLayers || !CanvasSizeAllowed(width, height)) return false;
    TPixelBuffer oldScratch;
    oldScratch.SetSize(Width(), Height());
    TPixelBuffer newScratch;
    newScratch.SetSize(width, height);
    ResizeSurfaces(width, height);
    FLayers->SetSize(width, height);
    for (int i = 0; i <= FLayers->Top(); ++i) {
        TLayer* layer = FLayers->Layer(i);
        if (layer == nullptr) continue;
        TColourGrid& grid = layer->Grid();
        oldScratch.Fill(grid.DefaultColor());
        grid.CopyToImage(oldScratch, 0, 0);
        Shrink4x4To(oldScratch, newScratch);
        layer->SetSize(width, height);
        grid.AssignFrom(newScratch);
        grid.Compact();
        layer->ResizeThumbnail();
        layer->UpdateThumbnail();
    }
    FLayers->ResetWorkingCopy(FLayers->Active());
    return true;
}

void TDocument::RotateCanvas(bool clockwise) {
    if (!FLayers) return;
    const int oldWidth = Width();
    const int oldHeight = Height();
    const int width = oldHeight;
    const int height = oldWidth;
    TPixelBuffer oldScratch;
    oldScratch.SetSize(oldWidth, oldHeight);
    TPixelBuffer newScratch;
    newScratch.SetSize(width, height);
    ResizeSurfaces(width, height);
    FLayers->SetSize(width, height);
    for (int i = 0; i <= FLayers->Top(); ++i) {
        TLayer* layer = FLayers->Layer(i);
        if (layer == nullptr) continue;
        TColourGrid& grid = layer->Grid();
        oldScratch.Fill(grid.DefaultColor());
        grid.CopyToImage(oldScratch, 0, 0);
        if (clockwise) {
            RotateRightTo(oldScratch, newScratch);
        } else {
            RotateLeftTo(oldScratch, newScratch);
        }
        layer->SetSize(width, height);
        grid.AssignFrom(newScratch);
        grid.Compact();
        layer->ResizeThumbnail();
        layer->UpdateThumbnail();
    }
    FLayers->ResetWorkingCopy(FLayers->Active());
}

void TDocument::reportCanvasTooLarge(int width, int height) {
    MessageSink().Show(MessageKind::Error, Text(TTextId::MsgCanvasTooLarge) + " (" +
                                               std::to_string(width) + " x " +
                                               std::to_string(height) + ")");
}

// ---- The interpreter ----

bool TDocument::canvasSizeRefused(TEventLog& log) {
    constexpr int32_t sizeFields = 4;  // width and height, u16 each
    int width = 0, height = 0;
    log.GetNewCanvas(width, height);
    unread(log, sizeFields);
    if (CanvasSizeAllowed(width, height)) return false;
    reportCanvasTooLarge(width, height);
    return true;
}

template <class Apply>
bool TDocument::applyWithinRecordBoundary(TEventLog& log, TStroke& brush, int& kind, bool& refresh,
                                          Apply&& apply) {
    // A call that applies a whole record, or the point that ends a stroke
    // (which commits the stroke into its layer), first saves the layer stack
    // into a checkpoint that shares every tile, so that a record that runs
    // out of memory half way can be taken back whole. Other points only draw
    // into the stroke's working copy, which a failure simply discards.
    const int32_t startPos = log.FLog.ReadPos();
    const bool startInStroke = log.FInStroke;
    const int32_t startPointCount = log.FPointCount;
    const bool commitsPicture =
        FLayers && (startInStroke ? startPointCount <= 1 : recordComplete(log));
    bool saved = false;
    bool applied = false;
    try {
        if (commitsPicture) {
            if (!FCheckpoint) FCheckpoint = std::make_unique<TLayerStackCheckpoint>();
            FLayers->SaveCheckpoint(*FCheckpoint);
            saved = true;
        }
        applied = apply();
    } catch (const std::bad_alloc&) {
        // A checkpoint that could not be saved leaves the picture untouched.
        if (saved && FLayers) FLayers->RestoreCheckpoint(*FCheckpoint);
        // Freed at once: the failed state's own tiles give back the memory
        // that putting the display right may need.
        FCheckpoint.reset();
        if (startInStroke) {
            // The stroke is taken back whole: its working copy shows the layer
            // again, and the record's remaining points draw nothing (a brush
            // without a layer draws nothing) until the next stroke record
            // names a layer. Points already here are read past at once, so the
            // log never ends inside a stroke record.
            if (strokeLayerValid(brush) && FLayers->WorkingCopies().Holds(brush.FLayer)) {
                const int layer = brush.FLayer;
                FLayers->WorkingCopies().StoreBack(layer, *FLayers->Grid(layer));
                FLayers->WorkingCopies().SetBusy(layer, false);
                try {
                    FLayers->WorkingMask(layer).ClearValues();
                } catch (const std::bad_alloc&) {
                    // Mask tiles that could not be made again stay missing
                    // and read 0 all the same.
                }
            }
            brush.FLayer = -1;
            if (log.FInStroke &&
                int64_t{log.FLog.Remaining()} >= int64_t{log.FPointCount} * TEventLog::PointSize) {
                log.FLog.SkipRead(log.FPointCount * TEventLog::PointSize);
                log.FPointCount = 0;
                log.FInStroke = false;
            }
        } else if (FNetMode == TNetMode::Networked) {
            // A shared picture goes on with the next record, as it does past
            // the records it does not apply; retrying would fail again and
            // hold up every record behind this one.
            log.FLog.SkipRead(startPos - log.FLog.ReadPos());
            log.FInStroke = false;
            log.FPointCount = startPointCount;
            size_t length = 0;
            const size_t available =
                log.FLog.Remaining() > 0 ? static_cast<size_t>(log.FLog.Remaining()) : 0;
            if (TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length) ==
                TRecordCheck::Complete)
                log.FLog.SkipRead(static_cast<int32_t>(length));
        } else {
            // Nothing of the record is consumed, as for a refused canvas
            // size: a replay that stops here keeps only what was applied.
            log.FLog.SkipRead(startPos - log.FLog.ReadPos());
            log.FInStroke = false;
            log.FPointCount = startPointCount;
        }
        try {
            // The surfaces follow the picture's size back; one that failed
            // half way through its own resizing is made again.
            const bool resizesSurfaces = setsCanvasSize(static_cast<uint16_t>(kind)) ||
                                         kind == KindValue(TEventKind::CanvasRotateRight) ||
                                         kind == KindValue(TEventKind::CanvasRotateLeft);
            if (FLayers && (resizesSurfaces || FComposite->Width() != Width() ||
                            FComposite->Height() != Height() || !FComposite->HasSurface())) {
                FComposite->ReleaseSurface();
                ResizeSurfaces(Width(), Height());
                FChanges.CanvasSize(Width(), Height());
            }
            FChanges.LayerList();
            Recompose();
        } catch (const std::bad_alloc&) {
            // The picture itself is back as it was. A composite without its
            // memory is released whole (every operation on it then does
            // nothing) and made again with the next canvas change.
            if (!FComposite->HasSurface()) FComposite->ReleaseSurface();
        }
        MessageSink().Show(MessageKind::Error, Text(TTextId::MsgOutOfMemory));
        refresh = true;
        FLastStatus = TApplyStatus::Refused;
        return false;
    }
    if (saved) {
        // Between records the checkpoint shares nothing with the picture.
        try {
            FCheckpoint->Release();
        } catch (const std::bad_alloc&) {
            FCheckpoint.reset();
        }
    }
    return applied;
}

bool TDocument::ApplyNextEvent(TEventLog& log, TStroke& brush, TViewWindow* window, int& kind,
                               bool& refresh) {
    // The interpreter proper; applyWithinRecordBoundary around it catches a
    // failed allocation anywhere in applying the record.
    const auto apply = [&]() -> bool {
        refresh = false;

        // Inside a stroke record: one point per call.
        if (log.FInStroke) {
            if (log.FLog.Remaining() < TEventLog::PointSize) {
                FLastStatus = TApplyStatus::Incomplete;
                return true;
            }
            float x, y, pressure;
            const bool last = log.ReadStrokePoint(x, y, pressure);
            StrokeTo(brush, window, x, y, pressure);
            if (last) EndStroke(brush, window);
            FLastStatus = TApplyStatus::Applied;
            return true;
        }

        // Only a whole record is applied; an incomplete one waits for its rest.
        const size_t available =
            log.FLog.Remaining() > 0 ? static_cast<size_t>(log.FLog.Remaining()) : 0;
        size_t length = 0;
        const TRecordCheck check =
            TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length);
        if (check == TRecordCheck::Incomplete) {
            FLastStatus = TApplyStatus::Incomplete;
            return true;
        }
        // A value no picture can hold is never applied, not even read past:
        // the record stays unread, so a caller that cuts the log at its read
        // cursor keeps only what was applied.
        if (check == TRecordCheck::OutOfRange) {
            FLastStatus = TApplyStatus::OutOfRange;
            return false;
        }

        refresh = true;
        const uint16_t opcode = log.ReadOpcode();
        kind = opcode;
        const TRecordInfo* info = RecordInfo(opcode);
        if (check == TRecordCheck::Unassigned || info == nullptr) {
            FLastStatus = TApplyStatus::Unassigned;
            return false;
        }
        if (info->FGroup == TRecordGroup::End) {
            FLastStatus = TApplyStatus::End;
            return false;
        }
        FLastStatus = TApplyStatus::Applied;
        constexpr int32_t kindSize = sizeof opcode;
        const int32_t payload = static_cast<int32_t>(length) - kindSize;

        // A shared picture reads past the records that change the layer
        // structure or the whole picture; they change nothing there.
        if (FNetMode == TNetMode::Networked && !info->FShared) {
            log.FLog.SkipRead(payload);
            return true;
        }

        // A canvas of a size outside 1..5000 is refused: the record stays unread
        // so a caller that stops here cuts the log before it.
        if (setsCanvasSize(opcode) && canvasSizeRefused(log)) {
            unread(log, kindSize);
            refresh = false;
            FLastStatus = TApplyStatus::Refused;
            return false;
        }

        // Before the first canvas there is nothing to apply a record to. A new
        // canvas makes one, and a brush stroke's points are read one by one as
        // ever (its layer does not exist, so nothing is drawn).
        if (!FLayers && info->FLayout != TRecordLayout::Stroke &&
            opcode != KindValue(TEventKind::NewCanvas)) {
            log.FLog.SkipRead(payload);
            return true;
        }

        // Several groups move the active layer (structure, selection, a new
        // canvas); it is compared around the handler so the change is marked once.
        const int activeBefore = FLayers ? FLayers->Active() : -1;
        TRecordStep step{log, brush, window, opcode, refresh};
        switch (info->FGroup) {
            case TRecordGroup::Stroke:
                applyStroke(step);
                break;
            case TRecordGroup::LayerStructure:
                applyLayerStructure(step);
                break;
            case TRecordGroup::LayerAttributes:
                applyLayerAttributes(step);
                break;
            case TRecordGroup::LayerPixels:
                applyLayerPixels(step);
                break;
            case TRecordGroup::Selection:
                applySelection(step);
                break;
            case TRecordGroup::Canvas:
                applyCanvas(step);
                break;
            case TRecordGroup::End:
                break;
        }
        if (FLayers && FLayers->Active() != activeBefore) FChanges.ActiveLayer(FLayers->Active());
        return true;
    };

    return applyWithinRecordBoundary(log, brush, kind, refresh, apply);
}

// ---- Record handlers ----

void TDocument::showRect(TViewWindow* window, const TPixelRect& rect) {
    if (FComposeDeferred) {
        MarkStale(rect.x, rect.y, rect.w, rect.h);
        return;
    }
    RecomposeRect(rect.x, rect.y, rect.w, rect.h);
    RefreshPreviewRect(rect.x, rect.y, rect.w, rect.h);
    PaintRect(window, rect.x, rect.y, rect.w, rect.h);
}

template <class Edit>
void TDocument::editLayerRect(TRecordStep& step, int layer, const TPixelRect& rect, Edit&& edit) {
    // Only the rectangle is recomposited and shown.
    step.FRefresh = false;
    FLayers->PushUndoRect(layer, rect.x, rect.y, rect.w, rect.h);
    edit();
    showRect(step.FWindow, rect);
    if (FLayers->IsLayer(layer)) FChanges.LayerThumbnail(layer);
}

template <class Edit>
void TDocument::editWholeLayer(TRecordStep& step, int layer, Edit&& edit) {
    // A layer that does not exist changes nothing, so nothing is repainted.
    if (!FLayers->IsLayer(layer)) {
        step.FRefresh = false;
        return;
    }
    FLayers->PushUndo(layer);
    edit();
    FChanges.LayerThumbnail(layer);
}

void TDocument::editWholeLayer(TRecordStep& step, int layer, void (TLayerStack::*edit)(int)) {
    editWholeLayer(step, layer, [&] {
        if (!takePreparedLayer(step.FKind, layer)) (FLayers.get()->*edit)(layer);
    });
}

void TDocument::markThumbnails(bool visibleOnly) {
    for (int i = 0; i <= FLayers->Top(); ++i) {
        if (!visibleOnly || FLayers->Visible(i)) FChanges.LayerThumbnail(i);
    }
}

void TDocument::markCanvasResized() {
    FChanges.CanvasSize(Width(), Height());
    FChanges.Selection();
    markThumbnails(false);
}

// Brush strokes: the header and the pen-down point now, the further points
// on the following calls. Line strokes are drawn at once. Both show their
// own rectangles; EndStroke marks the layer whose pixels the stroke changed.
void TDocument::applyStroke(TRecordStep& step) {
    step.FRefresh = false;
    TStroke& brush = step.FBrush;
    if (IsBrushKind(step.FKind)) {
        brush.SetKind(step.FKind);
        float x, y, pressure;
        step.FLog.ReadStrokeHeader(brush, x, y, pressure);
        BeginStroke(brush, x, y, pressure);
        // A record without further points ends with its first one.
        if (!step.FLog.FInStroke) EndStroke(brush, step.FWindow);
        return;
    }
    float x1, y1, x2, y2;
    step.FLog.GetLineStroke(brush, x1, y1, x2, y2);
    DrawLineStroke(brush, step.FWindow, x1, y1, x2, y2);
}

// Applied by a picture of its own only (a shared picture reads past them).
void TDocument::applyLayerStructure(TRecordStep& step) {
    TEventLog& log = step.FLog;
    TLayerStack& layers = *FLayers;
    const int countBefore = layers.LayerCount();
    bool changed = false;
    switch (static_cast<TEventKind>(step.FKind)) {
        case TEventKind::AddLayer:
            layers.AddLayer(static_cast<uint8_t>(log.GetAddLayer()));
            changed = layers.LayerCount() != countBefore;
            break;
        case TEventKind::DeleteLayer:
            layers.DeleteLayer(log.GetDeleteLayer());
            changed = layers.LayerCount() != countBefore;
            break;
        case TEventKind::CombineVisible:
            changed = layers.CombineVisible();
            break;
        case TEventKind::DuplicateLayer:
            layers.DuplicateLayer(log.GetDuplicateLayer());
            changed = layers.LayerCount() != countBefore;
            break;
        case TEventKind::MoveLayer: {
            int from, to;
            log.GetMoveLayer(from, to);
            if (layers.IsLayer(from) && layers.IsLayer(to) && from != to) {
                layers.MoveLayer(from, to);
                changed = true;
            }
            break;
        }
        case TEventKind::MergeDown:
            changed = layers.MergeDown(log.GetMergeDown());
            break;
        default:
            break;
    }
    if (changed) FChanges.LayerList();
}

void TDocument::applyLayerAttributes(TRecordStep& step) {
    TEventLog& log = step.FLog;
    TLayerStack& layers = *FLayers;
    if (step.FKind == KindValue(TEventKind::SelectLayer)) {
        step.FRefresh = false;
        const int layer = log.GetSelectLayer();
        if (!layers.IsLayer(layer)) return;
        if (FNetMode == TNetMode::Networked) {
            // The member's coming strokes find a slot; the local user's
            // active layer stays.
            layers.WorkingCopies().Acquire(layer, *layers.Grid(layer));
        } else {
            layers.SetActive(layer);
        }
        return;
    }
    // Solo changes the visibility of every layer, so every layer is compared.
    std::array<TLayerLook, TLayerStack::MaxLayers> before;
    const int top = layers.Top();
    for (int i = 0; i <= top; ++i) before[i] = lookOf(layers, i);
    switch (static_cast<TEventKind>(step.FKind)) {
        case TEventKind::SetLayerVisible: {
            int layer;
            bool visible;
            log.GetSetLayerVisible(layer, visible);
            layers.SetVisible(layer, visible);
            break;
        }
        case TEventKind::SetLayerOpacity: {
            int layer, opacity;
            log.GetSetLayerOpacity(layer, opacity);
            layers.SetOpacity(layer, static_cast<uint8_t>(opacity));
            break;
        }
        case TEventKind::SetLayerMode: {
            int layer, mode;
            log.GetSetLayerMode(layer, mode);
            layers.SetMode(layer, static_cast<uint8_t>(mode));
            break;
        }
        case TEventKind::SoloVisible:
            layers.SoloVisible(log.GetSoloVisible());
            break;
        default:
            break;
    }
    for (int i = 0; i <= top; ++i) {
        if (lookOf(layers, i) != before[i]) FChanges.LayerAttributes(i);
    }
}

void TDocument::applyLayerPixels(TRecordStep& step) {
    TEventLog& log = step.FLog;
    TLayerStack& layers = *FLayers;
    switch (static_cast<TEventKind>(step.FKind)) {
        case TEventKind::UndoLayer: {
            step.FRefresh = false;
            const int layer = log.GetUndoLayer();
            const TPixelRect rect = layers.Undo(layer);
            showRect(step.FWindow, rect);
            if (rect.w > 0 && rect.h > 0) FChanges.LayerThumbnail(layer);
            break;
        }
        case TEventKind::LayerUpsideDown:
            editWholeLayer(step, log.GetLayerUpsideDown(), &TLayerStack::FlipVertical);
            break;
        case TEventKind::LayerMirror:
            editWholeLayer(step, log.GetLayerMirror(), &TLayerStack::FlipHorizontal);
            break;
        case TEventKind::LayerRotate180:
            editWholeLayer(step, log.GetLayerRotate180(), &TLayerStack::Rotate180);
            break;
        case TEventKind::LayerNegaPosi:
            editWholeLayer(step, log.GetLayerNegaPosi(), &TLayerStack::Negate);
            break;
        case TEventKind::ClearLayer:
            editWholeLayer(step, log.GetClearLayer(), &TLayerStack::ClearLayer);
            break;
        case TEventKind::OffsetLayer: {
            int layer, dx, dy;
            log.GetOffsetLayer(layer, dx, dy);
            editWholeLayer(step, layer, [&] {
                if (!takePreparedLayer(step.FKind, layer)) layers.OffsetLayer(layer, dx, dy);
            });
            break;
        }
        case TEventKind::EraseRectangle: {
            int layer;
            TPixelRect r;
            log.GetEraseRectangle(layer, r.x, r.y, r.w, r.h);
            editLayerRect(step, layer, r, [&] {
                if (!takePreparedLayer(step.FKind, layer))
                    layers.ClearRect(layer, r.x, r.y, r.w, r.h);
            });
            break;
        }
        case TEventKind::FillRectangle: {
            int layer;
            TPixelRect r;
            uint32_t colour;
            log.GetFillRectangle(layer, r.x, r.y, r.w, r.h, colour);
            editLayerRect(step, layer, r, [&] {
                if (!takePreparedLayer(step.FKind, layer))
                    layers.FillRectColor(layer, r.x, r.y, r.w, r.h, colour);
            });
            break;
        }
        case TEventKind::ForgetLayerUndo:
            // Undo steps are not shown anywhere.
            step.FRefresh = false;
            layers.ClearUndo(log.GetForgetLayerUndo());
            break;
        default:
            break;
    }
}

void TDocument::applySelection(TRecordStep& step) {
    TEventLog& log = step.FLog;
    TLayerStack& layers = *FLayers;
    int layer;
    uint32_t colour = 0;
    if (step.FKind == KindValue(TEventKind::FillSelection)) {
        log.GetFillSelection(layer, colour);
        editWholeLayer(step, layer, [&] {
            // Prepared only as the fill of the whole layer an empty
            // selection makes.
            const TSelectSlot slot = FSelection->CurrentSlot();
            const bool whole = slot.FEmpty || slot.FMask == nullptr;
            if (!whole || !takePreparedLayer(step.FKind, layer))
                layers.FillSelection(layer, slot, colour);
        });
        return;
    }
    // The polygon becomes the current selection for the fill, and slot 0 is
    // emptied after it.
    std::vector<TEventPoint> points;
    const bool fill = step.FKind == KindValue(TEventKind::FillPolygonColor);
    if (fill) {
        log.GetFillPolygonColor(layer, colour, points);
    } else {
        log.GetErasePolygon(layer, points);
    }
    const int count = static_cast<int>(points.size());
    editLayerRect(step, layer, PointsBounds(points.data(), count), [&] {
        if (FOfferedLayer == nullptr || !layers.IsLayer(layer)) {
            if (fill) {
                layers.FillPolygonSelection(layer, *FSelection, points.data(), count, colour);
            } else {
                layers.FillPolygonSelection(layer, *FSelection, points.data(), count);
            }
            return;
        }
        // The steps of the layer stack's polygon fill, with the fill itself
        // taken from the offer where it still holds.
        FSelection->AddPolygon(FSelection->Current(), points.data(), count);
        fillPolygonLayer(layer, FSelection->CurrentSlot(),
                         fill ? colour : layers.Layer(layer)->DefaultColor());
        FSelection->ClearSlot(0);
    });
    FOfferedLayer = nullptr;
    if (layers.IsLayer(layer)) FChanges.Selection();
}

namespace {

// The same tiles (not copies of them) in the same places, size and default
// colour included: a grid nothing has written since a sharing copy of it
// was taken, since every write makes a shared tile its own first.
template <typename TGrid>
bool sameTiles(const TGrid& a, const TGrid& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.DefaultColor() != b.DefaultColor())
        return false;
    for (int ty = 0; ty <= a.LastTileY(); ++ty)
        for (int tx = 0; tx <= a.LastTileX(); ++tx)
            if (a.GetTile(tx, ty) != b.GetTile(tx, ty)) return false;
    return true;
}

}  // namespace

void TDocument::fillPolygonLayer(int layer, const TSelectSlot& slot, uint32_t colour) {
    TLayerStack& layers = *FLayers;
    const TPreparedLayer* offer = FOfferedLayer;
    FOfferedLayer = nullptr;
    TColourGrid& grid = *layers.Grid(layer);
    // Read through const grids, which leave shared tiles shared.
    const bool holds = offer->FLayer == layer && offer->FColour == (colour | 0xFF000000u) &&
                       !slot.FEmpty && slot.FMask != nullptr &&
                       sameTiles(std::as_const(*slot.FMask), *offer->FMask) &&
                       sameTiles(std::as_const(grid), *offer->FBase);
    if (!holds) {
        layers.FillSelection(layer, slot, colour);
        return;
    }
    // The layer stack's edit of one layer (Acquire, the edit, StoreBack,
    // FinishEdit), the edit being the filled grid's tiles taken over.
    layers.WorkingCopies().Acquire(layer, grid);
    grid.ShareFrom(*offer->FFilled);
    layers.WorkingCopies().StoreBack(layer, grid);
    layers.FinishEdit(layer);
}

bool TDocument::takePreparedLayer(uint16_t kind, int layer) {
    const TPreparedLayer* offer = FOfferedLayer;
    FOfferedLayer = nullptr;
    TLayerStack& layers = *FLayers;
    if (offer == nullptr || offer->FKind != kind || offer->FLayer != layer ||
        !layers.IsLayer(layer) || offer->FBase == nullptr || offer->FFilled == nullptr)
        return false;
    TColourGrid& grid = *layers.Grid(layer);
    if (!sameTiles(std::as_const(grid), *offer->FBase)) return false;
    // The prepared grid was compacted as it was made, and the working copy
    // takes its tiles shared: the compaction that ends an edit would find
    // nothing to free, so only the thumbnail is marked.
    layers.WorkingCopies().Acquire(layer, grid);
    grid.ShareFrom(*offer->FFilled);
    layers.WorkingCopies().StoreBack(layer, grid);
    layers.Layer(layer)->UpdateThumbnail();
    return true;
}

// Applied by a picture of its own only (a shared picture reads past them).
// The whole picture changes, which the caller repaints.
void TDocument::applyCanvas(TRecordStep& step) {
    TEventLog& log = step.FLog;
    switch (static_cast<TEventKind>(step.FKind)) {
        case TEventKind::NewCanvas: {
            int width, height;
            log.GetNewCanvas(width, height);
            if (!InitCanvas(TDocument::UntitledName, width, height)) break;
            FChanges.CanvasSize(width, height);
            FChanges.LayerList();
            FChanges.Selection();
            FChanges.Caption();
            break;
        }
        case TEventKind::PaperColor:
            FLayers->SetPaperColor(log.GetPaperColor());
            break;
        case TEventKind::CanvasSize: {
            int width, height, anchor;
            log.GetCanvasSize(width, height, anchor);
            if (ResizeCanvas(width, height, anchor)) markCanvasResized();
            break;
        }
        case TEventKind::CanvasResolution: {
            int width, height;
            log.GetCanvasResolution(width, height);
            if (ResampleCanvas(width, height)) markCanvasResized();
            break;
        }
        case TEventKind::CanvasRotateRight:
        case TEventKind::CanvasRotateLeft:
            RotateCanvas(step.FKind == KindValue(TEventKind::CanvasRotateRight));
            markCanvasResized();
            break;
        case TEventKind::ForgetUndo:
            step.FRefresh = false;
            FLayers->ClearAllUndo();
            break;
        // The whole-picture edits change the visible layers only.
        case TEventKind::CanvasVFlip:
            FLayers->FlipAllVertical();
            markThumbnails(true);
            break;
        case TEventKind::CanvasHFlip:
            FLayers->FlipAllHorizontal();
            markThumbnails(true);
            break;
        case TEventKind::CanvasRotate180:
            FLayers->RotateAll180();
            markThumbnails(true);
            break;
        case TEventKind::CanvasNegaPosi:
            FLayers->NegateAll();
            markThumbnails(true);
            break;
        default:
            break;
    }
}
