#include "platform/RegistryStore.h"

#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qk {

namespace {

// Readers are never held by a writer of the WAL file; this only covers its rare moments of recovery.
constexpr int kReadWaitMs = 10000;
// A change waits this long for another process's write lock, then it is kept and written later.
constexpr int kWriteWaitMs = 200;
constexpr int kFirstRetryMs = 50;
constexpr int kLongestRetryMs = 2000;

// BEGIN IMMEDIATE found the file locked by another writer beyond the short wait.
class LockedFile : public std::runtime_error {
public:
    LockedFile() : std::runtime_error("The settings file is locked by another process") {}
};

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool atOrBelow(const QString& path, const QString& parent) {
    return sameName(path, parent) || parent.isEmpty() ||
           path.startsWith(parent + QLatin1Char('\\'), Qt::CaseInsensitive);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys (hive TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY (hive, path));"
    "CREATE TABLE IF NOT EXISTS vals (hive TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data, PRIMARY KEY (hive, path, name));";

// A key and everything below it. lower() folds ASCII only, as the NOCASE collation does, and a plain
// prefix compare keeps "Backup2" out of "Backup" where LIKE would need its wildcards escaped.
constexpr const char* kSubtree = "hive = ?1 AND (path = ?2 OR lower(substr(path, 1, length(?3))) = lower(?3))";

[[noreturn]] void fail(sqlite3* db, const QString& what) {
    throw RegistryError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))).toStdString());
}

class Statement {
public:
    Statement(sqlite3* db, const QString& sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK)
            fail(db, QStringLiteral("Registry query failed"));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, qint64 number) {
        check(sqlite3_bind_int64(m_stmt, index, number));
        return *this;
    }
    Statement& bindBlob(int index, const QByteArray& bytes) {
        // A null pointer would bind NULL; an empty binary value is a zero-length blob.
        check(bytes.isEmpty()
                  ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                  : sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }

    void reset() { sqlite3_reset(m_stmt); }

    // True while a row is ready.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail(m_db, QStringLiteral("Registry access failed"));
        return false;
    }

    QString text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 number(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            fail(m_db, QStringLiteral("Registry query failed"));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front, so two writers wait for each other instead of one failing
// when it tries to turn its read into a write.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) {
        sqlite3_busy_timeout(db, kWriteWaitMs);
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db, kReadWaitMs);
        if (rc == SQLITE_BUSY)
            throw LockedFile();
        if (rc != SQLITE_OK)
            fail(db, QStringLiteral("Registry transaction failed"));
    }
    ~Transaction() {
        if (!m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        exec("COMMIT");
        m_done = true;
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(m_db, QStringLiteral("Registry transaction failed"));
    }

    sqlite3* m_db;
    bool m_done = false;
};

// Creating the file ourselves decides its mode whatever the umask; SQLite gives its -wal and -shm files the
// mode of the database file.
//
// SQLite's locks on the file are POSIX locks, and closing any descriptor of a file drops every such lock the
// process holds on it: a store opened while another connection of this process holds the file would silently
// unlock it. So the descriptor that made the file private is kept until the program ends, and a file this process
// holds already is never opened again.
bool createPrivateFile(const QString& file) {
    static std::mutex lock;
    static std::map<std::pair<dev_t, ino_t>, int> held;
    std::lock_guard guard(lock);
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        const auto known = held.find({st.st_dev, st.st_ino});
        if (known != held.end())
            return S_ISREG(st.st_mode) && ::fchmod(known->second, 0600) == 0;
    }
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::fstat(fd, &st) != 0)
        return false; // the descriptor stays open: closing it could drop a lock
    held.emplace(std::pair{st.st_dev, st.st_ino}, fd);
    return ::fchmod(fd, 0600) == 0;
}

void makeCompanionsPrivate(const QString& file) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = file + QLatin1String(suffix);
        if (QFileInfo::exists(companion))
            QFile::setPermissions(companion, QFile::ReadOwner | QFile::WriteOwner);
    }
}

QString subtreePrefix(const QString& path) {
    return path + QLatin1Char('\\');
}

} // namespace

