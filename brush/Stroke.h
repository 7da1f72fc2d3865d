#pragma once
// One brush: its settings (kind, colour, target layer, six numbers, three
// switches), its stored presets, and the renderer that turns the points of a
// stroke into dabs on the tile grids of a layer's working slot.
//
// Rendering must give the same pixels on every machine: every real-to-integer
// conversion truncates toward zero, the 32-bit fields are float, and the walk
// keeps the order of operations of the formulas below.
#include <cstdint>
#include <memory>
#include <string>

class TColourGrid;
class TMaskGrid;
class TPixelBuffer;
class TSettingsStore;

// Brush kinds as stored in stroke records.
enum : uint8_t {
    kBrushPen = 0,
    kBrushWatercolour = 1,
    kBrushOldBlur = 2,
    kBrushEraser = 3,
    kBrushNewBlur = 4,
};
constexpr int kBrushKindCount = 5;
// True for the five brush kinds; record kinds 0..4 are the brush strokes.
constexpr bool IsBrushKind(int kind) { return kind >= 0 && kind < kBrushKindCount; }

// base^exponent computed the same, to the last bit, on every machine (the
// pressure curve must not depend on the processor's pow). 0 for base 0, NaN
// for a negative base.
double PortablePow(double base, double exponent);

// Bounding rectangle of the integer points added since the last Reset
// (all four bounds inclusive).
class TRectRegion {
public:
    bool FEmpty = true;
    int32_t FLeft = 0;
    int32_t FTop = 0;
    int32_t FRight = 0;
    int32_t FBottom = 0;

    void Reset() { FEmpty = true; }
    void AddPoint(int32_t x, int32_t y);
};

class TStroke {
public:
    // Widths SetWidth and AddWidth keep to (canvas pixels of dab radius).
    static constexpr float MinWidth = 0.1f;
    static constexpr float MaxWidth = 200.0f;
    // Stored presets per brush kind, numbered 1..PresetsPerKind.
    static constexpr int PresetsPerKind = 5;
    // Input points kept for smoothing; index 0 is the newest.
    static constexpr int HistoryLength = 8;

    // --- settings ---
    uint8_t FKind = kBrushPen;
    uint32_t FColor = 0; // 0xRRGGBB
    int FLayer = 0;
    float FMin = 0;    // percent of FWidth, pen only
    float FWidth = 0;  // dab radius in canvas pixels, 0.1..200 through SetWidth
    float FGamma = 0;  // pressure curve exponent
    float FEffect = 0; // watercolour pick-up share / old blur box radius percent
    float FEnv = 0;    // watercolour environment pull
    float FSpeed = 0;  // watercolour drift distance
    bool FIfSize = false;
    bool FIfTransparency = false;
    bool FIfEdge = false;
    bool FChanged = false;

    // --- stroke working state ---
    TRectRegion FSegmentRect;
    TRectRegion FStrokeRect;
    float FHistX[HistoryLength] = {};
    float FHistY[HistoryLength] = {};
    float FHistP[HistoryLength] = {};
    int32_t FDabCount = 0;
    float FTravel = 0;
    std::unique_ptr<TPixelBuffer> FMixTile;  // 2 x 1: start mixture, current paint
    float FEnvR = 0;
    float FEnvG = 0;
    float FEnvB = 0;

    TStroke();
    virtual ~TStroke();
    TStroke(const TStroke&) = delete;
    TStroke& operator=(const TStroke&) = delete;

    // --- setters: each raises FChanged when the value differs ---
    // Kinds outside 0..4 are refused and leave the kind as it was.
    void SetKind(int kind);
    void SetColor(uint32_t color);
    void SetLayer(int layer); // never touches FChanged
    void SetIfSize(bool on);
    void SetIfTransparency(bool on);
    void SetIfEdge(bool on);
    void SetMin(float value);
    void SetEffect(float value);
    void SetEnv(float value);
    void SetSpeed(float value);
    void SetWidth(float value); // then clamps to 0.1..200
    void SetGamma(float value); // on change: <= 0 becomes 0.01, > 6 becomes 6

    // Step buttons of the brush window; they never raise FChanged.
    void AddMin(float step);    // clamps to 0..100
    void AddEffect(float step); // clamps to 0..100
    void AddEnv(float step);    // clamps to 0..100
    void AddSpeed(float step);  // clamps to 0..100
    void AddWidth(float step);  // clamps to 0.1..200

