#include "document/SteppedPolygon.h"

#include <algorithm>
#include <new>
#include <vector>

#include "document/Document.h"
#include "document/EventLog.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "pixels/ColourGrid.h"
#include "pixels/MaskGridCoverage.h"
#include "platform/Clock.h"
#include "selection/Selections.h"

// A member's polygon record at the read cursor of its log, its coverage
// rasterised a slice at a time. The record's bytes are kept to know that the
// cursor still stands at the same record when the work goes on.
//
// Once the coverage is complete, the fill is worked out too, a band of tile
// rows a slice, into a grid that starts as a sharing copy of the layer: the
// layer itself is not touched before the interpreter applies the record, so
// its undo step, its checkpoint and a refusal for want of memory stay those
// of a record applied at once, and the interpreter takes the filled grid
// only while the layer still holds the tiles it was made from.
struct TSteppedPolygon::TPending {
    int32_t FStart = 0;
    std::vector<uint8_t> FRecord;
    std::unique_ptr<TMaskGridCoverage> FCoverage;
    int FLayer = -1;
    bool FErase = false;
    uint32_t FColour = 0;     // the record's colour (a fill)
    bool FFillBegun = false;  // FBase and FFilled are set up
    bool FFillSkipped = false;
    int32_t FFilledRows = 0;  // tile rows of FFilled done
    TColourGrid FBase;        // the layer when the fill began
    TColourGrid FFilled;      // FBase filled through the coverage
    TPolygonFill FOffer;      // what the interpreter is lent
    bool FillReady() const {
        return FFillBegun && !FFillSkipped && FFilledRows > FFilled.LastTileY();
    }
};

TSteppedPolygon::TSteppedPolygon() = default;
TSteppedPolygon::~TSteppedPolygon() = default;

namespace {

// Coverage work between two looks at the clock: some tens of microseconds.
constexpr int64_t coverageSliceWork = 1 << 14;

bool isPolygonKind(uint16_t kind) {
    return kind == KindValue(TEventKind::ErasePolygon) ||
           kind == KindValue(TEventKind::FillPolygonColor);
}

}  // namespace

bool TSteppedPolygon::Waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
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

bool TSteppedPolygon::waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
                            uint32_t budgetMs) {
    std::unique_ptr<TPending>& pending = FPending;
    TSelections* selection = document.FSelection.get();
    uint16_t kind = 0;
    size_t length = 0;
    const size_t available =
        log.FLog.Remaining() > 0 ? static_cast<size_t>(log.FLog.Remaining()) : 0;
    // Only a whole polygon record that a shared picture applies is worth
    // the steps; anything else goes to the interpreter as it is.
    const bool polygon =
        document.FNetMode == TNetMode::Networked && selection != nullptr &&
        document.FLayers != nullptr && !log.FInStroke && log.PeekOpcode(kind) &&
        isPolygonKind(kind) &&
        TEventLog::CheckRecord(log.FLog.ReadPointer(), available, length) == TRecordCheck::Complete;
    if (!polygon) {
        pending.reset();
        return false;
    }
    const uint8_t* record = log.FLog.ReadPointer();
    const bool same = pending && pending->FStart == log.FLog.ReadPos() &&
                      pending->FRecord.size() == length &&
                      std::equal(pending->FRecord.begin(), pending->FRecord.end(), record);
    if (!same) {
        pending.reset();
        // The corners as the interpreter reads them; the cursor goes back.
        const int32_t at = log.FLog.ReadPos();
        int layer = -1;
        uint32_t colour = 0;
        std::vector<TEventPoint> points;
        log.ReadOpcode();
        if (kind == KindValue(TEventKind::FillPolygonColor))
            log.GetFillPolygonColor(layer, colour, points);
        else
            log.GetErasePolygon(layer, points);
        log.FLog.SkipRead(at - log.FLog.ReadPos());
        // A polygon on no layer draws nothing and costs nothing.
        if (!document.FLayers->IsLayer(layer)) return false;
        pending = std::make_unique<TPending>();
        pending->FStart = at;
        pending->FRecord.assign(record, record + length);
        pending->FLayer = layer;
        pending->FErase = kind == KindValue(TEventKind::ErasePolygon);
        pending->FColour = colour;
        pending->FCoverage =
            selection->NewPolygonCoverage(points.data(), static_cast<int>(points.size()));
    }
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
    } else if (pending->FFillSkipped || pending->FillReady()) {
        return false;
    }
    return fillWaits(document, *clock, start, budgetMs);
}