struct RegistryStore::Change {
    enum Kind { Write, CreateKey, DeleteValue, DeleteKey };
    Kind kind = Write;
    QString file;
    QString hive;
    QString path;
    QString name;
    RegValue value;
    bool createKey = false;

    bool sameStore(const QString& f, const QString& h) const { return file == f && hive == h; }
};

// The changes of this process that wait for another process's write lock, oldest first, and their writer.
struct KeptChanges {
    using Change = RegistryStore::Change;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Change> changes;
    bool writerRunning = false;

    // Never destroyed: the writer may still run while the program's statics go.
    static KeptChanges& instance() {
        static auto* kept = new KeptChanges;
        return *kept;
    }

    // A change made while others wait goes behind them, so that the last change of a value wins.
    bool appendIfWaiting(const Change& change) {
        std::lock_guard guard(lock);
        if (changes.empty())
            return false;
        changes.push_back(change);
        return true;
    }

    void keep(const Change& change) {
        std::lock_guard guard(lock);
        changes.push_back(change);
        if (!writerRunning) {
            writerRunning = true;
            std::thread([this] { write(); }).detach();
        }
    }

    void write() {
        std::unique_ptr<RegistryStore> store;
        int pause = kFirstRetryMs;
        for (;;) {
            Change next;
            {
                std::lock_guard guard(lock);
                if (changes.empty()) {
                    writerRunning = false;
                    changed.notify_all();
                    return;
                }
                next = changes.front();
            }
            bool done = false;
            try {
                if (!store || store->m_file != next.file || store->m_hive != next.hive)
                    store = std::make_unique<RegistryStore>(next.file, next.hive);
                done = store->tryApply(next);
            } catch (const std::exception& error) {
                // A change that can never be written (its key deleted meanwhile, a broken file) is given up.
                std::fprintf(stderr, "Settings value %s\\%s not saved: %s\n", qPrintable(next.path),
                             qPrintable(next.name), error.what());
                store.reset();
                done = true;
            }
            if (done) {
                std::lock_guard guard(lock);
                changes.pop_front();
                changed.notify_all();
                pause = kFirstRetryMs;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(pause * 2, kLongestRetryMs);
        }
    }

    // What the kept changes say of a value: nothing (no change concerns it), or its value or its absence.
    std::optional<std::optional<RegValue>> value(const QString& file, const QString& hive, const QString& path,
                                                 const QString& name) {
        std::lock_guard guard(lock);
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (!it->sameStore(file, hive))
                continue;
            const bool sameValue = sameName(it->path, path) && sameName(it->name, name);
            if (it->kind == Change::Write && sameValue)
                return std::optional<RegValue>(it->value);
            if ((it->kind == Change::DeleteValue && sameValue) ||
                (it->kind == Change::DeleteKey && atOrBelow(path, it->path)))
                return std::optional<RegValue>();
        }
        return std::nullopt;
    }

    // The value names of a key as the kept changes leave them, oldest change first.
    void applyToValueNames(const QString& file, const QString& hive, const QString& path, QStringList& names) {
        std::lock_guard guard(lock);
        for (const Change& change : changes) {
            if (!change.sameStore(file, hive))
                continue;
            if (change.kind == Change::DeleteKey && atOrBelow(path, change.path)) {
                names.clear();
            } else if (sameName(change.path, path)) {
                if (change.kind == Change::Write && !names.contains(change.name, Qt::CaseInsensitive))
                    names << change.name;
                else if (change.kind == Change::DeleteValue)
                    names.removeIf([&](const QString& n) { return sameName(n, change.name); });
            }
        }
    }

