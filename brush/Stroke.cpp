#include "brush/Stroke.h"

#include <cmath>

#include "pixels/Dabs.h"
#include "pixels/PixelBuffer.h"
#include "platform/SettingsStore.h"

namespace {

// Sub-key names of the presets, by brush kind.
const char* const kPresetNames[kBrushKindCount] = {"pen", "wc", "blur", "erase", "blur2"};

float clampTo(float v, float lo, float hi) {
    // Written so that a NaN ends at the lower bound instead of travelling on.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

// p^g for p > 0, built from additions, multiplications, divisions and exact
// scalings only. The pressure curve decides which pixels every member of a
// shared picture paints, and library pow functions may pick different code
// paths (and last bits) on different processors; these series give the same
// bits everywhere.
constexpr double kLn2 = 0.693147180559945309417232121458176568;

double portableLog(double x) {
    int e = 0;
    double m = std::frexp(x, &e); // x = m * 2^e, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        e -= 1;
    }
    // log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716.
    const double s = (m - 1) / (m + 1);
    const double s2 = s * s;
    double term = s;
    double sum = 0;
    for (int k = 0; k < 16; ++k) {
        sum += term / (2 * k + 1);
        term *= s2;
    }
    return e * kLn2 + 2 * sum;
}

double portableExp(double y) {
    if (y != y) return y;
    if (y < -746) return 0;
    if (y > 710) return HUGE_VAL;
    const double k = std::floor(y / kLn2 + 0.5);
    const double r = y - k * kLn2; // |r| <= 0.35
    double term = 1;
    double sum = 1;
    for (int n = 1; n <= 22; ++n) {
        term *= r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

}  // namespace

double PortablePow(double base, double exponent) {
    if (!(base > 0)) return base == 0 ? 0.0 : std::nan("");
    if (base == 1 || exponent == 0) return 1;
    return portableExp(exponent * portableLog(base));
}

// ---------------------------------------------------------------- TRectRegion

void TRectRegion::AddPoint(int32_t x, int32_t y) {
    if (FEmpty) {
        FLeft = FRight = x;
        FTop = FBottom = y;
        FEmpty = false;
        return;
    }
    if (x < FLeft) FLeft = x;
    if (x > FRight) FRight = x;
    if (y < FTop) FTop = y;
    if (y > FBottom) FBottom = y;
}

// ---------------------------------------------------------------- settings

TStroke::TStroke() : FMixTile(std::make_unique<TPixelBuffer>()) {
    FMixTile->SetSize(2, 1);
}
TStroke::~TStroke() = default;

void TStroke::SetKind(int kind) {
    if (!IsBrushKind(kind)) return;
    if (FKind != kind) FChanged = true;
    FKind = static_cast<uint8_t>(kind);
}

void TStroke::SetColor(uint32_t color) {
    if (FColor != color) FChanged = true;
    FColor = color;
}

void TStroke::SetLayer(int layer) { FLayer = layer; }

void TStroke::SetIfSize(bool on) {
    if (FIfSize != on) FChanged = true;
    FIfSize = on;
}

void TStroke::SetIfTransparency(bool on) {
    if (FIfTransparency != on) FChanged = true;
    FIfTransparency = on;
}

void TStroke::SetIfEdge(bool on) {
    if (FIfEdge != on) FChanged = true;
    FIfEdge = on;
}

void TStroke::SetMin(float value) {
    if (FMin != value) FChanged = true;
    FMin = value;
}

void TStroke::SetEffect(float value) {
    if (FEffect != value) FChanged = true;
    FEffect = value;
}

void TStroke::SetEnv(float value) {
    if (FEnv != value) FChanged = true;
    FEnv = value;
}

void TStroke::SetSpeed(float value) {
    if (FSpeed != value) FChanged = true;
    FSpeed = value;
}

void TStroke::SetWidth(float value) {
    if (FWidth != value) FChanged = true;
    FWidth = clampTo(value, MinWidth, MaxWidth);
}

void TStroke::SetGamma(float value) {
    if (FGamma == value) return;
    if (!(value > 0)) value = 0.01f;
    else if (value > 6) value = 6;
    FGamma = value;
    FChanged = true;
}

void TStroke::AddMin(float step) { FMin = clampTo(FMin + step, 0, 100); }
void TStroke::AddEffect(float step) { FEffect = clampTo(FEffect + step, 0, 100); }
void TStroke::AddEnv(float step) { FEnv = clampTo(FEnv + step, 0, 100); }
void TStroke::AddSpeed(float step) { FSpeed = clampTo(FSpeed + step, 0, 100); }
void TStroke::AddWidth(float step) {
    FWidth = clampTo(FWidth + step, MinWidth, MaxWidth);
}

void TStroke::CopySettingsFrom(const TStroke& other) {
    FKind = other.FKind;
    FColor = other.FColor;
    FLayer = other.FLayer;
    FMin = other.FMin;
    FWidth = other.FWidth;
    FGamma = other.FGamma;
    FEffect = other.FEffect;
    FEnv = other.FEnv;
    FSpeed = other.FSpeed;
    FIfSize = other.FIfSize;
    FIfTransparency = other.FIfTransparency;
    FIfEdge = other.FIfEdge;
}

int TStroke::Kind() const { return IsBrushKind(FKind) ? FKind : -1; }
bool TStroke::UsesMin() const { return FKind == kBrushPen; }
bool TStroke::UsesSizePressure() const { return FKind == kBrushPen || FKind == kBrushWatercolour; }
bool TStroke::UsesTransparencyPressure() const {
    return FKind == kBrushPen || FKind == kBrushWatercolour || FKind == kBrushEraser;
}
bool TStroke::UsesEdge() const { return FKind == kBrushWatercolour || FKind == kBrushEraser; }
bool TStroke::UsesEffect() const { return FKind == kBrushWatercolour || FKind == kBrushOldBlur; }
bool TStroke::UsesEnv() const { return FKind == kBrushWatercolour; }
bool TStroke::UsesSpeed() const { return FKind == kBrushWatercolour; }

float TStroke::WidthAt(float pressure) const {
    if ((FKind == kBrushPen || FKind == kBrushWatercolour) && FIfSize) {
        float m = FWidth * FMin / 100.0f;
        return m + pressure * (FWidth - m);
    }
    return FWidth;
}

float TStroke::SliderToWidth(float position) {
    if (position < 0) return 0.1f;
    if (position < 40) return position;
    return (position - 40) * 4 + 40;
}

float TStroke::WidthToSlider(float width) {
    if (width < 0) return 0.1f;
    if (width < 40) return width;
    return (width - 40) / 160 * 40 + 40;
}

float TStroke::ApplyPressureCurve(float pressure) const {
    if (pressure == 0 || FGamma == 0) return pressure;
    // A negative pressure (only a damaged record carries one) has no real
    // power and ends at 0, as the clamp would put it.
    const float p = static_cast<float>(PortablePow(pressure, FGamma));
    return clampTo(p, 0, 1);
}

// ---------------------------------------------------------------- presets

std::string TStroke::PresetKey(int kind, int number) {
    if (!IsBrushKind(kind) || number < 1 || number > PresetsPerKind) return std::string();
    return SettingsSubKey(std::string(kPresetNames[kind]) + std::to_string(number));
}

void TStroke::ApplyDefaults(int kind) {
    SetMin(0);
    SetWidth(0);
    SetEffect(0);
    SetEnv(0);
    SetSpeed(0);
    SetIfSize(false);
    SetIfTransparency(false);
    SetIfEdge(false);
    SetGamma(1);
    switch (kind) {
    case kBrushPen:
        SetMin(75);
        SetWidth(1.5f);
        SetIfSize(true);
        SetIfTransparency(true);
        break;
    case kBrushWatercolour:
        SetWidth(16);
        SetEffect(65);
        SetEnv(40);
        SetSpeed(30);
        SetIfSize(true);
        SetIfTransparency(true);
        SetIfEdge(false);
        break;
    case kBrushOldBlur:
        SetEffect(5);
        SetWidth(12);
        break;
    case kBrushEraser:
        SetWidth(12);
        SetIfTransparency(true);
        SetIfEdge(true);
        break;
    case kBrushNewBlur:
        SetWidth(12);
        break;
    default:
        break;
    }
}

bool TStroke::LoadPreset(int kind, int number) { return LoadPreset(Settings(), kind, number); }

bool TStroke::LoadPreset(TSettingsStore& store, int kind, int number) {
    std::string key = PresetKey(kind, number);
    if (key.empty()) return false;
    ApplyDefaults(kind);
    store.CreateKey(key);

    // A value of the wrong type, or a real that is not a finite number (a
    // damaged settings file), is skipped and leaves the default in place.
    auto readReal = [&](const char* name, float& out) {
        double d = 0;
        if (!store.ValueExists(key, name) || !store.ReadReal(key, name, d)) return false;
        if (!std::isfinite(static_cast<float>(d))) return false;
        out = static_cast<float>(d);
        return true;
    };
    auto readSwitch = [&](const char* name, bool& out) {
        return store.ValueExists(key, name) && store.ReadBool(key, name, out);
    };

    float f = 0;
    bool b = false;
    if (readReal("MIN", f)) SetMin(f);
    if (readReal("WIDTH", f)) SetWidth(f);
    // GAMMA is taken as stored, without the setter's 0.01..6 range: a stored
    // 0 switches the pressure curve off.
    if (readReal("GAMMA", f)) {
        if (FGamma != f) FChanged = true;
        FGamma = f;
    }
    if (readReal("EFFECT", f)) SetEffect(f);
    if (readReal("ENV", f)) SetEnv(f);
    if (readReal("SPEED", f)) SetSpeed(f);
    if (readSwitch("ifSIZE", b)) SetIfSize(b);
    if (readSwitch("ifTRANSPARENCY", b)) SetIfTransparency(b);
    if (readSwitch("ifEDGE", b)) SetIfEdge(b);
    return true;
}

bool TStroke::SavePreset(int kind, int number) const { return SavePreset(Settings(), kind, number); }

bool TStroke::SavePreset(TSettingsStore& store, int kind, int number) const {
    std::string key = PresetKey(kind, number);
    if (key.empty()) return false;
    bool ok = store.CreateKey(key);
    ok = store.WriteReal(key, "MIN", FMin) && ok;
    ok = store.WriteReal(key, "WIDTH", FWidth) && ok;
    ok = store.WriteReal(key, "GAMMA", FGamma) && ok;
    ok = store.WriteReal(key, "EFFECT", FEffect) && ok;
    ok = store.WriteReal(key, "ENV", FEnv) && ok;
    ok = store.WriteReal(key, "SPEED", FSpeed) && ok;
    ok = store.WriteInteger(key, "ifSIZE", FIfSize ? 1 : 0) && ok;
    ok = store.WriteInteger(key, "ifTRANSPARENCY", FIfTransparency ? 1 : 0) && ok;
    ok = store.WriteInteger(key, "ifEDGE", FIfEdge ? 1 : 0) && ok;
    return ok;
}

// ---------------------------------------------------------------- rendering

namespace {

uint32_t opaque(uint32_t colour) { return colour | 0xFF000000u; }

// Trunc for values that come from settings or callers: identical to the
// plain cast for every value the brush window, the pointer or a record can
// produce, and saturating (NaN giving 0) for the extreme ones a damaged
// settings store may hold, where the plain cast would be undefined.
int saturatingTrunc(float v) {
    if (!(v == v)) return 0;
    if (v > 1.0e9f) return 1000000000;
    if (v < -1.0e9f) return -1000000000;
    return static_cast<int>(v);
}

int clampAlphaByte(int a) { return a < 0 ? 0 : (a > 255 ? 255 : a); }

// The watercolour picks up the average of the square of layer pixels that
// reaches this far from the pen-down point on every side.
constexpr int pickUpReach = 5;
constexpr uint32_t pickUpSamples = (2 * pickUpReach + 1) * (2 * pickUpReach + 1);

}  // namespace

void TStroke::StartStroke(const TColourGrid& layerGrid, int layerMode, float x, float y,
                          float pressure) {
    FDabCount = 0;
    FTravel = 0;
    FStrokeRect.Reset();
    for (int i = 0; i < HistoryLength; ++i) {
        FHistX[i] = x;
        FHistY[i] = y;
        FHistP[i] = 0;
    }
    if (FKind == kBrushWatercolour) PickUpPaper(layerGrid, x, y);
}

void TStroke::PickUpPaper(const TColourGrid& layerGrid, float x, float y) {
    if (!FMixTile) FMixTile = std::make_unique<TPixelBuffer>();
    FMixTile->SetSize(2, 1);
    const int ix = saturatingTrunc(x);
    const int iy = saturatingTrunc(y);
    uint32_t b = 0, g = 0, r = 0, a = 0;
    for (int j = -pickUpReach; j <= pickUpReach; ++j) {
        for (int i = -pickUpReach; i <= pickUpReach; ++i)
            layerGrid.SamplePixel(ix + i, iy + j, true, b, g, r, a);
    }
    const uint32_t picked =
        ((r / pickUpSamples) << 16) | ((g / pickUpSamples) << 8) | (b / pickUpSamples);
    FEnvR = static_cast<float>((picked >> 16) & 0xFF);
    FEnvG = static_cast<float>((picked >> 8) & 0xFF);
    FEnvB = static_cast<float>(picked & 0xFF);
    FMixTile->SetPixel(0, 0, opaque(picked));
    const int brushShare = 255 - saturatingTrunc(FEffect / 100.0f * 255.0f);
    FMixTile->SetPixelBlend(0, 0, opaque(FColor), clampAlphaByte(brushShare));
}

void TStroke::AddPoint(float x, float y, float pressure) {
    for (int i = HistoryLength - 1; i >= 1; --i) {
        FHistX[i] = FHistX[i - 1];
        FHistY[i] = FHistY[i - 1];
        FHistP[i] = FHistP[i - 1];
    }
    FHistX[0] = x;
    FHistY[0] = y;
    FHistP[0] = pressure;
    FHistX[1] = (FHistX[0] + FHistX[2]) / 2;
    FHistY[1] = (FHistY[0] + FHistY[2]) / 2;
    FHistP[1] = (FHistP[0] + FHistP[2]) / 2;
}

void TStroke::RenderSegment(TColourGrid& workGrid, TMaskGrid& maskGrid,
                            const TColourGrid& layerGrid) {
    const float p1 = ApplyPressureCurve(FHistP[1]);
    const float p2 = ApplyPressureCurve(FHistP[2]);
    WalkSegment(workGrid, maskGrid, layerGrid, FHistX[1], FHistY[1], p1, FHistX[2], FHistY[2], p2);
}

void TStroke::RenderLine(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                         float x1, float y1, float p1, float x2, float y2, float p2) {
    // The walk runs from its second point to its first; a line runs from
    // (x1, y1) to (x2, y2).
    WalkSegment(workGrid, maskGrid, layerGrid, x2, y2, p2, x1, y1, p1);
}

int TStroke::DabInterval(float p1, float p2) const {
    const int n = RawDabInterval(p1, p2);
    // A negative MIN (kept by SetMin) makes the pen's radius negative and the
    // interval 0 or less; such a brush dabs at every step.
    return n < 1 ? 1 : n;
}

int TStroke::RawDabInterval(float p1, float p2) const {
    switch (FKind) {
    case kBrushPen: {
        const int a = saturatingTrunc(WidthAt(p2) / 8);
        const int b = saturatingTrunc(WidthAt(p1) / 8);
        return (a < b ? a : b) + 1;
    }
    case kBrushEraser: {
        const int a = saturatingTrunc(WidthAt(p2) / 4);
        const int b = saturatingTrunc(WidthAt(p1) / 4);
        return (a < b ? a : b) + 1;
    }
    case kBrushWatercolour:
        return static_cast<int>(FWidth / 12) + 1;
    default:
        return static_cast<int>(FWidth / 4) + 1;
    }
}

bool TStroke::UsesFineSteps(float p1, float p2) const {
    if (FKind == kBrushPen) {
        if (FIfSize) return WidthAt(p2) < 2 || WidthAt(p1) < 2;
        return FWidth < 2;
    }
    return FKind == kBrushEraser && FWidth < 3;
}

void TStroke::WalkSegment(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                          float x1, float y1, float p1, float x2, float y2, float p2) {
    FSegmentRect.Reset();
    // Points come from the pointer or from records and are small integers;
    // anything that is not a number or lies far beyond every canvas is not
    // walked at all.
    const float limit = 1.0e6f;
    if (!(std::fabs(x1) < limit && std::fabs(y1) < limit && std::fabs(x2) < limit && std::fabs(y2) < limit))
        return;
    const float reach = FWidth + 2;
    FStrokeRect.AddPoint(static_cast<int32_t>(x1 - reach), static_cast<int32_t>(y1 - reach));
    FStrokeRect.AddPoint(static_cast<int32_t>(x1 + reach), static_cast<int32_t>(y1 + reach));
    FStrokeRect.AddPoint(static_cast<int32_t>(x2 - reach), static_cast<int32_t>(y2 - reach));
    FStrokeRect.AddPoint(static_cast<int32_t>(x2 + reach), static_cast<int32_t>(y2 + reach));

    const float dx = std::fabs(x1 - x2);
    const float dy = std::fabs(y1 - y2);
    const int n = DabInterval(p1, p2);

    const bool xMajor = dx > dy;
    float stepX, stepY, stepP, major;
    if (xMajor) {
        stepX = x1 >= x2 ? 1.0f : -1.0f;
        stepY = (y1 - y2) / (x1 - x2);
        if (x1 < x2) stepY = -stepY;
        stepP = dx == 0 ? 0.0f : (p1 - p2) / dx;
        major = dx;
    } else {
        stepY = y1 >= y2 ? 1.0f : -1.0f;
        // A single point (dx = dy = 0) walks one position; its steps are
        // never used, so they are 0 rather than 0 / 0.
        stepX = dy == 0 ? 0.0f : (x1 - x2) / (y1 - y2);
        if (y1 < y2) stepX = -stepX;
        stepP = dy == 0 ? 0.0f : (p1 - p2) / dy;
        major = dy;
    }
    const int majorSteps = static_cast<int>(major) + 1;
    int64_t steps = majorSteps;
    if (UsesFineSteps(p1, p2)) {
        steps *= 2;
        stepX /= 2;
        stepY /= 2;
        stepP /= 2;
    }
    const float length = std::sqrt(dx * dx + dy * dy);

    float x = x2, y = y2, p = p2;
    for (int64_t i = 0; i < steps; ++i) {
        if (FDabCount % n == 0) {
            float dabP = p;
            if (!(dabP >= 0)) dabP = 0;
            if (dabP > 1) dabP = 1;
            const float cx = x + 0.5f;
            const float cy = y + 0.5f;
            const float r = DrawDab(workGrid, maskGrid, layerGrid, xMajor, cx, cy, dabP);
            FSegmentRect.AddPoint(static_cast<int32_t>(cx - (r + 2)), static_cast<int32_t>(cy - (r + 2)));
            FSegmentRect.AddPoint(static_cast<int32_t>(cx + (r + 2)), static_cast<int32_t>(cy + (r + 2)));
        }
        x += stepX;
        y += stepY;
        p += stepP;
        // Wraps like the 32-bit counter it is, instead of overflowing.
        FDabCount = static_cast<int32_t>(static_cast<uint32_t>(FDabCount) + 1u);
        FTravel += 4 * p * length / static_cast<float>(majorSteps);
    }
}

float TStroke::DrawDab(TColourGrid& workGrid, TMaskGrid& maskGrid, const TColourGrid& layerGrid,
                       bool xMajor, float x, float y, float p) {
    switch (FKind) {
    case kBrushPen: {
        const float alpha = FIfTransparency ? p : 1.0f;
        const float r = WidthAt(p);
        // Only an extreme MIN pushes the radius out of reach of the dabs.
        if (!(std::fabs(r) <= kMaxDabRadius)) return 0;
        if (r > 1) MaskDiscDab(maskGrid, 255, x, y, r, alpha, false);
        if (r < 8) {
            // A one-pixel span across the path keeps thin lines unbroken.
            if (xMajor)
                MaskSpanDab(maskGrid, false, static_cast<int>(x), 255, alpha, y - r, y + r);
            else
                MaskSpanDab(maskGrid, true, static_cast<int>(y), 255, alpha, x - r, x + r);
        }
        return r;
    }
    case kBrushEraser: {
        const float alpha = FIfTransparency ? p : 1.0f;
        ColorDiscDab(workGrid, layerGrid.DefaultColor(), FIfEdge, x, y, FWidth, alpha);
        return FWidth;
    }
    case kBrushWatercolour:
        return WatercolourDab(workGrid, x, y, p);
    case kBrushOldBlur:
        BoxBlurDab(workGrid, layerGrid, saturatingTrunc(FWidth * FEffect / 100.0f), x, y, FWidth);
        return FWidth;
    case kBrushNewBlur:
        MaskDiscDab(maskGrid, static_cast<int>(32 * p), x, y, FWidth, 1.0f, true);
        return FWidth;
    default:
        return FWidth;
    }
}

float TStroke::WatercolourDab(TColourGrid& workGrid, float x, float y, float p) {
    if (!FMixTile) {
        // A dab without a pick-up (kind changed after StartStroke): start
        // from the pure brush colour.
        FMixTile = std::make_unique<TPixelBuffer>();
        FMixTile->SetSize(2, 1);
        FMixTile->SetPixel(0, 0, opaque(FColor));
    }
    const float third = FWidth / 3;
    const float r = FIfSize ? third + third * 2 * p : FWidth;
    const float a = FIfTransparency ? 0.35f * p : 0.35f;

    const float d = FSpeed * FWidth * 2;
    float m = 1;
    if (d != 0) {
        m = FTravel / d;
        if (!(m >= 0)) m = 0;
        if (m > 1) m = 1;
    }
    FMixTile->SetPixel(1, 0, opaque(FMixTile->GetPixel(0, 0)));
    FMixTile->SetPixelBlend(1, 0, opaque(FColor), static_cast<int>(255 * m));

    // The colour already on the paper just outside the dab.
    uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
    workGrid.SamplePixel(static_cast<int>(x), static_cast<int>(y + r + 1), false, sb, sg, sr, sa);
    workGrid.SamplePixel(static_cast<int>(x), static_cast<int>(y - r - 1), true, sb, sg, sr, sa);
    workGrid.SamplePixel(static_cast<int>(x + r + 1), static_cast<int>(y), true, sb, sg, sr, sa);
    workGrid.SamplePixel(static_cast<int>(x - r - 1), static_cast<int>(y), true, sb, sg, sr, sa);
    const float averages[3] = {static_cast<float>(sr >> 2), static_cast<float>(sg >> 2),
                               static_cast<float>(sb >> 2)};
    float* channels[3] = {&FEnvR, &FEnvG, &FEnvB};
    const float s = FEnv / 10;
    for (int c = 0; c < 3; ++c) {
        float& ch = *channels[c];
        const float avg = averages[c];
        if (std::fabs(avg - ch) < s)
            ch = avg;
        else if (avg > ch)
            ch += s;
        else
            ch -= s;
    }
    // Masked to bytes: only a negative ENV (never set by the brush window)
    // lets the channels leave 0..255, and its pull is then 0 anyway.
    const uint32_t env = ((static_cast<uint32_t>(saturatingTrunc(FEnvR)) & 0xFF) << 16) |
                         ((static_cast<uint32_t>(saturatingTrunc(FEnvG)) & 0xFF) << 8) |
                         (static_cast<uint32_t>(saturatingTrunc(FEnvB)) & 0xFF);
    FMixTile->SetPixelBlend(1, 0, opaque(env), clampAlphaByte(saturatingTrunc(FEnv / 100.0f * 255.0f)));

    ColorDiscDab(workGrid, opaque(FMixTile->GetPixel(1, 0)), FIfEdge, x, y, r, a);
    return r;
}

namespace {
bool widenedRect(const TRectRegion& region, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
    // Integer division truncates toward zero, as the repaint rules expect.
    left = (region.FLeft / 2) * 2 - 2;
    top = (region.FTop / 2) * 2 - 2;
    right = (region.FRight / 2) * 2 + 2;
    bottom = (region.FBottom / 2) * 2 + 2;
    return !region.FEmpty;
}
}  // namespace

bool TStroke::SegmentRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
    return widenedRect(FSegmentRect, left, top, right, bottom);
}

bool TStroke::StrokeRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
    return widenedRect(FStrokeRect, left, top, right, bottom);
}

