/*
 * Gathers what changed on a canvas during one step and then tells the observers in a fixed order.
 * The recording methods only set flags, bits and last values in TCanvasChanges, so repeated calls
 * cost one notice. Flush turns that state into calls on a single TCanvasObserver and leaves the
 * object empty. That observer may be a TObserverList, which passes each call on to its own
 * observers through the each template.
 */
#include "document/CanvasObserver.h"

#include <algorithm>

void TCanvasChanges::Rect(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // The first rectangle is taken as it is: joined with the empty default at 0,0 it would stretch
    // the box to the canvas origin.
    if (FRect.Empty()) {
        FRect = {x, y, w, h};
        return;
    }
    // Edges are compared in 64 bits because x + w can exceed an int. For example {0, 0, 10, 10}
    // joined with (20, 5, 5, 5) has right edge 25 and bottom edge 10, giving {0, 0, 25, 10}.
    const int64_t left = std::min<int64_t>(FRect.x, x);
    const int64_t top = std::min<int64_t>(FRect.y, y);
    const int64_t right = std::max<int64_t>(int64_t{FRect.x} + FRect.w, int64_t{x} + w);
    const int64_t bottom = std::max<int64_t>(int64_t{FRect.y} + FRect.h, int64_t{y} + h);
    FRect = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
             static_cast<int>(bottom - top)};
}

void TCanvasChanges::CanvasSize(int width, int height) {
    FSize = true;
    FWidth = width;
    FHeight = height;
}

void TCanvasChanges::LayerAttributes(int layer) {
    // An index outside the bitset is ignored, since set() would throw for it.
    if (layer >= 0 && layer < MaxLayers) FAttributes.set(layer);
}

void TCanvasChanges::LayerThumbnail(int layer) {
    if (layer >= 0 && layer < MaxLayers) FThumbnails.set(layer);
}

void TCanvasChanges::ActiveLayer(int layer) {
    // The flag is separate because 0 is a valid layer index; of several calls in one step the last
    // wins.
    FActive = true;
    FActiveLayer = layer;
}

void TCanvasChanges::Brush(int member) {
    if (member >= 0 && member < MaxMembers) FBrushes.set(member);
}

void TCanvasChanges::ReplayProgress(float percent) {
    FProgress = true;
    FPercent = percent;
}

bool TCanvasChanges::Empty() const {
    // A new kind of change must be tested here as well as reported in Flush.
    return FRect.Empty() && !FPicture && !FSize && !FLayerList && FAttributes.none() &&
           FThumbnails.none() && !FActive && FBrushes.none() && !FSelection && !FProgress &&
           !FCaption;
}

void TCanvasChanges::Flush(TCanvasObserver* observer) {
    // Copied and cleared before the first call, so changes an observer records here while being
    // told stay for the next Flush instead of being wiped.
    const TCanvasChanges changes = *this;
    Clear();
    if (observer == nullptr) return;
    // The size goes out first, so an observer knows the new dimensions before it is told to
    // repaint.
    if (changes.FSize) observer->CanvasSizeChanged(changes.FWidth, changes.FHeight);
    if (changes.FLayerList) {
        observer->LayerListChanged();
    } else {
        for (int i = 0; i < MaxLayers; ++i) {
            if (changes.FAttributes.test(i)) observer->LayerAttributesChanged(i);
            if (changes.FThumbnails.test(i)) observer->LayerThumbnailChanged(i);
        }
    }
    if (changes.FActive) observer->ActiveLayerChanged(changes.FActiveLayer);
    if (changes.FSize || changes.FPicture) {
        observer->PictureChanged();
    } else if (!changes.FRect.Empty()) {
        observer->CanvasRectChanged(changes.FRect);
    }
    for (int i = 0; i < MaxMembers; ++i)
        if (changes.FBrushes.test(i)) observer->BrushChanged(i);
    if (changes.FSelection) observer->SelectionChanged();
    if (changes.FProgress) observer->ReplayProgressChanged(changes.FPercent);
    if (changes.FCaption) observer->CaptionChanged();
}

// ---- TObserverList ----

void TObserverList::Add(TCanvasObserver* observer) {
    if (observer != nullptr && !Contains(observer)) FObservers.push_back(observer);
}

void TObserverList::Remove(TCanvasObserver* observer) {
    FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), observer),
                     FObservers.end());
}

bool TObserverList::Contains(const TCanvasObserver* observer) const {
    return std::find(FObservers.begin(), FObservers.end(), observer) != FObservers.end();
}

template <typename Notice>
void TObserverList::each(Notice&& notice) {
    // A copy, so an observer may remove itself (or another) while told.
    const std::vector<TCanvasObserver*> observers = FObservers;
    for (TCanvasObserver* observer : observers) {
        // Checked against the live list: an observer removed during this round is not called
        // through a stale pointer, and one added during it waits for the next notice.
        if (Contains(observer)) notice(*observer);
    }
}

// Every notice needs such an override: without one the base class's empty body would swallow it.
void TObserverList::CanvasRectChanged(const TCanvasRect& rect) {
    each([&](TCanvasObserver& o) { o.CanvasRectChanged(rect); });
}
void TObserverList::PictureChanged() {
    each([](TCanvasObserver& o) { o.PictureChanged(); });
}
void TObserverList::CanvasSizeChanged(int width, int height) {
    each([&](TCanvasObserver& o) { o.CanvasSizeChanged(width, height); });
}
void TObserverList::LayerListChanged() {
    each([](TCanvasObserver& o) { o.LayerListChanged(); });
}
void TObserverList::LayerAttributesChanged(int layer) {
    each([&](TCanvasObserver& o) { o.LayerAttributesChanged(layer); });
}
void TObserverList::LayerThumbnailChanged(int layer) {
    each([&](TCanvasObserver& o) { o.LayerThumbnailChanged(layer); });
}
void TObserverList::ActiveLayerChanged(int layer) {
    each([&](TCanvasObserver& o) { o.ActiveLayerChanged(layer); });
}
void TObserverList::BrushChanged(int member) {
    each([&](TCanvasObserver& o) { o.BrushChanged(member); });
}
void TObserverList::SelectionChanged() {
    each([](TCanvasObserver& o) { o.SelectionChanged(); });
}
void TObserverList::ReplayProgressChanged(float percent) {
    each([&](TCanvasObserver& o) { o.ReplayProgressChanged(percent); });
}
void TObserverList::CaptionChanged() {
    each([](TCanvasObserver& o) { o.CaptionChanged(); });
}
