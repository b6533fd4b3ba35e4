/*
 * Shows one tree of keys and typed values drawn from two sources: a small table of system values
 * computed on request, and a RegistryStore for the rest of the current-user hive. Key texts become
 * normalized paths in resolve, and enter makes such a path the open key. Value calls work on that
 * key, so one must be opened first, and for writing through openKey. System answers take
 * precedence over stored ones and can be neither written nor deleted.
 */
#include "platform/Registry.h"

#include "platform/RegistryStore.h"
#include "platform/SystemLocale.h"
#include "platform/SpecialFolders.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <optional>

namespace qk {

namespace {

const QString kCurrentUserHive = QStringLiteral("HKEY_CURRENT_USER");
constexpr QChar kSeparator = QLatin1Char('\\');

// Values that Windows keeps for the system. They are answered from the locale and never stored; their keys
// and the keys' ancestors exist, and nothing else of HKEY_LOCAL_MACHINE does.
struct SystemValue {
    Hive hive;
    const char* path;
    const char* name;
    QString (*read)();
};

// Paths here need the form normalizedPath produces, with no leading or doubled backslash, because
// they are compared directly with resolved paths.
const SystemValue kSystemValues[] = {
    {Hive::LocalMachine, "SYSTEM\\ControlSet001\\Control\\Nls\\Language", "InstallLanguage",
     &SystemLocale::installLanguageCode},
    {Hive::CurrentUser, "Control Panel\\International", "sLanguage", &SystemLocale::sLanguage},
};

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The part of path below parent ("" for the root), or a null text when path does not lie below it.
QString below(const QString& path, const QString& parent) {
    if (parent.isEmpty())
        return path;
    // The separator test keeps "Backup2" from counting as below "Backup"; "Backup\Daily" below
    // "Backup" gives "Daily". A path equal to parent gives null.
    if (path.size() > parent.size() && path.at(parent.size()) == kSeparator &&
        sameName(path.left(parent.size()), parent))
        return path.mid(parent.size() + 1);
    return {};
}

bool isSystemKey(Hive hive, const QString& path) {
    return std::any_of(std::begin(kSystemValues), std::end(kSystemValues), [&](const SystemValue& value) {
        const QString valuePath = QString::fromLatin1(value.path);
        // For the path "Control Panel", below turns the table entry into "International", which is
        // not null, so an ancestor passes as well as the key itself.
        return value.hive == hive && (sameName(valuePath, path) || !below(valuePath, path).isNull());
    });
}

QStringList systemChildKeys(Hive hive, const QString& parent) {
    QStringList names;
    for (const SystemValue& value : kSystemValues) {
        const QString rest = below(QString::fromLatin1(value.path), parent);
        // Only the first component is a direct child: below "SYSTEM" the rest is
        // "ControlSet001\Control\Nls\Language", which lists "ControlSet001".
        if (value.hive == hive && !rest.isNull())
            names << rest.section(kSeparator, 0, 0);
    }
    return names;
}

const SystemValue* systemValue(Hive hive, const QString& path, const QString& name) {
    for (const SystemValue& value : kSystemValues) {
        if (value.hive == hive && sameName(QString::fromLatin1(value.path), path) &&
            sameName(QString::fromLatin1(value.name), name))
            return &value;
    }
    return nullptr;
}

// Case-insensitive ascending, each name once.
QStringList sortedNames(QStringList names) {
    const auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // std::unique drops neighbours only, so equal names must first be sorted together. The stable
    // sort keeps the earlier spelling, which for getKeyNames is the system's, as it comes before
    // the stored one.
    std::stable_sort(names.begin(), names.end(), less);
    names.erase(std::unique(names.begin(), names.end(), sameName), names.end());
    return names;
}

QString normalizedPath(const QString& key) {
    // "\Software\\Backup\" becomes "Software\Backup", and "\" alone becomes the empty path, which
    // stands for the root.
    return key.split(kSeparator, Qt::SkipEmptyParts).join(kSeparator);
}

[[noreturn]] void invalidType(const QString& name) {
    throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString());
}

[[noreturn]] void failedToSet(const QString& name) {
    throw RegistryError(QStringLiteral("Failed to set data for '%1'").arg(name).toStdString());
}

QByteArray littleEndianDouble(double value) {
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(sizeof bits, Qt::Uninitialized);
    // Fixes the byte order whatever the machine: 1.0 has the bits 3FF0000000000000 and is stored
    // as 00 00 00 00 00 00 F0 3F.
    qToLittleEndian(bits, bytes.data());
    return bytes;
}

double doubleFromLittleEndian(const QByteArray& bytes) {
    // Reads eight bytes without looking at the size, so the caller has to check it first, as
    // readFloat does.
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData());
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

struct Registry::Impl {
    Hive root = Hive::CurrentUser;
    bool open = false;
    bool writable = false;
    // Empty both at the root and when no key is open; the open flag tells the two apart.
    QString current;
    std::unique_ptr<RegistryStore> store; // opened on first use, so a Registry may be made on one thread