    void ClearChanged() { FChanged = false; }
    // Takes every setting of another brush (kind, colour, layer, sizes,
    // pressure switches); the working state and FChanged stay.
    void CopySettingsFrom(const TStroke& other);

    // 0..4, or -1 when the stored kind is none of the five.
    int Kind() const;
    bool UsesMin() const;
    bool UsesSizePressure() const;
    bool UsesTransparencyPressure() const;
    bool UsesEdge() const;
    bool UsesEffect() const;
    bool UsesEnv() const;
    bool UsesSpeed() const;

    // Dab radius for a pressure 0..1 (pen and watercolour with ifSIZE on
    // shrink toward MIN percent of WIDTH; every other case is WIDTH).
    float WidthAt(float pressure) const;

    // The brush window's width slider: positions 0..80 cover widths 0..200,
    // linear up to 40 and four times steeper above.
    static float SliderToWidth(float position);
    static float WidthToSlider(float width);

    // Presets live in the settings store under the key returned by
    // PresetKey (for example "Software\farrowlight\Quillora\pen1").
    // LoadPreset puts the kind's defaults in place, creates the key when
    // missing and applies every value present; it returns false only when
    // kind or number is out of range (nothing is changed then).
    // SavePreset writes all nine values; false when the store refused a
    // write or the arguments are out of range.
    bool LoadPreset(int kind, int number);
    bool LoadPreset(TSettingsStore& store, int kind, int number);
    bool SavePreset(int kind, int number) const;
    bool SavePreset(TSettingsStore& store, int kind, int number) const;
    // Empty when kind or number is out of range.
    static std::string PresetKey(int kind, int number);
    // Base state and the kind's defaults, through the setters.
    void ApplyDefaults(int kind);

    // --- stroke rendering ---
    // Resets the stroke state at the pen-down point; the history starts at
    // pressure 0 whatever the pressure argument says. The watercolour picks
    // up the colour of the layer under the point. Nothing is drawn.
    void StartStroke(const TColourGrid& layerGrid, int layerMode, float x, float y, float pressure);
    // Adds an input point to the history and smooths slot 1.
    void AddPoint(float x, float y, float pressure);
    // Walks history point 2 -> history point 1 through the pressure curve.
    void RenderSegment(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid);
    // The same walk for a straight path, without curve or history.
    void RenderLine(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                    float x1, float y1, float p1, float x2, float y2, float p2);

    // The repaint rectangle of the last segment / of the whole stroke,
    // widened to even coordinates and two pixels; right and bottom are
    // exclusive. Returns false when the region is empty (no dab was drawn);
    // the coordinates are then those of the last non-empty region.
    bool SegmentRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
    bool StrokeRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;

    // Rebuilds the work grid over a rectangle (already clipped to the
    // canvas) after a segment: the pen copies the layer and colours it
    // through the mask, the new blur blurs the layer through the mask, the
    // other brushes have already written the work grid.
    void RefreshWorkGrid(TColourGrid& workGrid, const TMaskGrid& maskGrid,
                         const TColourGrid& layerGrid, int32_t x, int32_t y, int32_t w,
                         int32_t h) const;
    // Clips (left, top, right, bottom) with right and bottom exclusive to the
    // layer grid's size and refreshes it; false when nothing is left.
    bool RefreshRect(TColourGrid& workGrid, const TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                     int32_t left, int32_t top, int32_t right, int32_t bottom) const;

    // p -> p^GAMMA clamped to 0..1; p = 0 and GAMMA = 0 pass p unchanged.
    float ApplyPressureCurve(float pressure) const;

    // Path steps per dab for a segment between pressures p1 and p2.
    int DabInterval(float p1, float p2) const;
    // Whether the walk takes half steps (thin pens and erasers).
    bool UsesFineSteps(float p1, float p2) const;

private:
    int RawDabInterval(float p1, float p2) const;
    // Walks from (x2, y2, p2) to (x1, y1, p1), drawing a dab every
    // DabInterval steps.
    void WalkSegment(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                     float x1, float y1, float p1, float x2, float y2, float p2);
    // Draws the kind's dab at (x, y) (already centred on the pixel) with a
    // pressure in 0..1; returns the radius it used.
    float DrawDab(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                  bool xMajor, float x, float y, float p);
    float WatercolourDab(TColourGrid& workGrid, float x, float y, float p);
    void PickUpPaper(const TColourGrid& layerGrid, float x, float y);
};
