#include "tests/support/RegistryFile.h"

#include "platform/Registry.h"

#include <QFile>
#include <sqlite3.h>

namespace qk::test {

StoredValue storedValue(const QString& keyPath, const QString& name) {
    StoredValue result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(Registry::databasePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return result;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type, data FROM vals WHERE hive='HKEY_CURRENT_USER' AND path=?1 AND name=?2", -1,
                       &stmt, nullptr);
    const QByteArray path = (keyPath.startsWith(QLatin1Char('\\')) ? keyPath.mid(1) : keyPath).toUtf8();
    const QByteArray value = name.toUtf8();
    sqlite3_bind_text(stmt, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        result.exists = true;
        result.type = sqlite3_column_int(stmt, 0);
        switch (sqlite3_column_type(stmt, 1)) {
        case SQLITE_INTEGER:
            result.data = qlonglong(sqlite3_column_int64(stmt, 1));
            break;
        case SQLITE_BLOB:
            result.data = QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                                     sqlite3_column_bytes(stmt, 1));
            break;
        default:
            result.data = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

void seedInteger(const QString& keyPath, const QString& name, int value) {
    Registry reg;
    reg.openKey(keyPath, true);
    reg.writeInteger(name, value);
}

} // namespace qk::test
