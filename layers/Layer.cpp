#include "layers/Layer.h"

#include <algorithm>

#include "selection/Selections.h"

TPixelRect ClipToCanvas(int64_t x, int64_t y, int64_t width, int64_t height, int canvasWidth,
                        int canvasHeight) {
    const int64_t limitX = std::max(canvasWidth, 0);
    const int64_t limitY = std::max(canvasHeight, 0);
    const int64_t left = std::clamp<int64_t>(x, 0, limitX);
    const int64_t top = std::clamp<int64_t>(y, 0, limitY);
    const int64_t right = std::clamp<int64_t>(x + std::max<int64_t>(width, 0), 0, limitX);
    const int64_t bottom = std::clamp<int64_t>(y + std::max<int64_t>(height, 0), 0, limitY);
    TPixelRect rect;
    rect.x = static_cast<int32_t>(left);
    rect.y = static_cast<int32_t>(top);
    rect.w = static_cast<int32_t>(std::max<int64_t>(0, right - left));
    rect.h = static_cast<int32_t>(std::max<int64_t>(0, bottom - top));
    if (rect.w == 0 || rect.h == 0) rect.w = rect.h = 0;
    return rect;
}

TLayer::TLayer(uint8_t mode) : FMode(mode) {
    FGrid.SetDefaultColor(DefaultColor());
    FEmptySnapshot.SetSize(EmptySnapshotSide, EmptySnapshotSide);
    FEmptySnapshot.SetDefaultColor(DefaultColor());
    ClearUndo();
}

TLayer::~TLayer() = default;

void TLayer::SetSize(int width, int height) {
    FGrid.SetSize(std::max(width, 0), std::max(height, 0));
    ResizeThumbnail();
    ClearUndo();
}

int TLayer::Width() const {
    return FGrid.Width();
}
int TLayer::Height() const {
    return FGrid.Height();
}

void TLayer::SetMode(uint8_t mode) {
    const uint32_t oldDefault = DefaultColor();
    const uint32_t newDefault = DefaultColorOf(mode);
    // Blank areas read the old default colour; they must keep reading it once
    // the grid's default changes, so they become real tiles first. When the
    // default does not change there is nothing to keep.
    if (oldDefault != newDefault) FGrid.AllocateAll();
    FMode = mode;
    FGrid.SetDefaultColor(newDefault);
    FGrid.Compact();
}

// --- pixel edits -----------------------------------------------------------

void TLayer::Clear() {
    FGrid.FreeTiles();
    FThumbnailFill = DefaultColor();
    FThumbnailFillPending = true;
    FThumbnailMarks.fill(0);
    FThumbnailMarked = false;
}

void TLayer::FillSelection(const TSelectSlot& selection, uint32_t colour) {
    const uint32_t opaque = colour | 0xFF000000u;
    if (selection.FEmpty || selection.FMask == nullptr) {
        FGrid.Fill(opaque);
    } else {
        FGrid.FillThroughMask(*selection.FMask, 0, 0, FGrid.Width(), FGrid.Height(), opaque);
    }
}

void TLayer::FillRectColor(int x, int y, int width, int height, uint32_t colour) {
    const TPixelRect rect = ClipToCanvas(x, y, width, height, FGrid.Width(), FGrid.Height());
    if (rect.w == 0) return;
    FGrid.FillRect(rect.x, rect.y, rect.w, rect.h, (colour & 0xFFFFFFu) | 0xFF000000u);
}

void TLayer::ClearRect(int x, int y, int width, int height) {
    const TPixelRect rect = ClipToCanvas(x, y, width, height, FGrid.Width(), FGrid.Height());
    if (rect.w == 0) return;
    FGrid.FillRect(rect.x, rect.y, rect.w, rect.h, DefaultColor() | 0xFF000000u);
}

