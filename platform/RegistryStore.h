#pragma once
// The SQLite file behind the stored hive of the registry: keys and values in two tables, one connection per object.
// Every change is one transaction; a busy file is waited for, so several processes can share it.

#include "platform/Registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct sqlite3;

namespace qk {

struct RegValue {
    RegType type = RegType::None;
    QString text;      // String
    qint64 number = 0; // DWord
    QByteArray bytes;  // Binary
};

class RegistryStore {
public:
    // Opens the file, creating it (0600) and its folder (0700) when missing. Raises RegistryError when it cannot.
    RegistryStore(const QString& file, const QString& hive);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Paths are backslash paths without a leading backslash; "" is the hive's root.
    bool keyExists(const QString& path);
    QStringList childKeys(const QString& path);  // direct subkeys, in no particular order
    QStringList valueNames(const QString& path); // in the order they were first written
    std::optional<RegValue> value(const QString& path, const QString& name);

    void createKey(const QString& path); // with every missing ancestor
    bool deleteKey(const QString& path); // with its subkeys and all their values; false when it is missing
    bool deleteValue(const QString& path, const QString& name);
    // Raises RegistryError when the key is missing and createKey is false (it was deleted while open).
    void writeValue(const QString& path, const QString& name, const RegValue& value, bool createKey);

private:
    void insertKeyWithAncestors(const QString& path);

    sqlite3* m_db = nullptr;
    QString m_hive;
};

} // namespace qk
