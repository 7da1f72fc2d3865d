#include "document/SteppedRecord.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "document/Document.h"
#include "document/EventLog.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "pixels/ColourGrid.h"
#include "pixels/MaskGridCoverage.h"
#include "platform/Clock.h"
#include "selection/Selections.h"

// A member's record at the read cursor of its log, worked on a slice at a
// time. The record's bytes are kept to know that the cursor still stands at
// the same record when the work goes on.
//
// A polygon's coverage is rasterised first. Then (at once for a whole-layer
// edit) the new layer is worked out, a band of pixel rows a slice, into a
// grid that starts as a sharing copy of the layer (an empty grid for an
// offset, which moves every pixel): the layer itself is not touched before
// the interpreter applies the record, so its undo step, its checkpoint and a
// refusal for want of memory stay those of a record applied at once, and the
// interpreter takes the new grid only while the layer still holds the tiles
// it was made from. Each tile row is compacted once it is complete, as the
// edit's own compaction would compact it, so the tiles come out the same
// however the rows are cut up.
struct TSteppedRecord::TPending {
    int32_t FStart = 0;
    std::vector<uint8_t> FRecord;
    uint16_t FKind = 0;
    int FLayer = -1;
    std::unique_ptr<TMaskGridCoverage> FCoverage;  // a polygon's
    bool FErase = false;
    uint32_t FColour = 0;  // a polygon's colour, a fill's opaque colour
    int32_t FDx = 0;       // an offset's shift
    int32_t FDy = 0;
    TPixelRect FRect;           // a fill's rectangle on the canvas
    bool FFillBegun = false;    // FBase and FFilled are set up
    bool FFillSkipped = false;  // the record is applied as it stands
    int32_t FFilledRows = 0;    // pixel rows of FFilled done, from the top
    TColourGrid FBase;          // the layer when the work began
    TColourGrid FFilled;        // the layer as the record leaves it
    TPreparedLayer FOffer;      // what the interpreter is lent
    std::vector<uint32_t> FRow;
    bool Polygon() const { return FCoverage != nullptr; }
    // Every tile row of the grid, the rows beyond the canvas's last pixel
    // row in a tile row of its own included.
    int32_t RowsToDo() const { return (FFilled.LastTileY() + 1) * kTileSide; }
    bool FillReady() const { return FFillBegun && !FFillSkipped && FFilledRows >= RowsToDo(); }
};

TSteppedRecord::TSteppedRecord() = default;
TSteppedRecord::~TSteppedRecord() = default;

namespace {

// Coverage work between two looks at the clock: some tens of microseconds.
constexpr int64_t coverageSliceWork = 1 << 14;
// Pixel rows of a whole-layer transform between two looks at the clock: at
// most a few tens of microseconds on the widest canvas.
constexpr int transformSliceRows = 8;
// A rectangle fill smaller than this (in pixels) is applied as it stands: its
// steps would only hold up the member's later records.
constexpr int64_t steppedFillArea = int64_t{128} * 128;

bool isPolygonKind(uint16_t kind) {
    return kind == KindValue(TEventKind::ErasePolygon) ||
           kind == KindValue(TEventKind::FillPolygonColor);
}

bool isKind(uint16_t kind, TEventKind which) {
    return kind == KindValue(which);
}

// The pixel transforms: new pixel (x, y) of the canvas is old pixel
// (mirrored ? width - 1 - x : x, turned ? height - 1 - y : y), inverted or
// not, as TColourGrid's flips, negation and half turn define them.
bool mirrors(uint16_t kind) {
    return isKind(kind, TEventKind::LayerMirror) || isKind(kind, TEventKind::LayerRotate180);
}
bool turns(uint16_t kind) {
    return isKind(kind, TEventKind::LayerUpsideDown) || isKind(kind, TEventKind::LayerRotate180);
}
bool isTransform(uint16_t kind) {
    return mirrors(kind) || turns(kind) || isKind(kind, TEventKind::LayerNegaPosi);
}

// Row y of the grid set to the canvas-wide row of pixels as SetPixel would
// set them one by one: a missing tile is made in the default colour first, a
// shared one made the grid's own.
void putRow(TColourGrid& grid, int y, const uint32_t* pixels, int width) {
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    tilewalk::forEachTileRun(0, width, [&](int tx, int offset, int i, int run) {
        if (!grid.EnsureTile(tx, ty)) return;
        TPixelBuffer* tile = grid.GetTile(tx, ty);
        std::memcpy(tile->pixelRow(rowInTile) + offset, pixels + i, static_cast<size_t>(run) * 4);
    });
}

// The tiles of one tile row that hold nothing but the default colour are
// freed, as Compact frees them.
void compactTileRow(TColourGrid& grid, int ty) {
    for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
        const TPixelBuffer* tile = std::as_const(grid).GetTile(tx, ty);
        if (tile != nullptr && tile->IsUniform(grid.DefaultColor())) grid.FreeTile(tx, ty);
    }
}

}  // namespace

