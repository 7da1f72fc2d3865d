#pragma once
// Change notices of a canvas: what a window showing the picture must redraw
// or reread. The document gathers the changes of one step (a stroke point,
// a record, a command) in a TCanvasChanges; the canvas state hands them to its
// observer once the step is over, each change once, so a window never polls
// the picture and never repaints the same thing twice for one step.
#include <bitset>
#include <cstdint>
#include <vector>

// A canvas rectangle (x, y, w, h); empty when w or h is 0 or less.
struct TCanvasRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
    bool operator==(const TCanvasRect&) const = default;
};

// Every operation is a notice the observer may ignore.
class TCanvasObserver {
public:
    virtual ~TCanvasObserver() = default;
    // A rectangle of the composite changed: repaint what shows it.
    virtual void CanvasRectChanged(const TCanvasRect& rect) {}
    // The whole composite changed.
    virtual void PictureChanged() {}
    // The canvas has a new width or height (the picture changed too).
    virtual void CanvasSizeChanged(int width, int height) {}
    // Layers were added, removed, moved or merged: reread the whole list.
    virtual void LayerListChanged() {}
    // A layer's visibility, opacity or blend mode changed.
    virtual void LayerAttributesChanged(int layer) {}
    // A layer's pixels, and so its thumbnail, changed.
    virtual void LayerThumbnailChanged(int layer) {}
    virtual void ActiveLayerChanged(int layer) {}
    // A member's brush took new settings (a replayed stroke loads the
    // brush it was drawn with).
    virtual void BrushChanged(int member) {}
    // The selection slots changed.
    virtual void SelectionChanged() {}
    // A replay moved on or ended.
    virtual void ReplayProgressChanged(float percent) {}
    // The name, the no-export mark or anything else the caption shows.
    virtual void CaptionChanged() {}
};

// Hands every notice on to several observers, in the order they were added:
// the canvas window first, then the floating windows showing the same canvas.
class TObserverList : public TCanvasObserver {
public:
    // An observer is listed once however often it is added.
    void Add(TCanvasObserver* observer);
    void Remove(TCanvasObserver* observer);
    bool Contains(const TCanvasObserver* observer) const;

    void CanvasRectChanged(const TCanvasRect& rect) override;
    void PictureChanged() override;
    void CanvasSizeChanged(int width, int height) override;
    void LayerListChanged() override;
    void LayerAttributesChanged(int layer) override;
    void LayerThumbnailChanged(int layer) override;
    void ActiveLayerChanged(int layer) override;
    void BrushChanged(int member) override;
    void SelectionChanged() override;
    void ReplayProgressChanged(float percent) override;
    void CaptionChanged() override;

private:
    template <typename Notice>
    void each(Notice&& notice);
    std::vector<TCanvasObserver*> FObservers;
};

// The changes of one step, merged: rectangles into their bounding box, a
// whole-picture change swallows rectangles, a new layer list swallows the
// per-layer notices, a new canvas size swallows the picture.
class TCanvasChanges {
public:
    static constexpr int MaxLayers = 32;
    static constexpr int MaxMembers = 8;

    void Rect(int x, int y, int w, int h);
    void Picture() { FPicture = true; }
    void CanvasSize(int width, int height);
    void LayerList() { FLayerList = true; }
    void LayerAttributes(int layer);
    void LayerThumbnail(int layer);
    void ActiveLayer(int layer);
    void Brush(int member);
    void Selection() { FSelection = true; }
    void ReplayProgress(float percent);
    void Caption() { FCaption = true; }

    bool Empty() const;
    // Reports the gathered changes to the observer (none: they are dropped)
    // and starts over.
    void Flush(TCanvasObserver* observer);
    void Clear() { *this = TCanvasChanges(); }

private:
    TCanvasRect FRect;
    bool FPicture = false;
    bool FSize = false;
    int FWidth = 0;
    int FHeight = 0;
    bool FLayerList = false;
    std::bitset<MaxLayers> FAttributes;
    std::bitset<MaxLayers> FThumbnails;
    bool FActive = false;
    int FActiveLayer = 0;
    std::bitset<MaxMembers> FBrushes;
    bool FSelection = false;
    bool FProgress = false;
    float FPercent = 0;
    bool FCaption = false;
};
