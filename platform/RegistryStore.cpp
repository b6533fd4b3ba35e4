#include "platform/RegistryStore.h"

#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr int kBusyTimeoutMs = 10000;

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
    explicit Transaction(sqlite3* db) : m_db(db) { exec("BEGIN IMMEDIATE"); }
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
bool createPrivateFile(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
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

RegistryStore::RegistryStore(const QString& file, const QString& hive) : m_hive(hive) {
    if (!SpecialFolders::makePrivatePath(QFileInfo(file).absolutePath()) || !createPrivateFile(file))
        throw RegistryError(QStringLiteral("Cannot create the registry file %1").arg(file).toStdString());
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags, nullptr);
    try {
        if (rc != SQLITE_OK)
            fail(m_db, QStringLiteral("Cannot open the registry file"));
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        if (sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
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
    return names;
}

QStringList RegistryStore::valueNames(const QString& path) {
    Statement query(m_db, "SELECT name FROM vals WHERE hive = ?1 AND path = ?2 ORDER BY rowid");
    query.bind(1, m_hive).bind(2, path);
    QStringList names;
    while (query.step())
        names << query.text(0);
    return names;
}

std::optional<RegValue> RegistryStore::value(const QString& path, const QString& name) {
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

void RegistryStore::createKey(const QString& path) {
    Transaction transaction(m_db);
    insertKeyWithAncestors(path);
    transaction.commit();
}

bool RegistryStore::deleteKey(const QString& path) {
    Transaction transaction(m_db);
    const bool existed = keyExists(path);
    for (const char* table : {"vals", "keys"}) {
        Statement remove(m_db, QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(table), kSubtree));
        remove.bind(1, m_hive).bind(2, path).bind(3, subtreePrefix(path)).step();
    }
    transaction.commit();
    return existed;
}

bool RegistryStore::deleteValue(const QString& path, const QString& name) {
    Statement remove(m_db, "DELETE FROM vals WHERE hive = ?1 AND path = ?2 AND name = ?3");
    remove.bind(1, m_hive).bind(2, path).bind(3, name).step();
    return sqlite3_changes(m_db) > 0;
}

void RegistryStore::writeValue(const QString& path, const QString& name, const RegValue& value, bool createKey) {
    Transaction transaction(m_db);
    if (createKey)
        insertKeyWithAncestors(path);
    else if (!keyExists(path))
        throw RegistryError(QStringLiteral("Failed to set data for '%1': the key is gone").arg(name).toStdString());
    Statement upsert(m_db, "INSERT INTO vals (hive, path, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                           " ON CONFLICT (hive, path, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.bind(1, m_hive).bind(2, path).bind(3, name).bind(4, qint64(value.type));
    if (value.type == RegType::String)
        upsert.bind(5, value.text);
    else if (value.type == RegType::DWord)
        upsert.bind(5, value.number);
    else
        upsert.bindBlob(5, value.bytes);
    upsert.step();
    transaction.commit();
}

} // namespace qk