void TLayer::OffsetLayer(int dx, int dy) {
    const int width = FGrid.Width();
    const int height = FGrid.Height();
    // A shift by a whole side or more moves every pixel off the canvas.
    if (int64_t{dx} >= width || int64_t{dx} <= -int64_t{width} || int64_t{dy} >= height ||
        int64_t{dy} <= -int64_t{height}) {
        FGrid.FreeTiles();
        return;
    }
    TColourGrid scratch;
    scratch.SetSize(width, height);
    FGrid.CopyToGrid(scratch);
    // An empty grid reads the default colour everywhere, which is what the
    // uncovered parts must show; copying back then only creates tiles where
    // the moved pixels have them.
    FGrid.FreeTiles();
    scratch.CopyTo(FGrid, dx, dy);
    FGrid.Compact();
}

void TLayer::FlipHorizontal() {
    FGrid.FlipHorizontal();
    FGrid.Compact();
}

void TLayer::FlipVertical() {
    FGrid.FlipVertical();
    FGrid.Compact();
}

void TLayer::Negate() {
    FGrid.Negate();
    FGrid.Compact();
}

void TLayer::Rotate180() {
    TColourGrid scratch;
    scratch.SetSize(FGrid.Width(), FGrid.Height());
    FGrid.CopyToGrid(scratch);
    scratch.Rotate180To(FGrid);
    FGrid.Compact();
}

void TLayer::AssignFrom(const TLayer& other) {
    if (&other == this) return;
    if (FGrid.Width() != other.FGrid.Width() || FGrid.Height() != other.FGrid.Height()) {
        FGrid.SetSize(other.FGrid.Width(), other.FGrid.Height());
    }
    // CopyToGrid also hands over the default colour, so the grid already
    // carries the other layer's mode; no conversion is needed.
    other.FGrid.CopyToGrid(FGrid);
    // The marks go with the grid they are to be computed from.
    FThumbnail = other.FThumbnail;
    FThumbnailWidth = other.FThumbnailWidth;
    FThumbnailHeight = other.FThumbnailHeight;
    FThumbnailFillPending = other.FThumbnailFillPending;
    FThumbnailFill = other.FThumbnailFill;
    FThumbnailMarks = other.FThumbnailMarks;
    FThumbnailMarked = other.FThumbnailMarked;
    FOpacity = other.FOpacity;
    FVisible = other.FVisible;
    FMode = other.FMode;
    // Snapshots never change once taken, so the copy shares them whole.
    FUndo = other.FUndo;
    FUndoTiles = other.FUndoTiles;
    FUndoOrigin = other.FUndoOrigin;
    FEmptySnapshot.SetDefaultColor(other.FEmptySnapshot.DefaultColor());
    FUndoTop = other.FUndoTop;
    FUndoCount = other.FUndoCount;
}

void TLayer::ReleaseShared() {
    FGrid.FreeTiles();
    FThumbnail.reset();
    FThumbnailFillPending = true;
    FThumbnailMarks.fill(0);
    FThumbnailMarked = false;
    ClearUndo();
}

// --- undo --------------------------------------------------------------------

void TLayer::ClearUndo() {
    for (auto& snapshot : FUndo) snapshot.reset();
    FUndoTiles.fill(0);
    for (TUndoOrigin& origin : FUndoOrigin) origin = TUndoOrigin{};
    FUndoCount = 0;
    FUndoTop = 0;
}

void TLayer::PushUndo() {
    PushUndoRect(0, 0, FGrid.Width(), FGrid.Height());
}

void TLayer::PushUndoRect(int x, int y, int width, int height) {
    const TPixelRect rect = ClipToCanvas(x, y, width, height, FGrid.Width(), FGrid.Height());
    // The snapshot is made whole before the ring changes, so a failed
    // allocation leaves the ring as it was.
    auto snapshot = std::make_shared<TColourGrid>();
    snapshot->SetSize(rect.w, rect.h);
    snapshot->SetDefaultColor(DefaultColor());
    // Only areas with tiles (or, never here, differing default colours)
    // take snapshot tiles, so a snapshot of blank canvas costs nothing;
    // whole tiles are shared with the layer until either side changes.
    if (rect.w > 0) FGrid.CopyRectTo(*snapshot, rect.x, rect.y, rect.w, rect.h, 0, 0);
    FUndoCount = std::min(FUndoCount + 1, UndoSteps);
    FUndoTop = (FUndoTop + 1) % UndoSteps;
    FUndoTiles[FUndoTop] = snapshot->TileCount();
    FUndo[FUndoTop] = std::move(snapshot);
    FUndoOrigin[FUndoTop] = TUndoOrigin{rect.x, rect.y};
}

