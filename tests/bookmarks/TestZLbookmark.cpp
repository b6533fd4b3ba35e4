// The bookmark window on a fake machine with one USB stick: opening it (MyFavorite, the tiles), the checks of
// Start, the favorites folder archived to the stick and restored, Chrome's bookmarks both ways, and a pulled stick.

#include "app/FormRegistry.h"
#include "app/skin/PictureButton.h"
#include "bookmarks/ZLbookmark.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "platform/Thread.h"
#include "tests/bookmarks/BookmarkMachine.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <sqlite3.h>

#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Drives the bookmark window the way a user would, against a fake computer and stick, and checks
// the files and message boxes that result. A test prepares the files, opens the window, picks a
// direction and a browser by clicking the buttons, and presses Start. For jobs meant to finish,
// start() waits for the worker and returns the boxes shown; tests that act in the middle of a job
// press the button themselves. Boxes are recognised by the number in their text. The archives are
// read with the external 7zz program, so their contents are judged independently of the window.
QString hostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QString::fromLocal8Bit(host);
}

struct SevenZip {
    // Stays -1 unless the program ended normally, so it cannot be taken for the 0 that 7zz returns
    // on success.
    int exitCode = -1;
    QString output;
};

// Runs 7zz and waits up to a minute for it. The working folder matters when relative names are
// added to an archive, as for the "../x" case below.
SevenZip sevenZip(const QStringList& args, const QString& workingDir = {}) {
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral("/usr/bin/7zz"), args);
    // With its input closed, a question from 7zz meets the end of input at once instead of waiting
    // for an answer that nobody types.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// The names of the files an archive lists, whether it is solid, and the method of its first file.
QStringList listedFiles(const QString& archive, QString* solid = nullptr, QString* method = nullptr) {
    // With -slt the listing has one "Name = value" line for each property: first those of the
    // archive, then a line of dashes, then a block for each item.
    const SevenZip listing = sevenZip({"l", "-slt", archive});
    QStringList names;
    QString path;
    bool items = false;
    for (const QString& line : listing.output.split('\n')) {
        // The archive's own block has Path and Method lines too. Until the dashes are seen, its
        // Method is ignored and its Path is stored but not listed, since names are added only for
        // items.
        if (line.startsWith("----------"))
            items = true;
        else if (line.startsWith("Path = "))
            path = line.mid(7);
        else if (line.startsWith("Solid = ") && solid)
            *solid = line.mid(8);
        else if (items && line.startsWith("Method = ") && method && method->isEmpty())
            *method = line.mid(9);
        else if (items && line.startsWith("Attributes = ") && !line.mid(13).startsWith('D'))
            names << path;
    }
    // Sorting makes the result independent of the order in the archive. It goes by character code,
    // so capitals come first: Grüße.url before a.url.
    names.sort();
    return names;
}

// A Bookmarks file of count bookmarks in folders of 100 below the bookmark bar, named after tag.
QByteArray largeChromeFile(int count, const QString& tag) {
    QJsonArray folders;
    // For a count of 250 this gives F0 and F1 with 100 urls each and F2 with the remaining 50; the
    // test on i < count ends the last folder early. A count of 0 gives no folders.
    for (int k = 0; k * 100 < count; ++k) {
        QJsonArray urls;
        for (int i = k * 100; i < count && i < (k + 1) * 100; ++i)
            urls.append(QJsonObject{{"type", "url"},
                                    {"name", tag + ' ' + QString::number(i)},
                                    {"url", "https://" + tag + ".example/" + QString::number(i)}});
        folders.append(QJsonObject{{"type", "folder"}, {"name", "F" + QString::number(k)}, {"children", urls}});
    }
    const QJsonObject roots{{"bookmark_bar", QJsonObject{{"type", "folder"}, {"name", "Bar"}, {"children", folders}}},
                            {"other", QJsonObject{{"type", "folder"}, {"name", "Other"}, {"children", QJsonArray()}}}};
    return QJsonDocument(QJsonObject{{"roots", roots}, {"version", 1}}).toJson();
}

} // namespace

// Everything a test uses is made in init() and taken down in cleanup(), so every data row starts
// with a new machine, an empty record of boxes and no window.
class TestZLbookmark : public QObject {
    Q_OBJECT