bool TSteppedRecord::Waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
                           uint32_t budgetMs) {
    try {
        return waits(document, log, clock, start, budgetMs);
    } catch (const std::bad_alloc&) {
        // The interpreter applies the record at once instead, and refuses it
        // with its message should the memory be missing there too.
        FPending.reset();
        return false;
    }
}

std::unique_ptr<TSteppedRecord::TPending> TSteppedRecord::newPending(TDocument& document,
                                                                     TEventLog& log, uint16_t kind,
                                                                     const uint8_t* record,
                                                                     size_t length) {
    const TLayerStack& layers = *document.FLayers;
    auto pending = std::make_unique<TPending>();
    TPending& work = *pending;
    work.FKind = kind;
    // The fields as the interpreter reads them; the cursor goes back.
    const int32_t at = log.FLog.ReadPos();
    log.ReadOpcode();
    bool worth = true;
    if (isPolygonKind(kind)) {
        std::vector<TEventPoint> points;
        if (isKind(kind, TEventKind::FillPolygonColor))
            log.GetFillPolygonColor(work.FLayer, work.FColour, points);
        else
            log.GetErasePolygon(work.FLayer, points);
        work.FErase = isKind(kind, TEventKind::ErasePolygon);
        // A polygon on no layer draws nothing and costs nothing.
        if (layers.IsLayer(work.FLayer))
            work.FCoverage = document.FSelection->NewPolygonCoverage(
                points.data(), static_cast<int>(points.size()));
        worth = work.FCoverage != nullptr;
    } else if (isTransform(kind)) {
        work.FLayer = log.GetLayerNegaPosi();  // every transform's one field
    } else if (isKind(kind, TEventKind::OffsetLayer)) {
        log.GetOffsetLayer(work.FLayer, work.FDx, work.FDy);
        // A shift by a whole side or more only frees the tiles.
        const int64_t width = document.Width();
        const int64_t height = document.Height();
        worth = work.FDx < width && work.FDx > -width && work.FDy < height && work.FDy > -height;
    } else if (isKind(kind, TEventKind::FillRectangle) ||
               isKind(kind, TEventKind::EraseRectangle)) {
        int x = 0, y = 0, width = 0, height = 0;
        if (isKind(kind, TEventKind::FillRectangle)) {
            log.GetFillRectangle(work.FLayer, x, y, width, height, work.FColour);
            work.FColour = (work.FColour & 0xFFFFFFu) | 0xFF000000u;
        } else {
            log.GetEraseRectangle(work.FLayer, x, y, width, height);
            if (layers.IsLayer(work.FLayer))
                work.FColour = layers.Layer(work.FLayer)->DefaultColor() | 0xFF000000u;
        }
        work.FRect = ClipToCanvas(x, y, width, height, document.Width(), document.Height());
        worth = int64_t{work.FRect.w} * work.FRect.h >= steppedFillArea;
    } else if (isKind(kind, TEventKind::FillSelection)) {
        log.GetFillSelection(work.FLayer, work.FColour);
        work.FColour |= 0xFF000000u;
        // Only the fill of the whole layer an empty selection makes.
        const TSelectSlot slot = document.FSelection->CurrentSlot();
        worth = slot.FEmpty || slot.FMask == nullptr;
        work.FRect = TPixelRect{0, 0, document.Width(), document.Height()};
    } else {
        worth = false;
    }
    log.FLog.SkipRead(at - log.FLog.ReadPos());
    if (!worth || !layers.IsLayer(work.FLayer)) return nullptr;
    work.FStart = at;
    work.FRecord.assign(record, record + length);
    return pending;
}