    // The child keys of a key as the kept changes leave them; a change below a child makes that child.
    void applyToChildKeys(const QString& file, const QString& hive, const QString& path, QStringList& names) {
        std::lock_guard guard(lock);
        const QString prefix = path.isEmpty() ? QString() : subtreePrefix(path);
        for (const Change& change : changes) {
            if (!change.sameStore(file, hive))
                continue;
            if (change.kind == Change::DeleteKey && atOrBelow(path, change.path)) {
                names.clear();
                continue;
            }
            if (sameName(change.path, path) || !change.path.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const QString below = change.path.mid(prefix.size());
            const QString child = below.section(QLatin1Char('\\'), 0, 0);
            const bool direct = child.size() == below.size();
            if (change.kind == Change::Write || change.kind == Change::CreateKey) {
                if (!names.contains(child, Qt::CaseInsensitive))
                    names << child;
            } else if (change.kind == Change::DeleteKey && direct) {
                names.removeIf([&](const QString& n) { return sameName(n, child); });
            }
        }
    }

    std::optional<bool> keyExists(const QString& file, const QString& hive, const QString& path) {
        std::lock_guard guard(lock);
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (!it->sameStore(file, hive))
                continue;
            if ((it->kind == Change::Write || it->kind == Change::CreateKey) && atOrBelow(it->path, path))
                return true;
            if (it->kind == Change::DeleteKey && atOrBelow(path, it->path))
                return false;
        }
        return std::nullopt;
    }
};

namespace {

KeptChanges& kept() {
    return KeptChanges::instance();
}

} // namespace

bool RegistryStore::waitForKeptChanges(int timeoutMs) {
    KeptChanges& k = kept();
    std::unique_lock guard(k.lock);
    return k.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return k.changes.empty(); });
}

int RegistryStore::keptChangeCount() {
    KeptChanges& k = kept();
    std::lock_guard guard(k.lock);
    return int(k.changes.size());
}

RegistryStore::RegistryStore(const QString& file, const QString& hive) : m_file(file), m_hive(hive) {
    if (!SpecialFolders::makePrivatePath(QFileInfo(file).absolutePath()) || !createPrivateFile(file))
        throw RegistryError(QStringLiteral("Cannot create the registry file %1").arg(file).toStdString());
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags, nullptr);
    try {
        if (rc != SQLITE_OK)
            fail(m_db, QStringLiteral("Cannot open the registry file"));
        sqlite3_busy_timeout(m_db, kReadWaitMs);
        // Two first starts may create the tables at once: the one whose read turned stale is told busy without
        // waiting, and simply prepares again.
        int prepared = SQLITE_BUSY;
        for (int attempt = 0; attempt < 50 && (prepared & 0xff) == SQLITE_BUSY; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            prepared = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if (prepared == SQLITE_OK)
                prepared = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
        }
        if (prepared != SQLITE_OK)
            fail(m_db, QStringLiteral("Cannot prepare the registry file"));
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
    makeCompanionsPrivate(file);
}

RegistryStore::~RegistryStore() {
    sqlite3_close(m_db);
}

bool RegistryStore::keyExists(const QString& path) {
    if (const std::optional<bool> kept = KeptChanges::instance().keyExists(m_file, m_hive, path))
        return *kept;
    return storedKeyExists(path);
}

bool RegistryStore::storedKeyExists(const QString& path) {
    Statement query(m_db, "SELECT 1 FROM keys WHERE hive = ?1 AND path = ?2");
    return query.bind(1, m_hive).bind(2, path).step();
}

QStringList RegistryStore::childKeys(const QString& path) {
    // With the root, the prefix is empty and every path without a backslash is a child.
    Statement query(m_db, "SELECT substr(path, length(?2) + 1) FROM keys WHERE hive = ?1"
                          " AND lower(substr(path, 1, length(?2))) = lower(?2)"
                          " AND instr(substr(path, length(?2) + 1), '\\') = 0");
    query.bind(1, m_hive).bind(2, path.isEmpty() ? QString() : subtreePrefix(path));
    QStringList names;
    while (query.step())
        names << query.text(0);
    KeptChanges::instance().applyToChildKeys(m_file, m_hive, path, names);
    return names;
}

QStringList RegistryStore::valueNames(const QString& path) {
    Statement query(m_db, "SELECT name FROM vals WHERE hive = ?1 AND path = ?2 ORDER BY rowid");
    query.bind(1, m_hive).bind(2, path);
    QStringList names;
    while (query.step())
        names << query.text(0);
    KeptChanges::instance().applyToValueNames(m_file, m_hive, path, names);
    return names;
}

