#pragma once
// Reads the settings file the way an outside check with the sqlite3 tool would: straight from SQLite, with the
// stored type; key paths may carry the leading backslash the program uses.

#include "platform/Registry.h"

#include <QByteArray>
#include <QString>
#include <sqlite3.h>

namespace qk::test {

struct RawValue {
    bool exists = false;
    int type = 0;
    QString text;
    qint64 number = 0;
    QByteArray bytes;
};

class RawRegistry {
public:
    RawRegistry() {
        if (sqlite3_open_v2(Registry::databasePath().toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
        // The program's last connection may be checkpointing the file as it closes.
        if (m_db)
            sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawRegistry() { sqlite3_close(m_db); }
    RawRegistry(const RawRegistry&) = delete;
    RawRegistry& operator=(const RawRegistry&) = delete;

    RawValue value(const QString& path, const QString& name) const {
        RawValue result;
        sqlite3_stmt* stmt = prepare("SELECT type, data FROM vals WHERE hive = 'HKEY_CURRENT_USER' AND path = ?1 "
                                     "AND name = ?2");
        if (!stmt)
            return result;
        bindText(stmt, 1, path.startsWith(QLatin1Char('\\')) ? path.mid(1) : path);
        bindText(stmt, 2, name);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            result.exists = true;
            result.type = sqlite3_column_int(stmt, 0);
            result.number = sqlite3_column_int64(stmt, 1);
            result.text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
            result.bytes =
                QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1));
        }
        sqlite3_finalize(stmt);
        return result;
    }

    int valueCount(const QString& path) const {
        sqlite3_stmt* stmt = prepare("SELECT count(*) FROM vals WHERE hive = 'HKEY_CURRENT_USER' AND path = ?1");
        if (!stmt)
            return -1;
        bindText(stmt, 1, path.startsWith(QLatin1Char('\\')) ? path.mid(1) : path);
        const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return count;
    }

private:
    sqlite3_stmt* prepare(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return nullptr;
        return stmt;
    }
    static void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }

    sqlite3* m_db = nullptr;
};

// Another program holding the settings file's write lock, as the sqlite3 tool does inside BEGIN IMMEDIATE.
class SettingsWriteLock {
public:
    SettingsWriteLock() {
        if (sqlite3_open_v2(Registry::databasePath().toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            release();
        else
            m_held = true;
    }
    ~SettingsWriteLock() { release(); }
    SettingsWriteLock(const SettingsWriteLock&) = delete;
    SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;

    bool held() const { return m_held; }
    void release() {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_held = false;
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

// Stores one value as a test seed, creating the key and its ancestors.
void seedInteger(const QString& keyPath, const QString& name, int value);

} // namespace qk::test
