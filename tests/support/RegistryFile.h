#pragma once
// Reads the settings file the way an outside check would: straight from SQLite, with the stored type.

#include <QString>
#include <QVariant>

namespace qk::test {

struct StoredValue {
    bool exists = false;
    int type = 0; // 1 text, 3 binary, 4 integer
    QVariant data;
};

StoredValue storedValue(const QString& keyPath, const QString& name);
// Stores one value as a test seed, creating the key and its ancestors.
void seedInteger(const QString& keyPath, const QString& name, int value);

} // namespace qk::test
