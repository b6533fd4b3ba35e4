// Firefox's bookmarks between a profile and the drive, on real places databases built from the browser's schema:
// the outcomes of a run, the first backup through SQLite's backup (write-ahead log included), merges both ways,
// a statement failing mid-merge, and the profile found through profiles.ini.

#include "bookmarks/BookmarkThread.h"
#include "bookmarks/Bookmarkfunction.h"
#include "tests/bookmarks/BookmarkMachine.h"
#include "tests/support/DialogRecorder.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// A database opened by the test itself.
class Db {
public:
    // sqlite3_open creates a missing file, which is how makePlaces starts a new database.
    explicit Db(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &m_db); }
    ~Db() { sqlite3_close(m_db); }
    sqlite3* get() const { return m_db; }
    // Runs every statement in the text, stopping at the first that fails; whatever the earlier
    // ones did stays unless the text opened a transaction.
    bool exec(const QByteArray& sql) {
        char* error = nullptr;
        const bool ok = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok)
            qWarning("%s: %s", sql.constData(), error);
        sqlite3_free(error);
        return ok;
    }
    // Every row of a query, each as its columns' texts ("NULL" for NULL).
    QList<QStringList> rows(const QByteArray& sql) {
        QList<QStringList> out;
        sqlite3_stmt* stmt = nullptr;
        // A query that does not compile gives a row reading "error", so a comparison with expected
        // rows fails instead of meeting an empty list.
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return {{"error"}};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << (sqlite3_column_type(stmt, i) == SQLITE_NULL
                            ? QStringLiteral("NULL")
                            : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
            out << row;
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // Yields an empty string when the query has no rows, which number() turns into 0; bookmark()
    // relies on that 0 to notice that an address has no place yet.
    QString value(const QByteArray& sql) { return rows(sql).value(0).value(0); }
    qint64 number(const QByteArray& sql) { return value(sql).toLongLong(); }

    // Adds a place that no bookmark refers to yet and returns its id. The foreign_count is left to
    // the schema's default; bookmark() raises it when it links the place.
    qint64 place(const QByteArray& url) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO moz_places (url, title, visit_count, frecency, guid, url_hash) "
                           "VALUES (?, ?, 1, 100, ?, ?)",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, url.constData(), -1, SQLITE_TRANSIENT);
        // Pads the counter to the 12 characters checkSound requires: 1 becomes eleven p's and a 1.
        // Each Db counts from 1, so a source and a target filled through separate objects hold
        // equal guids, and a merge that copied them as they are would run into duplicates.
        const QByteArray guid = QByteArray::number(++m_guids).rightJustified(12, 'p');
        sqlite3_bind_text(stmt, 3, guid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 4, FirefoxUrlHash(url));
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        return sqlite3_last_insert_rowid(m_db);
    }
    // Adds a row of type 1 linked to its place, or a folder of type 2 with no place when the url
    // is empty, and returns its id. The position is stored as given and siblings are not moved, so
    // callers can leave gaps. Title and url are pasted into the SQL and must not contain a single
    // quote.
    qint64 bookmark(qint64 parent, const QByteArray& title, const QByteArray& url, qint64 position) {
        qint64 fk = 0;
        if (!url.isEmpty()) {
            fk = number("SELECT id FROM moz_places WHERE url = '" + url + "'");
            if (!fk)
                fk = place(url);
            // Keeps the place's count in step with its bookmarks, the relation checkSound tests
            // after a merge.
            exec("UPDATE moz_places SET foreign_count = foreign_count + 1 WHERE id = " + QByteArray::number(fk));
        }
        const QByteArray guid = QByteArray::number(++m_guids).rightJustified(12, 'b');
        exec("INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, lastModified, guid) VALUES (" +
             QByteArray(url.isEmpty() ? "2, NULL" : "1, " + QByteArray::number(fk)) + ", " +
             QByteArray::number(parent) + ", " + QByteArray::number(position) + ", '" + title +
             "', 1700000000000000, 1700000000000000, '" + guid + "')");
        return sqlite3_last_insert_rowid(m_db);
    }
    qint64 folder(qint64 parent, const QByteArray& title, qint64 position) {
        return bookmark(parent, title, {}, position);
    }