TPixelRect TLayer::PopUndo(TColourGrid* workingGrid) {
    if (FUndoCount < 1) return TPixelRect{};
    FUndoCount -= 1;
    const TColourGrid& snapshot = UndoSnapshot(FUndoTop);
    const TUndoOrigin origin = FUndoOrigin[FUndoTop];
    TPixelRect rect{origin.FX, origin.FY, snapshot.Width(), snapshot.Height()};
    if (rect.w > 0 && rect.h > 0) {
        // Whole tiles go back by sharing.
        snapshot.CopyTo(FGrid, rect.x, rect.y);
        FGrid.CompactRect(rect.x, rect.y, rect.w, rect.h);
        if (workingGrid != nullptr) {
            snapshot.CopyTo(*workingGrid, rect.x, rect.y);
            workingGrid->CompactRect(rect.x, rect.y, rect.w, rect.h);
        }
    }
    FUndo[FUndoTop].reset();
    FUndoTiles[FUndoTop] = 0;
    FUndoOrigin[FUndoTop] = TUndoOrigin{};
    FUndoTop = (FUndoTop + UndoSteps - 1) % UndoSteps;
    return rect;
}

int64_t TLayer::UndoTileCount() const {
    int64_t total = 0;
    for (const int32_t tiles : FUndoTiles) total += tiles;
    return total;
}

int TLayer::TrimUndo(int64_t maxTiles) {
    int dropped = 0;
    int64_t total = UndoTileCount();
    while (FUndoCount > 0 && total > maxTiles) {
        // The oldest step sits FUndoCount - 1 places behind the newest.
        const int oldest = (FUndoTop - (FUndoCount - 1) + UndoSteps) % UndoSteps;
        total -= FUndoTiles[oldest];
        FUndo[oldest].reset();
        FUndoTiles[oldest] = 0;
        FUndoOrigin[oldest] = TUndoOrigin{};
        FUndoCount -= 1;
        dropped += 1;
    }
    return dropped;
}

TPixelRect TLayer::UndoRect(int ringIndex) const {
    const int i = ringIndex & (UndoSteps - 1);
    const TColourGrid& snapshot = UndoSnapshot(i);
    return TPixelRect{FUndoOrigin[i].FX, FUndoOrigin[i].FY, snapshot.Width(), snapshot.Height()};
}

// --- thumbnail ---------------------------------------------------------------

void TLayer::ownThumbnail(bool keepPixels) const {
    const bool sized = FThumbnail && FThumbnail->Width() == FThumbnailWidth &&
                       FThumbnail->Height() == FThumbnailHeight;
    if (sized && FThumbnail.use_count() == 1) return;
    auto own = std::make_shared<TPixelBuffer>(FThumbnailWidth, FThumbnailHeight,
                                              TPixelBuffer::TUnfilled{});
    if (sized && keepPixels) FThumbnail->CopyTo(*own, 0, 0);
    FThumbnail = std::move(own);
}

void TLayer::ResizeThumbnail() {
    const int width = std::max(FGrid.Width(), 1);
    const int height = std::max(FGrid.Height(), 1);
    if (height < width) {
        const float ratio = static_cast<float>(double{ThumbnailSide} / width);
        FThumbnailWidth = ThumbnailSide;
        FThumbnailHeight = static_cast<int>(height * double{ratio}) + 1;
    } else {
        const float ratio = static_cast<float>(double{ThumbnailSide} / height);
        FThumbnailWidth = static_cast<int>(width * double{ratio}) + 1;
        FThumbnailHeight = ThumbnailSide;
    }
    FThumbnailFill = 0xFFFFFFFFu;
    FThumbnailFillPending = true;
    FThumbnailMarks.fill(0);
    FThumbnailMarked = false;
}

