/*
 * Exercises the in-memory settings store through its key, value and typed read and write calls,
 * then the process-wide store that Settings() returns. Most tests build their own
 * TMemorySettingsStore, so no value carries over between them. Writes create a missing key on the
 * way, which is why most tests never call CreateKey. Reads report success by their result and hand
 * the value back through a reference.
 */
#include <gtest/gtest.h>

#include "platform/SettingsStore.h"

namespace {

// Shared by the tests; it names the same key as the path written out in full in the case test
// below.
const std::string kKey = SettingsSubKey("pen1");

TEST(MemorySettingsStore, KeysAreCreatedWithTheirParents) {
    TMemorySettingsStore store;
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_TRUE(store.CreateKey(kKey));
    EXPECT_TRUE(store.KeyExists(kKey));
    EXPECT_TRUE(store.KeyExists(kSettingsKey));
    EXPECT_TRUE(store.KeyExists("Software\\farrowlight"));
    EXPECT_EQ(store.ValueCount(kKey), 0);
    // Creating an existing key keeps its values.
    store.WriteInteger(kKey, "A", 1);
    EXPECT_TRUE(store.CreateKey(kKey));
    EXPECT_EQ(store.ValueCount(kKey), 1);
}

TEST(MemorySettingsStore, KeyNamesIgnoreCaseAndStraySeparators) {
    TMemorySettingsStore store;
    store.WriteInteger("Software\\farrowlight\\Quillora\\pen1", "Width", 5);
    int32_t v = 0;
    // Differs from the written path in case and by a leading, a doubled and a trailing backslash,
    // yet must find the same value.
    EXPECT_TRUE(store.ReadInteger("\\software\\FARROWLIGHT\\\\quillora\\PEN1\\", "width", v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(store.ValueExists(kKey, "WIDTH"));
    // A key name matches only as a whole: "pen" is just the beginning of the existing "pen1".
    EXPECT_FALSE(store.KeyExists("Software\\farrowlight\\Quillora\\pen"));
}

TEST(MemorySettingsStore, TypedValuesRoundTrip) {
    TMemorySettingsStore store;
    EXPECT_TRUE(store.WriteReal(kKey, "R", 0.1));
    EXPECT_TRUE(store.WriteInteger(kKey, "I", -7));
    EXPECT_TRUE(store.WriteBool(kKey, "B", true));
    EXPECT_TRUE(store.WriteString(kKey, "S", "C:\\bilder\\"));
    double r = 0;
    int32_t i = 0;
    bool b = false;
    std::string s;
    EXPECT_TRUE(store.ReadReal(kKey, "R", r));
    // Compared exactly on purpose: 0.1 has no exact binary form, so a detour through float or
    // shortened text would change it.
    EXPECT_EQ(r, 0.1);
    EXPECT_TRUE(store.ReadInteger(kKey, "I", i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(store.ReadBool(kKey, "B", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(store.ReadString(kKey, "S", s));
    EXPECT_EQ(s, "C:\\bilder\\");
    // Writing again replaces the value, also by another type.
    store.WriteString(kKey, "I", "x");
    // "I" now holds a string, so the integer read fails. The count stays at four (R, I, B, S)
    // because the write replaced the value and added none.
    EXPECT_FALSE(store.ReadInteger(kKey, "I", i));
    EXPECT_EQ(store.ValueCount(kKey), 4);
}

TEST(MemorySettingsStore, BoolsAreIntegersZeroOrOne) {
    TMemorySettingsStore store;
    store.WriteBool(kKey, "B", true);
    store.WriteInteger(kKey, "I", 2);
    store.WriteInteger(kKey, "Z", 0);
    int32_t i = 0;
    bool b = false;
    EXPECT_TRUE(store.ReadInteger(kKey, "B", i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(store.ReadBool(kKey, "I", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(store.ReadBool(kKey, "Z", b));
    EXPECT_FALSE(b);
}

TEST(MemorySettingsStore, MissingOrMistypedValuesLeaveTheOutputAlone) {
    TMemorySettingsStore store;
    store.WriteString(kKey, "S", "1.5");
    store.WriteReal(kKey, "R", 1.5);
    // Starting values that a failed read would visibly spoil if it cleared its output to zero,
    // false or empty.
    double r = 42;
    int32_t i = 42;
    bool b = true;
    std::string s = "keep";
    EXPECT_FALSE(store.ReadReal(kKey, "missing", r));
    EXPECT_FALSE(store.ReadReal("Software\\other", "R", r));
    // The text "1.5" is not converted to a number; the stored type has to match.
    EXPECT_FALSE(store.ReadReal(kKey, "S", r));
    EXPECT_FALSE(store.ReadInteger(kKey, "R", i));
    EXPECT_FALSE(store.ReadBool(kKey, "R", b));
    EXPECT_FALSE(store.ReadString(kKey, "R", s));
    EXPECT_EQ(r, 42);
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, "keep");
    EXPECT_FALSE(store.ValueExists(kKey, "missing"));
    EXPECT_FALSE(store.ValueExists("Software\\other", "R"));
}

TEST(MemorySettingsStore, ProcessStoreCanBeReplaced) {
    TMemorySettingsStore mine;
    TSettingsStore& before = Settings();
    SetSettings(&mine);
    EXPECT_EQ(&Settings(), &mine);
    // Null brings back the store that was there before. This must happen before mine goes out of
    // scope, or Settings() would refer to a destroyed object.
    SetSettings(nullptr);
    EXPECT_EQ(&Settings(), &before);
}

}  // namespace
