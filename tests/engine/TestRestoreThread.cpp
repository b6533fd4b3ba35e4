// The restore of real runs: a backup run writes a plain, compressed or encrypted copy into a private HOME, the
// restore brings it back into a folder or to where it came from.

#include "core/AppContext.h"
#include "engine/ChangedFiles.h"
#include "engine/RestoreThread.h"
#include "engine/incNSCT.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/SpecialFolders.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/RawNames.h"
#include "tests/support/WorkNotes.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <sched.h>
#include <sys/mount.h>

using namespace qk;
using namespace qk::test;

namespace {

const TDateTime kRunTime = EncodeDateTime(2015, 3, 2, 14, 5, 9);
const QString kKey = QStringLiteral("4B47D6EC1437DE887D6D5823A2C3DDB0");

class RestoreRecorder : public RestoreSink {
public:
    void showStatus(const QString& text) override {
        std::lock_guard lock(mutex);
        statuses << text;
    }
    void showProcessed(const QString& text) override {
        std::lock_guard lock(mutex);
        processed = text;
    }
    void showPercent(int percent) override {
        std::lock_guard lock(mutex);
        percents << percent;
        if (onPercent)
            onPercent(percent);
    }
    std::mutex mutex;
    QStringList statuses;
    QString processed;
    QList<int> percents;
    std::function<void(int)> onPercent;
};

// Changes a source file when the run reaches it, before the file is read: it goes away or is cut short, as a file
// the run may not read is passed over (which root would read).
class SourceChange : public BackupSink {
public:
    SourceChange(QString path, std::function<void(const QString&)> change)
        : m_path(std::move(path)), m_change(std::move(change)) {}
    void showFile(const QString& path, quint64, quint64) override {
        if (path == m_path)
            m_change(path);
    }

private:
    const QString m_path;
    const std::function<void(const QString&)> m_change;
};

struct Restored {
    restoreThread::Outcome outcome = restoreThread::Outcome::Running;
    int status = -1;
    int processed = 0, failed = 0, skipped = 0, kept = 0;
    QStringList notedAtEnd; // the folders of work files noted once the restore ended, its thread still there
};

} // namespace

