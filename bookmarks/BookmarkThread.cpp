/*
 * Merges Firefox bookmarks between the profile's places database and a copy on a drive, or makes
 * that copy when the drive has none. The thread checks the browser and the drive, chooses the way
 * by Direction, and opens the source read-only and the target for writing. A merge runs inside one
 * transaction on the target, so it is kept whole or rolled back. It adds folders and bookmarks to
 * those already there and changes existing rows only in link counts and menu positions. A lost
 * drive is remembered in a flag that the copying steps and the final message share.
 */
#include "bookmarks/BookmarkThread.h"

#include "bookmarks/Bookmarkfunction.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"
#include "platform/FileCopy.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <sqlite3.h>

#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qk {

namespace {

// A database the browser might still hold briefly: wait this long for its lock before giving up.
constexpr int kBusyTimeoutMs = 2000;

// Firefox gives its top folders these same guids in each profile, while their row ids may differ.
// The query in mapRoots() repeats the list, so both must be changed together.
const char* const kRootGuids[] = {"root________", "menu________", "toolbar_____",
                                  "tags________", "unfiled_____", "mobile______"};

// sqlite3_close_v2 accepts null, and a statement not yet finalized delays the close instead of
// making it fail.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// For copies made by sqlite3_value_dup, which belong to the caller.
struct ValueFree {
    void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
// A column's value as SQLite holds it: NULL stays NULL, numbers stay numbers.
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// Errors stick: after the first failed bind the later ones do nothing, next() returns false and
// ok() stays false until reset(). A chain of binds therefore needs just one check at its end.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // When preparing fails the handle stays null, which sqlite3_finalize accepts.
        m_prepared = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
        m_ok = m_prepared;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_ok; }
    // Ready to be bound and run again: a statement is prepared once and run for every row it serves.
    Statement& reset() {
        if (m_stmt)
            sqlite3_reset(m_stmt);
        // Back to the result of preparing, not to true, so a statement that never compiled stays
        // failed. Bindings survive a reset, so each use has to bind its parameters again.
        m_ok = m_prepared;
        return *this;
    }
    Statement& bind(int index, qint64 value) {
        m_ok = m_ok && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
        return *this;
    }
    Statement& bind(int index, const QByteArray& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of
        // newGuid() can be bound.
        m_ok =
            m_ok && sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Statement& bind(int index, const Value& value) {
        m_ok = m_ok && sqlite3_bind_value(m_stmt, index, value.get()) == SQLITE_OK;
        return *this;
    }
    // True while a row is there; a failed step clears ok().
    bool next() {
        if (!m_ok)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        // The end of the rows leaves ok() true, and an error makes it false. After next() returns
        // false, callers use ok() to tell "nothing found" from "failed".
        m_ok = rc == SQLITE_DONE;
        sqlite3_reset(m_stmt);
        return false;
    }
    // Runs a statement that returns no rows.
    bool run() {
        // A returned row would be ignored; just the success counts.
        next();
        return m_ok;
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    QByteArray text(int column) const {
        // The text is fetched before its length, because fetching may convert the value and change
        // the byte count. NULL gives an empty array.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }
    // SQLite's own value is valid only until the next step or reset; the duplicate can be kept in
    // a Row.
    Value value(int column) const { return Value(sqlite3_value_dup(sqlite3_column_value(m_stmt, column))); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_prepared = false;
    bool m_ok = false;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens a places database: null when the file is missing, unreadable, no SQLite database or lacks the tables and
// columns the merge reads and writes.
Database openPlaces(const QString& path, bool readOnly) {
    sqlite3* raw = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // Owned before rc is looked at, since SQLite usually hands back a handle that needs closing
    // even when opening fails.
    Database db(raw);
    if (rc != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Nothing in the file's schema may run functions of ours.
    if (!exec(raw, "PRAGMA trusted_schema=OFF"))
        return nullptr;
    // Opening alone does not read the file. Preparing these makes SQLite read the schema and fails
    // if a named table or column is absent; LIMIT 0 fetches no rows.
    Statement bookmarks(raw, "SELECT id, type, fk, parent, position, title, dateAdded, lastModified, guid "
                             "FROM moz_bookmarks LIMIT 0");
    Statement places(raw, "SELECT id, url, title, visit_count, frecency, last_visit_date, guid, url_hash, "
                          "foreign_count FROM moz_places LIMIT 0");
    if (!bookmarks.ok() || !places.ok() || !bookmarks.run() || !places.run())
        return nullptr;
    return db;
}

// Nine random bytes are 72 bits, which give exactly 12 base64 characters without padding, the
// length of the root guids above.
QByteArray newGuid() {
    QByteArray bytes(9, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding);
}

// Firefox keeps its dates in microseconds since 1970; these always end in three zeros.
qint64 nowMicroseconds() {
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// The browser's string hash: each byte mixed in by a rotation and the golden ratio.
quint32 hashBytes(const char* data, qsizetype size) {
    // Unsigned arithmetic wraps at 32 bits, as the hash needs, and the cast keeps bytes above 0x7F
    // from being sign-extended. For "a" alone, 0x9E3779B9 * 0x61 leaves 0xF3051F19.
    quint32 hash = 0;
    for (qsizetype i = 0; i < size; ++i)
        hash = 0x9E3779B9u * (((hash << 5) | (hash >> 27)) ^ quint32(static_cast<unsigned char>(data[i])));
    return hash;
}

// One merge: source ids mapped to the target's, and the statements it repeats.
class Merger {
public:
    // Both inserts append: a folder whose highest position is 4 gives 5, an empty one gives 0.
    // They keep the dates at parameters 3 and 4, which bindDates() relies on; the place id is
    // therefore ?6.
    Merger(sqlite3* source, sqlite3* target)
        : m_source(source), m_target(target),
          m_sameFolder(target, "SELECT id FROM moz_bookmarks WHERE parent = ? AND type = 2 AND title = ? "
                               "ORDER BY position, id LIMIT 1"),
          m_insertFolder(target, "INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, "
                                 "lastModified, guid) VALUES (2, NULL, ?1, (SELECT COALESCE(MAX(position) + 1, 0) "
                                 "FROM moz_bookmarks WHERE parent = ?1), ?2, ?3, ?4, ?5)"),
          m_sourcePlace(source, "SELECT url, visit_count, frecency, last_visit_date FROM moz_places WHERE id = ?"),
          m_knownPlace(target, "SELECT id FROM moz_places WHERE url_hash = ? AND url = ? ORDER BY id LIMIT 1"),
          m_insertPlace(target, "INSERT INTO moz_places (url, title, visit_count, frecency, last_visit_date, guid, "
                                "url_hash) VALUES (?, ?, ?, ?, ?, ?, ?)"),
          m_linkPlace(target, "UPDATE moz_places SET foreign_count = foreign_count + 1 WHERE id = ?"),
          m_insertBookmark(target, "INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, "
                                   "lastModified, guid) VALUES (1, ?6, ?1, (SELECT COALESCE(MAX(position) + 1, 0) "
                                   "FROM moz_bookmarks WHERE parent = ?1), ?2, ?3, ?4, ?5)"),
          m_setPosition(target, "UPDATE moz_bookmarks SET position = ? WHERE id = ?") {}

    bool run() {
        // A constructor can't report a failed prepare, so all statements are checked here before
        // anything is written.
        if (!m_sameFolder.ok() || !m_insertFolder.ok() || !m_sourcePlace.ok() || !m_knownPlace.ok() ||
            !m_insertPlace.ok() || !m_linkPlace.ok() || !m_insertBookmark.ok() || !m_setPosition.ok())
            return false;
        // The target's titles are read before the first insert and not extended later, so two
        // source bookmarks with one new title are both copied.
        if (!mapRoots() || !readTargetTitles() || !readSourceRows())
            return false;
        for (const char* guid : kRootGuids) {
            // The other roots are this folder's own children and get their own turn in the loop.
            if (QByteArrayView(guid) == "root________")
                continue;
            const qint64 sourceRoot = m_sourceRoots.value(guid, -1);
            // A root that either database lacks is skipped. The lookup in m_folders also guards
            // the at() in mergeChildren().
            if (sourceRoot >= 0 && m_folders.count(sourceRoot) && !mergeChildren(sourceRoot))
                return false;
        }
        return renumberMenu();
    }

private:
    struct Row {
        qint64 id;
        qint64 type;
        qint64 fk;
        // Kept separately because integer() returns 0 for NULL.
        bool fkNull;
        QByteArray title;
        Value dateAdded;
    };

    bool mapRoots() {
        for (sqlite3* db : {m_source, m_target}) {
            Statement roots(db, "SELECT guid, id FROM moz_bookmarks WHERE guid IN ('root________', 'menu________', "
                                "'toolbar_____', 'tags________', 'unfiled_____', 'mobile______')");
            while (roots.next())
                (db == m_source ? m_sourceRoots : m_targetRoots).insert(roots.text(0), roots.integer(1));
            if (!roots.ok())
                return false;
        }
        // Only roots found in both databases are paired. If unfiled_____ is row 5 in the source
        // and 6 in the target, m_folders[5] becomes 6.
        for (auto it = m_sourceRoots.cbegin(); it != m_sourceRoots.cend(); ++it)
            if (m_targetRoots.contains(it.key()))
                m_folders[it.value()] = m_targetRoots.value(it.key());
        return true;
    }

    // A bookmark is not copied when its title is anywhere in the target already.
    bool readTargetTitles() {
        // The parent > 1 condition leaves out the rows directly under row 1. Types are not
        // filtered, so a folder's title also keeps a bookmark of the same title from being copied.
        Statement titles(m_target, "SELECT title FROM moz_bookmarks WHERE parent > 1 AND title IS NOT NULL");
        while (titles.next())
            m_targetTitles.insert(titles.text(0));
        return titles.ok();
    }

    bool readSourceRows() {
        Statement rows(m_source, "SELECT id, type, fk, parent, title, dateAdded FROM moz_bookmarks "
                                 "WHERE parent > 1 AND title IS NOT NULL ORDER BY parent, position, id");
        // Rows arrive ordered by position within each parent. As inserts append, copied items keep
        // their source order.
        while (rows.next())
            m_children[rows.integer(3)].push_back(
                Row{rows.integer(0), rows.integer(1), rows.integer(2), rows.isNull(2), rows.text(4), rows.value(5)});
        return rows.ok();
    }

    bool mergeChildren(qint64 sourceFolder) {
        const auto children = m_children.find(sourceFolder);
        if (children == m_children.end())
            return true;
        // at() throws for an unmapped folder, so a folder must be mapped before its children are
        // visited: run() sees to the roots, mergeFolder() to the rest.
        const qint64 targetFolder = m_folders.at(sourceFolder);
        for (const Row& row : children->second) {
            // Type 2 is a folder and type 1 a bookmark; other types, such as separators, are
            // passed over. Untitled rows were never read, so what lies inside an untitled folder
            // is not reached either.
            if (row.type == 2) {
                if (!mergeFolder(row, targetFolder) || !mergeChildren(row.id))
                    return false;
            } else if (row.type == 1 && !row.fkNull && !m_targetTitles.contains(row.title)) {
                if (!copyBookmark(row, targetFolder))
                    return false;
            }
        }
        return true;
    }

    // A folder of the same title under the mapped parent takes the children; otherwise the folder is made.
    bool mergeFolder(const Row& row, qint64 targetParent) {
        Statement& same = m_sameFolder.reset();
        same.bind(1, targetParent).bind(2, row.title);
        // The query takes the first match by position when several folders share the title.
        if (same.next()) {
            m_folders[row.id] = same.integer(0);
            return true;
        }
        if (!same.ok())
            return false;
        Statement& insert = m_insertFolder.reset();
        insert.bind(1, targetParent).bind(2, row.title);
        bindDates(insert, row);
        if (!insert.bind(5, newGuid()).run())
            return false;
        // Must be read before the next insert on this connection, which would replace it.
        m_folders[row.id] = sqlite3_last_insert_rowid(m_target);
        return true;
    }

    void bindDates(Statement& statement, const Row& row) {
        const qint64 now = nowMicroseconds();
        // The source's creation date is kept when it has one; otherwise the present time is used.
        // The modification date is always the present time.
        if (sqlite3_value_type(row.dateAdded.get()) == SQLITE_NULL)
            statement.bind(3, now);
        else
            statement.bind(3, row.dateAdded);
        statement.bind(4, now);
    }

    bool copyBookmark(const Row& row, qint64 targetFolder) {
        Statement& place = m_sourcePlace.reset();
        place.bind(1, row.fk);
        // A bookmark whose place row is missing is skipped and counts as success; only a failed
        // query ends the merge.
        if (!place.next())
            return place.ok();
        const QByteArray url = place.text(0);
        const qint64 hash = FirefoxUrlHash(url);
        // The target's place of that address stays as it is; only a new address gets a place.
        Statement& known = m_knownPlace.reset();
        // The hash narrows the search, and comparing the address itself settles collisions.
        known.bind(1, hash).bind(2, url);
        qint64 placeId = -1;
        if (known.next())
            placeId = known.integer(0);
        else if (!known.ok())
            return false;
        if (placeId < 0) {
            Statement& insert = m_insertPlace.reset();
            // m_sourcePlace still stands on its row here, so it must not be reset before its
            // values are bound. The new place takes the bookmark's title, while the visit figures
            // come from the source.
            insert.bind(1, url).bind(2, row.title).bind(3, place.value(1)).bind(4, place.value(2));
            insert.bind(5, place.value(3)).bind(6, newGuid()).bind(7, hash);
            if (!insert.run())
                return false;
            placeId = sqlite3_last_insert_rowid(m_target);
        }
        // Done for a reused place as well as a new one, since either gains one more bookmark
        // pointing to it.
        if (!m_linkPlace.reset().bind(1, placeId).run())
            return false;
        Statement& insert = m_insertBookmark.reset();
        insert.bind(1, targetFolder).bind(2, row.title);
        bindDates(insert, row);
        return insert.bind(5, newGuid()).bind(6, placeId).run();
    }

    // The menu numbered 0 ... n-1 in its present order, as the browser numbers it.
    bool renumberMenu() {
        const qint64 menu = m_targetRoots.value("menu________", -1);
        if (menu < 0)
            return true;
        // The whole order is read before any update, so changing positions can't disturb the query
        // that sorts by them.
        Statement children(m_target, "SELECT id, position FROM moz_bookmarks WHERE parent = ? ORDER BY position, id");
        children.bind(1, menu);
        std::vector<std::pair<qint64, qint64>> order;
        // A NULL position becomes -1, which matches no index and so is always rewritten.
        while (children.next())
            order.emplace_back(children.integer(0), children.isNull(1) ? -1 : children.integer(1));
        if (!children.ok())
            return false;
        for (size_t k = 0; k < order.size(); ++k) {
            // Rows already in place are left alone: for positions 0, 2, 5 only the last two are
            // written, as 1 and 2.
            if (order[k].second == qint64(k))
                continue;
            if (!m_setPosition.reset().bind(1, qint64(k)).bind(2, order[k].first).run())
                return false;
        }
        return true;
    }

    sqlite3* m_source;
    sqlite3* m_target;
    QHash<QByteArray, qint64> m_sourceRoots;
    QHash<QByteArray, qint64> m_targetRoots;
    QSet<QByteArray> m_targetTitles;
    std::map<qint64, std::vector<Row>> m_children; // by source parent
    std::map<qint64, qint64> m_folders;            // source folder id -> target folder id
    // The statements run once for each row: prepared once for the merge.
    Statement m_sameFolder;
    Statement m_insertFolder;
    Statement m_sourcePlace;
    Statement m_knownPlace;
    Statement m_insertPlace;
    Statement m_linkPlace;
    Statement m_insertBookmark;
    Statement m_setPosition;
};

} // namespace

qint64 FirefoxUrlHash(const QByteArray& url) {
    // The browser hashes at most 1500 bytes; addresses with a scheme carry 16 bits of its hash above the 32.
    const quint32 whole = hashBytes(url.constData(), std::min<qsizetype>(url.size(), 1500));
    // A colon counts only within the first 50 bytes; without one the plain 32-bit hash is
    // returned.
    const qsizetype colon = url.left(50).indexOf(':');
    if (colon < 0)
        return whole;
    const quint64 prefix = hashBytes(url.constData(), colon) & 0xFFFF;
    return qint64((prefix << 32) + whole);
}

bool MergePlaces(sqlite3* source, sqlite3* target, const std::function<bool()>& targetStillThere) {
    // An empty function means there is nothing to watch, so the target counts as present.
    const auto there = [&targetStillThere] { return !targetStillThere || targetStillThere(); };
    // IMMEDIATE takes the write lock at once, so a target locked by another program fails here,
    // before any work is done.
    if (!there() || !exec(target, "BEGIN IMMEDIATE"))
        return false;
    // The source is read in one transaction too: one snapshot of it, locked and checked once rather than for each
    // of the rows read from it.
    const bool sourceRead = exec(source, "BEGIN");
    // The temporary Merger ends with this statement, so its prepared statements are finalized
    // before either transaction is closed.
    const bool merged = sourceRead && Merger(source, target).run();
    if (sourceRead)
        exec(source, "COMMIT");
    // The drive is asked again just before the commit, as it may have gone during the merge.
    if (merged && there() && exec(target, "COMMIT"))
        return true;
    // Also reached when COMMIT fails, which can leave the transaction open.
    exec(target, "ROLLBACK");
    return false;
}

bool CopyPlacesDatabase(const QString& source, const QString& target, const std::function<bool()>& targetStillThere) {
    const auto there = [&targetStillThere] { return !targetStillThere || targetStillThere(); };
    Database from = openPlaces(source, true);
    if (!from || !there())
        return false;
    // Built under another name in the same folder, so an existing target stays untouched until the
    // final rename.
    const QString part = target + QStringLiteral(".qk-part");
    // Leftovers of an interrupted copy go first: SQLite could apply an old journal or log to the
    // new file.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(part + QLatin1String(suffix));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(part).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database to(raw);
    bool ok = rc == SQLITE_OK;
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(raw, "main", from.get(), "main");
        // -1 copies all pages in one call, and only SQLITE_DONE means that the copy is complete.
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        // The finish call stands before "&& ok" so that it also runs after a failed step and
        // releases the backup.
        ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    // The drive keeps one file: no write-ahead log beside it.
    ok = ok && exec(raw, "PRAGMA journal_mode=DELETE") && exec(raw, "PRAGMA synchronous=FULL");
    // Setting the journal mode can leave the old one in force without an error, so the mode in
    // effect is read back.
    Statement check(raw, "PRAGMA journal_mode");
    ok = ok && check.next() && check.text(0) == "delete";
    to.reset();
    // rename() replaces the target in one step, and is reached only when every earlier step has
    // succeeded.
    ok = ok && there() && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        QFile::remove(part);
        QFile::remove(part + QStringLiteral("-journal"));
        return false;
    }
    FileCopy::flushFileSystem(QFileInfo(target).absolutePath());
    return true;
}

QString BookmarkThread::driveCopyPath() const {
    return FavoriteFolder + QStringLiteral("/FireFox/places.sqlite");
}

void BookmarkThread::Execute() {
    run();
    // Runs after each outcome, in addition to the call made with each message, so the handler must
    // bear being called more than once.
    Synchronize([this] {
        if (OnProgressDone)
            OnProgressDone();
    });
}

bool BookmarkThread::run() {
    if (!IsFirefoxInstalled()) {
        show(258, KindInformation);
        return false;
    }
    // Taken at Start, and once more now: a browser that holds the profile may change it under the merge.
    if (FirefoxRunning || IsFirefoxRunning()) {
        show(262, KindInformation);
        return false;
    }
    bool result = false;
    if (Direction == 1) {
        // Asked before the folder is made, since a path under an empty mount point could end up on
        // the local disk.
        if (!driveStillThere()) {
            show(294, KindError);
            return false;
        }
        try {
            EnsureDirectory(FavoriteFolder + QStringLiteral("/FireFox"));
        } catch (const BookmarkFolderError&) {
            show(254, KindError);
            return false;
        }
        // An existing copy is merged into; otherwise the whole database is copied. The profile is
        // first opened and closed again just to give message 257 when it can't be read.
        if (QFileInfo::exists(driveCopyPath())) {
            result = BackupToDrive();
        } else if (!openPlaces(GetFirefoxPlacesPath(), true)) {
            show(257, KindError);
        } else {
            result = CopyPlacesDatabase(GetFirefoxPlacesPath(), driveCopyPath(), [this] { return driveStillThere(); });
        }
    } else if (Direction == 2) {
        if (!QFileInfo::exists(driveCopyPath()))
            show(255, KindError);
        else
            result = RestoreToProfile();
    }
    // A lost drive replaces the general result message. Any other Direction than 1 or 2 ends as a
    // failure with 283.
    if (m_driveLost)
        show(294, KindError);
    else
        show(result ? 282 : 283, result ? KindInformation : KindError);
    return result;
}

bool BookmarkThread::driveStillThere() {
    // Once lost, the drive stays lost for this object, even if it comes back in the middle of a
    // merge. An empty mount point turns the check off.
    if (!m_driveLost && !DriveMountPoint.isEmpty() && !IsBookmarkDrivePresent(DriveMountPoint))
        m_driveLost = true;
    return !m_driveLost;
}

bool BookmarkThread::BackupToDrive() {
    Database profile = openPlaces(GetFirefoxPlacesPath(), true);
    // Not tried when the profile failed to open; either failure gives the same message.
    Database drive = profile ? openPlaces(driveCopyPath(), false) : nullptr;
    if (!profile || !drive) {
        show(257, KindError);
        return false;
    }
    return MergePlaces(profile.get(), drive.get(), [this] { return driveStillThere(); });
}

// The reverse of BackupToDrive(): here the profile is writable and the drive's copy is read-only.
// The two failures have separate messages.
bool BookmarkThread::RestoreToProfile() {
    Database profile = openPlaces(GetFirefoxPlacesPath(), false);
    if (!profile) {
        show(257, KindError);
        return false;
    }
    Database drive = openPlaces(driveCopyPath(), true);
    if (!drive) {
        show(256, KindError);
        return false;
    }
    // No presence check is passed because the target is the profile, not the drive. Losing the
    // drive shows up as a failed read, and the merge is rolled back.
    return MergePlaces(drive.get(), profile.get());
}

void BookmarkThread::show(int wording, int kind) {
    // Text and kind are stored first, because ShowResultMessage() reads them from the members.
    MessageText = Wording[wording];
    MessageKind = kind;
    ShowResultMessage();
}

void BookmarkThread::ShowResultMessage() {
    Synchronize([this] {
        // The progress callback comes before the box, so it does not wait for the user to close
        // the message.
        if (OnProgressDone)
            OnProgressDone();
        if (MessageKind == KindError)
            Dialogs::errorBox(nullptr, MessageText);
        else
            Dialogs::messageBox(nullptr, MessageText, QStringLiteral("Information"), Dialogs::Icon::Information);
    });
}

} // namespace qk
