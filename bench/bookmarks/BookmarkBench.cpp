// Merging Firefox bookmarks: NEW new bookmarks into a profile of PLACES places and BOOKMARKS bookmarks, then the
// same merge again with nothing new. Prints both times in seconds, each beside the time of the same merge written as
// a few set-wise SQL statements on a copy of the same profile, and the rows both ways leave.

#include "bookmarks/BookmarkThread.h"
#include "platform/Thread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

using namespace qk;

namespace {

// Builds two Places databases from one schema in a temporary folder, a profile and a drive, and
// times two ways of merging the drive into the profile. The filled profile is copied before
// merging, so MergePlaces and the SQL of mergeSetWise start from the same rows and neither sees
// the other's changes. Each way runs twice on its own connection, and the second run depends on
// the first having put everything in place. The closing row counts let a reader compare what both
// ways left behind.
sqlite3* open(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    return db;
}

// Runs one statement or a whole script, such as the schema, and drops any result rows. The error
// text stays with the connection, where mergeSetWise reads it through sqlite3_errmsg.
bool exec(sqlite3* db, const QByteArray& sql) {
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// places places, the first `bookmarks` of them bookmarked in folders of 100 below the menu; names start with tag.
bool fill(sqlite3* db, const QByteArray& schema, int places, int bookmarks, const char* tag) {
    // One transaction spans all the inserts; otherwise SQLite would commit after each row and
    // filling 100000 places would take far longer.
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
        // Two letters of the tag and ten digits make 12 characters: place 42 of "profile" gets
        // pr0000000042, that of "drive" dr0000000042, so the two files share no guid.
        const QByteArray guid = QByteArray(tag).left(2) + QByteArray::number(i).rightJustified(10, '0');
        sqlite3_bind_int64(place, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and -1 lets it measure the
        // length up to the terminating zero.
        sqlite3_bind_text(place, 2, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 3, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 4, guid.constData(), -1, SQLITE_TRANSIENT);
        // The hash has to be the one Firefox computes for the address, since mergeSetWise looks
        // places up by url_hash first and then by url.
        sqlite3_bind_int64(place, 5, FirefoxUrlHash(url));
        sqlite3_step(place);
        sqlite3_reset(place);
        if (i >= bookmarks)
            continue;
        // Starts a folder before its first bookmark. Bookmark 250 lies in the folder made at i =
        // 200, which has menu position 2, and takes position 50 inside it.
        if (i % 100 == 0) {
            const QByteArray title = QByteArray(tag) + " folder " + QByteArray::number(i / 100);
            const QByteArray folderGuid = "f" + QByteArray(tag).left(1) + QByteArray::number(i).rightJustified(10, '0');
            sqlite3_bind_int(mark, 1, 2);
            // A folder points to no place. The null must be bound each time, because sqlite3_reset
            // keeps the bindings and the previous bookmark's place would remain.
            sqlite3_bind_null(mark, 2);
            sqlite3_bind_int(mark, 3, 2);
            sqlite3_bind_int(mark, 4, i / 100);
            sqlite3_bind_text(mark, 5, title.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(mark, 6, folderGuid.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(mark);
            sqlite3_reset(mark);
            // Read right after the folder's insert, before another insert changes it; the next 100
            // bookmarks use it as their parent.
            folder = sqlite3_last_insert_rowid(db);
        }
        const QByteArray title = QByteArray(tag) + " bookmark " + QByteArray::number(i);
        const QByteArray markGuid = "b" + QByteArray(tag).left(1) + QByteArray::number(i).rightJustified(10, '0');
        sqlite3_bind_int(mark, 1, 1);
        // The place inserted in this same round, whose id was bound as i + 1.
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
    // Places 1 to bookmarks were each given exactly one bookmark above, so a single statement can
    // set their counts.
    return exec(db, "UPDATE moz_places SET foreign_count = 1 WHERE id <= " + QByteArray::number(bookmarks)) &&
           exec(db, "COMMIT");
}

// The merge the bench's places need, written set-wise: folders of the menu matched by title, bookmarks whose title
// the profile lacks copied into them with a place each where the address is new, foreign counts and the menu's
// positions brought up to date. The yardstick for MergePlaces on the same files.
bool mergeSetWise(sqlite3* target, const QString& sourcePath) {
    const QByteArray attach = "ATTACH '" + QFile::encodeName(sourcePath) + "' AS s";
    // The order matters. Existing titles are noted before folders are added, so a new folder's
    // title can't shut out a bookmark. NULL titles are left out because one NULL would make NOT IN
    // reject every row. New entries go after the last position: with a highest position of 49, the
    // first gets 50 + 1 - 1 = 50. Places go in before the bookmarks that look up their ids. The
    // temporary tables are dropped at the end so that a second call on this connection can create
    // them again.
    const char* const statements[] = {
        "BEGIN IMMEDIATE",
        "CREATE TEMP TABLE titles AS SELECT DISTINCT title FROM main.moz_bookmarks WHERE parent > 1 AND title IS NOT "
        "NULL",
        "CREATE UNIQUE INDEX temp.titles_title ON titles (title)",
        "INSERT INTO main.moz_bookmarks (type, parent, position, title, dateAdded, lastModified, guid) "
        "SELECT 2, 2, (SELECT COALESCE(MAX(position) + 1, 0) FROM main.moz_bookmarks WHERE parent = 2) + "
        "ROW_NUMBER() OVER (ORDER BY f.position, f.id) - 1, f.title, f.dateAdded, 1, lower(hex(randomblob(6))) "
        "FROM s.moz_bookmarks f WHERE f.type = 2 AND f.parent = 2 AND f.title IS NOT NULL AND NOT EXISTS "
        "(SELECT 1 FROM main.moz_bookmarks t WHERE t.parent = 2 AND t.type = 2 AND t.title = f.title)",
        "CREATE TEMP TABLE folders AS SELECT f.id AS sid, (SELECT t.id FROM main.moz_bookmarks t WHERE t.parent = 2 "
        "AND t.type = 2 AND t.title = f.title ORDER BY t.position, t.id LIMIT 1) AS tid FROM s.moz_bookmarks f "
        "WHERE f.type = 2 AND f.parent = 2 AND f.title IS NOT NULL",
        "CREATE TEMP TABLE fresh AS SELECT b.id, b.title, b.dateAdded, b.position, folders.tid AS parent, p.url, "
        "p.url_hash, p.visit_count, p.frecency, p.last_visit_date FROM s.moz_bookmarks b JOIN folders ON "
        "folders.sid = b.parent JOIN s.moz_places p ON p.id = b.fk WHERE b.type = 1 AND b.title NOT IN "
        "(SELECT title FROM titles)",
        "CREATE INDEX temp.fresh_url ON fresh (url_hash)",
        "INSERT INTO main.moz_places (url, title, visit_count, frecency, last_visit_date, guid, url_hash) "
        "SELECT url, title, visit_count, frecency, last_visit_date, lower(hex(randomblob(6))), url_hash FROM fresh "
        "WHERE NOT EXISTS (SELECT 1 FROM main.moz_places q WHERE q.url_hash = fresh.url_hash AND q.url = fresh.url)",
        "INSERT INTO main.moz_bookmarks (type, fk, parent, position, title, dateAdded, lastModified, guid) "
        "SELECT 1, (SELECT q.id FROM main.moz_places q WHERE q.url_hash = fresh.url_hash AND q.url = fresh.url "
        "ORDER BY q.id LIMIT 1), parent, (SELECT COALESCE(MAX(position) + 1, 0) FROM main.moz_bookmarks WHERE "
        "parent = fresh.parent) + ROW_NUMBER() OVER (PARTITION BY parent ORDER BY position, id) - 1, title, "
        "dateAdded, 1, lower(hex(randomblob(6))) FROM fresh",
        "UPDATE main.moz_places SET foreign_count = foreign_count + (SELECT COUNT(*) FROM fresh WHERE fresh.url_hash = "
        "moz_places.url_hash AND fresh.url = moz_places.url) WHERE id IN (SELECT q.id FROM fresh JOIN "
        "main.moz_places q ON q.url_hash = fresh.url_hash AND q.url = fresh.url)",
        "DROP TABLE fresh",
        "DROP TABLE folders",
        "DROP TABLE titles",
        "COMMIT"};
    if (!exec(target, attach))
        return false;
    bool ok = true;
    // After the first failure the remaining statements are skipped, and the message is printed
    // before ROLLBACK can replace it.
    for (const char* sql : statements)
        if (ok && !exec(target, sql)) {
            std::fprintf(stderr, "set-wise merge: %s\n", sqlite3_errmsg(target));
            ok = false;
        }
    // Ends the transaction before the detach, since SQLite refuses to detach a database inside
    // one.
    if (!ok)
        exec(target, "ROLLBACK");
    // DETACH stands first so that it runs after a failed merge too; the name s is then free for
    // the next call.
    return exec(target, "DETACH s") && ok;
}

// Rows of both tables, to show that both merges leave the same.
QByteArray rows(sqlite3* db) {
    // The three subqueries give a single row. SUM over an empty table is NULL, which
    // sqlite3_column_int64 reads as 0.
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT COUNT(*) FROM moz_bookmarks), (SELECT COUNT(*) FROM moz_places), "
                       "(SELECT SUM(foreign_count) FROM moz_places)",
                       -1, &count, nullptr);
    QByteArray out;
    if (sqlite3_step(count) == SQLITE_ROW)
        out = QByteArray::number(sqlite3_column_int64(count, 0)) + " bookmarks, " +
              QByteArray::number(sqlite3_column_int64(count, 1)) + " places, " +
              QByteArray::number(sqlite3_column_int64(count, 2)) + " links";
    sqlite3_finalize(count);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    // Arguments are places, bookmarks and new bookmarks, in that order. atoi turns text that isn't
    // a number into 0.
    const int places = argc > 1 ? atoi(argv[1]) : 100000;
    const int bookmarks = argc > 2 ? atoi(argv[2]) : 5000;
    const int fresh = argc > 3 ? atoi(argv[3]) : 5000;
    QFile schemaFile(QStringLiteral(QK_PLACES_SCHEMA));
    QTemporaryDir dir;
    if (!schemaFile.open(QIODevice::ReadOnly) || !dir.isValid())
        return 2;
    const QByteArray schema = schemaFile.readAll();
    const QString targetPath = dir.path() + QStringLiteral("/profile.sqlite");
    const QString setWisePath = dir.path() + QStringLiteral("/profile-set-wise.sqlite");
    const QString sourcePath = dir.path() + QStringLiteral("/drive.sqlite");
    sqlite3* target = open(targetPath);
    sqlite3* source = open(sourcePath);
    // The tags keep titles and addresses apart, so everything in the drive is new to the profile.
    // Passing fresh twice gives each of the drive's places a bookmark. The copy has to wait until
    // fill has committed.
    if (!fill(target, schema, places, bookmarks, "profile") || !fill(source, schema, fresh, fresh, "drive") ||
        !QFile::copy(targetPath, setWisePath))
        return 2;
    sqlite3* setWise = open(setWisePath);
    // Seconds a merge takes; ok tells whether it succeeded.
    const auto timed = [](const std::function<bool()>& merge, bool& ok) {
        QElapsedTimer timer;
        timer.start();
        ok = merge();
        return timer.nsecsElapsed() / 1e9;
    };
    bool first = false, second = false, firstSet = false, secondSet = false;
    // The two calls must stay in this order, as the second measures a merge that finds its
    // bookmarks already there.
    const double newSeconds = timed([&] { return MergePlaces(source, target); }, first);
    const double againSeconds = timed([&] { return MergePlaces(source, target); }, second);
    // The set-wise time includes attaching and detaching the source, which this way opens by path.
    const double newSetSeconds = timed([&] { return mergeSetWise(setWise, sourcePath); }, firstSet);
    const double againSetSeconds = timed([&] { return mergeSetWise(setWise, sourcePath); }, secondSet);
    std::printf("merge of %d new bookmarks into %d places / %d bookmarks: %.2f s (%s), set-wise SQL %.2f s (%s)\n",
                fresh, places, bookmarks, newSeconds, first ? "ok" : "FAILED", newSetSeconds,
                firstSet ? "ok" : "FAILED");
    std::printf("the same merge again, nothing new: %.2f s (%s), set-wise SQL %.2f s (%s)\n", againSeconds,
                second ? "ok" : "FAILED", againSetSeconds, secondSet ? "ok" : "FAILED");
    std::printf("rows left: %s; set-wise: %s\n", rows(target).constData(), rows(setWise).constData());
    // The connections close before dir goes out of scope and removes the folder with the database
    // files.
    sqlite3_close(setWise);
    sqlite3_close(source);
    sqlite3_close(target);
    // Exit code 1 means that a merge failed, 2 that the files could not be set up. Differing row
    // counts are only printed and don't change the code.
    return first && second && firstSet && secondSet ? 0 : 1;
}