class TestRestoreThread : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

    QString src() const { return f->sourceRoot(); }

    // A run of the task over src() with the given kind; its history record.
    BackupHistoryRecord backup(bool compress, bool encrypt, std::shared_ptr<BackupSink> sink = {},
                               const QString& destination = {}) {
        JOBNODE* task = f->seedTask(QStringLiteral("Docs"), {src()});
        if (!destination.isEmpty())
            task->DestinationFile = destination;
        task->Compress = compress;
        task->Encrypt = encrypt;
        task->EncryptKey = encrypt ? kKey : QString();
        // The counts the task's counter left, which the record keeps.
        QDirIterator it(src(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++task->FileCount;
            task->TotalSize += it.fileInfo().size();
        }
        [&] { QCOMPARE(BackupFixture::run(*task, std::move(sink)).result, int(JobSucceeded)); }();
        const auto record = ReadHistoryRecord(HistoryFilePath(task->Id, Clock::Now(), compress, encrypt));
        [&] { QVERIFY(record.has_value()); }();
        return record.value_or(BackupHistoryRecord());
    }

    static Restored restore(const BackupHistoryRecord& record, int mode, const QString& target,
                            const std::shared_ptr<RestoreRecorder>& sink,
                            const std::function<void(restoreThread*)>& beforeStart = {}, int timeoutMs = 60000) {
        auto thread = std::make_unique<restoreThread>(sink);
        thread->ChosenCopyRecord = record;
        thread->DuplicateMode = mode;
        thread->ToOriginalPlace = target.isEmpty();
        thread->TargetFolder = target;
        thread->TaskName = record.TaskName;
        bool done = false;
        QStringList noted;
        thread->OnTerminate = [&] {
            noted = notedWorkFolders("copy");
            done = true;
        };
        if (beforeStart)
            beforeStart(thread.get());
        thread->Start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, timeoutMs); }();
        thread->WaitFor();
        return {thread->Result(),
                thread->RestoreStatus(),
                thread->ProcessedCount(),
                thread->FailedCount(),
                thread->SkippedCount(),
                thread->KeptCount(),
                noted};
    }

    static void plainAndCompressedRows() {
        QTest::addColumn<bool>("compress");
        QTest::newRow("plain") << false;
        QTest::newRow("compressed") << true;
    }

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        Clock::setSource([] { return kRunTime; });
    }
    void cleanup() { f.reset(); }

    void plainRunIntoAFolder() {
        writeFile(src() + "/a.txt", "alpha", 1400000000);
        writeFile(src() + "/deep/b.bin", QByteArray(700000, 'b'), 1400000100);
        writeFile(src() + "/deep/c.txt", "", 1400000200);
        QVERIFY(QDir().mkpath(src() + "/empty/inner"));
        QVERIFY(QFile::link(src() + "/a.txt", src() + "/link"));
        const BackupHistoryRecord record = backup(false, false);
        // The run holds the three files and the link.
        QCOMPARE(record.FileCount, 4u);
        QCOMPARE(record.TotalSize, quint64(5 + 700000));

        const QString target = f->home.path() + "/out";
        QVERIFY(QDir().mkpath(target));
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::KeepNewer, target, sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        const QString back = target + "/Restored Files QM" + src();
        for (const QString name : {"a.txt", "deep/b.bin", "deep/c.txt"}) {
            QCOMPARE(readFile(back + "/" + name), readFile(src() + "/" + name));
            QVERIFY2(sameMtime(back + "/" + name, src() + "/" + name), qPrintable(name));
        }
        QVERIFY(QFileInfo(back + "/empty/inner").isDir());
        QCOMPARE(QFileInfo(back + "/link").symLinkTarget(), src() + "/a.txt");
        QCOMPARE(sink->processed, QStringLiteral("3(0 Skipped, 3 Updated) / 4 W23, 0 W33"));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W79"));
        QCOMPARE(sink->percents.last(), 100);
        QVERIFY(eventLogHas("Docs", "W241"));
        QVERIFY(workFilesBelow(target).isEmpty());
    }

    // An existing file at the original place, newer, as new (within the packed dates' two seconds) or older than
    // the stored one, under each mode and for each kind of run.
    void duplicateModes_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<int>("age"); // seconds the existing file is newer than the stored one
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("restored");
        const struct {
            const char* name;
            bool compress, encrypt;
        } kinds[] = {{"plain", false, false}, {"compressed", true, false}, {"encrypted", true, true}};
        const struct {
            const char* name;
            int age;
        } ages[] = {{"newer", 100}, {"as new", 1}, {"older", -100}};
        const struct {
            const char* name;
            int mode;
        } modes[] = {
            {"keep", restoreThread::KeepNewer}, {"overwrite", restoreThread::Overwrite}, {"skip", restoreThread::Skip}};
        for (const auto& kind : kinds)
            for (const auto& age : ages)
                for (const auto& mode : modes) {
                    const bool restored =
                        mode.mode == restoreThread::Overwrite || (mode.mode == restoreThread::KeepNewer && age.age < 0);
                    QTest::addRow("%s %s %s", kind.name, age.name, mode.name)
                        << kind.compress << kind.encrypt << age.age << mode.mode << restored;
                }
    }
    void duplicateModes() {
        QFETCH(bool, compress);
        QFETCH(bool, encrypt);
        QFETCH(int, age);
        QFETCH(int, mode);
        QFETCH(bool, restored);
        const qint64 stored = 1400000000; // even: "as new" stays on the same two-second step
        writeFile(src() + "/a.txt", "stored", stored);
        writeFile(src() + "/b.txt", "second", stored);
        const BackupHistoryRecord record = backup(compress, encrypt);
        writeFile(src() + "/a.txt", "existing", stored + age);
        QFile::remove(src() + "/b.txt");

        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, mode, QString(), sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(readFile(src() + "/a.txt"), restored ? QByteArray("stored") : QByteArray("existing"));
        QCOMPARE(mtimeOf(src() + "/a.txt").tv_sec, restored ? stored : stored + age);
        QCOMPARE(readFile(src() + "/b.txt"), QByteArray("second"));
        QCOMPARE(mtimeOf(src() + "/b.txt").tv_sec, stored);
        QCOMPARE(r.processed, 2);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.skipped, !restored && mode == restoreThread::Skip ? 1 : 0);
        QCOMPARE(r.kept, !restored && mode == restoreThread::KeepNewer ? 1 : 0);
        QCOMPARE(sink->processed,
                 QStringLiteral("2(%1 Skipped, %2 Updated) / 2 W23, 0 W33").arg(r.skipped).arg(restored ? 2 : 1));
        QVERIFY(workFilesBelow(src()).isEmpty());
    }

    void aMissingRunIsReported_data() { plainAndCompressedRows(); }
    void aMissingRunIsReported() {
        QFETCH(bool, compress);
        writeFile(src() + "/a.txt", "a");
        const BackupHistoryRecord record = backup(compress, false);
        QVERIFY(QDir(restoreThread::RunFolderOf(record)).removeRecursively());
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, QString(), sink);
        QCOMPARE(r.status, 1);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::NotFound));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W33"));
        QVERIFY(eventLogHas("Docs", "W161"));
        QVERIFY(!eventLogHas("Docs", "W241"));
    }

    void aWrongPasswordFailsTheExtraction() {
        writeFile(src() + "/a.txt", "stored");
        BackupHistoryRecord record = backup(true, true);
        writeFile(src() + "/a.txt", "existing");
        record.PasswordDigest = QStringLiteral("00000000000000000000000000000000");
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, QString(), sink);
        QCOMPARE(r.status, 3);
        QCOMPARE(sink->statuses.last(), QStringLiteral("W33"));
        QVERIFY(eventLogHas("Docs", "W176"));
        QCOMPARE(readFile(src() + "/a.txt"), QByteArray("existing"));
    }

    // Cancelled in the middle of a big file: the existing file stays whole, no work file is left, the file is not
    // counted and the log says the restore was cancelled.
    void aCancelLeavesTheOldFileWhole() {
        const QByteArray big(64 * 1024 * 1024, 'n');
        writeFile(src() + "/big.bin", big);
        const BackupHistoryRecord record = backup(false, false);
        writeFile(src() + "/big.bin", "old content");

        auto sink = std::make_shared<RestoreRecorder>();
        restoreThread* running = nullptr;
        sink->onPercent = [&](int percent) {
            if (percent > 0 && percent < 100)
                running->CancelRestore();
        };
        const Restored r = restore(record, restoreThread::Overwrite, QString(), sink,
                                   [&](restoreThread* thread) { running = thread; });
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Cancelled));
        QCOMPARE(r.processed, 0);
        QCOMPARE(readFile(src() + "/big.bin"), QByteArray("old content"));
        QVERIFY(workFilesBelow(src()).isEmpty());
        QVERIFY(eventLogHas("Docs", "W177"));
        QVERIFY(!eventLogHas("Docs", "W241"));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W177"));
    }

    // While a file is copied, a note under the program's data names the folder that holds its work file, so that a
    // restore killed with the program leaves nothing that the next start cannot find; the note goes with the restore.
    void aRunningRestoreNotesWhereItsWorkFileIs() {
        writeFile(src() + "/deep/big.bin", QByteArray(64 * 1024 * 1024, 'n'));
        const BackupHistoryRecord record = backup(false, false);
        const QString target = f->home.path() + "/out";
        const QString notes = SpecialFolders::appData() + '/' + AppName + "/work";
        auto sink = std::make_shared<RestoreRecorder>();
        restoreThread* running = nullptr;
        QStringList noted;
        QStringList workFiles;
        sink->onPercent = [&](int percent) {
            if (percent == 0 || percent == 100 || !noted.isEmpty())
                return;
            noted = notedWorkFolders("copy");
            workFiles = workFilesBelow(target);
            running->CancelRestore();
        };
        const Restored r =
            restore(record, restoreThread::Overwrite, target, sink, [&](restoreThread* thread) { running = thread; });
        QCOMPARE(noted, QStringList{target + "/Restored Files QM" + src() + "/deep"});
        QCOMPARE(r.notedAtEnd, QStringList());
        QCOMPARE(workFiles.size(), 1);
        QCOMPARE(QFileInfo(workFiles.first()).path(), target + "/Restored Files QM" + src() + "/deep");
        QCOMPARE(QDir(notes).entryList({"copy-*"}, QDir::Files), QStringList());
    }

    void aPausedRestoreEndsAtOnceWhenCancelled_data() { plainAndCompressedRows(); }
    void aPausedRestoreEndsAtOnceWhenCancelled() {
        QFETCH(bool, compress);
        writeFile(src() + "/a.txt", "stored");
        const BackupHistoryRecord record = backup(compress, false);
        writeFile(src() + "/a.txt", "existing");
        auto sink = std::make_shared<RestoreRecorder>();
        auto thread = std::make_unique<restoreThread>(sink);
        thread->ChosenCopyRecord = record;
        thread->DuplicateMode = restoreThread::Overwrite;
        thread->TaskName = record.TaskName;
        bool done = false;
        thread->OnTerminate = [&] { done = true; };
        thread->Pause(true);
        thread->Start();
        // Under way, and held before its first file.
        const auto started = [&] {
            std::lock_guard lock(sink->mutex);
            return !sink->processed.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(started(), 60000);
        QVERIFY(!done);
        thread->CancelRestore();
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        thread->WaitFor();
        QCOMPARE(int(thread->Result()), int(restoreThread::Outcome::Cancelled));
        QCOMPARE(readFile(src() + "/a.txt"), QByteArray("existing"));
        QVERIFY(eventLogHas("Docs", "W177"));
    }

    void aFileThatCannotBeWrittenIsCountedAsFailed() {
        writeFile(src() + "/locked/a.txt", "stored");
        writeFile(src() + "/b.txt", "b");
        const BackupHistoryRecord record = backup(false, false);
        // A file where the folder was: nothing can be written below it.
        QVERIFY(QDir(src() + "/locked").removeRecursively());
        writeFile(src() + "/locked", "a file now");
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, QString(), sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::WithErrors));
        QCOMPARE(r.failed, 1);
        QCOMPARE(r.processed, 1);
        QVERIFY(eventLogHas("Docs", "W178"));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W178"));
    }

    // Where the notes of work files cannot be written (a full or read-only data folder; here a file stands in the
    // notes folder's place), no file is written through a work file that no clean-up would know to leave alone: each
    // fails, and the restore says so.
    void aRestoreWhoseWorkNotesCannotBeWrittenFails() {
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/sub/b.txt", "beta");
        const BackupHistoryRecord record = backup(false, false);
        QVERIFY(QDir(workNotesFolder()).removeRecursively());
        QFile blocker(workNotesFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString target = f->home.path() + "/out";
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, target, sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::WithErrors));
        QCOMPARE(r.failed, 2);
        QCOMPARE(r.processed, 0);
        QCOMPARE(filesBelow(target), QStringList());
        QCOMPARE(sink->statuses.last(), QStringLiteral("W178"));
    }

    // Restoring into a folder never writes through a link already in it: one an earlier restore put there (run A
    // held the link, run B holds a folder of that name), or one put there by hand, also as the restored-files folder
    // itself. The link and what it points to stay as they were; the files below it fail.
    void linksInTheChosenFolderAreNeverWrittenThrough_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("link"); // below the chosen folder; empty: made by restoring run A
        for (const bool compress : {false, true}) {
            const char* kind = compress ? "compressed" : "plain";
            QTest::addRow("%s, restored earlier", kind) << compress << QString();
            QTest::addRow("%s, by hand below", kind) << compress << QStringLiteral("/Restored Files QM/%1");
            QTest::addRow("%s, by hand as the folder", kind) << compress << QStringLiteral("/Restored Files QM");
        }
    }
    void linksInTheChosenFolderAreNeverWrittenThrough() {
        QFETCH(bool, compress);
        QFETCH(QString, link);
        const QString target = f->home.path() + "/out";
        const QString elsewhere = f->home.path() + "/elsewhere";
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString firstPart = src().section('/', 1, 1);
        if (link.isEmpty()) {
            QVERIFY(QFile::link(elsewhere, src() + "/tmp"));
            const Restored a =
                restore(backup(compress, false), restoreThread::Overwrite, target, std::make_shared<RestoreRecorder>());
            QCOMPARE(int(a.outcome), int(restoreThread::Outcome::Done));
            QCOMPARE(QFileInfo(target + "/Restored Files QM" + src() + "/tmp").symLinkTarget(), elsewhere);
            QVERIFY(QFile::remove(src() + "/tmp"));
            Clock::setSource([] { return kRunTime + 1; });
        } else {
            if (link.contains("%1"))
                QVERIFY(QDir().mkpath(target + "/Restored Files QM"));
            QVERIFY(QFile::link(elsewhere, target + (link.contains("%1") ? link.arg(firstPart) : link)));
        }
        writeFile(src() + "/tmp/x.txt", "b's file");
        writeFile(src() + "/tmp/deeper/y.txt", "b's other file");
        const BackupHistoryRecord b = backup(compress, false);

        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(b, restoreThread::Overwrite, target, sink);
        QVERIFY(int(r.outcome) == int(restoreThread::Outcome::WithErrors) ||
                int(r.outcome) == int(restoreThread::Outcome::ExtractFailed));
        QVERIFY(r.failed > 0 || r.status == 3);
        QCOMPARE(filesBelow(elsewhere), QStringList());
        QVERIFY(sink->statuses.last() != QStringLiteral("W79"));
    }

    // At the original place a link the user keeps leads on to its folder, as it does for the user.
    void aUsersLinkAtTheOriginalPlaceLeadsOn_data() { plainAndCompressedRows(); }
    void aUsersLinkAtTheOriginalPlaceLeadsOn() {
        QFETCH(bool, compress);
        writeFile(src() + "/proj/a.txt", "stored");
        const BackupHistoryRecord record = backup(compress, false);
        QVERIFY(QDir(src()).rename("proj", "moved"));
        QVERIFY(QFile::link(src() + "/moved", src() + "/proj"));
        const Restored r = restore(record, restoreThread::Overwrite, QString(), std::make_shared<RestoreRecorder>());
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(readFile(src() + "/moved/a.txt"), QByteArray("stored"));
        QVERIFY(QFileInfo(src() + "/proj").isSymLink());
    }

    // The work file of each file lives beside its target: a target on another filesystem than the program's
    // working folder is restored all the same, and nothing is left in the working folder.
    void aTargetOnAnotherFilesystemIsRestored() {
        const QString mountPoint = f->home.path() + "/tmpfs";
        QVERIFY(QDir().mkpath(mountPoint));
        const QByteArray mountPath = QFile::encodeName(mountPoint);
        // Where the test may mount, it does so in a mount namespace of its own, which goes with the process however
        // the test ends; the tmpfs never shows outside it.
        const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount("tmpfs", mountPath.constData(), "tmpfs", 0, "size=16m") == 0;
        QTemporaryDir shm(QStringLiteral("/dev/shm/qk-restore-XXXXXX"));
        QString target = mountPoint;
        if (!mounted) {
            struct stat a, b;
            if (!shm.isValid() || ::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(f->home.path()), &b) != 0 ||
                a.st_dev == b.st_dev)
                QSKIP("no second filesystem to restore onto");
            target = shm.path();
        }
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(mountPath.constData(), MNT_DETACH);
        });
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/deep/b.txt", "beta");
        const BackupHistoryRecord record = backup(false, false);
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(f->home.path()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        const Restored r = restore(record, restoreThread::Overwrite, target, std::make_shared<RestoreRecorder>());
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(r.processed, 2);
        QCOMPARE(readFile(target + "/Restored Files QM" + src() + "/deep/b.txt"), QByteArray("beta"));
        QCOMPARE(QDir(f->home.path()).entryList({".qk-copy-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // Names are the filesystem's bytes: a folder whose name is not UTF-8 is made under its own name.
    void namesThatAreNotUtf8_data() {
        QTest::addColumn<bool>("intoFolder");
        QTest::newRow("into a folder") << true;
        QTest::newRow("original place") << false;
    }
    void namesThatAreNotUtf8() {
        QFETCH(bool, intoFolder);
        const QByteArray odd = QFile::encodeName(src()) + "/caf\xe9-\xff";
        QVERIFY(::mkdir(odd.constData(), 0755) == 0);
        {
            const int fd = ::open((odd + "/a.txt").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "odd", 3), ssize_t(3));
            ::close(fd);
        }
        const BackupHistoryRecord record = backup(false, false);
        const QString target = f->home.path() + "/out";
        QVERIFY(QDir().mkpath(target));
        if (!intoFolder)
            QVERIFY(::unlink((odd + "/a.txt").constData()) == 0 && ::rmdir(odd.constData()) == 0);
        const Restored r = restore(record, restoreThread::Overwrite, intoFolder ? target : QString(),
                                   std::make_shared<RestoreRecorder>());
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        const QByteArray back = intoFolder ? QFile::encodeName(target) + "/Restored Files QM" + odd : odd;
        char buffer[8] = {};
        const int fd = ::open((back + "/a.txt").constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::read(fd, buffer, sizeof buffer), ssize_t(3));
        ::close(fd);
        QCOMPARE(QByteArray(buffer), QByteArray("odd"));
    }

    // A folder whose name is not UTF-8, beside its look-alike holding U+FFFD: the folder chosen to restore into, or
    // the task's destination, whose run is restored to where it came from. Everything lands below the folder of the
    // right bytes (a link too, whose target the archive engine reads through a list in its work folder there), and
    // the look-alike is left as it was.
    void foldersWhoseNamesAreNotUtf8_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("oddDestination");
        for (const bool compress : {false, true}) {
            const char* kind = compress ? "compressed" : "plain";
            QTest::addRow("%s, into a chosen folder", kind) << compress << false;
            QTest::addRow("%s, from the task's destination", kind) << compress << true;
        }
    }
    void foldersWhoseNamesAreNotUtf8() {
        QFETCH(bool, compress);
        QFETCH(bool, oddDestination);
        const QByteArray desktop = QFile::encodeName(f->home.path()) + "/Desktop";
        const QByteArray odd = desktop + "/\xff-place";
        const QByteArray twin = desktop + "/\xef\xbf\xbd-place";
        QVERIFY(FileTree::makePath(odd));
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/deep/b.txt", "beta");
        QVERIFY(QFile::link("a.txt", src() + "/deep/ln"));
        auto run = std::make_shared<RecordingSink>();
        const BackupHistoryRecord record =
            backup(compress, false, run, oddDestination ? FileName::decode(odd) : QString());
        QCOMPARE(record.Destination, oddDestination ? FileName::decode(odd) : f->destination());
        // The free space of the destination itself was read.
        QCOMPARE(run->freeChecks.value(0).section(' ', 2, 2), QStringLiteral("1"));
        QVERIFY(FileTree::makePath(twin));
        QByteArray back = QFile::encodeName(src());
        if (oddDestination) {
            QCOMPARE(FileTree::namesIn(odd), QList<QByteArray>{"Docs"});
            QVERIFY(QDir(src()).removeRecursively());
        } else {
            back = odd + "/Restored Files QM" + back;
        }

        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r =
            restore(record, restoreThread::Overwrite, oddDestination ? QString() : FileName::decode(odd), sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(readRaw(back + "/a.txt"), QByteArray("alpha"));
        QCOMPARE(readRaw(back + "/deep/b.txt"), QByteArray("beta"));
        char target[16] = {};
        QCOMPARE(::readlink((back + "/deep/ln").constData(), target, sizeof target), ssize_t(5));
        QCOMPARE(QByteArray(target), QByteArray("a.txt"));
        QCOMPARE(FileTree::namesIn(twin), QList<QByteArray>());
        // The folders of other bytes go by bytes: the temporary HOME removes by names as text.
        FileTree::removeTree(odd);
    }

    // A run folder that lacks a file its record counts, or holds one cut short, does not restore as complete.
    void aDamagedRunFailsTheRestore_data() {
        QTest::addColumn<bool>("truncate");
        QTest::newRow("file removed") << false;
        QTest::newRow("file cut short") << true;
    }
    void aDamagedRunFailsTheRestore() {
        QFETCH(bool, truncate);
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/b.bin", QByteArray(5000, 'b'));
        writeFile(src() + "/c.txt", "gamma");
        const BackupHistoryRecord record = backup(false, false);
        const QString stored = restoreThread::RunFolderOf(record) + src() + "/b.bin";
        if (truncate)
            QVERIFY(QFile::resize(stored, 1000));
        else
            QVERIFY(QFile::remove(stored));
        const QString target = f->home.path() + "/out";
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, target, sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::WithErrors));
        QCOMPARE(r.failed, 1);
        QCOMPARE(sink->processed, QStringLiteral("%1(0 Skipped, %1 Updated) / 3 W23, 1 W33").arg(truncate ? 3 : 2));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W178"));
        QVERIFY(eventLogHas("Docs", "W178"));
        QVERIFY(!eventLogHas("Docs", "W241"));
    }

    // Real-time copying (a changed file beside its earlier copy) and the copier of newly added items (a folder added
    // to the task) add files to the run after it ended, and count them in its record: a file of the run that goes
    // missing or is cut short is still found, though the record was chosen before the copies, and the run with its
    // added files restores as complete.
    void filesAddedToTheRunAreCounted_data() {
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("damage");
        for (const char* added : {"changed file", "added folder"})
            for (const char* damage : {"none", "file removed", "file cut short"})
                QTest::addRow("%s, %s", added, damage) << added << damage;
    }
    void filesAddedToTheRunAreCounted() {
        QFETCH(QString, added);
        QFETCH(QString, damage);
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/b.txt", "beta");
        writeFile(src() + "/c.bin", QByteArray(5000, 'c'));
        const BackupHistoryRecord record = backup(false, false);
        const QString run = restoreThread::RunFolderOf(record);
        const QString more = f->home.path() + "/more";
        if (added == "changed file") {
            writeFile(src() + "/a.txt", "alpha, changed", 1400000500);
            QCOMPARE(ChangedFiles::CopyBesideEarlier(src() + "/a.txt", PlainRunItemPath(run, src() + "/a.txt")), 0);
        } else {
            writeFile(more + "/c.txt", "c");
            writeFile(more + "/d/e.txt", "eee");
            QCOMPARE(incNewSelectCopyThread::CopyItem(more, PlainRunItemPath(run, more)), 0);
        }
        const int held = added == "changed file" ? 4 : 5;
        QCOMPARE(filesBelow(run).size(), held);
        // Less than the added files hold: their numbers alone would hide it.
        if (damage == "file removed")
            QVERIFY(QFile::remove(PlainRunItemPath(run, src() + "/b.txt")));
        else if (damage == "file cut short")
            QVERIFY(QFile::resize(PlainRunItemPath(run, src() + "/c.bin"), 4999));

        const QString target = f->home.path() + "/out";
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, target, sink);
        const bool sound = damage == "none";
        QCOMPARE(int(r.outcome), int(sound ? restoreThread::Outcome::Done : restoreThread::Outcome::WithErrors));
        QCOMPARE(r.failed, sound ? 0 : 1);
        QCOMPARE(sink->statuses.last(), QString(sound ? "W79" : "W178"));
        QCOMPARE(sink->processed.section(" / ", 1), QStringLiteral("%1 W23, %2 W33").arg(held).arg(sound ? 0 : 1));
        QCOMPARE(eventLogHas("Docs", "W241"), sound);
    }

    // A file the run passed over, or that was cut short before its copy, is not part of the run: a run restored
    // whole is complete, though the count taken before the run held more.
    void whatTheRunPassedOverIsNotMissing_data() {
        QTest::addColumn<bool>("vanishes");
        QTest::newRow("gone before its copy") << true;
        QTest::newRow("cut short before its copy") << false;
    }
    void whatTheRunPassedOverIsNotMissing() {
        QFETCH(bool, vanishes);
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/sub/b.txt", "beta");
        writeFile(src() + "/sub/c.txt", QByteArray(5000, 'c'));
        const QString changed = src() + "/sub/c.txt";
        const BackupHistoryRecord record =
            backup(false, false, std::make_shared<SourceChange>(changed, [vanishes](const QString& path) {
                       QVERIFY(vanishes ? QFile::remove(path) : QFile::resize(path, 10));
                   }));
        const int held = vanishes ? 2 : 3;
        QCOMPARE(record.FileCount, quint32(held));
        QCOMPARE(record.TotalSize, quint64(vanishes ? 9 : 19));

        const QString target = f->home.path() + "/out";
        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, target, sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(r.failed, 0);
        const QString back = target + "/Restored Files QM" + src();
        QCOMPARE(readFile(back + "/a.txt"), QByteArray("alpha"));
        QCOMPARE(readFile(back + "/sub/b.txt"), QByteArray("beta"));
        QCOMPARE(QFileInfo::exists(back + "/sub/c.txt"), !vanishes);
        QCOMPARE(sink->processed, QStringLiteral("%1(0 Skipped, %1 Updated) / %1 W23, 0 W33").arg(held));
        QCOMPARE(sink->statuses.last(), QStringLiteral("W79"));
        QVERIFY(eventLogHas("Docs", "W241"));
    }

    // An archive of an earlier version may hold a name with a line break, which 7zz lists as "_": at the original
    // place the item comes back under its real name, in a folder part as in the last one, beside a real "_" name.
    void aLineBreakInAnArchivedNameIsGivenBack_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("removed"); // what is gone from the source before the restore
        QTest::newRow("folder part") << "a\nb/f.txt"
                                     << "a\nb";
        QTest::newRow("last part") << "sub/f\ng.txt"
                                   << "sub/f\ng.txt";
        QTest::newRow("beside an underscore") << "a\nb/f.txt"
                                              << "";
    }
    void aLineBreakInAnArchivedNameIsGivenBack() {
        QFETCH(QString, name);
        QFETCH(QString, removed);
        writeFile(src() + "/a.txt", "alpha");
        writeFile(src() + "/sub/s.txt", "sub");
        const bool beside = removed.isEmpty();
        if (beside)
            writeFile(src() + "/a_b/f.txt", "underscore");
        const BackupHistoryRecord record = backup(true, false);
        // Written as an earlier version could write it.
        writeFile(src() + "/" + name, "odd");
        const QString archive = restoreThread::RunFolderOf(record) + "/backup.7z";
        QVERIFY(QFile::remove(archive));
        QProcess zip;
        zip.start("/usr/bin/7zz", {"a", "-spf2", archive, src()});
        QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
        for (const QString& gone : {name, removed})
            QVERIFY(gone.isEmpty() || QFile::remove(src() + "/" + gone) ||
                    QDir(src() + "/" + gone).removeRecursively());
        if (beside)
            QVERIFY(QDir(src() + "/a\nb").removeRecursively() && QDir(src() + "/a_b").removeRecursively());

        auto sink = std::make_shared<RestoreRecorder>();
        const Restored r = restore(record, restoreThread::Overwrite, QString(), sink);
        QCOMPARE(int(r.outcome), int(restoreThread::Outcome::Done));
        QCOMPARE(r.failed, 0);
        QCOMPARE(readFile(src() + "/" + name), QByteArray("odd"));
        QCOMPARE(readFile(src() + "/a.txt"), QByteArray("alpha"));
        QCOMPARE(readFile(src() + "/a_b/f.txt"), beside ? QByteArray("underscore") : QByteArray());
        QCOMPARE(QFileInfo::exists(src() + "/a_b"), beside);
        QCOMPARE(r.processed, beside ? 4 : 3);
        QVERIFY(eventLogHas("Docs", "W241"));
    }

    void aFolderInsideTheRunFolderIsRecognised() {
        writeFile(src() + "/a.txt", "a");
        const BackupHistoryRecord record = backup(false, false);
        const QString run = restoreThread::RunFolderOf(record);
        QVERIFY(restoreThread::InsideRunFolder(run, record));
        QVERIFY(restoreThread::InsideRunFolder(run + "/x/y", record));
        QVERIFY(!restoreThread::InsideRunFolder(run + "-other", record));
        QVERIFY(!restoreThread::InsideRunFolder(f->home.path(), record));
    }
};

QTEST_GUILESS_MAIN(TestRestoreThread)
#include "TestRestoreThread.moc"
