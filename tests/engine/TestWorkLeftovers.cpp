// What jobs killed with the program leave: the work items of a kind in the folders the dead jobs' notes name and
// in the known places go to the trash; what is newer, of another kind, or noted by a running job stays.

#include "core/AppContext.h"
#include "engine/WorkLeftovers.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

struct timespec realNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// A work file, or a work folder with a file in it.
void makeItem(const QString& path, bool folder) {
    QVERIFY(QDir().mkpath(folder ? path : QFileInfo(path).path()));
    QFile file(folder ? path + "/part" : path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("work");
}

QString notesFolder() {
    return SpecialFolders::appData() + '/' + AppName + "/work";
}

// The note a job of another run of the program left when it was killed.
void writeDeadNote(const QString& kind, const QString& folder) {
    QVERIFY(QDir().mkpath(notesFolder()));
    QFile note(notesFolder() + '/' + kind + "-1-1");
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write(QFile::encodeName(folder) + '\0');
}

} // namespace

class TestWorkLeftovers : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;

    QString trashed(const QString& name) const { return home->dataHome() + "/Trash/files/" + name; }

private slots:
    void init() { home = std::make_unique<TempHome>(); }
    void cleanup() { home.reset(); }

    void leftoversGoToTheTrash_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder"); // below HOME; "@data" is the program's data folder
        QTest::addColumn<bool>("noted");
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("copy, noted") << int(WorkKind::Copy) << "out/deep" << true << false;
        QTest::newRow("copy, home") << int(WorkKind::Copy) << "" << false << false;
        QTest::newRow("extract, noted") << int(WorkKind::Extract) << "target/Restored Files QM" << true << true;
        QTest::newRow("extract, data folder") << int(WorkKind::Extract) << "@data" << false << true;
        QTest::newRow("archive, noted") << int(WorkKind::Archive) << "enc" << true << true;
    }
    void leftoversGoToTheTrash() {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QFETCH(bool, noted);
        QFETCH(bool, isFolder);
        const WorkKind workKind = WorkKind(kind);
        const QString place = folder == "@data" ? SpecialFolders::appData() + '/' + AppName
                                                : QDir::cleanPath(home->path() + '/' + folder);
        const QString prefix = QString::fromLatin1(WorkPrefix(workKind));
        makeItem(place + '/' + prefix + "old", isFolder);
        // Another kind's item in the same place.
        const WorkKind other = workKind == WorkKind::Copy ? WorkKind::Archive : WorkKind::Copy;
        makeItem(place + '/' + QString::fromLatin1(WorkPrefix(other)) + "other", true);
        if (noted)
            writeDeadNote(QString::fromLatin1(WorkPrefix(workKind).mid(4).chopped(1)), place);
        QThread::msleep(20);
        const struct timespec since = realNow();
        QThread::msleep(20);
        // Written since: a running job's.
        makeItem(place + '/' + prefix + "new", isFolder);

        QCOMPARE(RemoveWorkLeftovers(workKind, &since), 1);
        QVERIFY(!QFileInfo::exists(place + '/' + prefix + "old"));
        QVERIFY(QFileInfo::exists(trashed(prefix + "old")));
        QVERIFY(QFileInfo::exists(place + '/' + prefix + "new"));
        QVERIFY(QFileInfo::exists(place + '/' + QString::fromLatin1(WorkPrefix(other)) + "other"));
        QCOMPARE(QDir(notesFolder()).entryList(QDir::Files), QStringList());
    }

    // A running job's note is not a dead one: its folder is left to it, and the note goes when the job ends.
    void aRunningJobsPlaceIsLeftAlone() {
        const QString place = home->path() + "/enc";
        makeItem(place + "/.qk-archive-old", true);
        QThread::msleep(20);
        const struct timespec since = realNow();
        {
            WorkPlace running(WorkKind::Archive);
            running.setFolder(QFile::encodeName(place));
            QCOMPARE(QDir(notesFolder()).entryList(QDir::Files).size(), 1);
            QCOMPARE(RemoveWorkLeftovers(WorkKind::Archive, &since), 0);
            QVERIFY(QFileInfo::exists(place + "/.qk-archive-old"));
        }
        QCOMPARE(QDir(notesFolder()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWorkLeftovers)
#include "TestWorkLeftovers.moc"
