// A source list as runs and counters read it: entries, the display names of the desktop and the documents folder,
// and the work list of a run with its containment and duplicate rules.

#include "core/ShellHelpers.h"
#include "engine/SourceList.h"
#include "tests/engine/BackupTestSupport.h"

using namespace qk;
using namespace qk::test;

// Checks how the text of a source list becomes paths to work on: the text is split into entries,
// display names such as Desktop are replaced by real folders, and expand joins these steps with
// the rules on duplicates and containment. A fresh fixture for each test provides a home with its
// own Desktop and Documents. Expected paths are built from the same folder lookup or from the
// machine's drive roots, so they hold wherever the tests run.
class TestSourceList : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

    QString desktop() const { return GetSpecialFolderPath(CSIDL_DESKTOP); }
    QString documents() const { return GetSpecialFolderPath(CSIDL_PERSONAL); }

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        QVERIFY(QDir().mkpath(f->home.path() + "/Desktop/notes"));
        QVERIFY(QDir().mkpath(f->home.path() + "/Documents"));
        // An empty desktop path would turn the expected values below into plain suffixes such as
        // "/notes", so init stops here first.
        QVERIFY(!desktop().isEmpty());
    }
    void cleanup() { f.reset(); }

    void textAfterTheLastLineEndIsIgnored() {
        // An entry counts only once its "\r\n" is there, and empty text gives no entries, not one
        // empty entry.
        QCOMPARE(SourceList::entries("a\r\nb\r\nc"), QStringList({"a", "b"}));
        QCOMPARE(SourceList::entries(""), QStringList());
    }

    // A display name is replaced only as the complete first part of a relative path and in its
    // exact case. "Desktops", "desktop" and "/Desktop" each miss one of these conditions and come
    // back unchanged.
    void specialNames_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("below"); // appended to the desktop folder, or "=" for unchanged
        QTest::newRow("desktop") << "Desktop"
                                 << "";
        QTest::newRow("below the desktop") << "Desktop/notes"
                                           << "/notes";
        // Backslashes after the name come out as slashes.
        QTest::newRow("below the desktop, written with backslashes") << "Desktop\\notes\\x"
                                                                     << "/notes/x";
        QTest::newRow("a longer name") << "Desktops"
                                       << "=";
        QTest::newRow("case differs") << "desktop"
                                      << "=";
        QTest::newRow("an absolute path") << "/Desktop"
                                          << "=";
    }
    void specialNames() {
        QFETCH(QString, written);
        QFETCH(QString, below);
        const QString expected = below == "=" ? written : desktop() + below;
        QCOMPARE(SourceList::resolveSpecialName(written), expected);
        QCOMPARE(SourceList::resolveSpecialName("Documents/x"), documents() + "/x");
    }

    void workList_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QStringList>("work");
        const QString d = "/data";
        // "/data/Data2" begins with the text "/data/Data" but is not inside it, so containment has
        // to be tested at a path separator.
        QTest::newRow("a folder and its neighbour") << QStringList{d + "/Data", d + "/Data2", d + "/Data/Sub"} << false
                                                    << QStringList{d + "/Data", d + "/Data2"};
        QTest::newRow("contained, listed first")
            << QStringList{d + "/Data/Sub", d + "/Data"} << false << QStringList{d + "/Data"};
        QTest::newRow("sync runs keep contained entries")
            << QStringList{d + "/Data", d + "/Data/Sub"} << true << QStringList{d + "/Data", d + "/Data/Sub"};
        // The sync flag switches the containment test off, which leaves the duplicate rule alone
        // to drop the second entry. It ignores the trailing slash.
        QTest::newRow("the same path twice") << QStringList{d + "/a", d + "/a/"} << true << QStringList{d + "/a"};
    }
    void workList() {
        QFETCH(QStringList, sources);
        QFETCH(bool, sync);
        QFETCH(QStringList, work);
        // The added line end closes the last source, which would otherwise be dropped.
        QCOMPARE(SourceList::expand(sources.join("\r\n") + "\r\n", sync), work);
    }

    void theDesktopIsTakenOnceWhateverItsName() {
        // The display name, the real path and a folder below it come to one folder in the end.
        const QString list = "Desktop\r\n" + desktop() + "\r\n" + desktop() + "/notes\r\n";
        QCOMPARE(SourceList::expand(list, false), QStringList({desktop()}));
        // Sync runs skip the containment test; the desktop rule still takes its folder once.
        QCOMPARE(SourceList::expand(list, true), QStringList({desktop()}));
    }

    void theComputerStandsForItsDrives() {
        // The drives depend on the machine, so the result is compared with the roots and not with
        // fixed paths.
        const QStringList roots = SourceList::computerRoots();
        QCOMPARE(SourceList::expand("Computer\r\n", false), roots);
        if (roots.contains("/")) {
            // A folder on the root filesystem is part of its drive's walk already.
            QVERIFY(!SourceList::expand("Computer\r\n" + f->sourceRoot() + "\r\n", false).contains(f->sourceRoot()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSourceList)
#include "TestSourceList.moc"