    bool stored() const { return root == Hive::CurrentUser; }

    RegistryStore& file() {
        // The store's constructor throws when the file cannot be opened, so even a query such as
        // keyExists can raise RegistryError. The pointer then stays null and the next call tries
        // again.
        if (!store)
            store = std::make_unique<RegistryStore>(databasePath(), kCurrentUserHive);
        return *store;
    }

    // A leading backslash names the key from the root; otherwise it lies below the open key.
    QString resolve(const QString& key) const {
        const QString path = normalizedPath(key);
        // Tests key, not path, because normalizing has already removed the leading backslash. With
        // "Software" open, "Backup" gives "Software\Backup" while "\Backup" gives "Backup".
        if (key.startsWith(kSeparator) || !open || current.isEmpty())
            return path;
        return path.isEmpty() ? current : current + kSeparator + path;
    }

    bool exists(const QString& path) {
        // The root and the system keys are answered before the database is touched, and stored()
        // keeps the other hive away from it altogether.
        return path.isEmpty() || isSystemKey(root, path) || (stored() && file().keyExists(path));
    }

    bool enter(const QString& path, bool forWriting) {
        // Leaves before changing anything, so a failed open keeps the previous key open with its
        // old write access.
        if (!exists(path))
            return false;
        current = path;
        open = true;
        writable = forWriting && stored();
        return true;
    }

    std::optional<RegValue> read(const QString& name) {
        if (!open)
            return std::nullopt;
        // A system value that reads as empty counts as missing; it does not fall through to a
        // stored value of the same name.
        if (const SystemValue* system = systemValue(root, current, name)) {
            const QString text = system->read();
            return text.isEmpty() ? std::nullopt : std::optional(RegValue{RegType::String, text, 0, {}});
        }
        return stored() ? file().value(current, name) : std::nullopt;
    }

    RegValue readAs(const QString& name, RegType type) {
        const std::optional<RegValue> value = read(name);
        if (!value || value->type != type)
            invalidType(name);
        return *value;
    }