bool TSteppedRecord::waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
                           uint32_t budgetMs) {
    std::unique_ptr<TPending>& pending = FPending;
    uint16_t kind = 0;
    size_t length = 0;
    const size_t available =
        log.FLog.Remaining() > 0 ? static_cast<size_t>(log.FLog.Remaining()) : 0;
    // Only a whole record that a shared picture applies is worth the steps;
    // anything else goes to the interpreter as it is.
    const bool whole =
        document.FNetMode == TNetMode::Networked && document.FSelection != nullptr &&
        document.FLayers != nullptr && !log.FInStroke && log.PeekOpcode(kind) &&
        TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length) == TRecordCheck::Complete;
    if (!whole) {
        pending.reset();
        return false;
    }
    const uint8_t* record = log.FLog.ReadPointer();
    const bool same = pending && pending->FStart == log.FLog.ReadPos() &&
                      pending->FRecord.size() == length &&
                      std::equal(pending->FRecord.begin(), pending->FRecord.end(), record);
    if (!same) {
        pending = newPending(document, log, kind, record, length);
        if (!pending) return false;
    }
    if (pending->Polygon()) {
        TMaskGridCoverage& coverage = *pending->FCoverage;
        if (clock == nullptr) {
            coverage.Finish();
            return false;
        }
        if (!coverage.Done()) {
            do {
                coverage.Advance(coverageSliceWork);
            } while (!coverage.Done() && clock->Now() - start < budgetMs);
            if (!coverage.Done() || clock->Now() - start >= budgetMs) return true;
            return fillWaits(document, *clock, start, budgetMs);
        }
    }
    // Without a clock the interpreter edits the layer itself, and takes
    // over only work that is complete.
    if (clock == nullptr || pending->FFillSkipped || pending->FillReady()) return false;
    return fillWaits(document, *clock, start, budgetMs);
}

