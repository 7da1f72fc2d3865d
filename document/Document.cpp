#include "document/Document.h"

#include <algorithm>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/Texts.h"
#include "pixels/Surface.h"
#include "platform/MessageSink.h"

namespace {

constexpr uint16_t kindOf(TEventKind kind) {
    return static_cast<uint16_t>(kind);
}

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

// Where the old picture of W x H goes on the new canvas of width x height.
void anchorOffset(int anchor, int width, int height, int oldWidth, int oldHeight, int& ox,
                  int& oy) {
    const int centreX = width / 2 - oldWidth / 2;
    const int centreY = height / 2 - oldHeight / 2;
    const int right = width - oldWidth;
    const int bottom = height - oldHeight;
    switch (anchor) {
        case 1:
            ox = centreX;
            oy = 0;
            break;
        case 2:
            ox = right;
            oy = 0;
            break;
        case 3:
            ox = 0;
            oy = centreY;
            break;
        case 4:
            ox = centreX;
            oy = centreY;
            break;
        case 5:
            ox = right;
            oy = centreY;
            break;
        case 6:
            ox = 0;
            oy = bottom;
            break;
        case 7:
            ox = centreX;
            oy = bottom;
            break;
        case 8:
            ox = right;
            oy = bottom;
            break;
        default:
            ox = 0;
            oy = 0;
            break;
    }
}

// Steps the read cursor back over bytes just read.
void unread(TEventLog& log, int32_t count) {
    log.FLog.SkipRead(-count);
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
    FName = name;
    FComposite->SetSize(width, height);
    FComposite->Fill(0xFFFFFFFF);
    FLayers = std::make_unique<TLayerStack>(width, height);
    FSelection = std::make_unique<TSelections>(width, height);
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
        FLayers->CompositeTo(*FComposite, left, top, w, h, layer);
    } else {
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
    FComposite->Fill(0x00FFFFFF);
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

bool TDocument::ApplyNextEvent(TEventLog& log, TStroke& brush, TViewWindow* window, int& kind,
                               bool& refresh) {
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
    const TRecordCheck check = TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length);
    if (check == TRecordCheck::Incomplete) {
        FLastStatus = TApplyStatus::Incomplete;
        return true;
    }

    refresh = true;
    const uint16_t opcode = log.ReadOpcode();
    kind = opcode;
    if (check == TRecordCheck::Unassigned) {
        FLastStatus = TApplyStatus::Unassigned;
        return false;
    }
    if (opcode == kindOf(TEventKind::EndOfEvents)) {
        FLastStatus = TApplyStatus::End;
        return false;
    }
    FLastStatus = TApplyStatus::Applied;
    const bool offline = FNetMode != TNetMode::Networked;

    // Brush strokes: the header and the pen-down point now, the further
    // points on the following calls.
    if (IsBrushKind(opcode)) {
        refresh = false;
        brush.SetKind(opcode);
        float x, y, pressure;
        log.ReadStrokeHeader(brush, x, y, pressure);
        BeginStroke(brush, x, y, pressure);
        if (!log.FInStroke) EndStroke(brush, window);  // a record without further points
        return true;
    }

    // A canvas of a size outside 1..5000 is refused: the record stays unread
    // so a caller that stops here cuts the log before it.
    if (offline &&
        (opcode == kindOf(TEventKind::NewCanvas) || opcode == kindOf(TEventKind::CanvasSize) ||
         opcode == kindOf(TEventKind::CanvasResolution))) {
        int width = 0, height = 0, anchor = 0;
        if (opcode == kindOf(TEventKind::CanvasSize)) {
            log.GetCanvasSize(width, height, anchor);
        } else {
            log.GetNewCanvas(width, height);  // same layout as CanvasResolution
        }
        const int32_t payload = static_cast<int32_t>(length) - 2;
        if (!CanvasSizeAllowed(width, height)) {
            unread(log, payload + 2);
            refresh = false;
            FLastStatus = TApplyStatus::Refused;
            reportCanvasTooLarge(width, height);
            return false;
        }
        if (opcode == kindOf(TEventKind::NewCanvas)) {
            InitCanvas(TDocument::UntitledName, width, height);
        } else if (FLayers && opcode == kindOf(TEventKind::CanvasSize)) {
            ResizeCanvas(width, height, anchor);
        } else if (FLayers) {
            ResampleCanvas(width, height);
        }
        return true;
    }

    // Before the first canvas there is nothing to apply a record to.
    if (!FLayers) {
        log.FLog.SkipRead(static_cast<int32_t>(length) - 2);
        return true;
    }
    TLayerStack& layers = *FLayers;

    switch (static_cast<TEventKind>(opcode)) {
        case TEventKind::AddLayer: {
            const int mode = log.GetAddLayer();
            if (offline) layers.AddLayer(static_cast<uint8_t>(mode));
            break;
        }
        case TEventKind::DeleteLayer: {
            const int layer = log.GetDeleteLayer();
            if (offline) layers.DeleteLayer(layer);
            break;
        }
        case TEventKind::CombineVisible:
            if (offline) layers.CombineVisible();
            break;
        case TEventKind::DuplicateLayer: {
            const int layer = log.GetDuplicateLayer();
            if (offline) layers.DuplicateLayer(layer);
            break;
        }
        case TEventKind::MoveLayer: {
            int from, to;
            log.GetMoveLayer(from, to);
            if (offline && layers.IsLayer(from) && layers.IsLayer(to)) layers.MoveLayer(from, to);
            break;
        }
        case TEventKind::MergeDown: {
            const int layer = log.GetMergeDown();
            if (offline) layers.MergeDown(layer);
            break;
        }
        case TEventKind::UndoLayer: {
            refresh = false;
            const TPixelRect r = layers.Undo(log.GetUndoLayer());
            RecomposeRect(r.x, r.y, r.w, r.h);
            PaintRect(window, r.x, r.y, r.w, r.h);
            break;
        }
        case TEventKind::SelectLayer: {
            refresh = false;
            const int layer = log.GetSelectLayer();
            if (!layers.IsLayer(layer)) break;
            if (offline) {
                layers.SetActive(layer);
            } else {
                // The member's coming strokes find a slot; the local user's
                // active layer stays.
                layers.WorkingCopies().Acquire(layer, *layers.Grid(layer));
            }
            break;
        }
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
        case TEventKind::LayerUpsideDown: {
            const int layer = log.GetLayerUpsideDown();
            layers.PushUndo(layer);
            layers.FlipVertical(layer);
            break;
        }
        case TEventKind::LayerMirror: {
            const int layer = log.GetLayerMirror();
            layers.PushUndo(layer);
            layers.FlipHorizontal(layer);
            break;
        }
        case TEventKind::LayerRotate180: {
            const int layer = log.GetLayerRotate180();
            layers.PushUndo(layer);
            layers.Rotate180(layer);
            break;
        }
        case TEventKind::LayerNegaPosi: {
            const int layer = log.GetLayerNegaPosi();
            layers.PushUndo(layer);
            layers.Negate(layer);
            break;
        }
        case TEventKind::ClearLayer: {
            const int layer = log.GetClearLayer();
            layers.PushUndo(layer);
            layers.ClearLayer(layer);
            break;
        }
        case TEventKind::FillSelection: {
            int layer;
            uint32_t colour;
            log.GetFillSelection(layer, colour);
            layers.PushUndo(layer);
            layers.FillSelection(layer, FSelection->CurrentSlot(), colour);
            break;
        }
        case TEventKind::OffsetLayer: {
            int layer, dx, dy;
            log.GetOffsetLayer(layer, dx, dy);
            layers.PushUndo(layer);
            layers.OffsetLayer(layer, dx, dy);
            break;
        }
        case TEventKind::EraseRectangle:
        case TEventKind::FillRectangle: {
            refresh = false;
            int layer, x, y, w, h;
            uint32_t colour = 0;
            if (opcode == kindOf(TEventKind::FillRectangle)) {
                log.GetFillRectangle(layer, x, y, w, h, colour);
            } else {
                log.GetEraseRectangle(layer, x, y, w, h);
            }
            layers.PushUndoRect(layer, x, y, w, h);
            if (opcode == kindOf(TEventKind::FillRectangle)) {
                layers.FillRectColor(layer, x, y, w, h, colour);
            } else {
                layers.ClearRect(layer, x, y, w, h);
            }
            RecomposeRect(x, y, w, h);
            PaintRect(window, x, y, w, h);
            break;
        }
        case TEventKind::ErasePolygon:
        case TEventKind::FillPolygonColor: {
            refresh = false;
            int layer;
            uint32_t colour = 0;
            std::vector<TEventPoint> points;
            const bool fill = opcode == kindOf(TEventKind::FillPolygonColor);
            if (fill) {
                log.GetFillPolygonColor(layer, colour, points);
            } else {
                log.GetErasePolygon(layer, points);
            }
            const int count = static_cast<int>(points.size());
            const TPixelRect box = PointsBounds(points.data(), count);
            layers.PushUndoRect(layer, box.x, box.y, box.w, box.h);
            if (fill) {
                layers.FillPolygonSelection(layer, *FSelection, points.data(), count, colour);
            } else {
                layers.FillPolygonSelection(layer, *FSelection, points.data(), count);
            }
            RecomposeRect(box.x, box.y, box.w, box.h);
            PaintRect(window, box.x, box.y, box.w, box.h);
            break;
        }
        case TEventKind::LineStroke: {
            refresh = false;
            float x1, y1, x2, y2;
            log.GetLineStroke(brush, x1, y1, x2, y2);
            DrawLineStroke(brush, window, x1, y1, x2, y2);
            break;
        }
        case TEventKind::PaperColor: {
            const uint32_t colour = log.GetPaperColor();
            if (offline) layers.SetPaperColor(colour);
            break;
        }
        case TEventKind::NewCanvas:
        case TEventKind::CanvasSize:
        case TEventKind::CanvasResolution:
            // Offline these were handled above; networking consumes them only.
            log.FLog.SkipRead(static_cast<int32_t>(length) - 2);
            break;
        case TEventKind::CanvasRotateRight:
            if (offline) RotateCanvas(true);
            break;
        case TEventKind::CanvasRotateLeft:
            if (offline) RotateCanvas(false);
            break;
        case TEventKind::ForgetUndo:
            if (offline) layers.ClearAllUndo();
            break;
        case TEventKind::ForgetLayerUndo:
            layers.ClearUndo(log.GetForgetLayerUndo());
            break;
        case TEventKind::CanvasVFlip:
            if (offline) layers.FlipAllVertical();
            break;
        case TEventKind::CanvasHFlip:
            if (offline) layers.FlipAllHorizontal();
            break;
        case TEventKind::CanvasRotate180:
            if (offline) layers.RotateAll180();
            break;
        case TEventKind::CanvasNegaPosi:
            if (offline) layers.NegateAll();
            break;
        default:
            break;
    }
    return true;
}
