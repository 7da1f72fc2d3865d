#pragma once
// The settings store on QSettings: an INI file in the user's config folder
// (organisation "farrowlight", application "Quillora", so
// ~/.config/farrowlight/Quillora.ini). The program's key is the file's top
// level, each subkey a group ("pen1/WIDTH"); keys outside the program's key
// keep their whole path as nested groups.
//
// An INI file keeps no types: every value is text. A read therefore
// succeeds when the stored text fits the type asked for (an integer reads
// as an integer or a real, "0" or "1" as a bool), and any value reads as a
// string.
#include <memory>
#include <set>
#include <string>

#include "platform/SettingsStore.h"

class QSettings;
class QString;

class TQtSettingsStore : public TSettingsStore {
public:
    // The user's settings file.
    TQtSettingsStore();
    // A given INI file (tests).
    explicit TQtSettingsStore(const std::string& iniPath);
    ~TQtSettingsStore() override;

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

    // Writes what is pending to the file.
    void Sync();
    std::string FileName() const;

private:
    // The settings path ("pen1/WIDTH") of a value, spelt as the file already
    // spells it when it holds the key or value with other capitals.
    QString valuePath(const std::string& key, const std::string& name) const;
    QString groupPath(const std::string& key) const;
    bool readText(const std::string& key, const std::string& name, QString& text) const;
    bool write(const std::string& key, const std::string& name, const QString& text);

    std::unique_ptr<QSettings> FSettings;
    // Keys created in this run that hold no value yet (an INI file cannot
    // keep an empty group).
    std::set<std::string> FCreatedKeys;
};