    std::unique_ptr<BookmarkMachine> m;
    std::unique_ptr<DialogRecorder> m_dialogs;
    // Becomes null by itself when the window is deleted, so cleanup() can delete it without
    // knowing whether that has already happened.
    QPointer<TZLBookmarkForm> m_form;

    // Gives null when no window was created, as with a pulled stick. The tests use that as the
    // sign that opening was refused.
    TZLBookmarkForm* openWindow() {
        m_form = TZLBookmarkForm::Create(nullptr, m->usb());
        if (m_form)
            m_form->show();
        return m_form;
    }
    // Clicks the buttons by object name. A null argument leaves that choice as it is, which lets a
    // test turn the direction round and keep the browser.
    void choose(const char* direction, const char* browser) {
        if (direction)
            m_form->findChild<PictureButton*>(QLatin1String(direction))->click();
        if (browser)
            m_form->findChild<PictureButton*>(QLatin1String(browser))->click();
    }
    // Start, and the boxes it showed.
    QStringList start() {
        // Drops the boxes of earlier runs, so that the list returned belongs to this Start alone.
        m_dialogs->clear();
        m_form->BackupStartBtnClick();
        // A Chrome merge ends on its worker while the window goes on.
        QDeadlineTimer deadline(20000);
        // qWait() runs the event loop, which lets the window take in the end of its worker. A
        // plain sleep would block that.
        while (m_form->chromeRunning() && !deadline.hasExpired())
            QTest::qWait(5);
        // No expected list contains this text, so a job that outlasts the deadline shows up as a
        // readable mismatch in the caller.
        if (m_form->busy())
            return {"still busy"};
        return m_dialogs->texts();
    }
    QString chromeFile() const { return m->home().configHome() + "/google-chrome/Default/Bookmarks"; }
    void putChromeFile(const QString& fixture) {
        QDir().mkpath(QFileInfo(chromeFile()).path());
        // QFile::copy() does not overwrite, and some tests call this a second time to change the
        // PC's bookmarks.
        QFile::remove(chromeFile());
        QVERIFY(QFile::copy(QFINDTESTDATA("data/chrome/" + fixture + ".json"), chromeFile()));
        // A copy takes over the permissions of its source. Fixtures in a read-only source tree
        // would otherwise give a file that a restore cannot write.
        QFile(chromeFile()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // The three files stand for the cases an archive has to keep: a plain name, a file in a
    // subfolder and a name outside ASCII.
    void writeFavorites() {
        BookmarkMachine::write(m->favorites() + "/a.url", "[InternetShortcut]\nURL=https://a.example/\n");
        BookmarkMachine::write(m->favorites() + "/sub/b.url", "[InternetShortcut]\nURL=https://b.example/\n");
        BookmarkMachine::write(m->favorites() + "/Grüße.url", "[InternetShortcut]\nURL=https://gruesse.example/\n");
    }

private slots:
    void init() {
        m = std::make_unique<BookmarkMachine>();
        m_dialogs = std::make_unique<DialogRecorder>();
        useEventLogOf("PC", "ann");
    }
    void cleanup() {
        // Some tests change this state, which outlives the test object. It is reset here as well
        // because a failed check leaves a test early, before its own reset.
        appContext().ShuttingDown = false;
        DeviceList::reset();
        // The window goes first, while the recorder and the machine it was opened on still exist.
        delete m_form.data();
        m_dialogs.reset();
        m.reset();
    }

    void opensWithItsFolderAndTiles_data() {
        QTest::addColumn<bool>("chromeInstalled");
        QTest::newRow("no Chrome bookmarks file") << false;
        QTest::newRow("Chrome bookmarks file") << true;
    }
    void opensWithItsFolderAndTiles() {
        QFETCH(bool, chromeInstalled);
        // The file has to be there before the window opens, since the checks below look at the
        // tiles right after opening.
        if (chromeInstalled)
            putChromeFile("target");
        QVERIFY(openWindow());
        QVERIFY(QFileInfo(m->myFavorite()).isDir());
        QVERIFY(eventLogHas(QString(), m->myFavorite()));
        // The path is logged in both rows, whether or not the file exists.
        QVERIFY(eventLogHas("xp", m->home().configHome() + "/google-chrome/Default/Bookmarks"));
        QCOMPARE(m_form->findChild<QLabel*>("imgChromeDisable")->isVisible(), !chromeInstalled);
        QCOMPARE(m_form->findChild<PictureButton*>("imgChromeOffBtn")->isEnabled(), chromeInstalled);
        QVERIFY(m_form->findChild<QLabel*>("imgIEoff")->isVisible());
        QVERIFY(m_form->findChild<QLabel*>("imgFFdisable")->isVisible());
        // A tile that is not offered cannot be chosen.
        choose("imgPCtoZLBtn", "imgChromeOffBtn");
        // Clicking the tile that is not offered leaves Browser at 0, while the direction picked in
        // the same call still takes effect.
        QCOMPARE(m_form->Browser, chromeInstalled ? int(TZLBookmarkForm::BrowserChrome) : 0);
        QCOMPARE(m_form->Direction, int(TZLBookmarkForm::DirectionToDrive));
        QCOMPARE(m_form->findChild<QLabel*>("imgPCtoZLConfirm")->isVisible(), true);
        choose("imgZLtoPCBtn", "imgIEoffBtn");
        QCOMPARE(m_form->Direction, int(TZLBookmarkForm::DirectionToPC));
        QVERIFY(!m_form->findChild<QLabel*>("imgPCtoZLConfirm")->isVisible());
        QVERIFY(m_form->findChild<QLabel*>("imgIEon")->isVisible());
        // Choosing another browser must also take the highlight off the one chosen before.
        QVERIFY(!m_form->findChild<QLabel*>("imgChromeOn")->isVisible());
    }

    // Opens the window through Forms as the program does, not with Create(). The opener must be
    // hidden and the new window must appear at its position.
    void opensInItsOpenersPlace() {
        QWidget opener;
        opener.move(40, 30);
        opener.show();
        // Forms::open() is given no drive, so it has to be set here first.
        DeviceList::setBookmarkDrive(m->usb());
        QVERIFY(Forms::open(FormBookmark, &opener));
        // Forms::open() made this window, so it is taken into m_form for cleanup() to delete.
        m_form = ZLBookmarkForm;
        QVERIFY(m_form && m_form->isVisible());
        QVERIFY(!opener.isVisible());
        QCOMPARE(m_form->pos(), opener.pos());
    }

    void startChecksItsChoices_data() {
        QTest::addColumn<bool>("chromeRunning");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QStringList>("box");
        // The direction is missing here too, but the box is 285 and not 261, which proves that a
        // running Chrome is checked before the choices.
        QTest::newRow("Chrome running, checked first") << true << ""
                                                       << "imgChromeOffBtn" << QStringList{"285"};
        QTest::newRow("no direction") << false << ""
                                      << "imgIEoffBtn" << QStringList{"261"};
        QTest::newRow("no browser") << false << "imgPCtoZLBtn"
                                    << "" << QStringList{"264"};
    }
    void startChecksItsChoices() {
        QFETCH(bool, chromeRunning);
        QFETCH(QString, direction);
        QFETCH(QString, browser);
        putChromeFile("target");
        // The link names this host and the test's own process, which is certainly alive, so Chrome
        // counts as running.
        if (chromeRunning)
            QVERIFY(QFile::link(hostName() + '-' + QString::number(::getpid()),
                                m->home().configHome() + "/google-chrome/SingletonLock"));
        QVERIFY(openWindow());
        // The text from qPrintable() is temporary but lives until the whole call ends, which is
        // long enough for choose().
        choose(direction.isEmpty() ? nullptr : qPrintable(direction),
               browser.isEmpty() ? nullptr : qPrintable(browser));
        QTEST(start(), "box");
        // A refused Start must not even create the folders for its backup on the stick.
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/Chrome"));
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/IE"));
    }

    // Covers three moments: opening directly without the stick, opening through Forms without it,
    // and pressing Start after it was pulled from under an open window.
    void pulledDriveIsNeverWritten() {
        m->plug(false);
        QVERIFY(!openWindow());
        QCOMPARE(m_dialogs->texts(), QStringList{"294"});
        QVERIFY(!QFileInfo::exists(m->myFavorite()));
        // Through the tile's way in: the opener stays where it was.
        QWidget opener;
        opener.show();
        DeviceList::setBookmarkDrive(m->usb());
        // open() returns true although no window came up. Whether it is open has to be asked with
        // isOpen().
        QVERIFY(Forms::open(FormBookmark, &opener));
        QVERIFY(!Forms::isOpen(FormBookmark));
        QVERIFY(opener.isVisible());
        // The first number comes from openWindow() above, as the record has not been cleared in
        // between.
        QCOMPARE(m_dialogs->texts(), (QStringList{"294", "294"}));

        // Pulled while the window is open.
        m->plug(true);
        writeFavorites();
        QVERIFY(openWindow());
        m->plug(false);
        choose("imgPCtoZLBtn", "imgIEoffBtn");
        // start() clears the record first, so just one box is expected here.
        QCOMPARE(start(), QStringList{"294"});
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/IE"));
    }

    // Backs up three files, deletes the folder and restores it, then restores once more over a
    // changed folder.
    void favoritesBackUpAndRestore() {
        writeFavorites();
        QVERIFY(openWindow());
        choose("imgPCtoZLBtn", "imgIEoffBtn");
        QCOMPARE(start(), QStringList{"282"});
        const QString archive = m->myFavorite() + "/IE/IEBookmark.enc";
        QString solid, method;
        QCOMPARE(listedFiles(archive, &solid, &method), (QStringList{"Grüße.url", "a.url", "sub/b.url"}));
        // The listing shows a plus sign for a solid archive.
        QCOMPARE(solid, QString("+"));
        QVERIFY2(method.contains("LZMA"), qPrintable(method));
        // The t command unpacks everything in memory and checks it. Exit code 0 means that the
        // data can be read, which a listing alone does not show.
        QCOMPARE(sevenZip({"t", "-pQK", archive}).exitCode, 0);

        const QByteArray a = BookmarkMachine::read(m->favorites() + "/a.url");
        const QByteArray b = BookmarkMachine::read(m->favorites() + "/sub/b.url");
        const QByteArray g = BookmarkMachine::read(m->favorites() + "/Grüße.url");
        // The contents were read before this. With the folder gone, files found after the restore
        // can come only from the archive.
        QVERIFY(QDir(m->favorites()).removeRecursively());
        choose("imgZLtoPCBtn", nullptr);
        QCOMPARE(start(), QStringList{"282"});
        QCOMPARE(BookmarkMachine::read(m->favorites() + "/a.url"), a);
        QCOMPARE(BookmarkMachine::read(m->favorites() + "/sub/b.url"), b);
        QCOMPARE(BookmarkMachine::read(m->favorites() + "/Grüße.url"), g);

        // Restoring puts back what the archive holds and leaves the rest alone.
        BookmarkMachine::write(m->favorites() + "/a.url", "changed");
        BookmarkMachine::write(m->favorites() + "/c.url", "new one");
        // Starts with the choices still set from before. The changed a.url must be overwritten and
        // c.url, which the archive lacks, must survive.
        QCOMPARE(start(), QStringList{"282"});
        QCOMPARE(BookmarkMachine::read(m->favorites() + "/a.url"), a);
        QCOMPARE(BookmarkMachine::read(m->favorites() + "/c.url"), QByteArray("new one"));
    }

    // Direction 1 is the backup to the stick and 2 the restore to the PC. All rows expect box 283
    // and an unchanged archive; they differ in what makes the job fail.
    void favoritesFailures_data() {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("favorites"); // "files", "empty", "missing"
        QTest::addColumn<QString>("archive");   // "none", "old", "parent", "absolute"
        QTest::newRow("restore without an archive") << 2 << "files"
                                                    << "none";
        QTest::newRow("back up an empty folder") << 1 << "empty"
                                                 << "old";
        QTest::newRow("back up a missing folder") << 1 << "missing"
                                                  << "old";
        QTest::newRow("restore ../x") << 2 << "missing"
                                      << "parent";
        QTest::newRow("restore absolute names") << 2 << "missing"
                                                << "absolute";
    }
    void favoritesFailures() {
        QFETCH(int, direction);
        QFETCH(QString, favorites);
        QFETCH(QString, archive);
        if (favorites == "files")
            writeFavorites();
        else if (favorites == "empty")
            QVERIFY(QDir().mkpath(m->favorites()));
        QVERIFY(openWindow());
        const QString path = m->myFavorite() + "/IE/IEBookmark.enc";
        QDir().mkpath(m->myFavorite() + "/IE");
        const QString outside = m->home().path() + "/x";
        if (archive == "old") {
            // Not a real archive, just known text. A backup that finds nothing to pack must leave
            // the previous one untouched.
            BookmarkMachine::write(path, "the archive of last time");
        } else if (archive == "parent") {
            QDir().mkpath(m->home().path() + "/work/sub");
            BookmarkMachine::write(m->home().path() + "/work/x", "escapes");
            // Run from work/sub, so "../x" means work/x. With -spf the name is stored as given,
            // including the two dots. Unpacked in a folder directly below the home, it would
            // create x in the home itself, the path checked as outside.
            QCOMPARE(sevenZip({"a", "-spf", "-pQK", path, "../x"}, m->home().path() + "/work/sub").exitCode, 0);
        } else if (archive == "absolute") {
            BookmarkMachine::write(m->home().path() + "/work/y", "absolute");
            QCOMPARE(sevenZip({"a", "-spf", "-pQK", path, m->home().path() + "/work/y"}).exitCode, 0);
            // The original is removed after packing. If y exists at the end, the restore has
            // written it to the absolute path.
            QVERIFY(QFile::remove(m->home().path() + "/work/y"));
        }
        const QByteArray before = BookmarkMachine::read(path);
        choose(direction == 1 ? "imgPCtoZLBtn" : "imgZLtoPCBtn", "imgIEoffBtn");
        QCOMPARE(start(), QStringList{"283"});
        QCOMPARE(BookmarkMachine::read(path), before);
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(m->home().path() + "/work/y"));
        // It is not enough that nothing lands outside: a refused archive must leave nothing in the
        // favorites folder either.
        if (archive == "parent" || archive == "absolute")
            QVERIFY(QDir(m->favorites()).isEmpty());
    }

    // One window goes through five Starts. Each builds on the files and choices left by the one
    // before, so the order of the steps matters.
    void chromeBothWays() {
        putChromeFile("new-url");
        QVERIFY(openWindow());
        choose("imgPCtoZLBtn", "imgChromeOffBtn");
        QCOMPARE(start(), QStringList{"282"});
        const QString onDrive = m->myFavorite() + "/Chrome/Bookmarks";
        QVERIFY(QFileInfo(onDrive).isFile());
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/Chrome/BookmarksTemp"));

        // The PC gains a folder, the drive keeps what it had: restore brings the drive's News back next to it.
        putChromeFile("new-folder");
        const QByteArray pcBefore = BookmarkMachine::read(chromeFile());
        choose("imgZLtoPCBtn", nullptr);
        QCOMPARE(start(), QStringList{"282"});
        const QByteArray pc = BookmarkMachine::read(chromeFile());
        // Recipes comes from the PC's new file and Weekly from the one backed up earlier, so
        // finding both shows a merge and not a replacement.
        QVERIFY(pc.contains("\"Recipes\"") && pc.contains("\"Weekly\""));
        // On a restore too, the backup lies on the stick, next to the stick's Bookmarks, and holds
        // the PC's file as it was before.
        QCOMPARE(BookmarkMachine::read(m->myFavorite() + "/Chrome/BookmarksBak"), pcBefore);
        QVERIFY(!QFileInfo::exists(chromeFile() + "Temp"));

        // A Chrome that holds the profile: nothing is written. A lock left by a dead process: the job runs.
        const QString lock = m->home().configHome() + "/google-chrome/SingletonLock";
        QVERIFY(QFile::link(hostName() + '-' + QString::number(::getpid()), lock));
        const QByteArray driveBefore = BookmarkMachine::read(onDrive);
        choose("imgPCtoZLBtn", nullptr);
        QCOMPARE(start(), QStringList{"285"});
        QCOMPARE(BookmarkMachine::read(onDrive), driveBefore);
        // The old link has to go first, because QFile::link() does not replace an existing name.
        QVERIFY(QFile::remove(lock));
        QVERIFY(QFile::link(hostName() + "-2147483600", lock));
        QCOMPARE(start(), QStringList{"282"});

        // No backup on the drive to restore from.
        QVERIFY(QFile::remove(onDrive));
        choose("imgZLtoPCBtn", nullptr);
        // A restore with no Bookmarks file on the stick has its own box, 286.
        QCOMPARE(start(), QStringList{"286"});
    }

    // A large merge runs while the window answers; Cancel, the program's end or the stick pulled stop it before
    // anything is written.
    void chromeMergeStops_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("box");
        QTest::newRow("Cancel") << "cancel" << QStringList();
        QTest::newRow("program's end") << "end" << QStringList();
        QTest::newRow("stick pulled") << "pull" << QStringList{"294"};
    }
    void chromeMergeStops() {
        QFETCH(QString, how);
        QFETCH(QStringList, box);
        QDir().mkpath(QFileInfo(chromeFile()).path());
        // Made large so that the merge is still running when it is stopped. Both files have the
        // folders F0 to F9; the other 390 exist only on the PC.
        BookmarkMachine::write(chromeFile(), largeChromeFile(40000, "pc"));
        const QString onDrive = m->myFavorite() + "/Chrome/Bookmarks";
        BookmarkMachine::write(onDrive, largeChromeFile(1000, "drive"));
        const QByteArray before = BookmarkMachine::read(onDrive);
        QVERIFY(openWindow());
        choose("imgPCtoZLBtn", "imgChromeOffBtn");
        m_dialogs->clear();
        // start() is not used here because it would wait until the merge is over.
        m_form->BackupStartBtnClick();
        QVERIFY(m_form->chromeRunning());
        // Back reads Cancel meanwhile, and takes the click.
        auto* back = m_form->findChild<QLabel*>("backBtn");
        QVERIFY(back && back->isEnabled());
        // The captions are numbers as well: 45 while the merge runs and 24 once the window is idle
        // again.
        QCOMPARE(back->text(), QString("45"));
        if (how == "cancel") {
            m_form->backBtnClick();
        } else if (how == "end") {
            // The program's end closes every window: this one does not hold it up while its merge stops.
            appContext().ShuttingDown = true;
            QVERIFY(m_form->close());
        } else {
            // Only the stick disappears; nothing tells the window. The merge has to find out by
            // itself, and this is the one way of stopping that shows a box.
            m->plug(false);
        }
        // Waits for the threads and not for the window, since the window may already be closed.
        // The macro keeps the event loop running meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(TThread::LiveCount() == 0, 20000);
        appContext().ShuttingDown = false;
        // After the program's end the window has been closed, so neither it nor its button is
        // touched again.
        if (how != "end") {
            QVERIFY(!m_form->busy());
            QCOMPARE(back->text(), QString("24"));
        }
        QCOMPARE(m_dialogs->texts(), box);
        QCOMPARE(BookmarkMachine::read(onDrive), before);
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/Chrome/BookmarksTemp"));
        // There was no backup before, so its absence shows that the merge stopped ahead of that
        // step.
        QVERIFY(!QFileInfo::exists(m->myFavorite() + "/Chrome/BookmarksBak"));
    }