    void write(const QString& name, const RegValue& value) {
        // The root takes no values, so an empty path is refused even when it was opened for
        // writing.
        if (!open || !writable || current.isEmpty() || systemValue(root, current, name))
            failedToSet(name);
        // A key that so far exists only as a system answer gets its rows with the first stored value.
        file().writeValue(current, name, value, isSystemKey(root, current));
    }
};

Registry::Registry(Hive root) : d(std::make_unique<Impl>()) {
    d->root = root;
}

Registry::~Registry() = default;

void Registry::setRootKey(Hive root) {
    // Setting the same hive again keeps the open key. A real change closes it, since its path
    // belongs to the old hive.
    if (d->root == root)
        return;
    d->root = root;
    closeKey();
}

Hive Registry::rootKey() const {
    return d->root;
}

bool Registry::openKey(const QString& key, bool canCreate) {
    const QString path = d->resolve(key);
    if (canCreate) {
        if (!d->stored())
            return false;
        // This is also true of a key known only from the system table, so no rows are made for it
        // here; write creates them later.
        if (!d->exists(path))
            d->file().createKey(path);
    }
    // Asks for write access even without canCreate; enter grants it only in the current-user hive.
    return d->enter(path, true);
}

bool Registry::openKeyReadOnly(const QString& key) {
    return d->enter(d->resolve(key), false);
}

void Registry::closeKey() {
    d->open = false;
    d->writable = false;
    d->current.clear();
}

QString Registry::currentPath() const {
    return d->current;
}

bool Registry::keyExists(const QString& key) const {
    return d->exists(d->resolve(key));
}

bool Registry::deleteKey(const QString& key) {
    const QString path = d->resolve(key);
    // Checked after resolving: with a key open, an empty text names that key and deletes it, while
    // "\" names the root and is refused.
    if (!d->stored() || path.isEmpty())
        return false;
    return d->file().deleteKey(path);
}

QStringList Registry::getKeyNames() const {
    // With no key open this lists the top-level keys, whereas getValueNames returns nothing.
    const QString parent = d->open ? d->current : QString();
    QStringList names = systemChildKeys(d->root, parent);
    if (d->stored())
        names += d->file().childKeys(parent);
    return sortedNames(names);
}

QStringList Registry::getValueNames() const {
    if (!d->open)
        return {};
    QStringList names;
    for (const SystemValue& system : kSystemValues) {
        if (system.hive == d->root && sameName(QString::fromLatin1(system.path), d->current) &&
            !system.read().isEmpty())
            names << QString::fromLatin1(system.name);
    }
    if (d->stored()) {
        for (const QString& name : d->file().valueNames(d->current)) {
            // Skips a stored row that shares a system value's name, because read would answer it
            // from the system.
            if (!systemValue(d->root, d->current, name))
                names << name;
        }
    }
    return names;
}

bool Registry::valueExists(const QString& name) const {
    return d->read(name).has_value();
}

RegType Registry::valueType(const QString& name) const {
    const std::optional<RegValue> value = d->read(name);
    return value ? value->type : RegType::None;
}

bool Registry::deleteValue(const QString& name) {
    if (!d->open || !d->writable || systemValue(d->root, d->current, name))
        return false;
    return d->file().deleteValue(d->current, name);
}

QString Registry::readString(const QString& name) const {
    const std::optional<RegValue> value = d->read(name);
    if (!value)
        return {};
    if (value->type != RegType::String)
        invalidType(name);
    return value->text;
}

// Narrowing through quint32 makes a stored 4294967295 and a stored -1 both read as -1.
int Registry::readInteger(const QString& name) const {
    // A DWORD is 32 bits whichever sign the stored number carries.
    return static_cast<qint32>(static_cast<quint32>(d->readAs(name, RegType::DWord).number));
}

bool Registry::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

double Registry::readFloat(const QString& name) const {
    const QByteArray bytes = d->readAs(name, RegType::Binary).bytes;
    if (bytes.size() != sizeof(double))
        invalidType(name);
    return doubleFromLittleEndian(bytes);
}

QByteArray Registry::readBinaryData(const QString& name) const {
    const std::optional<RegValue> value = d->read(name);
    // A missing value gives an empty array, as in readString; only a value of another type raises.
    if (!value)
        return {};
    if (value->type != RegType::Binary)
        invalidType(name);
    return value->bytes;
}

void Registry::writeString(const QString& name, const QString& value) {
    d->write(name, RegValue{RegType::String, value, 0, {}});
}

void Registry::writeInteger(const QString& name, int value) {
    d->write(name, RegValue{RegType::DWord, {}, value, {}});
}

void Registry::writeBool(const QString& name, bool value) {
    writeInteger(name, value ? 1 : 0);
}

void Registry::writeFloat(const QString& name, double value) {
    writeBinaryData(name, littleEndianDouble(value));
}

void Registry::writeBinaryData(const QString& name, const QByteArray& value) {
    d->write(name, RegValue{RegType::Binary, {}, 0, value});
}

// Waits for the changes of the whole process, not just those made through one Registry.
bool Registry::waitForKeptChanges(int timeoutMs) {
    return RegistryStore::waitForKeptChanges(timeoutMs);
}

QString Registry::databasePath() {
    // A Registry asks for this path once, when it opens its store, so a different result later
    // does not move an object that already has one.
    return SpecialFolders::configHome() + QStringLiteral("/Quillmere Kavra/registry.sqlite");
}

} // namespace qk
