/*
 * Checks how TStroke stores its settings, what they mean for radius and pressure, and how they are
 * saved as presets. Plain setters, step adders and preset loading treat limits and the changed
 * flag differently, and the tests pin down each path. Preset tests write to an in-memory store,
 * load it into a stroke and compare the fields through expectSettings. A load starts from the
 * defaults of the kind and then applies the stored values that are usable, so the brush's earlier
 * settings do not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brush/Stroke.h"
#include "platform/SettingsStore.h"

namespace {

// Rows are filled by position, and neighbouring fields share a type. A changed order would still
// compile, so settingsOf and the tables of expected values have to change with it.
struct TSettingsRow {
    float min, width, gamma, effect, env, speed;
    bool ifSize, ifTransparency, ifEdge;
};

TSettingsRow settingsOf(const TStroke& s) {
    return {s.FMin, s.FWidth, s.FGamma, s.FEffect, s.FEnv, s.FSpeed, s.FIfSize, s.FIfTransparency, s.FIfEdge};
}

void expectSettings(const TStroke& s, const TSettingsRow& e) {
    // The float comparison allows a few units in the last place, so values that went through a
    // double or a decimal literal still match.
    EXPECT_FLOAT_EQ(s.FMin, e.min);
    EXPECT_FLOAT_EQ(s.FWidth, e.width);
    EXPECT_FLOAT_EQ(s.FGamma, e.gamma);
    EXPECT_FLOAT_EQ(s.FEffect, e.effect);
    EXPECT_FLOAT_EQ(s.FEnv, e.env);
    EXPECT_FLOAT_EQ(s.FSpeed, e.speed);
    EXPECT_EQ(s.FIfSize, e.ifSize);
    EXPECT_EQ(s.FIfTransparency, e.ifTransparency);
    EXPECT_EQ(s.FIfEdge, e.ifEdge);
}

TEST(StrokeSettings, NewBrushIsBlackPenWithZeroes) {
    TStroke s;
    EXPECT_EQ(s.FColor, 0u);
    EXPECT_EQ(s.Kind(), kBrushPen);
    // A new brush has width and gamma 0, below the smallest values that SetWidth and SetGamma let
    // through. The defaults of a kind have to be applied or loaded to get a usable brush.
    expectSettings(s, {0, 0, 0, 0, 0, 0, false, false, false});
    EXPECT_FALSE(s.FChanged);
}

TEST(StrokeSettings, WidthIsClampedEvenWhenUnchanged) {
    TStroke s;
    // The new brush already holds 0, so a setter that returned early on an equal value would leave
    // the width at 0 instead of raising it to 0.1.
    s.SetWidth(0);
    EXPECT_FLOAT_EQ(s.FWidth, 0.1f);
    s.SetWidth(250);
    EXPECT_FLOAT_EQ(s.FWidth, 200);
    s.SetWidth(12.5f);
    EXPECT_FLOAT_EQ(s.FWidth, 12.5f);
}

TEST(StrokeSettings, GammaIsClampedOnlyWhenItChanges) {
    TStroke s;
    s.SetGamma(-1);
    EXPECT_FLOAT_EQ(s.FGamma, 0.01f);
    s.SetGamma(10);
    EXPECT_FLOAT_EQ(s.FGamma, 6);
    // The current value is 6 here, so 0 counts as a change and is raised to 0.01.
    s.SetGamma(0);
    EXPECT_FLOAT_EQ(s.FGamma, 0.01f);
    s.SetGamma(2);
    s.ClearChanged();
    s.SetGamma(2);
    EXPECT_FALSE(s.FChanged);
    EXPECT_FLOAT_EQ(s.FGamma, 2);
}

TEST(StrokeSettings, SettersRaiseChangedOnlyOnADifferentValue) {
    struct TCase {
        const char* name;
        // A lambda that captures nothing converts to a plain function pointer, so each case can be
        // applied twice to the same brush.
        void (*set)(TStroke&);
    };
    const TCase cases[] = {
        {"kind", [](TStroke& s) { s.SetKind(kBrushEraser); }},
        {"color", [](TStroke& s) { s.SetColor(0x123456); }},
        {"size", [](TStroke& s) { s.SetIfSize(true); }},
        {"transparency", [](TStroke& s) { s.SetIfTransparency(true); }},
        {"edge", [](TStroke& s) { s.SetIfEdge(true); }},
        {"min", [](TStroke& s) { s.SetMin(50); }},
        {"effect", [](TStroke& s) { s.SetEffect(-3); }},
        {"env", [](TStroke& s) { s.SetEnv(140); }},
        {"speed", [](TStroke& s) { s.SetSpeed(7); }},
        {"width", [](TStroke& s) { s.SetWidth(3); }},
        {"gamma", [](TStroke& s) { s.SetGamma(1.5f); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStroke s;
        // Each case sets a value that a new brush does not hold, so the first call must raise the
        // flag. The width and gamma lie inside their limits and are stored as given, so the second
        // call finds an equal value.
        c.set(s);
        EXPECT_TRUE(s.FChanged);
        s.ClearChanged();
        c.set(s);
        EXPECT_FALSE(s.FChanged);
    }
    TStroke s;
    // The layer number is not a brush setting, so changing it does not mark the brush as changed.
    s.SetLayer(5);
    EXPECT_EQ(s.FLayer, 5);
    EXPECT_FALSE(s.FChanged);
    // The plain setters keep values outside the step buttons' range.
    s.SetEnv(140);
    EXPECT_FLOAT_EQ(s.FEnv, 140);
}

TEST(StrokeSettings, KindsOutsideTheFiveAreRefused) {
    TStroke s;
    s.SetKind(kBrushNewBlur);
    s.ClearChanged();
    s.SetKind(kBrushKindCount);
    s.SetKind(-1);
    s.SetKind(300);
    EXPECT_EQ(s.Kind(), kBrushNewBlur);
    EXPECT_FALSE(s.FChanged);
    // Writing the field directly goes around the setter's check. Kind() then answers -1, so a
    // damaged number does not pass for a real brush.
    s.FKind = 9;
    EXPECT_EQ(s.Kind(), -1);
}

// The adders keep percentages within 0 to 100 and the width within 0.1 to 200, while the plain
// setters store percentages as given. SetEffect raises the flag, so it is cleared before the
// adders that follow.
TEST(StrokeSettings, AddersClampAndLeaveChangedAlone) {
    TStroke s;
    s.AddMin(-0.1f);
    EXPECT_FLOAT_EQ(s.FMin, 0);
    s.SetEffect(100);
    s.ClearChanged();
    s.AddEffect(0.5f);
    EXPECT_FLOAT_EQ(s.FEffect, 100);
    s.AddEnv(150);
    EXPECT_FLOAT_EQ(s.FEnv, 100);
    s.AddSpeed(2.5f);
    EXPECT_FLOAT_EQ(s.FSpeed, 2.5f);
    s.AddWidth(-5);
    EXPECT_FLOAT_EQ(s.FWidth, 0.1f);
    s.AddWidth(500);
    EXPECT_FLOAT_EQ(s.FWidth, 200);
    EXPECT_FALSE(s.FChanged);
}

TEST(StrokeSettings, PredicatesFollowTheKind) {
    //                  min    size   transp edge   effect env    speed
    const bool table[kBrushKindCount][7] = {
        {true, true, true, false, false, false, false},     // pen
        {false, true, true, true, true, true, true},        // watercolour
        {false, false, false, false, true, false, false},   // old blur
        {false, false, true, true, false, false, false},    // eraser
        {false, false, false, false, false, false, false},  // new blur
    };
    // The rows are indexed by the kind's number, so a new or moved kind needs its row at the
    // matching place.
    for (int kind = 0; kind < kBrushKindCount; ++kind) {
        SCOPED_TRACE(kind);
        TStroke s;
        s.SetKind(kind);
        EXPECT_EQ(s.UsesMin(), table[kind][0]);
        EXPECT_EQ(s.UsesSizePressure(), table[kind][1]);
        EXPECT_EQ(s.UsesTransparencyPressure(), table[kind][2]);
        EXPECT_EQ(s.UsesEdge(), table[kind][3]);
        EXPECT_EQ(s.UsesEffect(), table[kind][4]);
        EXPECT_EQ(s.UsesEnv(), table[kind][5]);
        EXPECT_EQ(s.UsesSpeed(), table[kind][6]);
    }
}

TEST(StrokeSettings, WidthAtShrinksTowardMinOnlyForSizePressure) {
    TStroke s;
    s.SetWidth(10);
    s.SetMin(75);
    s.SetIfSize(true);
    // MIN is the share of the width kept at pressure 0, and the rest grows with pressure: 10 *
    // (0.75 + 0.25 * 0.5) = 8.75 at half pressure.
    EXPECT_FLOAT_EQ(s.WidthAt(0), 7.5f);
    EXPECT_FLOAT_EQ(s.WidthAt(0.5f), 8.75f);
    EXPECT_FLOAT_EQ(s.WidthAt(1), 10);
    s.SetKind(kBrushWatercolour);
    EXPECT_FLOAT_EQ(s.WidthAt(0), 7.5f);
    s.SetKind(kBrushPen);
    s.SetIfSize(false);
    EXPECT_FLOAT_EQ(s.WidthAt(0), 10);
    EXPECT_FLOAT_EQ(s.WidthAt(1), 10);
    s.SetKind(kBrushEraser);
    s.SetIfSize(true);
    // The eraser has no size pressure, so its flag and MIN are ignored and the radius stays at 10.
    EXPECT_FLOAT_EQ(s.WidthAt(0), 10);
    EXPECT_FLOAT_EQ(s.WidthAt(1), 10);
}

// Up to 40 the slider equals the width, and above that each slider step counts four times: 40 +
// (60 - 40) * 4 = 120, and 80 gives 200. The way back divides by four again. Values below the
// range end at 0.1 in both directions.
TEST(StrokeSettings, WidthSliderMapping) {
    EXPECT_FLOAT_EQ(TStroke::SliderToWidth(60), 120);
    EXPECT_FLOAT_EQ(TStroke::WidthToSlider(120), 60);
    EXPECT_FLOAT_EQ(TStroke::SliderToWidth(20), 20);
    EXPECT_FLOAT_EQ(TStroke::WidthToSlider(20), 20);
    EXPECT_FLOAT_EQ(TStroke::SliderToWidth(40), 40);
    EXPECT_FLOAT_EQ(TStroke::SliderToWidth(80), 200);
    EXPECT_FLOAT_EQ(TStroke::WidthToSlider(200), 80);
    EXPECT_FLOAT_EQ(TStroke::SliderToWidth(-1), 0.1f);
    EXPECT_FLOAT_EQ(TStroke::WidthToSlider(-1), 0.1f);
}

TEST(StrokeSettings, PressureCurve) {
    TStroke s;
    s.SetGamma(2);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(0), 0);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(1.5f), 1); // clamped
    s.SetGamma(0.5f);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(0.25f), 0.5f);
    // Gamma 0 switches the curve off. Used as an exponent it would turn any pressure above 0 into
    // full pressure. The clamp is part of the curve, so 1.5 comes back unchanged.
    s.FGamma = 0; // as a preset may store it
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(0.3f), 0.3f);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(1.5f), 1.5f);
}

TEST(StrokeSettings, PortablePowAgreesWithTheLibrary) {
    for (double g : {0.01, 0.3, 0.5, 1.0, 1.7, 2.0, 3.3, 6.0, 40.0}) {
        for (int i = 1; i <= 1024; ++i) {
            const double p = i / 1024.0;
            const double expected = std::pow(p, g);
            // The tolerance is relative because the results get very small: (1/1024)^40 is about
            // 4e-121. The added 1e-300 keeps the tolerance above zero. Base 0 is left out of the
            // loop and checked below.
            ASSERT_NEAR(PortablePow(p, g), expected, 1e-12 * expected + 1e-300) << p << "^" << g;
        }
    }
    EXPECT_EQ(PortablePow(0.5, 2), 0.25);
    EXPECT_EQ(PortablePow(1, 5.5), 1);
    EXPECT_EQ(PortablePow(0, 2), 0);
    EXPECT_EQ(PortablePow(2, 10), 1024);
    EXPECT_TRUE(std::isnan(PortablePow(-0.5, 0.5)));
    TStroke s;
    s.SetGamma(1.5f);
    // Negative pressure is raised to 0 before the power is taken. A negative base with the
    // exponent 1.5 would give NaN.
    EXPECT_EQ(s.ApplyPressureCurve(-0.25f), 0);
}

TEST(StrokePresets, KeyNames) {
    EXPECT_EQ(TStroke::PresetKey(kBrushPen, 1), "Software\\farrowlight\\Quillora\\pen1");
    EXPECT_EQ(TStroke::PresetKey(kBrushWatercolour, 5), "Software\\farrowlight\\Quillora\\wc5");
    EXPECT_EQ(TStroke::PresetKey(kBrushOldBlur, 3), "Software\\farrowlight\\Quillora\\blur3");
    EXPECT_EQ(TStroke::PresetKey(kBrushEraser, 2), "Software\\farrowlight\\Quillora\\erase2");
    // The new blur's name ends in a digit itself, so its slot 4 reads like slot 24 of the old
    // blur. The two stay apart because slots are limited to PresetsPerKind.
    EXPECT_EQ(TStroke::PresetKey(kBrushNewBlur, 4), "Software\\farrowlight\\Quillora\\blur24");
    EXPECT_EQ(TStroke::PresetKey(kBrushKindCount, 1), "");
    EXPECT_EQ(TStroke::PresetKey(kBrushPen, 0), "");
    EXPECT_EQ(TStroke::PresetKey(kBrushPen, TStroke::PresetsPerKind + 1), "");
}

TEST(StrokePresets, MissingKeyGivesExactlyTheDefaultsAndCreatesTheKey) {
    const TSettingsRow defaults[kBrushKindCount] = {
        {75, 1.5f, 1, 0, 0, 0, true, true, false},  // pen
        {0, 16, 1, 65, 40, 30, true, true, false},  // watercolour
        {0, 12, 1, 5, 0, 0, false, false, false},   // old blur
        {0, 12, 1, 0, 0, 0, false, true, true},     // eraser
        {0, 12, 1, 0, 0, 0, false, false, false},   // new blur
    };
    for (int kind = 0; kind < kBrushKindCount; ++kind) {
        SCOPED_TRACE(kind);
        TMemorySettingsStore store;
        TStroke s;
        // Leftovers of another brush must not survive the load.
        s.SetMin(33);
        s.SetEnv(9);
        s.SetSpeed(9);
        s.SetEffect(9);
        s.SetIfEdge(true);
        s.SetGamma(3);
        s.SetColor(0x102030);
        s.SetLayer(2);
        ASSERT_TRUE(s.LoadPreset(store, kind, 3));
        expectSettings(s, defaults[kind]);
        EXPECT_TRUE(store.KeyExists(TStroke::PresetKey(kind, 3)));
        // Loading creates the key but does not write the defaults into it, so the slot still
        // counts as holding no values.
        EXPECT_EQ(store.ValueCount(TStroke::PresetKey(kind, 3)), 0);
        EXPECT_EQ(s.FColor, 0x102030u); // not part of a preset
        EXPECT_EQ(s.FLayer, 2);
    }
}

TEST(StrokePresets, RoundTrip) {
    TMemorySettingsStore store;
    TStroke a;
    a.SetKind(kBrushWatercolour);
    a.SetMin(12.25f);
    a.SetWidth(33.3f);
    a.SetGamma(0.7f);
    a.SetEffect(80);
    a.SetEnv(5.5f);
    a.SetSpeed(99);
    a.SetIfSize(false);
    a.SetIfTransparency(true);
    a.SetIfEdge(true);
    ASSERT_TRUE(a.SavePreset(store, kBrushWatercolour, 2));
    const std::string key = TStroke::PresetKey(kBrushWatercolour, 2);
    EXPECT_EQ(store.ValueCount(key), 9);
    // Starts at -1, which is neither of the stored flag values, so the check cannot pass unless
    // the read has filled it in.
    int32_t flag = -1;
    EXPECT_TRUE(store.ReadInteger(key, "ifEDGE", flag));
    EXPECT_EQ(flag, 1);
    double width = 0;
    EXPECT_TRUE(store.ReadReal(key, "WIDTH", width));
    // A float widens to a double without loss, so the stored number equals the float 33.3f
    // exactly, though not the decimal 33.3.
    EXPECT_EQ(width, static_cast<double>(33.3f));

    TStroke b;
    ASSERT_TRUE(b.LoadPreset(store, kBrushWatercolour, 2));
    expectSettings(b, settingsOf(a));
    // Another slot of the same kind is independent.
    ASSERT_TRUE(b.LoadPreset(store, kBrushWatercolour, 1));
    // Slot 1 was never saved, so the watercolour default of 16 comes back and not the 33.3 of slot
    // 2.
    EXPECT_FLOAT_EQ(b.FWidth, 16);
}

TEST(StrokePresets, StoredGammaIsTakenUnclampedAndZeroSwitchesTheCurveOff) {
    TMemorySettingsStore store;
    const std::string key = TStroke::PresetKey(kBrushPen, 1);
    store.WriteReal(key, "GAMMA", 0);
    TStroke s;
    s.LoadPreset(store, kBrushPen, 1);
    EXPECT_EQ(s.FGamma, 0);
    EXPECT_FLOAT_EQ(s.ApplyPressureCurve(0.4f), 0.4f);
    // Loading does not clamp gamma as SetGamma does: 9 stays 9 instead of falling to 6, and the 0
    // above stays 0, which keeps the curve switched off.
    store.WriteReal(key, "GAMMA", 9);
    s.LoadPreset(store, kBrushPen, 1);
    EXPECT_FLOAT_EQ(s.FGamma, 9);
}

TEST(StrokePresets, StoredValuesGoThroughTheSetters) {
    TMemorySettingsStore store;
    const std::string key = TStroke::PresetKey(kBrushEraser, 5);
    store.WriteReal(key, "WIDTH", 500);
    store.WriteReal(key, "MIN", 150); // kept as it is
    store.WriteInteger(key, "ifEDGE", 0);
    // Any number other than 0 has to count as true, so the stored 7 switches size pressure on
    // although the eraser's default is off.
    store.WriteInteger(key, "ifSIZE", 7);
    TStroke s;
    s.LoadPreset(store, kBrushEraser, 5);
    EXPECT_FLOAT_EQ(s.FWidth, 200);
    EXPECT_FLOAT_EQ(s.FMin, 150);
    EXPECT_FALSE(s.FIfEdge);
    EXPECT_TRUE(s.FIfSize);
    EXPECT_TRUE(s.FIfTransparency); // the eraser's default, not stored
}

TEST(StrokePresets, DamagedValuesKeepTheDefaults) {
    TMemorySettingsStore store;
    const std::string key = TStroke::PresetKey(kBrushPen, 4);
    // Each value is unusable in its own way: text where a number belongs, NaN, infinity, or a
    // number too large for a float. It is skipped by itself and the load goes on with the next
    // value.
    store.WriteString(key, "WIDTH", "wide");
    store.WriteReal(key, "MIN", std::numeric_limits<double>::quiet_NaN());
    store.WriteReal(key, "GAMMA", std::numeric_limits<double>::infinity());
    store.WriteString(key, "ifSIZE", "yes");
    store.WriteReal(key, "EFFECT", 1e300); // beyond a float
    TStroke s;
    s.LoadPreset(store, kBrushPen, 4);
    expectSettings(s, {75, 1.5f, 1, 0, 0, 0, true, true, false});
}

// Slots are counted from 1. The range check comes before anything else, so a refused call neither
// resets the brush to defaults nor creates a key in the store.
TEST(StrokePresets, OutOfRangeSlotsAreRefused) {
    TMemorySettingsStore store;
    TStroke s;
    s.SetWidth(7);
    EXPECT_FALSE(s.LoadPreset(store, kBrushPen, 0));
    EXPECT_FALSE(s.LoadPreset(store, kBrushKindCount, 1));
    EXPECT_FALSE(s.SavePreset(store, kBrushPen, TStroke::PresetsPerKind + 1));
    EXPECT_FLOAT_EQ(s.FWidth, 7);
    EXPECT_FALSE(store.KeyExists(kSettingsKey));
}

TEST(StrokePresets, ProcessStoreIsUsedByDefault) {
    TMemorySettingsStore store;
    SetSettings(&store);
    TStroke s;
    s.SetWidth(42);
    EXPECT_TRUE(s.SavePreset(kBrushNewBlur, 1));
    TStroke t;
    EXPECT_TRUE(t.LoadPreset(kBrushNewBlur, 1));
    EXPECT_FLOAT_EQ(t.FWidth, 42);
    // The process-wide pointer refers to the local store, so it is taken back before the store is
    // destroyed and later tests cannot reach it.
    SetSettings(nullptr);
}

}  // namespace
