#pragma once
// The program's settings store: a tree of keys, each holding named, typed
// values (8-byte real, 32-bit integer, bool, string). Key paths start at the
// root of the user's settings and use '\' between their parts; the
// program's own settings live below kSettingsKey.
//
// Keys and value names compare without regard to ASCII case, and leading,
// trailing or doubled separators are ignored, so a key written with other
// capitals or a trailing separator names the same key. A bool is kept as the
// integer 0 or 1: ReadBool reads any integer (non-zero is true) and
// ReadInteger reads a stored bool. A read of a value of another type fails
// and leaves the output alone.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

inline constexpr const char* kSettingsKey = "Software\\farrowlight\\Quillora";

// kSettingsKey + "\\" + subKey.
std::string SettingsSubKey(const std::string& subKey);

class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;

    virtual bool KeyExists(const std::string& key) const = 0;
    // Creates the key (and its missing parents) when it does not exist.
    // False when the store cannot create it.
    virtual bool CreateKey(const std::string& key) = 0;
    virtual bool ValueExists(const std::string& key, const std::string& name) const = 0;

    // False when the value is absent or of another type.
    virtual bool ReadReal(const std::string& key, const std::string& name, double& value) const = 0;
    virtual bool ReadInteger(const std::string& key, const std::string& name,
                             int32_t& value) const = 0;
    virtual bool ReadBool(const std::string& key, const std::string& name, bool& value) const = 0;
    virtual bool ReadString(const std::string& key, const std::string& name,
                            std::string& value) const = 0;

    // Create the key when missing; false when the store refused the write.
    virtual bool WriteReal(const std::string& key, const std::string& name, double value) = 0;
    virtual bool WriteInteger(const std::string& key, const std::string& name, int32_t value) = 0;
    virtual bool WriteBool(const std::string& key, const std::string& name, bool value) = 0;
    virtual bool WriteString(const std::string& key, const std::string& name,
                             const std::string& value) = 0;
};

// Settings held in memory only: for tests and headless runs.
class TMemorySettingsStore : public TSettingsStore {
public:
    bool KeyExists(const std::string& key) const override;
    bool CreateKey(const std::string& key) override;
    bool ValueExists(const std::string& key, const std::string& name) const override;
    bool ReadReal(const std::string& key, const std::string& name, double& value) const override;
    bool ReadInteger(const std::string& key, const std::string& name,
                     int32_t& value) const override;
    bool ReadBool(const std::string& key, const std::string& name, bool& value) const override;
    bool ReadString(const std::string& key, const std::string& name,
                    std::string& value) const override;
    bool WriteReal(const std::string& key, const std::string& name, double value) override;
    bool WriteInteger(const std::string& key, const std::string& name, int32_t value) override;
    bool WriteBool(const std::string& key, const std::string& name, bool value) override;
    bool WriteString(const std::string& key, const std::string& name,
                     const std::string& value) override;

    // Number of values in a key (0 when the key is missing).
    int ValueCount(const std::string& key) const;
    void Clear() { FKeys.clear(); }

private:
    struct TNoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using TValue = std::variant<double, int32_t, std::string>;
    using TValues = std::map<std::string, TValue, TNoCaseLess>;
    std::map<std::string, TValues, TNoCaseLess> FKeys;  // by normalised path

    const TValue* Find(const std::string& key, const std::string& name) const;
    bool Write(const std::string& key, const std::string& name, TValue value);
};

// The store core code uses unless handed another one. Starts as a
// process-wide TMemorySettingsStore; front ends replace it at start-up.
TSettingsStore& Settings();
void SetSettings(TSettingsStore* store);
