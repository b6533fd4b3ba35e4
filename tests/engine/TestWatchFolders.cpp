/*
 * Checks how a text of source entries becomes a list of paths, and how those paths reach a task's
 * watcher. Before each case a private HOME is made and the display names are set in the
 * application context, which the expansion then reads. Expected paths are written with "~" and
 * resolved against that HOME just before they are compared. The context and the environment
 * variables are shared by the whole process, so a case that changes more than the setup does must
 * put it back.
 */
#include "core/AppContext.h"
#include "engine/FileSystemWatcher.h"
#include "engine/Job.h"
#include "engine/WatchFolders.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qk;

namespace {

// A machine with two fixed drives and a network share, seen through a fake /proc.
class FakeDrives {
public:
    // The environment variables take effect for the whole process, so an object of this class must
    // exist before the drives are read and live until that is done.
    FakeDrives() {
        QDir(m_root.path()).mkpath("proc/self");
        QDir(m_root.path()).mkpath("sys");
        QDir(m_root.path()).mkpath("dev");
        QFile mountinfo(m_root.path() + "/proc/self/mountinfo");
        if (mountinfo.open(QIODevice::WriteOnly)) {
            // In each line the fifth field is the mount point, and the type and the source follow
            // the dash. The type nfs makes /mnt/nas the network share.
            mountinfo.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "2 1 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
                            "3 1 0:50 / /mnt/nas rw - nfs server:/share rw\n");
        }
        qputenv("QK_PROC_ROOT", (m_root.path() + "/proc").toUtf8());
        qputenv("QK_SYSFS_ROOT", (m_root.path() + "/sys").toUtf8());
        qputenv("QK_DEV_ROOT", (m_root.path() + "/dev").toUtf8());
    }
    // The variables are cleared before m_root is destroyed and its folder removed, so they do not
    // name a folder that is gone.
    ~FakeDrives() {
        qunsetenv("QK_PROC_ROOT");
        qunsetenv("QK_SYSFS_ROOT");
        qunsetenv("QK_DEV_ROOT");
    }

private:
    QTemporaryDir m_root;
};

} // namespace

class TestWatchFolders : public QObject {
    Q_OBJECT

    // The display names stand for the desktop and documents folders of this private HOME ("~" below).
    std::unique_ptr<test::TempHome> m_home;

    // Replaces only a leading "~": "~/Desktop/b" becomes the HOME path plus "/Desktop/b". Other
    // paths come back unchanged.
    QString home(const QString& path) const { return path.startsWith('~') ? m_home->path() + path.mid(1) : path; }

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(QDir().mkpath(m_home->path() + "/Desktop"));
        QVERIFY(QDir().mkpath(m_home->path() + "/Documents"));
        AppContext& ctx = appContext();
        ctx.DesktopName = "Desktop";
        ctx.MyDocumentsName = "My Documents";
        ctx.MyComputerName = "My Computer";
    }
    void cleanup() { m_home.reset(); }

    void expandsDisplayNames_data() {
        QTest::addColumn<QString>("sources");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("desktop") << "Desktop\r\n" << QStringList{"~/Desktop"};
        QTest::newRow("below the desktop") << "Desktop\\Projects\r\n" << QStringList{"~/Desktop/Projects"};
        QTest::newRow("below the desktop, as runs write it") << "Desktop/Projects/x\r\n"
                                                             << QStringList{"~/Desktop/Projects/x"};
        QTest::newRow("below documents") << "My Documents\\a\\b\r\n" << QStringList{"~/Documents/a/b"};
        QTest::newRow("both separators") << "My Documents/a\\b\r\n" << QStringList{"~/Documents/a/b"};
        // A display name counts only as a whole first component, so "Desktops" stays an ordinary
        // entry.
        QTest::newRow("name that only starts alike") << "Desktops\r\n" << QStringList{"Desktops"};
        QTest::newRow("name that only starts alike, slash") << "Desktops/x\r\n" << QStringList{"Desktops/x"};
        // Backslashes become slashes only below a display name. In a plain path they stay, as a
        // Linux file name may contain them.
        QTest::newRow("plain paths keep their backslashes") << "/srv/a\\b\r\n/home/ann/c\r\n"
                                                            << QStringList{"/srv/a\\b", "/home/ann/c"};
        // A text with no line end at all is one entry. Once there is a line end, whatever follows
        // the last one is dropped, as the next row shows.
        QTest::newRow("one entry without a line end") << "/srv/x" << QStringList{"/srv/x"};
        QTest::newRow("text after the last line end is no entry") << "/a\r\n/b" << QStringList{"/a"};
    }
    void expandsDisplayNames() {
        QFETCH(QString, sources);
        QFETCH(QStringList, paths);
        for (QString& path : paths)
            path = home(path);
        QCOMPARE(ExpandSourceList(sources), paths);
    }

    void myComputerStandsForEveryDriveHighestFirst_data() {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QStringList>("paths");
        // The drives take the place of their entry, and /x still follows them.
        QTest::newRow("local drives") << false << QStringList{"/data", "/", "/x"};
        QTest::newRow("network accepted") << true << QStringList{"/mnt/nas", "/data", "/", "/x"};
    }
    void myComputerStandsForEveryDriveHighestFirst() {
        QFETCH(bool, network);
        QFETCH(QStringList, paths);
        FakeDrives drives;
        appContext().IncludeNetworkDrives = network;
        const QStringList expanded = ExpandSourceList("My Computer\r\n/x\r\n");
        // Reset before the comparison, because a failing QCOMPARE leaves the function at once and
        // later cases would see the changed setting.
        appContext().IncludeNetworkDrives = false;
        QCOMPARE(expanded, paths);
    }

    void addsTheExpandedSourcesToTheTasksWatcher() {
        JOBNODE task;
        task.Id = 42005.5;
        // The task has no watcher yet, so this call must add nothing: the plain Desktop folder is
        // missing from the final list.
        AddWatchFolders(task, "Desktop\r\n");
        task.Watcher = FileSystemWatcher::create(task.Id);
        AddWatchFolders(task, "/a\r\nDesktop\\b\r\n");
        // A further call appends to the watcher's paths and does not replace them.
        AddWatchFolders(task, "/c\r\n");
        QCOMPARE(task.Watcher->Paths(), QStringList({"/a", home("~/Desktop/b"), "/c"}));
    }
};

QTEST_GUILESS_MAIN(TestWatchFolders)
#include "TestWatchFolders.moc"