std::optional<RegValue> RegistryStore::value(const QString& path, const QString& name) {
    if (const auto kept = KeptChanges::instance().value(m_file, m_hive, path, name))
        return *kept;
    Statement query(m_db, "SELECT type, data FROM vals WHERE hive = ?1 AND path = ?2 AND name = ?3");
    if (!query.bind(1, m_hive).bind(2, path).bind(3, name).step())
        return std::nullopt;
    RegValue value;
    value.type = static_cast<RegType>(query.number(0));
    switch (value.type) {
    case RegType::String:
        value.text = query.text(1);
        break;
    case RegType::DWord:
        value.number = query.number(1);
        break;
    default:
        value.bytes = query.blob(1);
        break;
    }
    return value;
}

void RegistryStore::insertKeyWithAncestors(const QString& path) {
    Statement insert(m_db, "INSERT OR IGNORE INTO keys (hive, path) VALUES (?1, ?2)");
    for (qsizetype end = path.indexOf(QLatin1Char('\\')); end >= 0; end = path.indexOf(QLatin1Char('\\'), end + 1)) {
        insert.bind(1, m_hive).bind(2, path.left(end)).step();
        insert.reset();
    }
    insert.bind(1, m_hive).bind(2, path).step();
}

RegistryStore::Change RegistryStore::change(int kind, const QString& path, const QString& name) const {
    Change made;
    made.kind = Change::Kind(kind);
    made.file = m_file;
    made.hive = m_hive;
    made.path = path;
    made.name = name;
    return made;
}

void RegistryStore::apply(const Change& change) {
    if (!kept().appendIfWaiting(change) && !tryApply(change))
        kept().keep(change);
}

void RegistryStore::createKey(const QString& path) {
    apply(change(Change::CreateKey, path));
}

bool RegistryStore::deleteKey(const QString& path) {
    const bool existed = keyExists(path);
    apply(change(Change::DeleteKey, path));
    return existed;
}

bool RegistryStore::deleteValue(const QString& path, const QString& name) {
    const bool existed = value(path, name).has_value();
    apply(change(Change::DeleteValue, path, name));
    return existed;
}

void RegistryStore::writeValue(const QString& path, const QString& name, const RegValue& value, bool createKey) {
    if (!createKey && !keyExists(path))
        throw RegistryError(QStringLiteral("Failed to set data for '%1': the key is gone").arg(name).toStdString());
    Change write = change(Change::Write, path, name);
    write.value = value;
    write.createKey = createKey;
    apply(write);
}

bool RegistryStore::tryApply(const Change& change) {
    try {
        Transaction transaction(m_db);
        switch (change.kind) {
        case Change::CreateKey:
            insertKeyWithAncestors(change.path);
            break;
        case Change::DeleteKey:
            for (const char* table : {"vals", "keys"}) {
                Statement remove(m_db, QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(table), kSubtree));
                remove.bind(1, m_hive).bind(2, change.path).bind(3, subtreePrefix(change.path)).step();
            }
            break;
        case Change::DeleteValue: {
            Statement remove(m_db, "DELETE FROM vals WHERE hive = ?1 AND path = ?2 AND name = ?3");
            remove.bind(1, m_hive).bind(2, change.path).bind(3, change.name).step();
            break;
        }
        case Change::Write:
            writeNow(change);
            break;
        }
        transaction.commit();
        return true;
    } catch (const LockedFile&) {
        return false;
    }
}

void RegistryStore::writeNow(const Change& change) {
    if (change.createKey)
        insertKeyWithAncestors(change.path);
    else if (!storedKeyExists(change.path))
        throw RegistryError(
            QStringLiteral("Failed to set data for '%1': the key is gone").arg(change.name).toStdString());
    Statement upsert(m_db, "INSERT INTO vals (hive, path, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                           " ON CONFLICT (hive, path, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.bind(1, m_hive).bind(2, change.path).bind(3, change.name).bind(4, qint64(change.value.type));
    if (change.value.type == RegType::String)
        upsert.bind(5, change.value.text);
    else if (change.value.type == RegType::DWord)
        upsert.bind(5, change.value.number);
    else
        upsert.bindBlob(5, change.value.bytes);
    upsert.step();
}

} // namespace qk