bool TSteppedRecord::fillWaits(TDocument& document, TClock& clock, uint32_t start,
                               uint32_t budgetMs) {
    TPending& pending = *FPending;
    const TLayerStack& layers = *document.FLayers;
    if (!pending.FFillBegun) {
        pending.FFillBegun = true;
        const TSelections& selection = *document.FSelection;
        // The interpreter fills a polygon through the current selection
        // slot, which holds exactly the coverage only when it was empty
        // before.
        if (!layers.IsLayer(pending.FLayer) ||
            (pending.Polygon() && !selection.IsEmpty(selection.Current()))) {
            pending.FFillSkipped = true;
            return false;
        }
        const TColourGrid& grid = *layers.Grid(pending.FLayer);
        pending.FBase.ShareFrom(grid);
        if (isKind(pending.FKind, TEventKind::OffsetLayer)) {
            // The moved pixels land on an empty grid, as the offset's own.
            pending.FFilled.SetSize(grid.Width(), grid.Height());
            pending.FFilled.SetDefaultColor(grid.DefaultColor());
        } else {
            pending.FFilled.ShareFrom(grid);
        }
        pending.FOffer.FKind = pending.FKind;
        pending.FOffer.FLayer = pending.FLayer;
        pending.FOffer.FBase = &pending.FBase;
        pending.FOffer.FFilled = &pending.FFilled;
        if (pending.Polygon()) {
            const uint32_t colour =
                pending.FErase ? layers.Layer(pending.FLayer)->DefaultColor() : pending.FColour;
            pending.FOffer.FColour = colour | 0xFF000000u;
            pending.FOffer.FMask = &pending.FCoverage->Mask();
        }
        pending.FRow.resize(static_cast<size_t>(std::max(grid.Width(), 0)));
    }
    TColourGrid& filled = pending.FFilled;
    const TColourGrid& base = pending.FBase;
    const int width = filled.Width();
    const int height = filled.Height();
    do {
        const int y = pending.FFilledRows;
        if (pending.Polygon()) {
            // The rows of the canvas only, as the interpreter's fill of the
            // whole canvas: a height that is a multiple of 64 has a last
            // tile row wholly beyond it.
            const int rows = std::min(kTileSide, height - y);
            if (rows > 0) {
                filled.FillThroughMask(pending.FCoverage->Mask(), 0, y, width, rows,
                                       pending.FOffer.FColour);
                filled.CompactRect(0, y, width, rows);
            }
            pending.FFilledRows += kTileSide;
            continue;
        }
        int rows = kTileSide;
        if (isTransform(pending.FKind)) {
            rows = std::min(transformSliceRows, kTileSide - TileOffset(y));
            const bool mirrored = mirrors(pending.FKind);
            const bool turned = turns(pending.FKind);
            const bool inverted = isKind(pending.FKind, TEventKind::LayerNegaPosi);
            uint32_t* row = pending.FRow.data();
            for (int line = y; line < y + rows && line < height; ++line) {
                base.GetPixelRun(0, turned ? height - 1 - line : line, width, row);
                if (mirrored) std::reverse(row, row + width);
                if (inverted)
                    for (int x = 0; x < width; ++x) row[x] = ~row[x];
                putRow(filled, line, row, width);
            }
        } else if (isKind(pending.FKind, TEventKind::OffsetLayer)) {
            // The source rows that land in this tile row, copied as the
            // offset copies them all.
            const int64_t from = std::max<int64_t>(0, int64_t{y} - pending.FDy);
            const int64_t to = std::min<int64_t>(height, int64_t{y} + kTileSide - pending.FDy);
            if (to > from)
                base.CopyRectTo(filled, 0, static_cast<int>(from), width,
                                static_cast<int>(to - from), pending.FDx,
                                static_cast<int>(from + pending.FDy));
        } else {
            const TPixelRect& rect = pending.FRect;
            const int top = std::max(rect.y, y);
            const int bottom = std::min(rect.y + rect.h, y + kTileSide);
            if (bottom > top) filled.FillRect(rect.x, top, rect.w, bottom - top, pending.FColour);
        }
        pending.FFilledRows += rows;
        if (TileOffset(pending.FFilledRows) == 0)
            compactTileRow(filled, TileIndex(pending.FFilledRows) - 1);
    } while (!pending.FillReady() && clock.Now() - start < budgetMs);
    // Done with the budget spent: the record is applied in the next slice,
    // since taking the new layer over has a cost of its own.
    return !pending.FillReady() || clock.Now() - start >= budgetMs;
}

TSteppedRecord::TLoan TSteppedRecord::Lend(TDocument& document) {
    return TLoan(document, std::move(FPending));
}

void TSteppedRecord::Drop() {
    FPending.reset();
}

// The finished coverage (and the new layer, when it is ready) is lent to the
// record the interpreter applies now, which checks that it still holds, and
// is done with then.
TSteppedRecord::TLoan::TLoan(TDocument& document, std::unique_ptr<TPending> pending)
    : FDocument(document), FPending(std::move(pending)) {
    if (FPending && FPending->Polygon() && FDocument.FSelection)
        FDocument.FSelection->OfferCoverage(FPending->FCoverage.get());
    if (FPending && FPending->FillReady()) FDocument.OfferPreparedLayer(&FPending->FOffer);
}

TSteppedRecord::TLoan::~TLoan() {
    if (FDocument.FSelection) FDocument.FSelection->OfferCoverage(nullptr);
    FDocument.OfferPreparedLayer(nullptr);
}
