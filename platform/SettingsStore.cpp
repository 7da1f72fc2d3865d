/*
 * Keeps settings in two nested maps, from normalised key path to value name to typed value, both
 * ordered without regard to ASCII case. Keys are normalised before each lookup. The typed writers
 * go through Write, which creates the key first; the typed readers end in Find and then check the
 * stored type. The process-wide current store is kept here too and starts as a built-in memory
 * store.
 */
#include "platform/SettingsStore.h"

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Drops empty parts, so "\a\\b\" and "a\b" are the same key.
std::string normaliseKey(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    size_t i = 0;
    while (i < key.size()) {
        while (i < key.size() && key[i] == '\\') ++i;
        size_t start = i;
        while (i < key.size() && key[i] != '\\') ++i;
        // After a trailing separator the part is empty and must not add another separator.
        if (i > start) {
            if (!out.empty()) out += '\\';
            out.append(key, start, i - start);
        }
    }
    return out;
}

}  // namespace

std::string SettingsSubKey(const std::string& subKey) {
    return std::string(kSettingsKey) + "\\" + subKey;
}

// The first differing folded byte decides, otherwise the shorter string comes first, so "Pen" and
// "PEN" are equivalent and share one map entry.
bool TMemorySettingsStore::TNoCaseLess::operator()(const std::string& a,
                                                   const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char ca = lowerAscii(a[i]), cb = lowerAscii(b[i]);
        // Compared as unsigned so that bytes above 127 order alike whether or not char is signed.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    }
    return a.size() < b.size();
}

bool TMemorySettingsStore::KeyExists(const std::string& key) const {
    return FKeys.find(normaliseKey(key)) != FKeys.end();
}

bool TMemorySettingsStore::CreateKey(const std::string& key) {
    std::string path = normaliseKey(key);
    // Every parent exists as well, as in a tree of keys.
    for (size_t i = 0; i <= path.size(); ++i) {
        // For "a\b" this adds "a" at i = 1 and "a\b" at i = 3; try_emplace leaves the values of an
        // existing key alone.
        if (i == path.size() || path[i] == '\\') FKeys.try_emplace(path.substr(0, i));
    }
    return true;
}

// Null means a missing key or a missing name alike. The pointer leads into the map, so it must not
// be kept across Clear.
const TMemorySettingsStore::TValue* TMemorySettingsStore::Find(const std::string& key,
                                                               const std::string& name) const {
    auto k = FKeys.find(normaliseKey(key));
    if (k == FKeys.end()) return nullptr;
    auto v = k->second.find(name);
    return v == k->second.end() ? nullptr : &v->second;
}

bool TMemorySettingsStore::ValueExists(const std::string& key, const std::string& name) const {
    return Find(key, name) != nullptr;
}

bool TMemorySettingsStore::ReadReal(const std::string& key, const std::string& name,
                                    double& value) const {
    const TValue* v = Find(key, name);
    // The type must match exactly, without conversion: a stored integer 1 does not read as a real.
    if (!v || !std::holds_alternative<double>(*v)) return false;
    value = std::get<double>(*v);
    return true;
}

bool TMemorySettingsStore::ReadInteger(const std::string& key, const std::string& name,
                                       int32_t& value) const {
    const TValue* v = Find(key, name);
    if (!v || !std::holds_alternative<int32_t>(*v)) return false;
    value = std::get<int32_t>(*v);
    return true;
}

bool TMemorySettingsStore::ReadBool(const std::string& key, const std::string& name,
                                    bool& value) const {
    int32_t i = 0;
    if (!ReadInteger(key, name, i)) return false;
    value = i != 0;
    return true;
}

bool TMemorySettingsStore::ReadString(const std::string& key, const std::string& name,
                                      std::string& value) const {
    const TValue* v = Find(key, name);
    if (!v || !std::holds_alternative<std::string>(*v)) return false;
    value = std::get<std::string>(*v);
    return true;
}

bool TMemorySettingsStore::Write(const std::string& key, const std::string& name, TValue value) {
    // Needed before the assignment below, which on its own would add the key without its parents.
    CreateKey(key);
    // Replaces an earlier value whatever its type, while the name keeps the capitals of its first
    // write.
    FKeys[normaliseKey(key)][name] = std::move(value);
    return true;
}

bool TMemorySettingsStore::WriteReal(const std::string& key, const std::string& name,
                                     double value) {
    return Write(key, name, value);
}

bool TMemorySettingsStore::WriteInteger(const std::string& key, const std::string& name,
                                        int32_t value) {
    return Write(key, name, value);
}

bool TMemorySettingsStore::WriteBool(const std::string& key, const std::string& name, bool value) {
    // Stored as int32_t because ReadBool goes through ReadInteger, which accepts no other type.
    return Write(key, name, static_cast<int32_t>(value ? 1 : 0));
}

bool TMemorySettingsStore::WriteString(const std::string& key, const std::string& name,
                                       const std::string& value) {
    return Write(key, name, value);
}

int TMemorySettingsStore::ValueCount(const std::string& key) const {
    auto k = FKeys.find(normaliseKey(key));
    return k == FKeys.end() ? 0 : static_cast<int>(k->second.size());
}

namespace {
TMemorySettingsStore memoryStore;
TSettingsStore* currentStore = &memoryStore;
}  // namespace

TSettingsStore& Settings() {
    return *currentStore;
}
void SetSettings(TSettingsStore* store) {
    // Null returns to the built-in store, which still holds what was written to it before. Any
    // other store is not owned and must outlive its use here.
    currentStore = store ? store : &memoryStore;
}
