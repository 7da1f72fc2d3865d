/*
 * Stores settings by turning a backslash key path and a value name into a QSettings path, then
 * reading or writing text there. The typed reads go through readText and the typed writes through
 * write; both get their path from valuePath, which relies on groupPath. FSettings is shared by
 * them, const methods included, and its current group moves during a lookup, so each helper must
 * leave it at the top level for the next one. Keys created without a value live in FCreatedKeys
 * until write stores something under them.
 */
#include "app/qt/QtSettingsStore.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace {

// Normalises the entries of FCreatedKeys, so a created key is found again whatever its capitals.
// The cast matters: std::tolower is undefined for a negative char, which a byte of UTF-8 text can
// be.
std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The parts of a key path, without empty parts (leading, trailing or doubled
// separators).
QStringList keyParts(const std::string& key) {
    return QString::fromStdString(key).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// The name among `names` that equals `wanted` without regard to ASCII case,
// else `wanted` itself.
QString spelt(const QStringList& names, const QString& wanted) {
    // The name found keeps its own capitals: with WIDTH in the list, width gives WIDTH. Without a
    // match, a write creates the entry in the caller's spelling.
    for (const QString& name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return name;
    return wanted;
}

}  // namespace

TQtSettingsStore::TQtSettingsStore()
    : FSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("farrowlight"),
                                            QStringLiteral("Quillora"))) {}

TQtSettingsStore::TQtSettingsStore(const std::string& iniPath)
    : FSettings(
          std::make_unique<QSettings>(QString::fromStdString(iniPath), QSettings::IniFormat)) {}

TQtSettingsStore::~TQtSettingsStore() {
    FSettings->sync();
}

void TQtSettingsStore::Sync() {
    FSettings->sync();
}

std::string TQtSettingsStore::FileName() const {
    return FSettings->fileName().toStdString();
}

// Gives the group path below the file's top level: kSettingsKey itself gives an empty string, and
// one further part pen1 gives "pen1". A key with fewer parts than kSettingsKey counts as foreign.
QString TQtSettingsStore::groupPath(const std::string& key) const {
    QStringList parts = keyParts(key);
    const QStringList own = keyParts(kSettingsKey);
    bool below = parts.size() >= own.size();
    for (int i = 0; below && i < own.size(); ++i)
        below = parts[i].compare(own[i], Qt::CaseInsensitive) == 0;
    if (below) {
        parts = parts.mid(own.size());
    } else {
        // Keys of other programs or of the system live under a group of
        // their own, so they never mix with the program's values.
        parts.prepend(QStringLiteral("Other"));
    }
    // Follow the spelling the file already has, part by part.
    QString path;
    while (!FSettings->group().isEmpty()) FSettings->endGroup();
    // childGroups lists only the current group's children, so the walk has to enter each level
    // before it can match the next part. The groups nest, hence the loops that climb back to the
    // top before and after.
    for (const QString& part : parts) {
        const QString name = spelt(FSettings->childGroups(), part);
        FSettings->beginGroup(name);
        path += (path.isEmpty() ? QString() : QStringLiteral("/")) + name;
    }
    while (!FSettings->group().isEmpty()) FSettings->endGroup();
    return path;
}

QString TQtSettingsStore::valuePath(const std::string& key, const std::string& name) const {
    const QString group = groupPath(key);
    if (!group.isEmpty()) FSettings->beginGroup(group);
    const QString value = spelt(FSettings->childKeys(), QString::fromStdString(name));
    if (!group.isEmpty()) FSettings->endGroup();
    return group.isEmpty() ? value : group + QLatin1Char('/') + value;
}

bool TQtSettingsStore::KeyExists(const std::string& key) const {
    // Splitting and joining drops empty parts, so a key with a trailing separator finds the same
    // entry. CreateKey and write build the entry in the same way, and the three must stay in step.
    if (FCreatedKeys.count(lowerAscii(keyParts(key).join('\\').toStdString())) != 0) return true;
    const QString group = groupPath(key);
    if (group.isEmpty()) return true;  // the program's own key: the file itself
    FSettings->beginGroup(group);
    const bool exists = !FSettings->childKeys().isEmpty() || !FSettings->childGroups().isEmpty();
    FSettings->endGroup();
    return exists;
}

bool TQtSettingsStore::CreateKey(const std::string& key) {
    if (!KeyExists(key)) FCreatedKeys.insert(lowerAscii(keyParts(key).join('\\').toStdString()));
    return true;
}

bool TQtSettingsStore::ValueExists(const std::string& key, const std::string& name) const {
    return FSettings->contains(valuePath(key, name));
}

bool TQtSettingsStore::readText(const std::string& key, const std::string& name,
                                QString& text) const {
    // text changes only when the value is there; the false return tells a missing value from an
    // empty one.
    const QString path = valuePath(key, name);
    if (!FSettings->contains(path)) return false;
    text = FSettings->value(path).toString();
    return true;
}

bool TQtSettingsStore::ReadReal(const std::string& key, const std::string& name,
                                double& value) const {
    QString text;
    if (!readText(key, name, text)) return false;
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool TQtSettingsStore::ReadInteger(const std::string& key, const std::string& name,
                                   int32_t& value) const {
    QString text;
    if (!readText(key, name, text)) return false;
    text = text.trimmed();
    bool ok = false;
    const qlonglong parsed = text.toLongLong(&ok);
    if (ok) {
        // Parsing in 64 bits lets a number beyond int32_t be refused instead of cut: 3000000000
        // parses, exceeds 2147483647 and gives false.
        if (parsed < std::numeric_limits<int32_t>::min() ||
            parsed > std::numeric_limits<int32_t>::max())
            return false;
        value = static_cast<int32_t>(parsed);
        return true;
    }
    // A bool written by hand into the file.
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        value = 1;
        return true;
    }
    if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
        value = 0;
        return true;
    }
    return false;
}

bool TQtSettingsStore::ReadBool(const std::string& key, const std::string& name,
                                bool& value) const {
    int32_t number = 0;
    if (!ReadInteger(key, name, number)) return false;
    // A stored 2 reads as true, while "1.5" already fails in ReadInteger and leaves value alone.
    value = number != 0;
    return true;
}

bool TQtSettingsStore::ReadString(const std::string& key, const std::string& name,
                                  std::string& value) const {
    QString text;
    if (!readText(key, name, text)) return false;
    value = text.toStdString();
    return true;
}

bool TQtSettingsStore::write(const std::string& key, const std::string& name, const QString& text) {
    if (name.empty()) return false;
    // setValue updates QSettings in memory; the file follows at a later sync. The status returned
    // below therefore covers only errors known by then.
    FSettings->setValue(valuePath(key, name), text);
    // Once a value is stored, KeyExists finds the group through childKeys and no longer needs the
    // mark.
    FCreatedKeys.erase(lowerAscii(keyParts(key).join('\\').toStdString()));
    return FSettings->status() == QSettings::NoError;
}

bool TQtSettingsStore::WriteReal(const std::string& key, const std::string& name, double value) {
    // Enough digits that the value reads back as the same double.
    return write(key, name, QString::number(value, 'g', 17));
}

bool TQtSettingsStore::WriteInteger(const std::string& key, const std::string& name,
                                    int32_t value) {
    return write(key, name, QString::number(value));
}

bool TQtSettingsStore::WriteBool(const std::string& key, const std::string& name, bool value) {
    return write(key, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TQtSettingsStore::WriteString(const std::string& key, const std::string& name,
                                   const std::string& value) {
    return write(key, name, QString::fromStdString(value));
}