private:
    sqlite3* m_db = nullptr;
    int m_guids = 0;
};

// Expects a path without a database, since it runs the whole schema there. The connection closes
// on return, so callers can open, read or overwrite the file straight away.
bool makePlaces(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile schema(QFINDTESTDATA("data/places-schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    Db db(path);
    return db.exec(schema.readAll());
}

// What every merge must leave: a sound file whose bookmarks all have their places.
void checkSound(const QString& path) {
    Db db(path);
    QCOMPARE(db.value("PRAGMA integrity_check"), QString("ok"));
    // The left join keeps bookmarks without a matching place, so this counts both a NULL fk and
    // one that points to a missing row.
    QCOMPARE(db.number("SELECT COUNT(*) FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk "
                       "WHERE b.type = 1 AND p.id IS NULL"),
             0);
    QCOMPARE(db.number("SELECT COUNT(*) FROM (SELECT guid FROM moz_bookmarks GROUP BY guid HAVING COUNT(*) > 1)"), 0);
    QCOMPARE(db.number("SELECT COUNT(*) FROM (SELECT guid FROM moz_places GROUP BY guid HAVING COUNT(*) > 1)"), 0);
    // Only a count that is too low is wrong here; a higher one is accepted.
    QCOMPARE(db.number("SELECT COUNT(*) FROM moz_places p WHERE foreign_count < "
                       "(SELECT COUNT(*) FROM moz_bookmarks b WHERE b.fk = p.id)"),
             0);
    QCOMPARE(db.number("SELECT COUNT(*) FROM moz_places WHERE length(guid) != 12 OR url_hash = 0"), 0);
}

// A child process that runs work and then waits to be killed, so what it holds stays held; its pid once work
// succeeded, else -1. The child only makes system and SQLite calls.
pid_t holdInChild(const std::function<bool()>& work) {
    // The child reports through this pipe, so the parent goes on only once the lock or the open
    // database is really in place.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child sends one letter and then sleeps without closing anything; its files and locks
        // last until it is killed.
        const char ok = work() ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 'n';
    [[maybe_unused]] ssize_t n = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // From here the caller owns the child and must pass its pid to endChild.
    if (ok == 'y')
        return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The lock is taken in another process because fcntl locks belong to a process: one held by the
// test itself would never conflict with the test's own checks.
pid_t lockInChild(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return holdInChild([&] {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT, 0644);
        // Zeroed, so start and length are 0, which locks the file from its beginning to its end
        // however long it grows.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The descriptor is left open on purpose: closing it would drop the lock.
        return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
    });
}

// SIGKILL leaves the child no chance to close its database or fold the log into it. Waiting for it
// reaps the process and makes sure its locks are gone on return.
void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

// Each test row gets a new machine, dialog recorder and empty profile database from init(). Tests
// fill the databases through Db, start the job through run() and compare the numbers of the boxes
// shown, then look into the files.
class TestBookmarkThread : public QObject {
    Q_OBJECT

    std::unique_ptr<BookmarkMachine> m;
    std::unique_ptr<DialogRecorder> m_dialogs;

    QString firefox() const { return m->home().path() + "/.mozilla/firefox"; }
    QString profile() const { return firefox() + "/abcd1234.default-release"; }
    QString profileDb() const { return profile() + "/places.sqlite"; }
    QString driveDb() const { return m->myFavorite() + "/FireFox/places.sqlite"; }

    // Writes two profiles, with the wanted one second in the file although it is Profile0, and
    // names it again as the Default of the install section. Code that took the first section would
    // end up at zzzz.old, which has no database. With relative set, the path counts from the
    // firefox() folder.
    void writeProfilesIni(const QString& path, bool relative) {
        BookmarkMachine::write(firefox() + "/profiles.ini",
                               "[Profile1]\nName=old\nIsRelative=1\nPath=zzzz.old\n\n"
                               "[Profile0]\nName=default-release\nIsRelative=" +
                                   QByteArray(relative ? "1" : "0") + "\nPath=" + QFile::encodeName(path) +
                                   "\n\n[Install4F96D1932A9F858E]\nDefault=" + QFile::encodeName(path) +
                                   "\nLocked=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n");
    }

    // Direction 1 goes from the profile to the drive, 2 from the drive to the profile. The
    // recorder is emptied first, so the result holds the boxes of this run alone; as
    // BookmarkMachine replaces each text by its number, they read like "282".
    QStringList run(int direction, bool firefoxRunning = false) {
        m_dialogs->clear();
        // Also works while the stick is pulled, because its mount folder stays;
        // driveGoneWritesNothing therefore finds an empty MyFavorite.
        QDir().mkpath(m->myFavorite());
        BookmarkThread thread;
        // The fields are filled in before Start(), and WaitFor() blocks until the run is over, so
        // the boxes are read only afterwards.
        thread.Direction = direction;
        thread.FavoriteFolder = m->myFavorite();
        thread.DriveMountPoint = m->usb();
        thread.FirefoxRunning = firefoxRunning;
        thread.Start();
        thread.WaitFor();
        return m_dialogs->texts();
    }

private slots:
    // The machine comes first, as the profile's paths lie inside its home.
    void init() {
        m = std::make_unique<BookmarkMachine>();
        m_dialogs = std::make_unique<DialogRecorder>();
        writeProfilesIni("abcd1234.default-release", true);
        QVERIFY(makePlaces(profileDb()));
    }
    void cleanup() {
        m_dialogs.reset();
        m.reset();
    }

    // Fixed expected values, so a change to the hash shows even though the other tests compute
    // theirs with the same function. The addresses with a scheme need more than 32 bits, the one
    // without fits in 32, and the data address is 7022 bytes long.
    void urlHashIsTheBrowsers_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<qint64>("hash");
        QTest::newRow("http") << QByteArray("http://www.example.com") << qint64(0x72262c1a3496);
        QTest::newRow("https") << QByteArray("https://github.com/mozilla/application-services/")
                               << qint64(0x2b12e7bd7fcd);
        QTest::newRow("place") << QByteArray("place:transition=7&sort=4") << qint64(0xf434ac2b2daf);
        QTest::newRow("no scheme") << QByteArray("www.example.com") << qint64(0x8b149337);
        QTest::newRow("long data") << "data:image/png;base64," + QByteArray("iVBORw0KGgoAAA").repeated(500)
                                   << qint64(0x9736d65d86d9);
    }
    void urlHashIsTheBrowsers() {
        QFETCH(QByteArray, url);
        QTEST(FirefoxUrlHash(url), "hash");
    }

    // Each row is a run that must stop with the given boxes, in that order, and leave both
    // databases as they were. An empty setup means the state init() leaves: a profile database and
    // no copy on the drive.
    void outcomes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("no profiles.ini") << "no ini" << 1 << QStringList{"258"};
        QTest::newRow("profile locked by another process") << "locked" << 2 << QStringList{"262"};
        QTest::newRow("open at Start") << "running at start" << 2 << QStringList{"262"};
        QTest::newRow("restore without a drive copy") << "" << 2 << QStringList{"255", "283"};
        QTest::newRow("drive copy is a text file") << "text drive copy" << 2 << QStringList{"256", "283"};
        QTest::newRow("profile database is a text file") << "text profile" << 1 << QStringList{"257", "283"};
    }
    void outcomes() {
        QFETCH(QString, setup);
        QFETCH(int, direction);
        pid_t child = -1;
        if (setup == "no ini")
            QVERIFY(QFile::remove(firefox() + "/profiles.ini"));
        if (setup == "locked") {
            child = lockInChild(profile() + "/.parentlock");
            QVERIFY(child > 0);
            // Shows that the child's lock is visible from this process before the run depends on
            // it.
            QVERIFY(IsFirefoxRunning());
        }
        // Gives the restore something to bring over, so a run that went on despite the open
        // browser would change the profile and be caught below.
        if (setup == "locked" || setup == "running at start") {
            QVERIFY(makePlaces(driveDb()));
            Db(driveDb()).folder(2, "From the drive", 0);
        }
        if (setup == "text drive copy")
            BookmarkMachine::write(driveDb(), "these are no bookmarks\n");
        // With a valid copy already on the drive, the unreadable profile is the only thing wrong
        // in this row.
        if (setup == "text profile") {
            QVERIFY(makePlaces(driveDb()));
            BookmarkMachine::write(profileDb(), "these are no bookmarks\n");
        }
        // A missing file reads as empty bytes, so the comparison at the end also works for rows
        // without a drive copy.
        const QByteArray profileBefore = BookmarkMachine::read(profileDb());
        const QByteArray driveBefore = BookmarkMachine::read(driveDb());
        // In the "locked" row the flag stays false and the run has to find the lock itself; in
        // "running at start" there is no lock and the flag alone must stop it.
        QTEST(run(direction, setup == "running at start"), "boxes");
        if (child > 0)
            endChild(child);
        QCOMPARE(BookmarkMachine::read(profileDb()), profileBefore);
        QCOMPARE(BookmarkMachine::read(driveDb()), driveBefore);
    }

    void firstBackupTakesWhatIsInTheLog() {
        // This temporary Db closes at the end of the statement, so "Older" is in the main file
        // before the child switches to the log.
        Db(profileDb()).bookmark(2, "Older", "https://older.example/", 0);
        const QByteArray path = QFile::encodeName(profileDb());
        // The browser's way: the log is never folded into the file while it runs, and it is killed, not closed.
        const pid_t child = holdInChild([&] {
            sqlite3* db = nullptr;
            sqlite3_open(path.constData(), &db);
            // With automatic checkpoints off, "Newest" stays in the -wal file. last_insert_rowid()
            // links the bookmark to the place inserted just before it.
            const char* sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                              "INSERT INTO moz_places (url, title, guid, url_hash) VALUES "
                              "('https://newest.example/', 'Newest', 'newestplace', 1);"
                              "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) VALUES "
                              "(1, last_insert_rowid(), 2, 1, 'Newest', 'newestbookm');";
            return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        });
        QVERIFY(child > 0);
        // Confirms the setup: with an empty log the test would pass even if the backup ignored it.
        QVERIFY(QFileInfo(profileDb() + "-wal").size() > 0);

        // Runs while the child still has the database open, so the log has not been folded in by a
        // closing connection.
        const QStringList boxes = run(1);
        endChild(child);
        QCOMPARE(boxes, QStringList{"282"});
        Db drive(driveDb());
        // Both titles must arrive: "Older" from the main file and "Newest", which a plain copy of
        // that file would miss.
        QCOMPARE(drive.number("SELECT COUNT(*) FROM moz_bookmarks WHERE title IN ('Newest', 'Older')"), 2);
        // The copy must stand on its own: in WAL mode it would need side files next to it on the
        // drive.
        QCOMPARE(drive.value("PRAGMA journal_mode"), QString("delete"));
        QVERIFY(!QFileInfo::exists(driveDb() + "-wal"));
        QVERIFY(!QFileInfo::exists(driveDb() + ".qk-part"));
    }

    void merges_data() {
        QTest::addColumn<int>("direction");
        QTest::newRow("back up: profile into the drive copy") << 1;
        QTest::newRow("restore: drive copy into the profile") << 2;
    }
    // Fills a target and a source with overlapping rows, merges, and compares the target with what
    // it held before. The same expectations hold both ways; only the paths are swapped.
    void merges() {
        QFETCH(int, direction);
        QVERIFY(makePlaces(driveDb()));
        const QString sourcePath = direction == 1 ? profileDb() : driveDb();
        const QString targetPath = direction == 1 ? driveDb() : profileDb();
        qint64 shared, work, mail, doc, known;
        {
            Db target(targetPath);
            mail = target.bookmark(2, "Mail", "https://mail.example/", 0);
            // A place without a bookmark: its foreign_count can reach the expected 1 only when the
            // merge links "Linked" to it.
            shared = target.place("https://shared.example/");
            // Position 4 leaves gaps in the menu: "Mail" is at 0, the separator at 2 and "Work" at
            // 4, which the merge must close to 0, 1 and 2.
            work = target.folder(2, "Work", 4);
            doc = target.bookmark(work, "Doc", "https://doc.example/", 0);
            // Lies in folder 3 with another address, while the source has the title in folder 2,
            // so only a search by title across all folders finds the match.
            known = target.bookmark(3, "Same title", "https://a.example/", 0);
            // A separator between them, and a gap in the numbering.
            target.exec("INSERT INTO moz_bookmarks (type, parent, position, guid) VALUES (3, 2, 2, 'separator___')");
        }
        {
            Db source(sourcePath);
            source.bookmark(2, "New one", "https://new.example/", 0);
            source.exec("UPDATE moz_places SET last_visit_date = NULL WHERE url = 'https://new.example/'");
            source.bookmark(2, "Same title", "https://other.example/", 1);
            source.bookmark(5, "Linked", "https://shared.example/", 0);
            const qint64 fresh = source.folder(2, "Fresh", 2);
            source.bookmark(fresh, "c1", "https://c1.example/", 0);
            source.bookmark(fresh, "c2", "https://c2.example/", 1);
            // The source's "Work" generally has another id than the target's, so its child must be
            // attached by the folder's title, not by the parent number it carries here.
            const qint64 sourceWork = source.folder(2, "Work", 3);
            source.bookmark(sourceWork, "Doc2", "https://doc2.example/", 0);
        }
        Db before(targetPath);
        const QList<QStringList> older =
            before.rows("SELECT id, parent, fk, type, title FROM moz_bookmarks ORDER BY id");
        // Ids up to this one are the target's own rows; anything above came from the merge.
        const qint64 lastOld = before.number("SELECT MAX(id) FROM moz_bookmarks");
        // Folder 2 is left out because the merge renumbers it; old rows in the other folders must
        // keep their positions.
        const QList<QStringList> otherPositions =
            before.rows("SELECT id, position FROM moz_bookmarks WHERE parent != 2 ORDER BY id");

        QCOMPARE(run(direction), QStringList{"282"});
        checkSound(targetPath);
        Db target(targetPath);
        // Rows the target had keep their id, folder and place; the menu is numbered 0 ... n-1 in its order.
        QCOMPARE(target.rows("SELECT id, parent, fk, type, title FROM moz_bookmarks WHERE id <= " +
                             QByteArray::number(lastOld) + " ORDER BY id"),
                 older);
        QCOMPARE(target.rows("SELECT id, position FROM moz_bookmarks WHERE parent != 2 AND id <= " +
                             QByteArray::number(lastOld) + " ORDER BY id"),
                 otherPositions);
        // The target's entries keep their order and the new ones follow in source order: "New one"
        // from 0, then "Fresh" from 2. "Same title" is skipped and "Work" already exists. The
        // separator has no title and reads as "NULL".
        QCOMPARE(target.rows("SELECT title FROM moz_bookmarks WHERE parent = 2 ORDER BY position"),
                 (QList<QStringList>{{"Mail"}, {"NULL"}, {"Work"}, {"New one"}, {"Fresh"}}));
        QCOMPARE(target.rows("SELECT position FROM moz_bookmarks WHERE parent = 2 ORDER BY position"),
                 (QList<QStringList>{{"0"}, {"1"}, {"2"}, {"3"}, {"4"}}));
        Q_UNUSED(mail);
        Q_UNUSED(known);

        // A new address arrives with its place; NULL stays NULL.
        const QStringList fresh = target
                                      .rows("SELECT p.url, p.url_hash, p.last_visit_date, p.foreign_count, "
                                            "length(b.guid), b.dateAdded IS NOT NULL, b.lastModified IS NOT NULL "
                                            "FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk "
                                            "WHERE b.title = 'New one'")
                                      .value(0);
        // After the address come its hash, the NULL visit date, one reference, a guid of 12
        // characters, and two 1s saying that both dates are set.
        QCOMPARE(fresh, (QStringList{"https://new.example/", QString::number(FirefoxUrlHash("https://new.example/")),
                                     "NULL", "1", "12", "1", "1"}));
        // A title the target has anywhere is not copied.
        QCOMPARE(target.number("SELECT COUNT(*) FROM moz_bookmarks WHERE title = 'Same title'"), 1);
        // A skipped bookmark must not leave its place behind either.
        QCOMPARE(target.number("SELECT COUNT(*) FROM moz_places WHERE url = 'https://other.example/'"), 0);
        // An address the target has: linked to its place, no second one.
        QCOMPARE(target.number("SELECT fk FROM moz_bookmarks WHERE title = 'Linked'"), shared);
        QCOMPARE(target.number("SELECT parent FROM moz_bookmarks WHERE title = 'Linked'"), 5);
        QCOMPARE(target.number("SELECT COUNT(*) FROM moz_places WHERE url = 'https://shared.example/'"), 1);
        QCOMPARE(target.number("SELECT foreign_count FROM moz_places WHERE id = " + QByteArray::number(shared)), 1);
        // A new folder comes whole and nested; a same-titled folder takes the children.
        const qint64 freshFolder = target.number("SELECT id FROM moz_bookmarks WHERE title = 'Fresh'");
        QCOMPARE(target.rows("SELECT title, position FROM moz_bookmarks WHERE parent = " +
                             QByteArray::number(freshFolder) + " ORDER BY position"),
                 (QList<QStringList>{{"c1", "0"}, {"c2", "1"}}));
        // "Doc2" had position 0 in the source and moves to 1, behind the "Doc" already there.
        QCOMPARE(target.rows("SELECT title, position FROM moz_bookmarks WHERE parent = " + QByteArray::number(work) +
                             " ORDER BY position"),
                 (QList<QStringList>{{"Doc", "0"}, {"Doc2", "1"}}));
        QCOMPARE(target.number("SELECT COUNT(*) FROM moz_bookmarks WHERE title = 'Work'"), 1);
        Q_UNUSED(doc);

        // Nothing new: a second merge changes nothing.
        const QList<QStringList> after = target.rows("SELECT * FROM moz_bookmarks ORDER BY id");
        // By now every title exists in the target, so nothing may be added, and comparing all
        // columns would also reveal a rewritten date or position.
        QCOMPARE(run(direction), QStringList{"282"});
        QCOMPARE(target.rows("SELECT * FROM moz_bookmarks ORDER BY id"), after);
    }

    // One refused row must undo the whole merge, including any folder or place already added
    // before it, and the run must report only the failure.
    void failingStatementLeavesTheTarget() {
        QVERIFY(makePlaces(driveDb()));
        {
            Db source(profileDb());
            const qint64 folder = source.folder(2, "Fresh", 0);
            source.bookmark(folder, "c1", "https://c1.example/", 0);
            source.bookmark(folder, "c2", "https://c2.example/", 1);
        }
        Db target(driveDb());
        // Being alone at position 3, it would move to 0 if renumbering survived the failed merge.
        target.bookmark(2, "Mail", "https://mail.example/", 3);
        // Aborts only the insert of "c2", so "Fresh" and "c1" can go in first and there is
        // something to roll back.
        QVERIFY(target.exec("CREATE TRIGGER refuse BEFORE INSERT ON moz_bookmarks WHEN NEW.title = 'c2' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const QList<QStringList> bookmarks = target.rows("SELECT * FROM moz_bookmarks ORDER BY id");
        const QList<QStringList> places = target.rows("SELECT * FROM moz_places ORDER BY id");
        QCOMPARE(run(1), QStringList{"283"});
        QCOMPARE(target.rows("SELECT * FROM moz_bookmarks ORDER BY id"), bookmarks);
        QCOMPARE(target.rows("SELECT * FROM moz_places ORDER BY id"), places);
    }

    // The stick pulled before the job or right before one of its writes: the drive is not written to.
    void driveGoneWritesNothing_data() {
        // Rows with goneAt 0 go through a whole run with the mount line removed; the others call
        // the copy or merge function directly with a drive check that turns false at a chosen
        // call.
        QTest::addColumn<QString>("job");
        QTest::addColumn<int>("goneAt"); // the drive check that finds it gone; 0: pulled before the run
        QTest::newRow("first backup, pulled before") << "copy" << 0;
        QTest::newRow("first backup, gone before the copy") << "copy" << 1;
        QTest::newRow("first backup, gone before it takes the name") << "copy" << 2;
        QTest::newRow("merge, pulled before") << "merge" << 0;
        QTest::newRow("merge, gone before the transaction") << "merge" << 1;
        QTest::newRow("merge, gone before the commit") << "merge" << 2;
    }
    void driveGoneWritesNothing() {
        QFETCH(QString, job);
        QFETCH(int, goneAt);
        Db(profileDb()).bookmark(2, "New", "https://new.example/", 0);
        if (job == "merge")
            QVERIFY(makePlaces(driveDb()));
        const QByteArray before = BookmarkMachine::read(driveDb());
        if (goneAt == 0) {
            m->plug(false);
            QCOMPARE(run(1), QStringList{"294"});
        } else {
            int checks = 0;
            // Answers true until call number goneAt: with 2, the first check passes and the second
            // reports the drive gone.
            const auto there = [&] { return ++checks != goneAt; };
            if (job == "copy") {
                // The copy is called without the run around it, so the test creates the FireFox
                // folder itself.
                QVERIFY(QDir().mkpath(QFileInfo(driveDb()).path()));
                QVERIFY(!CopyPlacesDatabase(profileDb(), driveDb(), there));
            } else {
                Db profile(profileDb());
                Db drive(driveDb());
                QVERIFY(!MergePlaces(profile.get(), drive.get(), there));
            }
            // The job must have asked exactly this often: fewer calls would mean a write without
            // its check, more would mean it went on after hearing the drive was gone.
            QCOMPARE(checks, goneAt);
        }
        QCOMPARE(BookmarkMachine::read(driveDb()), before);
        // The FireFox folder is there when the test made it, for a merge or a direct copy. For a
        // first backup pulled before the run, not even the folder may appear.
        QCOMPARE(QDir(m->myFavorite()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 job == "merge" || goneAt ? QStringList{"FireFox"} : QStringList());
        QVERIFY(!QFileInfo::exists(driveDb() + ".qk-part"));
    }

    // The database lies outside the browser's folder. The one from init() still exists but lacks
    // this bookmark, so finding "Absolute" on the drive shows which profile was read.
    void absoluteProfilePath() {
        const QString elsewhere = m->home().path() + "/profiles/mine";
        QVERIFY(makePlaces(elsewhere + "/places.sqlite"));
        Db(elsewhere + "/places.sqlite").bookmark(2, "Absolute", "https://absolute.example/", 0);
        // Replaces the file init() wrote, now with IsRelative=0 and the full path.
        writeProfilesIni(elsewhere, false);
        QCOMPARE(GetFirefoxPlacesPath(), elsewhere + "/places.sqlite");
        QCOMPARE(run(1), QStringList{"282"});
        QCOMPARE(Db(driveDb()).number("SELECT COUNT(*) FROM moz_bookmarks WHERE title = 'Absolute'"), 1);
    }
};

QTEST_MAIN(TestBookmarkThread)
#include "TestBookmarkThread.moc"