bool TSteppedPolygon::fillWaits(TDocument& document, TClock& clock, uint32_t start,
                                uint32_t budgetMs) {
    TPending& pending = *FPending;
    const TLayerStack& layers = *document.FLayers;
    if (!pending.FFillBegun) {
        pending.FFillBegun = true;
        // The interpreter fills through the current selection slot, which
        // holds exactly the coverage only when it was empty before.
        const TSelections& selection = *document.FSelection;
        if (!layers.IsLayer(pending.FLayer) || !selection.IsEmpty(selection.Current())) {
            pending.FFillSkipped = true;
            return false;
        }
        const TColourGrid& grid = *layers.Grid(pending.FLayer);
        pending.FBase.ShareFrom(grid);
        pending.FFilled.ShareFrom(grid);
        const uint32_t colour =
            pending.FErase ? layers.Layer(pending.FLayer)->DefaultColor() : pending.FColour;
        pending.FOffer.FLayer = pending.FLayer;
        pending.FOffer.FColour = colour | 0xFF000000u;
        pending.FOffer.FBase = &pending.FBase;
        pending.FOffer.FFilled = &pending.FFilled;
        pending.FOffer.FMask = &pending.FCoverage->Mask();
    }
    // A band of one tile row at a time, at least one a slice; the fill
    // through a mask and the compaction that ends every edit give the same
    // tiles however the rows are cut up.
    TColourGrid& filled = pending.FFilled;
    const TMaskGrid& mask = pending.FCoverage->Mask();
    do {
        // The rows of the canvas only, as the interpreter's fill of the whole
        // canvas: a height that is a multiple of 64 has a last tile row
        // wholly beyond it.
        const int y = pending.FFilledRows * kTileSide;
        const int height = std::min(kTileSide, filled.Height() - y);
        if (height > 0) {
            filled.FillThroughMask(mask, 0, y, filled.Width(), height, pending.FOffer.FColour);
            filled.CompactRect(0, y, filled.Width(), height);
        }
        ++pending.FFilledRows;
    } while (!pending.FillReady() && clock.Now() - start < budgetMs);
    // Done with the budget spent: the record is applied in the next slice,
    // since taking the fill over and showing it has a cost of its own.
    return !pending.FillReady() || clock.Now() - start >= budgetMs;
}

TSteppedPolygon::TLoan TSteppedPolygon::Lend(TDocument& document) {
    return TLoan(document, std::move(FPending));
}

void TSteppedPolygon::Drop() {
    FPending.reset();
}

// The finished coverage (and the fill, when it is ready) is lent to the
// polygon the interpreter applies now, which checks that it still holds,
// and is done with then.
TSteppedPolygon::TLoan::TLoan(TDocument& document, std::unique_ptr<TPending> pending)
    : FDocument(document), FPending(std::move(pending)) {
    if (FPending && FDocument.FSelection)
        FDocument.FSelection->OfferCoverage(FPending->FCoverage.get());
    if (FPending && FPending->FillReady()) FDocument.OfferPolygonFill(&FPending->FOffer);
}

TSteppedPolygon::TLoan::~TLoan() {
    if (FDocument.FSelection) FDocument.FSelection->OfferCoverage(nullptr);
    FDocument.OfferPolygonFill(nullptr);
}
