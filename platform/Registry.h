#pragma once
// A TRegistry-like store over one SQLite file per user.
//
// Keys are backslash paths below a hive ("Software\Quillmere Kavra\Backup"); names compare without regard to case.
// HKEY_CURRENT_USER lives in $XDG_CONFIG_HOME/Quillmere Kavra/registry.sqlite (folder 0700, file 0600);
// HKEY_LOCAL_MACHINE is read-only and answered from the system (see SystemLocale.h).
// Every write is its own transaction, so a killed process never leaves a half-written key.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace qk {

enum class Hive { CurrentUser, LocalMachine };

// Value types as the registry stores them.
enum class RegType { None = 0, String = 1, Binary = 3, DWord = 4 };

// Raised where the class library raises ERegistryException: a missing value read as a number, a value of the
// wrong type, a write to a read-only key, a storage failure.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Registry {
public:
    explicit Registry(Hive root = Hive::CurrentUser);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void setRootKey(Hive root);
    Hive rootKey() const;

    // Opens a key: a path with a leading backslash is taken from the root, one without it lies below the open key
    // (or the root when none is open); keyExists and deleteKey resolve paths the same way. With canCreate the key
    // and all its ancestors are created. Returns false when the key is missing and may not be created; under
    // HKEY_LOCAL_MACHINE canCreate always fails and an existing key opens read-only.
    bool openKey(const QString& key, bool canCreate);
    bool openKeyReadOnly(const QString& key);
    void closeKey();
    QString currentPath() const; // the open key's path, empty when none is open

    bool keyExists(const QString& key) const;
    bool deleteKey(const QString& key); // the key with all its subkeys and values
    QStringList getKeyNames() const;    // direct subkeys of the open key, case-insensitive ascending
    QStringList getValueNames() const;

    bool valueExists(const QString& name) const;
    RegType valueType(const QString& name) const; // None when missing
    bool deleteValue(const QString& name);

    // Readers follow the class library: readString of a missing value gives "", the others raise RegistryError
    // for a missing value or one of another type.
    QString readString(const QString& name) const;
    int readInteger(const QString& name) const;
    bool readBool(const QString& name) const;    // integer not zero
    double readFloat(const QString& name) const; // 8-byte little-endian IEEE double in a binary value
    double readDateTime(const QString& name) const { return readFloat(name); }
    QByteArray readBinaryData(const QString& name) const;

    void writeString(const QString& name, const QString& value);
    void writeInteger(const QString& name, int value);
    void writeBool(const QString& name, bool value);
    void writeFloat(const QString& name, double value);
    void writeDateTime(const QString& name, double value) { writeFloat(name, value); }
    void writeBinaryData(const QString& name, const QByteArray& value);

    // The file behind HKEY_CURRENT_USER for the current environment.
    static QString databasePath();
    // Changes made while another process held the file's write lock are written in the background; this waits
    // until they are or timeoutMs has passed, and tells whether none is left.
    static bool waitForKeptChanges(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qk