void TStroke::RefreshWorkGrid(TColourGrid& workGrid, const TMaskGrid& maskGrid,
                              const TColourGrid& layerGrid, int32_t x, int32_t y, int32_t w,
                              int32_t h) const {
    if (w <= 0 || h <= 0) return;
    switch (FKind) {
    case kBrushPen:
        // Rebuilt from the untouched layer each time, so overlapping dabs
        // of one stroke never build up beyond the mask's coverage.
        CopyPaintedThroughMask(workGrid, layerGrid, maskGrid, x, y, w, h, FColor);
        break;
    case kBrushNewBlur:
        layerGrid.BlurThroughMask(workGrid, maskGrid, nullptr, x, y, w, h);
        break;
    default:
        break;
    }
}

bool TStroke::RefreshRect(TColourGrid& workGrid, const TMaskGrid& maskGrid,
                          const TColourGrid& layerGrid, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) const {
    const int32_t width = layerGrid.Width();
    const int32_t height = layerGrid.Height();
    if (right < 0 || bottom < 0 || left > width || top > height) return false;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > width) right = width;
    if (bottom > height) bottom = height;
    if (right <= left || bottom <= top) return false;
    RefreshWorkGrid(workGrid, maskGrid, layerGrid, left, top, right - left, bottom - top);
    return true;
}