void TLayer::UpdateThumbnail() {
    UpdateThumbnailRect(0, 0, FGrid.Width(), FGrid.Height());
}

void TLayer::UpdateThumbnailRect(int x, int y, int width, int height) {
    const int canvasWidth = FGrid.Width();
    const int canvasHeight = FGrid.Height();
    if (canvasWidth <= 0 || canvasHeight <= 0) return;
    const TPixelRect rect = ClipToCanvas(x, y, width, height, canvasWidth, canvasHeight);
    if (rect.w == 0) return;
    const int thumbWidth = FThumbnailWidth;
    const int thumbHeight = FThumbnailHeight;
    const int tx = static_cast<int>(double(int64_t{rect.x} * thumbWidth) / canvasWidth);
    const int ty = static_cast<int>(double(int64_t{rect.y} * thumbHeight) / canvasHeight);
    const float ratioX = static_cast<float>(double(thumbWidth) / canvasWidth);
    const float ratioY = static_cast<float>(double(thumbHeight) / canvasHeight);
    const int tw = static_cast<int>(rect.w * double{ratioX});
    const int th = static_cast<int>(rect.h * double{ratioY});
    // The pixels tx .. tx + tw + 1 and ty .. ty + th + 1, both ends included,
    // that lie on the thumbnail: the ones a box reduction of the rectangle
    // would write.
    const int left = std::max(tx, 0);
    const int right = std::min(tx + tw + 1, std::min(thumbWidth, 64) - 1);
    const int top = std::max(ty, 0);
    const int bottom = std::min(ty + th + 1, std::min(thumbHeight, ThumbnailSide + 1) - 1);
    if (left > right || top > bottom) return;
    const uint64_t span = (right - left == 63 ? ~uint64_t{0} : (uint64_t{2} << (right - left)) - 1)
                          << left;
    for (int row = top; row <= bottom; ++row) FThumbnailMarks[row] |= span;
    FThumbnailMarked = true;
}

void TLayer::refreshThumbnail() const {
    if (FThumbnailFillPending) {
        ownThumbnail(false);
        FThumbnail->Fill(FThumbnailFill);
        FThumbnailFillPending = false;
    }
    if (!FThumbnailMarked) return;
    ownThumbnail(true);
    TPixelBuffer& thumbnail = *FThumbnail;
    const int rows = std::min(thumbnail.Height(), ThumbnailSide + 1);
    // Each thumbnail pixel is computed from its own box of the grid, so the
    // marked pixels are reduced as rectangles of rows with the same marks,
    // one run of marked columns at a time; a thumbnail marked whole (the
    // usual case) takes a single reduction.
    for (int row = 0; row < rows;) {
        const uint64_t marks = FThumbnailMarks[row];
        int last = row;
        while (last + 1 < rows && FThumbnailMarks[last + 1] == marks) ++last;
        for (int column = 0; column < 64;) {
            if ((marks >> column & 1) == 0) {
                ++column;
                continue;
            }
            int end = column;
            while (end + 1 < 64 && (marks >> (end + 1) & 1) != 0) ++end;
            FGrid.ShrinkRectTo(thumbnail, column, row, end - column, last - row);
            column = end + 1;
        }
        row = last + 1;
    }
    FThumbnailMarks.fill(0);
    FThumbnailMarked = false;
}

TPixelBuffer& TLayer::Thumbnail() {
    refreshThumbnail();
    // The caller may write to it.
    ownThumbnail(true);
    return *FThumbnail;
}

const TPixelBuffer& TLayer::Thumbnail() const {
    // Without a buffer the fill is pending, so this always leaves one.
    refreshThumbnail();
    return *FThumbnail;
}

// --- memory ------------------------------------------------------------------

int64_t TLayer::MemoryBytes() const {
    // The thumbnail's figure is its size, whether or not it was made yet.
    return FGrid.TileMemory() + int64_t{FThumbnailWidth} * FThumbnailHeight * 4;
}

int64_t TLayer::UndoMemoryBytes() const {
    int64_t total = 0;
    for (const auto& snapshot : FUndo)
        if (snapshot) total += snapshot->TileMemory();
    return total;
}
