// What jobs killed with the program leave: the work items of a kind in the folders the dead jobs' notes name and
// in the known places go to the trash; what is newer, of another kind, or noted by a running job stays.

#include "core/AppContext.h"
#include "engine/ChangedFiles.h"
#include "engine/JobFiles.h"
#include "engine/TreeCopy.h"
#include "engine/WorkLeftovers.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempHome.h"
#include "tests/support/WorkNotes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>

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

// The note a job of another run of the program left when it was killed.
void writeDeadNote(const QString& kind, const QString& folder) {
    QVERIFY(QDir().mkpath(workNotesFolder()));
    QFile note(workNotesFolder() + '/' + kind + "-1-1");
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write(QFile::encodeName(folder) + '\0');
}

QStringList copyWorkFilesIn(const QString& folder) {
    return QDir(folder).entryList({".qk-copy-*"}, QDir::Files | QDir::Hidden);
}

void writeBig(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(3 * FileCopy::kKernelCopyBytes, 'b')), 3 * FileCopy::kKernelCopyBytes);
}

// Stops a sync run's copy at its first chunk, after a look at the notes and the work files.
class StoppingHooks : public TreeCopy::Hooks {
public:
    std::function<void()> look;
    bool stop = false;
    bool stopRequested() override { return stop; }
    void bytesCopied(quint64) override {
        if (!stop)
            look();
        stop = true;
    }
};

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
        QCOMPARE(QDir(workNotesFolder()).entryList(QDir::Files), QStringList());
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
            QCOMPARE(QDir(workNotesFolder()).entryList(QDir::Files).size(), 1);
            QCOMPARE(RemoveWorkLeftovers(WorkKind::Archive, &since), 0);
            QVERIFY(QFileInfo::exists(place + "/.qk-archive-old"));
        }
        QCOMPARE(QDir(workNotesFolder()).entryList(QDir::Files), QStringList());
    }

    // The copies that replace files through a work file beside them note its folder while they run, so that the
    // next start finds what a copy killed with the program left there; the note goes with the job.
    void copiesNoteTheFolderOfTheirWorkFile_data() {
        QTest::addColumn<QString>("job");
        QTest::newRow("sync run") << "sync";
        QTest::newRow("real-time copy") << "realtime";
    }
    void copiesNoteTheFolderOfTheirWorkFile() {
        QFETCH(QString, job);
        const QString source = home->path() + "/src/big.bin";
        const QString target = home->path() + "/out/deep/big.bin";
        writeBig(source);
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QStringList noted;
        QStringList workFiles;
        const auto look = [&] {
            noted = notedWorkFolders("copy");
            workFiles = copyWorkFilesIn(QFileInfo(target).path());
        };
        if (job == "sync") {
            StoppingHooks hooks;
            hooks.look = look;
            TreeCopy::Counters counters;
            const TreeWalker walker;
            TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), true, true});
            copy.CopyFileChunked(QFile::encodeName(source), QFile::encodeName(target));
        } else {
            bool looked = false;
            ChangedFiles::CopyOverOlder(source, target, [&] {
                if (!std::exchange(looked, true))
                    look();
                return looked;
            });
        }
        QCOMPARE(workFiles.size(), 1);
        QCOMPARE(noted, QStringList{QFileInfo(target).path()});
        QCOMPARE(notedWorkFolders("copy"), QStringList());
        QCOMPARE(copyWorkFilesIn(QFileInfo(target).path()), QStringList());
    }

    // An archive job's file placed on another filesystem is copied through a work file beside its place.
    void aFilePlacedAcrossFilesystemsNotesItsFolder() {
        QTemporaryDir other(QStringLiteral("/dev/shm/qk-leftovers-XXXXXX"));
        QVERIFY(other.isValid());
        const QString source = other.path() + "/part.bin";
        const QString dest = home->path() + "/restored/part.bin";
        makeItem(source, false);
        QVERIFY(QDir().mkpath(QFileInfo(dest).path()));
        {
            JobFiles files;
            QCOMPARE(files.placeFile(QFile::encodeName(source), QFile::encodeName(dest)), 0);
            files.commit();
            QCOMPARE(notedWorkFolders("copy"), QStringList{QFileInfo(dest).path()});
        }
        QCOMPARE(notedWorkFolders("copy"), QStringList());
        QVERIFY(QFileInfo::exists(dest));
    }
};

QTEST_GUILESS_MAIN(TestWorkLeftovers)
#include "TestWorkLeftovers.moc"
