#pragma once
// The SQLite file behind the stored hive of the registry: keys and values in two tables, one connection per object.
// Every change is one transaction, so several processes can share the file.
//
// A change that finds the file locked by another process for longer than a moment is kept, in order, and written
// by a background writer that tries again with growing pauses: neither the GUI thread nor a worker waits for the
// lock, and no value is lost while it is held. Reads of this process see the kept changes at once.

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

    // Waits until every kept change is written or timeoutMs has passed; true when none is left.
    static bool waitForKeptChanges(int timeoutMs);
    // Changes kept and not written yet, in the whole process.
    static int keptChangeCount();

    struct Change;

private:
    friend struct KeptChanges;
    // Applies a change now; false when the file is still locked.
    bool tryApply(const Change& change);
    void insertKeyWithAncestors(const QString& path);

    bool storedKeyExists(const QString& path);
    Change change(int kind, const QString& path, const QString& name = {}) const;
    // Writes now, or keeps the change when the file is locked or earlier changes still wait.
    void apply(const Change& change);
    void writeNow(const Change& change);

    sqlite3* m_db = nullptr;
    QString m_file;
    QString m_hive;
};

} // namespace qk
