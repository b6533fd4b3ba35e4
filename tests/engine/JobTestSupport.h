#pragma once
// Shared set-up of the task tests: a private HOME, numbered wordings so a box tells which entry it used, and raw
// reads of the registry file as an outside check with the sqlite3 tool would do them.

#include "app/AppContext.h"
#include "app/Wording.h"
#include "engine/Job.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/TempHome.h"

#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>
#include <sqlite3.h>

namespace qk::test {

// Every wording entry reads "W<n>".
inline void numberWordings() {
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[size_t(i)] = QStringLiteral("W%1").arg(i);
    Wording.replace(texts);
}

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

inline double doubleOf(const QByteArray& bytes) {
    double value = 0;
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

// A private HOME with an empty task list and the product's "Backup" and "Sync" keys, as the settings loader
// leaves them.
class JobFixture {
public:
    JobFixture() {
        numberWordings();
        appContext().AppDataPath = SpecialFolders::appData();
        appContext().SyncRunActive = false;
        appContext().SyncStopping = false;
        StartNewJobList();
        Registry registry;
        registry.openKey(productKey() + QStringLiteral("\\Backup"), true);
        registry.openKey(QStringLiteral("\\") + productKey() + QStringLiteral("\\Sync"), true);
    }
    ~JobFixture() { StartNewJobList(); }

    static QString productKey() { return QStringLiteral("Software\\") + AppName; }

    TempHome home;
    DialogRecorder dialogs;
};

} // namespace qk::test