    // Builds a small Firefox profile, backs it up to the stick and checks that the window refuses
    // to close until the job is done.
    void firefoxRunsOnItsWorker() {
        const QString profile = m->home().path() + "/.mozilla/firefox/p.default";
        // With IsRelative=1 the path is taken from the folder of profiles.ini, so it leads to the
        // profile folder named above.
        BookmarkMachine::write(m->home().path() + "/.mozilla/firefox/profiles.ini",
                               "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
        QFile schema(QFINDTESTDATA("data/places-schema.sql"));
        QVERIFY(schema.open(QIODevice::ReadOnly));
        QVERIFY(QDir().mkpath(profile));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(profile + "/places.sqlite").constData(), &db), SQLITE_OK);
        // Runs all statements of the schema file in one call, giving a database with its tables in
        // place.
        QCOMPARE(sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the window opens, so the test holds no connection to the file while it is
        // being copied.
        sqlite3_close(db);

        QVERIFY(openWindow());
        QVERIFY(!m_form->findChild<QLabel*>("imgFFdisable")->isVisible());
        choose("imgPCtoZLBtn", "imgFFoffBtn");
        m_form->BackupStartBtnClick();
        // The window stays while its worker writes to the drive.
        QVERIFY(m_form->busy());
        // close() is refused here, while in chromeMergeStops() it succeeds because ShuttingDown is
        // set.
        QVERIFY(!m_form->close());
        QVERIFY(m_form->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->busy(), 20000);
        // The record has not been cleared since init(), so this also shows that the refused
        // close() brought up no box.
        QCOMPARE(m_dialogs->texts(), QStringList{"282"});
        QVERIFY(!m_form->findChild<QLabel*>("progressLB")->isVisible());
        QVERIFY(QFileInfo(m->myFavorite() + "/FireFox/places.sqlite").isFile());
    }
};

QTEST_MAIN(TestZLbookmark)
#include "TestZLbookmark.moc"
