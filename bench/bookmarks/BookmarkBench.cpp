// Merging Firefox bookmarks: NEW new bookmarks into a profile of PLACES places and BOOKMARKS bookmarks, then the
// same merge again with nothing new. Prints both times in seconds.

#include "bookmarks/BookmarkThread.h"
#include "platform/Thread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

using namespace qk;

namespace {

sqlite3* open(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    return db;
}

bool exec(sqlite3* db, const QByteArray& sql) {
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// places places, the first `bookmarks` of them bookmarked in folders of 100 below the menu; names start with tag.
bool fill(sqlite3* db, const QByteArray& schema, int places, int bookmarks, const char* tag) {
    if (!exec(db, schema) || !exec(db, "BEGIN"))
        return false;
    sqlite3_stmt* place = nullptr;
    sqlite3_stmt* mark = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO moz_places (id, url, title, frecency, guid, url_hash) VALUES (?, ?, ?, 100, ?, ?)",
                       -1, &place, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, lastModified, guid) "
                       "VALUES (?, ?, ?, ?, ?, 1, 1, ?)",
                       -1, &mark, nullptr);
    qint64 folder = 0;
    for (int i = 0; i < places; ++i) {
        const QByteArray url = QByteArray("https://") + tag + ".example/page/" + QByteArray::number(i);
        const QByteArray guid = QByteArray(tag).left(2) + QByteArray::number(i).rightJustified(10, '0');
        sqlite3_bind_int64(place, 1, i + 1);
        sqlite3_bind_text(place, 2, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 3, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 4, guid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(place, 5, FirefoxUrlHash(url));
        sqlite3_step(place);
        sqlite3_reset(place);
        if (i >= bookmarks)
            continue;
        if (i % 100 == 0) {
            const QByteArray title = QByteArray(tag) + " folder " + QByteArray::number(i / 100);
            const QByteArray folderGuid = "f" + QByteArray(tag).left(1) + QByteArray::number(i).rightJustified(10, '0');
            sqlite3_bind_int(mark, 1, 2);
            sqlite3_bind_null(mark, 2);
            sqlite3_bind_int(mark, 3, 2);
            sqlite3_bind_int(mark, 4, i / 100);
            sqlite3_bind_text(mark, 5, title.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(mark, 6, folderGuid.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(mark);
            sqlite3_reset(mark);
            folder = sqlite3_last_insert_rowid(db);
        }
        const QByteArray title = QByteArray(tag) + " bookmark " + QByteArray::number(i);
        const QByteArray markGuid = "b" + QByteArray(tag).left(1) + QByteArray::number(i).rightJustified(10, '0');
        sqlite3_bind_int(mark, 1, 1);
        sqlite3_bind_int64(mark, 2, i + 1);
        sqlite3_bind_int64(mark, 3, folder);
        sqlite3_bind_int(mark, 4, i % 100);
        sqlite3_bind_text(mark, 5, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(mark, 6, markGuid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(mark);
        sqlite3_reset(mark);
    }
    sqlite3_finalize(place);
    sqlite3_finalize(mark);
    return exec(db, "UPDATE moz_places SET foreign_count = 1 WHERE id <= " + QByteArray::number(bookmarks)) &&
           exec(db, "COMMIT");
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    const int places = argc > 1 ? atoi(argv[1]) : 100000;
    const int bookmarks = argc > 2 ? atoi(argv[2]) : 5000;
    const int fresh = argc > 3 ? atoi(argv[3]) : 5000;
    QFile schemaFile(QStringLiteral(QK_PLACES_SCHEMA));
    QTemporaryDir dir;
    if (!schemaFile.open(QIODevice::ReadOnly) || !dir.isValid())
        return 2;
    const QByteArray schema = schemaFile.readAll();
    sqlite3* target = open(dir.path() + QStringLiteral("/profile.sqlite"));
    sqlite3* source = open(dir.path() + QStringLiteral("/drive.sqlite"));
    if (!fill(target, schema, places, bookmarks, "profile") || !fill(source, schema, fresh, fresh, "drive"))
        return 2;
    QElapsedTimer timer;
    timer.start();
    const bool first = MergePlaces(source, target);
    const double newSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const bool second = MergePlaces(source, target);
    const double againSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("merge of %d new bookmarks into %d places / %d bookmarks: %.2f s (%s)\n", fresh, places, bookmarks,
                newSeconds, first ? "ok" : "FAILED");
    std::printf("the same merge again, nothing new: %.2f s (%s)\n", againSeconds, second ? "ok" : "FAILED");
    sqlite3_close(source);
    sqlite3_close(target);
    return first && second ? 0 : 1;
}
