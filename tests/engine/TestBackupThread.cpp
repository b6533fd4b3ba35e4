// The backup run on its worker thread, with real files, the real 7zz and the registry file: plain, compressed and
// encrypted runs, old copies, the free-space check, unusable destinations and names, cancel, pause, the queue and
// sync runs.

#include "core/SyncNames.h"
#include "engine/Crypto.h"
#include "engine/DestinationSpace.h"
#include "engine/SourceWalker.h"
#include "platform/FileName.h"
#include "platform/SevenZipProcess.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FileModes.h"
#include "tests/support/RawNames.h"
#include "tests/support/SevenZipStandIn.h"

#include <QDirIterator>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Runs take their start time from Clock, which init() sets to this moment, so the tests can
// compute the names of the run folder, the work folder and the history record. kRunName is the
// same moment written as a folder name: 2 March 2015, 14:05:09 gives "2015-03-02_14-05-09". Change
// both together, or the path checks look in the wrong place.
const TDateTime kRunTime = EncodeDateTime(2015, 3, 2, 14, 5, 9);
const QString kRunName = QStringLiteral("2015-03-02_14-05-09");

// A folder that the trash cannot take: immutable where the filesystem lets root set that, else without write
// permission (which a rename into another folder needs). Undone when it goes out of scope.
class Untrashable {
public:
    // The immutable flag is tried first because permission bits do not hold root back. m_immutable
    // is set only when the flag took, so the destructor knows which of the two ways it has to
    // undo.
    explicit Untrashable(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        if (setImmutable(true))
            m_immutable = true;
        else
            ::chmod(m_folder.constData(), 0500);
    }
    // An immutable folder could not be deleted with the rest of the private HOME, so this has to
    // run before the fixture goes. The fallback puts back mode 0700, not the mode the folder had
    // before.
    ~Untrashable() {
        if (m_immutable)
            setImmutable(false);
        else
            ::chmod(m_folder.constData(), 0700);
    }

private:
    // Reads the folder's inode flags, changes the one bit and writes them back, so other flags
    // survive. Returns false when the folder cannot be opened, the filesystem has no such flags or
    // the process may not set them; the constructor then falls back to the mode bits.
    bool setImmutable(bool on) {
        const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Writes only after the read succeeded: after a failed read flags would still start from
        // 0, and writing it would clear whatever other flags the folder has.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    QByteArray m_folder;
    bool m_immutable = false;
};

// The destination's side of the copier, failing as a full, over-quota, read-only or broken drive would, and
// noting when the run flushes it.
class DestinationIo : public FileCopy::DataIo {
public:
    // A set writeError is reported as a failing system call does it, with errno set and -1
    // returned; 0 passes the call on to the real one. This and writeAt() fail alike, so the
    // outcome does not depend on which of the two the copier uses.
    ssize_t copyRange(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t size) override {
        if (writeError)
            return errno = writeError, -1;
        return DataIo::copyRange(from, fromOffset, to, toOffset, size);
    }
    ssize_t writeAt(int fd, const void* buffer, size_t size, off_t offset) override {
        if (writeError)
            return errno = writeError, -1;
        return DataIo::writeAt(fd, buffer, size, offset);
    }
    // The hook runs before the count goes up, so during the first flush it still sees flushes ==
    // 0. The error is handed back as the return value, not through errno, and a set flushError
    // skips the real flush.
    int syncFileSystem(int fd) override {
        if (onFlush)
            onFlush();
        ++flushes;
        return flushError ? flushError : DataIo::syncFileSystem(fd);
    }
    // Both errors are errno values, with 0 for none. Nothing here is locked: a test sets the
    // fields before the thread starts and reads the count after the run has ended.
    int writeError = 0;
    int flushError = 0;
    int flushes = 0;
    std::function<void()> onFlush;
};

// The system's text for an errno value, decoded from the locale's encoding, to look for in the
// event log and the summary.
QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Counts lines, not hits, so a line that holds the text twice counts once. It serves the tests
// where the number of reports matters: one line for an error that ends the run against 20 for an
// error met with each of 20 files.
int linesWith(const QString& text) {
    int count = 0;
    for (const QString& line : eventLogLines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// Collects what SevenZipList() reports. names holds the decoded names; items keeps the whole
// entries, whose rawName is needed where a name is not valid UTF-8 and its bytes count. The
// ArchiveJob gets a pointer to it, so it has to outlive the listing.
class ItemList : public TProgressCallback {
public:
    void sZiplistfileEvent(const ArchiveItem& item) override {
        names << item.name;
        items << item;
    }
    QStringList names;
    QList<ArchiveItem> items;
};
using RecordingArchiveSink = ItemList;

// Starts the run paused, so that its 7zz starts stopped once the walk is done; meanwhile runs then, on the GUI
// thread, before the run is resumed.
void whileArchiverWaits(backupThread* thread, const std::function<void()>& meanwhile) {
    // Meant for the beforeStart hook of BackupFixture::run(): the pause must be in place before
    // the thread starts, or 7zz could read its files before the test has acted. The timer fires in
    // the event loop that run() spins while it waits. If no child ever stops, the run stays paused
    // and that wait times out.
    thread->Pause(true);
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        // 'T' is the state letter Linux gives a stopped process; until the child shows it, the
        // timer just tries again 20 ms later.
        if (childState() != 'T')
            return;
        meanwhile();
        thread->Pause(false);
        // Deleted later, not at once, because this code runs inside the timer's own signal.
        poll->deleteLater();
    });
    poll->start(20);
}

} // namespace

// Each test gets a private HOME from init() and loses it in cleanup(). The usual course is to
// write source files, seed a task, run it to its end with BackupFixture::run() and then check four
// traces: the files in the destination, the history record, the registry values and the event log.
class TestBackupThread : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    // Whether permission bits bind this process, found out once before the first test. Where they
    // do not, a test that needs an unreadable file is skipped or expects that file in the archive.
    bool m_modesHonoured = false;

    // One item of each kind a run must tell apart: a small, a large, an empty and a hidden file, a
    // link that leads out of the tree and a pipe. The files below docs have different times, so a
    // copy that got another file's time, or the time of copying, is noticed. A run should count
    // five items here: four files and the link.
    void makeTree() {
        const QString src = f->sourceRoot();
        writeFile(src + "/docs/a.txt", "alpha", 1300000000);
        writeFile(src + "/docs/deep/b.bin", QByteArray(700000, 'b'), 1310000000);
        writeFile(src + "/docs/empty.txt", QByteArray(), 1320000000);
        writeFile(src + "/docs/.hidden", "secret", 1330000000);
        writeFile(src + "/outside/target.txt", "not below docs");
        QVERIFY(QFile::link(src + "/outside", src + "/docs/link-to-outside"));
        QCOMPARE(::mkfifo(QFile::encodeName(src + "/docs/pipe").constData(), 0600), 0);
    }

private slots:
    void initTestCase() { m_modesHonoured = honourFileModes(); }
    // The clock is set after the fixture is in place, because a fixture's destructor takes the
    // clock source away again; a fixture replaced by the assignment would otherwise undo the
    // setting.
    void init() {
        f = std::make_unique<BackupFixture>();
        Clock::setSource([] { return kRunTime; });
    }
    // Runs after a failed test too. A probe may hold references to a test's local variables, so it
    // must not stay set for the next test; dropping the fixture also resets the clock, the run
    // queue and the sync mark.
    void cleanup() {
        DestinationSpace::setProbe({});
        f.reset();
    }

    void plainRunCopiesTheTreeWithTimesAndLeavesItsTraces() {
        makeTree();
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot() + "/docs"});
        // The counts a task would carry after its sources were counted: four files and the link
        // make 5, and "alpha", the large file and "secret" make 5 + 700000 + 6 = 700011 bytes. The
        // empty file adds nothing.
        task->FileCount = 5;
        task->TotalSize = 5 + 700000 + 6;
        auto sink = std::make_shared<RecordingSink>();
        const FinishedRun run = BackupFixture::run(*task, sink);
        QCOMPARE(run.result, int(JobSucceeded));

        const QString runFolder = f->destination() + "/Docs/" + kRunName;
        const QString copy = PlainRunItemPath(runFolder, f->sourceRoot() + "/docs");
        // The link is not in this list because it leads to a folder and filesBelow() lists files.
        // The pipe would be listed had it been copied, since the listing includes system entries.
        QCOMPARE(filesBelow(copy), QStringList({".hidden", "a.txt", "deep/b.bin", "empty.txt"}));
        for (const QString name : {"a.txt", "deep/b.bin", "empty.txt", ".hidden"}) {
            const QString source = f->sourceRoot() + "/docs/" + name;
            QCOMPARE(readFile(copy + "/" + name), readFile(source));
            // Compares down to the nanosecond. writeFile() gives each source file a time with a
            // fraction of 123456789 ns, so a copy whose time was cut to whole seconds fails here.
            QVERIFY2(sameMtime(copy + "/" + name, source), qPrintable(name));
        }
        // The link is copied as a link, never followed; the pipe is passed over.
        QCOMPARE(QFileInfo(copy + "/link-to-outside").symLinkTarget(), f->sourceRoot() + "/outside");
        QVERIFY(!QFileInfo::exists(copy + "/pipe"));
        // Creating b.bin in the copied folder changes that folder's time, so this holds only if
        // the run sets the folder's time after filling it.
        QVERIFY(sameMtime(copy + "/deep", f->sourceRoot() + "/docs/deep"));
        QCOMPARE(run.counters.copiedFiles, 5);
        QCOMPARE(run.counters.failedFiles, 0);
        QCOMPARE(sink->percents.last(), 100);
        QVERIFY(sink->ended);
        // The fixture makes wording entry n read "W<n>", so the text shows which entry was used.
        // In these tests W158 goes with a run that succeeded, W159 with one that failed and W160
        // with one that was cancelled.
        QCOMPARE(run.summary, QStringLiteral("Docs - W158\r\n"));
        QVERIFY(run.summaryPending);
        QVERIFY(run.incomplete.isEmpty());

        const QString recordPath = HistoryFilePath(task->Id, kRunTime, false, false);
        // Pins the size of the record, so a change of its layout that alters the size shows up
        // here.
        QCOMPARE(QFileInfo(recordPath).size(), 696);
        const auto record = ReadHistoryRecord(recordPath);
        QCOMPARE(record->RunTime, kRunTime);
        QCOMPARE(record->FileCount, 5u);
        QCOMPARE(record->Destination, f->destination());
        RawRegistry raw;
        const QString key = JobFixture::productKey();
        QCOMPARE(raw.value(key, "LastestTaskName").text, QStringLiteral("Docs"));
        QCOMPARE(doubleOf(raw.value(key, "LastestTaskLastBackupTime").bytes), kRunTime);
        QCOMPARE(raw.value(key, "LastestTaskResult").number, 1);
        // This value takes the task's LastBackupTime from before the run, not the time of this
        // run. The seeded task has not run yet, hence 0.0; the queue test below sees 1999.25 for a
        // task that has.
        QCOMPARE(doubleOf(raw.value(key, "LastSyncTime").bytes), 0.0);
        QCOMPARE(FindJobById(task->Id)->LastBackupTime, kRunTime);
        QVERIFY(eventLogHas("Docs", "W158"));
    }

    // The run folder is created inside the tree that is being walked, so a walk that entered the
    // destination would copy the backup into itself. The file of an earlier run has to stay out as
    // well, which leaves a.txt alone.
    void destinationInsideTheSourceIsNeverEntered() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Home", {f->sourceRoot()});
        task->DestinationFile = f->sourceRoot() + "/backups";
        QVERIFY(QDir().mkpath(task->DestinationFile));
        writeFile(task->DestinationFile + "/Home/old/x.txt", "an earlier run");
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        const QString copy = PlainRunItemPath(task->DestinationFile + "/Home/" + kRunName, f->sourceRoot());
        QCOMPARE(filesBelow(copy), QStringList({"a.txt"}));
    }

    // The flags are the number at the end of the record's file name. A plain run's record ends in
    // _4, a compressed one in _6 and a compressed and encrypted one in _7, so compression adds 2
    // and encryption 1.
    void compressedAndEncryptedRuns_data() {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<int>("flags");
        QTest::newRow("compressed") << false << "backup.7z" << 6;
        QTest::newRow("encrypted") << true << "backup.enc" << 7;
    }
    void compressedAndEncryptedRuns() {
        QFETCH(bool, encrypt);
        QFETCH(QString, archiveName);
        QFETCH(int, flags);
        makeTree();
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot() + "/docs"});
        task->Compress = true;
        task->Encrypt = encrypt;
        task->EncryptKey = encrypt ? QStringLiteral("4BE7799BCE085DB4CC5943BA817D0A3A") : QString();
        auto sink = std::make_shared<RecordingSink>();
        QCOMPARE(BackupFixture::run(*task, sink).result, int(JobSucceeded));

        const QString archive = f->destination() + "/Packed/" + kRunName + "/" + archiveName;
        QVERIFY(QFileInfo(archive).isFile());
        // Entry 173 is a status shown in encrypted runs and must not appear in a run that only
        // compresses.
        QCOMPARE(sink->statuses.contains(QStringLiteral("W173")), encrypt);
        ItemList listing;
        // The listing is made without the key in both rows, and the names have to come back in
        // both.
        ArchiveJob listJob(ArchiveJob::Kind::Other, &listing);
        QVERIFY(SevenZipList(archive, listJob) > 0);
        // The archive stores full paths without their leading slash, so mid(1) drops it from the
        // expected names. Tests that start from rawName put the slash back instead.
        const QString stored = (f->sourceRoot() + "/docs/").mid(1);
        QStringList names = listing.names;
        names.sort();
        QCOMPARE(names, QStringList({stored + ".hidden", stored + "a.txt", stored + "deep/b.bin", stored + "empty.txt",
                                     stored + "link-to-outside"}));
        const QString out = f->home.path() + "/out";
        ArchiveJob extract;
        QVERIFY(SevenZipExtract(archive, out, task->EncryptKey, extract));
        // Items come out below a folder of this fixed name, followed by their full source path.
        // The key goes in just as the task stores it; the same archive must not open with an empty
        // one.
        QCOMPARE(readFile(out + "/Restored Files QM" + f->sourceRoot() + "/docs/deep/b.bin"), QByteArray(700000, 'b'));
        // The link comes back as the link, never as what it pointed to.
        QCOMPARE(QFileInfo(out + "/Restored Files QM" + f->sourceRoot() + "/docs/link-to-outside").symLinkTarget(),
                 f->sourceRoot() + "/outside");
        if (encrypt) {
            ArchiveJob wrong;
            QVERIFY(!SevenZipExtract(archive, f->home.path() + "/wrong", QString(), wrong));
        }
        // The name is put together by hand instead of through HistoryFilePath(), so the test pins
        // the name itself and not just that two calls agree.
        const QString record =
            HistoryFolder(task->Id) + "/" + FloatToStr(kRunTime) + "_" + QString::number(flags) + ".dat";
        QVERIFY(QFileInfo::exists(record));
    }

    // A compressed run keeps going past what it cannot read, as a plain run does: the archive holds the rest, the
    // run succeeds, and every item left out is in the event log under the task's name.
    // As a file the user may not read, a folder that cannot be listed is reported and passed over; the rest of
    // the run is a good backup. A source entry that cannot be read still fails the run.
    void plainRunPassesOverFoldersItCannotRead() {
        if (!m_modesHonoured)
            QSKIP("file modes do not hold for this process");
        const QString docs = f->sourceRoot() + "/docs";
        writeFile(docs + "/a.txt", "alpha");
        writeFile(docs + "/closed/inside.txt", "inside");
        writeFile(docs + "/locked.txt", "secret");
        QVERIFY(QFile::setPermissions(docs + "/closed", {}));
        QVERIFY(QFile::setPermissions(docs + "/locked.txt", {}));
        JOBNODE* task = f->seedTask("Docs", {docs});
        const FinishedRun run = BackupFixture::run(*task, {});
        // The modes are put back before the first check on the result, because a failing check
        // leaves the test at once and the closed folder would then hinder the removal of the
        // private HOME.
        QFile::setPermissions(docs + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(docs + "/locked.txt", QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(run.result, int(JobSucceeded));
        const QString copy = PlainRunItemPath(f->destination() + "/Docs/" + kRunName, docs);
        QCOMPARE(filesBelow(copy), QStringList{"a.txt"});
        // The log gives the system's reason, " -- " and the path. A folder is written with a slash
        // at its end and a file without one, as the two checks below show.
        const QString denied = QString::fromLocal8Bit(strerror(EACCES)) + " -- ";
        QVERIFY(eventLogHas("Docs", denied + docs + "/closed/"));
        QVERIFY(eventLogHas("Docs", denied + docs + "/locked.txt"));
        QVERIFY(QFileInfo::exists(HistoryFilePath(task->Id, kRunTime, false, false)));

        QVERIFY(QFile::setPermissions(docs, {}));
        // This run starts at the same kRunTime as the first, so it needs a task name of its own:
        // under "Docs" its folder would already be there and the run would fail for that reason
        // instead.
        JOBNODE* closed = f->seedTask("Closed", {docs});
        const FinishedRun refused = BackupFixture::run(*closed, {});
        QFile::setPermissions(docs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(refused.result, int(JobFailed));
    }

    void compressedRunSkipsWhatItCannotRead() {
        const bool modesHonoured = m_modesHonoured;
        const QString docs = f->sourceRoot() + "/docs";
        writeFile(docs + "/a.txt", "alpha");
        writeFile(docs + "/cache/vanishing.tmp", "about to go");
        QVERIFY(QFile::link("a.txt", docs + "/link-to-a"));
        // The byte e9 on its own is not valid UTF-8. The file is made with ::open() on raw bytes
        // because a QString path might not lead back to the same bytes.
        const QByteArray odd = QFile::encodeName(docs) + "/caf\xe9.txt";
        const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        writeFile(docs + "/locked.txt", "secret");
        writeFile(docs + "/closed/inside.txt", "inside");
        // An archive could not give this name back.
        writeFile(docs + "/line\nbreak.txt", "newline");
        QVERIFY(QFile::setPermissions(docs + "/locked.txt", {}));
        QVERIFY(QFile::setPermissions(docs + "/closed", {}));
        // Named as a source, a link is followed: the file it reaches is stored.
        writeFile(f->sourceRoot() + "/real/notes.txt", "notes");
        QVERIFY(QFile::link(f->sourceRoot() + "/real/notes.txt", f->sourceRoot() + "/notes-link"));

        JOBNODE* task = f->seedTask("Packed", {docs, f->sourceRoot() + "/notes-link"});
        task->Compress = true;
        // 7zz starts stopped while the run is paused: the walk is done, 7zz has read nothing yet.
        const FinishedRun run = BackupFixture::run(*task, {}, [&](backupThread* thread) {
            // The folder goes away after the walk has put its file on the list and before 7zz
            // reads it, which makes the file vanish in mid-run without depending on luck with
            // timing.
            whileArchiverWaits(thread, [=] { QDir(docs + "/cache").removeRecursively(); });
        });
        QFile::setPermissions(docs + "/locked.txt", QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(docs + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(run.result, int(JobSucceeded));

        const QString archive = f->destination() + "/Packed/" + kRunName + "/backup.7z";
        RecordingArchiveSink listing;
        ArchiveJob listJob(ArchiveJob::Kind::Other, &listing);
        QVERIFY(SevenZipList(archive, listJob) > 0);
        QStringList names;
        for (const ArchiveItem& item : listing.items)
            names << QFile::decodeName("/" + item.rawName);
        names.sort();
        // What is not here matters as much: the vanished file, the name with a line break and
        // notes-link itself, which is stored as the file it leads to. Both sides are decoded the
        // same way, so this compares only the decoded form of the odd name; its exact bytes are
        // checked after the restore below.
        QStringList expected{docs + "/a.txt", docs + "/link-to-a", QFile::decodeName(odd),
                             f->sourceRoot() + "/real/notes.txt"};
        if (!modesHonoured)
            expected << docs + "/closed/inside.txt" << docs + "/locked.txt";
        expected.sort();
        QCOMPARE(names, expected);

        QVERIFY(eventLogHas("Packed", QString::fromLocal8Bit(strerror(ENOENT)) + " -- " + docs + "/cache"));
        QVERIFY(eventLogHas("Packed", docs + "/line\nbreak.txt - " + SourceWalker::lineBreakText()));
        if (modesHonoured) {
            QVERIFY(eventLogHas("Packed", QString::fromLocal8Bit(strerror(EACCES)) + " -- " + docs + "/locked.txt"));
            QVERIFY(eventLogHas("Packed", QString::fromLocal8Bit(strerror(EACCES)) + " -- " + docs + "/closed"));
        }
        QVERIFY(eventLogHas("Packed", "W158"));

        // Restored, the odd name is the same bytes and the link the same link.
        ArchiveJob restore;
        QVERIFY(SevenZipExtract(archive, f->home.path() + "/out", {}, restore));
        const QByteArray restored = QFile::encodeName(f->home.path() + "/out/Restored Files QM");
        struct stat st;
        // Looks the file up by its raw bytes, so a restored name in which e9 had become something
        // else would not be found.
        QCOMPARE(::lstat((restored + odd).constData(), &st), 0);
        // The link holds the relative text "a.txt", and symLinkTarget() resolves it against the
        // link's own folder. It therefore has to lead to the restored a.txt and not to the one in
        // the source.
        QCOMPARE(QFileInfo(QFile::decodeName(restored) + docs + "/link-to-a").symLinkTarget(),
                 QFile::decodeName(restored) + docs + "/a.txt");
        // Removed with rm, which works on the raw bytes; a QString made from the odd name need not
        // lead back to the file.
        QCOMPARE(QProcess::execute("rm", {"-rf", f->home.path() + "/out", docs}), 0);
    }

    // Names that are not UTF-8 reach the archive as themselves: met in a source folder that holds the destination
    // (handed to the archive engine item by item), or ticked on their own beside their look-alike holding U+FFFD.
    void compressedRunsCarryNamesThatAreNotUtf8() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        const QByteArray inside = QFile::encodeName(f->sourceRoot()) + "/caf\xe9.txt";
        QVERIFY(writeRaw(inside, "inside"));
        const QByteArray other = QFile::encodeName(f->home.path()) + "/other";
        QVERIFY(QDir().mkpath(QFile::decodeName(other)));
        // The usual decoding turns the single byte ff into U+FFFD, whose UTF-8 bytes ef bf bd are
        // the name of the twin. A run that lost the raw byte on the way would thus store the twin
        // without any error, so the expected list holds the ticked file and not the twin.
        QVERIFY(writeRaw(other + "/\xff.txt", "ticked"));
        QVERIFY(writeRaw(other + "/\xef\xbf\xbd.txt", "twin"));
        JOBNODE* task = f->seedTask("Home", {f->sourceRoot(), FileName::decode(other + "/\xff.txt")});
        task->Compress = true;
        task->DestinationFile = f->sourceRoot() + "/backups";
        QVERIFY(QDir().mkpath(task->DestinationFile));
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));

        RecordingArchiveSink listing;
        ArchiveJob listJob(ArchiveJob::Kind::Other, &listing);
        QVERIFY(SevenZipList(task->DestinationFile + "/Home/" + kRunName + "/backup.7z", listJob) > 0);
        QList<QByteArray> names;
        // The raw bytes are compared, without decoding, as two different names can look the same
        // once decoded. Both lists are sorted so that the order in the archive does not matter.
        for (const ArchiveItem& item : listing.items)
            names << "/" + item.rawName;
        std::sort(names.begin(), names.end());
        QList<QByteArray> expected{QFile::encodeName(f->sourceRoot()) + "/a.txt", inside, other + "/\xff.txt"};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(names, expected);
        QVERIFY(!eventLogHas("Home", QString::fromLocal8Bit(strerror(EILSEQ)) + " -- " + FileName::decode(inside)));
    }

    // What the archive engine says when a compressed run fails reaches the event log with its file.
    void compressedRunFailureIsLogged() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot()});
        task->Compress = true;
        // The run is written under its work name until it is complete.
        const QString runFolder = f->destination() + "/Packed/" + RunWorkFolderName(kRunTime);
        // While 7zz waits stopped, a folder takes the place of the archive it writes in its work folder.
        const FinishedRun run = BackupFixture::run(*task, {}, [&](backupThread* thread) {
            whileArchiverWaits(thread, [=] {
                // The end of the work folder's name is not known here, hence the pattern; the name
                // begins with a dot, so the listing has to include hidden entries.
                for (const QString& work : QDir(runFolder).entryList({".qk-archive-*"}, QDir::Dirs | QDir::Hidden))
                    QDir(runFolder + "/" + work).mkdir("archive.7z");
            });
        });
        QCOMPARE(run.result, int(JobFailed));
        // The number 21 is EISDIR on Linux. The line names backup.7z, the archive the run was to
        // deliver, although the blocked file is archive.7z in the work folder.
        QVERIFY2(eventLogHas("Packed", runFolder + "/backup.7z - errno=21 : Is a directory"),
                 qPrintable(eventLogLines().join('\n')));
        QVERIFY(eventLogHas("Packed", "W159"));
        QVERIFY2(!filesBelow(f->destination()).join(' ').contains(".qk-list-"),
                 qPrintable(filesBelow(f->destination()).join(' ')));
    }

    // Without a runnable 7zz a compressed run fails, and its log line names 7zz and the package that installs it.
    void aCompressedRunWithoutSevenZipNamesIt_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << int(SevenZipStandIn::Kind::Missing) << ENOENT;
        QTest::newRow("not a program") << int(SevenZipStandIn::Kind::NotAProgram) << EACCES;
    }
    void aCompressedRunWithoutSevenZipNamesIt() {
        QFETCH(int, kind);
        QFETCH(int, error);
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot()});
        task->Compress = true;
        // Has to stay in scope until the run has ended, since 7zz is started in the middle of it.
        // Without a mount namespace the program cannot be taken away, and the test is skipped.
        SevenZipStandIn standIn(SevenZipStandIn::Kind(kind), f->home.path() + "/7zz");
        if (!standIn.active())
            QSKIP("no mount namespace of the test's own to take 7zz away in");
        const FinishedRun run = BackupFixture::run(*task);
        QCOMPARE(run.result, int(JobFailed));
        // The log line gives the archive's path in the work folder, because a run that fails this
        // early has not received its final name.
        const QString archive = f->destination() + "/Packed/" + RunWorkFolderName(kRunTime) + "/backup.7z";
        QVERIFY2(eventLogHas("Packed", archive + " - " + SevenZipProcess::startFailureText(error)),
                 qPrintable(eventLogLines().join('\n')));
        QVERIFY(SevenZipProcess::startFailureText(error).contains("7zip"));
        QVERIFY(eventLogHas("Packed", "W159"));
    }

    // The list of names handed to 7zz lives in the archive's work folder inside the run's work folder, which the
    // next run clears when this one is killed; it never goes into the archive and is gone once the run ends.
    void compressedRunKeepsItsListInItsRunFolder() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot()});
        task->Compress = true;
        task->DestinationFile = f->sourceRoot() + "/backups";
        QVERIFY(QDir().mkpath(task->DestinationFile));
        const QString runFolder = task->DestinationFile + "/Packed/" + RunWorkFolderName(kRunTime);
        QStringList lists;
        const FinishedRun run = BackupFixture::run(*task, {}, [&](backupThread* thread) {
            whileArchiverWaits(thread, [&] {
                // The list can only be seen while 7zz is held, as it is gone after the run. The
                // names are gathered into a variable of the test, which is fine because run()
                // returns after the thread's termination handler.
                for (const QString& work : QDir(runFolder).entryList({".qk-archive-*"}, QDir::Dirs | QDir::Hidden))
                    lists += QDir(runFolder + "/" + work).entryList({".qk-list-*"}, QDir::Files | QDir::Hidden);
            });
        });
        QCOMPARE(run.result, int(JobSucceeded));
        QCOMPARE(lists.size(), 1);
        // filesBelow() also lists hidden files, so a list or work file left behind would show next
        // to the archive.
        QCOMPARE(filesBelow(task->DestinationFile), QStringList({"Packed/" + kRunName + "/backup.7z"}));

        RecordingArchiveSink listing;
        ArchiveJob listJob(ArchiveJob::Kind::Other, &listing);
        QVERIFY(SevenZipList(task->DestinationFile + "/Packed/" + kRunName + "/backup.7z", listJob) > 0);
        QStringList names;
        for (const ArchiveItem& item : listing.items)
            names << QFile::decodeName("/" + item.rawName);
        // The destination lies inside the source, so the list and the half-written archive are
        // within reach of the walk; a.txt alone shows that neither was taken in.
        QCOMPARE(names, QStringList({f->sourceRoot() + "/a.txt"}));
    }

    void removeOldKeepsOnlyTheNewRunAfterASuccess() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Daily", {f->sourceRoot()});
        task->RemoveOld = true;
        const TDateTime first = EncodeDateTime(2015, 3, 1, 9, 0, 0);
        Clock::setSource([=] { return first; });
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        Clock::setSource([] { return kRunTime; });
        // Starts from the entry in the list, which the first run has updated, as the program would
        // do for a second run. The clock has moved on by then; at the same time the run would find
        // its folder name taken.
        QCOMPARE(BackupFixture::run(*FindJobById(task->Id)).result, int(JobSucceeded));

        QCOMPARE(QDir(f->destination() + "/Daily").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({kRunName}));
        // The old run is moved to the trash of the private HOME, not deleted, and its history
        // record goes with it: the record of the new run is the one left.
        QVERIFY(QFileInfo(f->home.dataHome() + "/Trash/files/2015-03-01_09-00-00").isDir());
        QCOMPARE(QDir(HistoryFolder(task->Id)).entryList(QDir::Files), QStringList({FloatToStr(kRunTime) + "_4.dat"}));
    }

    void removeOldKeepsEverythingAfterAFailure() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Daily", {f->sourceRoot()});
        task->RemoveOld = true;
        QVERIFY(QDir().mkpath(f->destination() + "/Daily/2015-01-01_00-00-00"));
        // A folder of this run's name is there already (another run's): the run fails and leaves it as it was.
        const QString taken = PlainRunItemPath(f->destination() + "/Daily/" + kRunName, f->sourceRoot() + "/a.txt");
        writeFile(taken, "x");
        const FinishedRun run = BackupFixture::run(*task);
        QCOMPARE(run.result, int(JobFailed));
        QVERIFY(QFileInfo(f->destination() + "/Daily/2015-01-01_00-00-00").isDir());
        QCOMPARE(readFile(taken), QByteArray("x"));
        // This value names the folder the window is to clean up after a run that did not finish.
        // It has to stay empty here, or another run's folder would be removed.
        QVERIFY(run.incomplete.isEmpty());
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
        QVERIFY(eventLogHas("Daily", "W159"));
    }

    void removeOldKeepsARunTheTrashCannotTakeWithItsHistory() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Daily", {f->sourceRoot()});
        const TDateTime first = EncodeDateTime(2015, 3, 1, 9, 0, 0);
        const TDateTime second = EncodeDateTime(2015, 3, 1, 10, 0, 0);
        // Two older runs are needed: one that cannot be moved and one that can, to show that the
        // first does not stop the removal of the second. RemoveOld stays off until the third run,
        // because the second would otherwise already take the first away.
        for (const TDateTime when : {first, second}) {
            Clock::setSource([=] { return when; });
            QCOMPARE(BackupFixture::run(*FindJobById(task->Id)).result, int(JobSucceeded));
        }
        const QString stuck = f->destination() + "/Daily/2015-03-01_09-00-00";
        {
            // The inner block makes the folder movable again before the checks, so a failing check
            // does not leave it locked.
            Untrashable hold(stuck);
            Clock::setSource([] { return kRunTime; });
            FindJobById(task->Id)->RemoveOld = true;
            QCOMPARE(BackupFixture::run(*FindJobById(task->Id)).result, int(JobSucceeded));
        }

        QCOMPARE(QDir(f->destination() + "/Daily").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"2015-03-01_09-00-00", kRunName}));
        QVERIFY(QFileInfo(f->home.dataHome() + "/Trash/files/2015-03-01_10-00-00").isDir());
        // The run still on the drive can still be restored: its record stays, the trashed run's goes.
        QVERIFY(QFileInfo::exists(HistoryFilePath(task->Id, first, false, false)));
        QVERIFY(!QFileInfo::exists(HistoryFilePath(task->Id, second, false, false)));
        QVERIFY(QFileInfo::exists(HistoryFilePath(task->Id, kRunTime, false, false)));
        const QStringList lines = eventLogLines().filter(stuck + " could not be moved to the trash: ");
        QCOMPARE(lines.size(), 1);
        // The line must go on after the colon, that is, give the reason why the folder could not
        // be moved.
        QVERIFY2(!lines.first().endsWith(": "), qPrintable(lines.first()));
    }

    void anEncryptedTaskWithoutItsDigestFails() {
        makeTree();
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot() + "/docs"});
        task->Compress = true;
        task->Encrypt = true;
        task->EncryptKey.clear();
        const FinishedRun run = BackupFixture::run(*task);
        QCOMPARE(run.result, int(JobFailed));
        // Looks under the final and the work name, so that an archive left in either place is
        // noticed: without a key the run must fail before it delivers one.
        QVERIFY(!QFileInfo::exists(f->destination() + "/Packed/" + kRunName + "/backup.enc"));
        QVERIFY(!QFileInfo::exists(f->destination() + "/Packed/" + RunWorkFolderName(kRunTime) + "/backup.enc"));
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
        QVERIFY(eventLogHas("Packed", "W129 - " + JobIdText(task->Id) + " : EncryptKey"));
        QVERIFY(eventLogHas("Packed", "W159"));
        QCOMPARE(RawRegistry().value(JobFixture::productKey(), "LastestTaskResult").number, qint64(JobFailed));
    }

    // The task needs 100 bytes. With 99 free the run is refused and with exactly 100 it goes
    // ahead, so the free space has to be at least the total, not more than it.
    void tooLittleSpaceRunsNothing_data() {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("runs");
        QTest::newRow("one byte short") << qint64(99) << false;
        QTest::newRow("exactly enough") << qint64(100) << true;
    }
    void tooLittleSpaceRunsNothing() {
        QFETCH(qint64, free);
        QFETCH(bool, runs);
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(100, 'a'));
        JOBNODE* task = f->seedTask("Big", {f->sourceRoot()});
        task->TotalSize = 100;
        // A made-up time of an earlier run. A refused run must not pass for a backup, so the same
        // 42000.5 is expected in the registry afterwards.
        task->LastBackupTime = 42000.5;
        QString asked;
        DestinationSpace::setProbe([&](const QString& folder, quint64& bytes) {
            asked = folder;
            bytes = quint64(free);
            return true;
        });
        auto sink = std::make_shared<RecordingSink>();
        const FinishedRun run = BackupFixture::run(*task, sink);
        QCOMPARE(asked, f->destination());
        QCOMPARE(run.result, runs ? int(JobSucceeded) : int(JobFailed));
        // The recorded text is name, total, known and enough, with the two flags as 0 or 1: "Big
        // 100 1 0" when a byte is missing and "Big 100 1 1" when the space suffices.
        QCOMPARE(sink->freeChecks, QStringList({QStringLiteral("Big 100 1 %1").arg(runs)}));
        QCOMPARE(eventLogHas("Big", "W242"), !runs);
        QCOMPARE(QFileInfo::exists(f->destination() + "/Big"), runs);
        QCOMPARE(QFileInfo::exists(HistoryFolder(task->Id)), runs);
        if (!runs) {
            QCOMPARE(run.summary, QStringLiteral("Not enough space !!!"));
            // Unlike other failures, such as the missing destination below, a lack of space leaves
            // no summary pending.
            QVERIFY(!run.summaryPending);
            RawRegistry raw;
            QCOMPARE(raw.value(JobFixture::productKey(), "LastestTaskResult").number, 2);
            QCOMPARE(doubleOf(raw.value(JobFixture::productKey(), "LastestTaskLastBackupTime").bytes), 42000.5);
            QCOMPARE(FindJobById(task->Id)->Result, quint8(JobFailed));
        }
    }

    void missingDestinationFailsWithoutCreatingIt() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Stick", {f->sourceRoot()});
        task->DestinationFile = f->home.path() + "/unplugged";
        auto sink = std::make_shared<RecordingSink>();
        const FinishedRun run = BackupFixture::run(*task, sink);
        QCOMPARE(run.result, int(JobFailed));
        QVERIFY(!QFileInfo::exists(task->DestinationFile));
        // Total 0, free space not known, and yet enough: free space that cannot be found out does
        // not stop the run at this check. The run fails later, on the missing folder itself.
        QCOMPARE(sink->freeChecks.first(), QStringLiteral("Stick 0 0 1"));
        QVERIFY(eventLogHas("Stick", "W159"));
        QVERIFY(run.incomplete.isEmpty());
        // A folder that is missing may be the mount point of a drive that is not plugged in; had
        // the run created it, the backup would have gone to another drive without notice.
        QVERIFY(run.summaryPending);
    }

    // A task name becomes a folder below the destination and a field of a log line, so the rows
    // cover both uses: names that are empty or lead elsewhere, and characters that could break a
    // line or its fields.
    void unsafeTaskNamesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("climbing") << "../x";
        QTest::newRow("line break") << "Daily\nfake line";
        QTest::newRow("carriage return") << "Daily\r";
        QTest::newRow("tab") << "a\tb";
        QTest::newRow("escape") << "a\x1b[2J";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b";
    }
    void unsafeTaskNamesAreRefused() {
        QFETCH(QString, name);
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask(name, {f->sourceRoot()});
        // The private HOME is listed as well because "../x" below the destination would create a
        // folder x beside it, where the check of the destination does not look.
        const QStringList before = QDir(f->home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(BackupFixture::run(*task).result, int(JobFailed));
        QVERIFY(QDir(f->destination()).isEmpty());
        QCOMPARE(QDir(f->home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Every line of the log is whole: date, tag, message.
        for (const QString& line : eventLogLines())
            QVERIFY2(line.count(QLatin1Char('\t')) == 3 && line.at(0).isDigit(), qPrintable(line));
    }

    // The first three errors would meet every further file too, so going on is pointless. EIO may
    // concern a single file, so the run tries the others.
    void aFullDestinationEndsTheRunAtOnce_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("ends");
        QTest::newRow("out of space") << ENOSPC << true;
        QTest::newRow("over quota") << EDQUOT << true;
        QTest::newRow("read-only") << EROFS << true;
        QTest::newRow("a write error goes on with the next file") << EIO << false;
    }
    void aFullDestinationEndsTheRunAtOnce() {
        QFETCH(int, error);
        QFETCH(bool, ends);
        for (int i = 0; i < 20; ++i)
            writeFile(f->sourceRoot() + QString("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "data");
        JOBNODE* task = f->seedTask("Full", {f->sourceRoot()});
        DestinationIo io;
        io.writeError = error;
        auto sink = std::make_shared<RecordingSink>();
        // The run uses the test's object through a plain pointer, so it is set before the thread
        // starts and io has to live until the run has ended.
        const FinishedRun run = BackupFixture::run(*task, sink, [&](backupThread* t) { t->Io = &io; });
        QCOMPARE(run.result, int(JobFailed));
        QCOMPARE(run.counters.copiedFiles, 0);
        // Each of the 20 files fails to write. An error that ends the run therefore gives one
        // failed file, one file shown and one log line, and EIO gives 20 of each; both runs count
        // as failed.
        QCOMPARE(run.counters.failedFiles, ends ? 1 : 20);
        QCOMPARE(sink->files.size(), ends ? 1 : 20);
        QCOMPARE(linesWith(reason(error)), ends ? 1 : 20);
        QCOMPARE(linesWith("DEBUG_CopyFail") == 0, ends);
        QVERIFY(eventLogHas("Full", "W159"));
        QVERIFY(!QFileInfo::exists(f->destination() + "/Full/" + kRunName));
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
    }

    // The data is on the drive before the run folder takes its name and the record is written; a flush that
    // fails fails the run.
    void theRunIsFlushedBeforeItCounts_data() {
        QTest::addColumn<int>("flushError");
        QTest::newRow("flushed") << 0;
        QTest::newRow("the drive failed a write") << EIO;
    }
    void theRunIsFlushedBeforeItCounts() {
        QFETCH(int, flushError);
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Safe", {f->sourceRoot()});
        const QString runFolder = f->destination() + "/Safe/" + kRunName;
        const QString workFolder = f->destination() + "/Safe/" + RunWorkFolderName(kRunTime);
        DestinationIo io;
        io.flushError = flushError;
        bool seenBeforeName = false;
        io.onFlush = [&] {
            // Looks only at the first flush: the work folder has to be there, and neither the
            // final folder nor the history folder may exist yet. The flag starts as false, so a
            // run that never flushes fails the test as well.
            if (io.flushes == 0)
                seenBeforeName = QFileInfo(workFolder).isDir() && !QFileInfo::exists(runFolder) &&
                                 !QFileInfo::exists(HistoryFolder(task->Id));
        };
        const FinishedRun run = BackupFixture::run(*task, {}, [&](backupThread* t) { t->Io = &io; });
        QVERIFY(seenBeforeName);
        if (!flushError) {
            QCOMPARE(run.result, int(JobSucceeded));
            QCOMPARE(io.flushes, 2); // the data, then the folder's new name
            QCOMPARE(readFile(PlainRunItemPath(runFolder, f->sourceRoot() + "/a.txt")), QByteArray("a"));
            QVERIFY(!QFileInfo::exists(workFolder));
            return;
        }
        QCOMPARE(run.result, int(JobFailed));
        // The work folder stays in place and is reported, so that the window can remove it.
        QCOMPARE(run.incomplete, workFolder);
        QVERIFY(!QFileInfo::exists(runFolder));
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
        QCOMPARE(linesWith(reason(EIO)), 1);
        QVERIFY(eventLogHas("Safe", "W159"));
    }

    // A run killed half-way left its work folder: the next run of the task removes it (to the trash) and never
    // takes it for a run.
    void aKilledRunsWorkFolderIsRemovedByTheNextRun() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Daily", {f->sourceRoot()});
        const QString leftover = f->destination() + "/Daily/" + RunWorkFolderName(EncodeDateTime(2015, 1, 1, 0, 0, 0));
        writeFile(leftover + "/half.txt", "half");
        // An ordinary run with the same time as the killed one. RemoveOld is off, so it has to
        // stay, which shows that the clean-up goes by the work folder's name and not by its age.
        writeFile(f->destination() + "/Daily/2015-01-01_00-00-00/kept.txt", "kept");
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo(f->home.dataHome() + "/Trash/files/" + QFileInfo(leftover).fileName()).isDir());
        // Hidden entries are listed too, so a work folder whose name begins with a dot could not
        // go unnoticed.
        QCOMPARE(QDir(f->destination() + "/Daily").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"2015-01-01_00-00-00", kRunName}));
    }

    // The record is written before the old copies and records go; one that cannot be written fails the run, with
    // the system's reason in the log and the summary, and leaves every older copy and record in place.
    void aRecordThatCannotBeWrittenFailsTheRun_data() {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("a file in the history folder's place") << "file";
        QTest::newRow("history folder not writable") << "readonly";
    }
    void aRecordThatCannotBeWrittenFailsTheRun() {
        QFETCH(QString, blocker);
        // Only this row depends on permission bits; a file in the folder's place stops the
        // superuser as well.
        if (blocker == "readonly" && ::geteuid() == 0)
            QSKIP("the superuser writes into any folder");
        writeFile(f->sourceRoot() + "/a.txt", "a");
        JOBNODE* task = f->seedTask("Daily", {f->sourceRoot()});
        task->RemoveOld = true;
        const QString oldRun = f->destination() + "/Daily/2015-01-01_00-00-00";
        writeFile(oldRun + "/old.txt", "old");
        const QString history = HistoryFolder(task->Id);
        int error = 0;
        if (blocker == "file") {
            writeFile(history, "in the way");
            // A path that leads through a regular file fails with ENOTDIR, while creating a file
            // in a folder without write permission fails with EACCES. The row's reason must appear
            // in the log and the summary.
            error = ENOTDIR;
        } else {
            writeFile(history + "/older_4.dat", "older record");
            QVERIFY(QFile::setPermissions(history, QFile::ReadOwner | QFile::ExeOwner));
            error = EACCES;
        }
        const FinishedRun run = BackupFixture::run(*task);
        // Put back before the checks, which may leave the test early, so that the private HOME can
        // be removed.
        QFile::setPermissions(history, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(run.result, int(JobFailed));
        QVERIFY(run.summary.startsWith("Daily - W159\r\n" + reason(error) + " -- "));
        QVERIFY(run.summary.contains(HistoryFilePath(task->Id, kRunTime, false, false)));
        QCOMPARE(linesWith(reason(error) + " -- "), 1);
        QVERIFY(eventLogHas("Daily", "W159"));
        // RemoveOld is on, so the old run survives only because the record is written before
        // anything is removed. In the other order a failed record would cost the older copies too.
        QVERIFY(QFileInfo(oldRun + "/old.txt").isFile());
        if (blocker == "file")
            QCOMPARE(readFile(history), QByteArray("in the way"));
        else
            QCOMPARE(readFile(history + "/older_4.dat"), QByteArray("older record"));
        // The copy itself is whole and kept.
        QCOMPARE(readFile(PlainRunItemPath(f->destination() + "/Daily/" + kRunName, f->sourceRoot() + "/a.txt")),
                 QByteArray("a"));
        QCOMPARE(RawRegistry().value(JobKeyPath(*task), "Result").number, int(JobFailed));
    }

    void systemFolderSourcesAreReportedAndSkipped() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        // The second source shows that the run carries on after the refused one and still counts
        // as a success.
        JOBNODE* task = f->seedTask("Sys", {"/proc", f->sourceRoot()});
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        QVERIFY(eventLogHas("Sys", "/proc cannot be backup because it's a system folder."));
        QVERIFY(!QFileInfo::exists(f->destination() + "/Sys/" + kRunName + "/proc"));
    }

    void pauseHoldsTheCopyAndCancelEndsIt() {
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(3 * 524288, 'a'));
        JOBNODE* task = f->seedTask("Slow", {f->sourceRoot()});
        task->TotalSize = 3 * 524288;
        backupThread* running = nullptr;
        bool done = false;
        FinishedRun run;
        auto* thread = new backupThread(nullptr);
        CopyJob(thread->Task, *task);
        // Paused before the start, so the copier stops at its first chance: the target file gets
        // created but no data follows. BackupFixture::run() is not used here because it returns
        // only at the end, and this test has to act while the run is held.
        thread->Pause(true);
        thread->OnTerminate = [&, thread] {
            run.result = thread->LastResult();
            run.incomplete = thread->IncompleteRunFolder();
            run.summaryPending = thread->SummaryPending();
            done = true;
        };
        running = thread;
        thread->Start();
        const QString work = f->destination() + "/Slow/" + RunWorkFolderName(kRunTime);
        const QString target = PlainRunItemPath(work, f->sourceRoot() + "/a.txt");
        QTRY_VERIFY(QFileInfo::exists(target));
        // Gives a copy that ignored the pause time to write something, so that the size of 0 below
        // means the run is really held.
        QTest::qWait(300);
        QCOMPARE(QFileInfo(target).size(), 0);
        QVERIFY(!done);
        running->CancelRun();
        QTRY_VERIFY(done);
        QCOMPARE(run.result, int(JobFailed));
        QCOMPARE(run.incomplete, work);
        QVERIFY(!QFileInfo::exists(f->destination() + "/Slow/" + kRunName));
        // The partly written file of a stopped copy is removed; the folder is left to the window to remove.
        QVERIFY(!QFileInfo::exists(target));
        // A cancelled run leaves no summary pending, whereas one that failed by itself does.
        QVERIFY(!run.summaryPending);
        QVERIFY(eventLogHas("Slow", "W160"));
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
    }

    void pausedRunGoesOnWhenResumed() {
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(3 * 524288, 'a'));
        JOBNODE* task = f->seedTask("Slow", {f->sourceRoot()});
        bool done = false;
        int result = 0;
        auto* thread = new backupThread(nullptr);
        CopyJob(thread->Task, *task);
        thread->Pause(true);
        thread->OnTerminate = [&, thread] {
            result = thread->LastResult();
            done = true;
        };
        backupThread* running = thread;
        thread->Start();
        QTest::qWait(300);
        QVERIFY(!done);
        running->Pause(false);
        QTRY_VERIFY(done);
        QCOMPARE(result, int(JobSucceeded));
    }

    // The archiver of a compressed run is stopped while the run is paused and goes on when it is resumed.
    void pausedCompressedRunWaitsForResume() {
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(200000, 'a'));
        JOBNODE* task = f->seedTask("Packed", {f->sourceRoot()});
        task->Compress = true;
        bool done = false;
        int result = 0;
        auto* thread = new backupThread(nullptr);
        CopyJob(thread->Task, *task);
        thread->Pause(true);
        thread->OnTerminate = [&, thread] {
            result = thread->LastResult();
            done = true;
        };
        backupThread* running = thread;
        thread->Start();
        // Leaves time for the walk and the start of 7zz, so that what is held is the archiver and
        // not just the beginning of the run.
        QTest::qWait(1500);
        QVERIFY(!done);
        QVERIFY(!QFileInfo::exists(f->destination() + "/Packed/" + kRunName + "/backup.7z"));
        running->Pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(result, int(JobSucceeded));
        QVERIFY(QFileInfo::exists(f->destination() + "/Packed/" + kRunName + "/backup.7z"));
    }

    void queuedTasksRunInTheSameThreadWithTheirStoredCounts() {
        writeFile(f->sourceRoot() + "/one/a.txt", "a");
        writeFile(f->sourceRoot() + "/two/b.txt", "b");
        // The ids are given because both tasks would otherwise share the default one, and the
        // history of a task is found by its id.
        JOBNODE* first = f->seedTask("One", {f->sourceRoot() + "/one"}, 1000.5);
        JOBNODE* second = f->seedTask("Two", {f->sourceRoot() + "/two"}, 2000.5);
        // Wrong on purpose, since the task has a single file of one byte. The space check has to
        // show the stored 7777, while the record has to hold 1, the number the run really copied.
        second->FileCount = 77;
        second->TotalSize = 7777;
        second->LastBackupTime = 1999.25;
        // The queue takes the pointer to the list's own entry. The thread goes on with it after
        // the first task, which the sink sees as one call of nextTaskStarted() and the summary as
        // a second line.
        appContext().RunQueue.push(second);
        JOBNODE recounted;
        CopyJob(recounted, *first);
        recounted.FileCount = 1;
        auto sink = std::make_shared<RecordingSink>();
        const FinishedRun run = BackupFixture::run(recounted, sink);
        QCOMPARE(run.result, int(JobSucceeded));
        QCOMPARE(sink->nextTasks, 1);
        QCOMPARE(run.summary, QStringLiteral("One - W158\r\nTwo - W158\r\n"));
        QCOMPARE(RunningJob.Name, QStringLiteral("Two"));
        // The queued task's space check takes its stored size; each plain run's record, what the run holds.
        QCOMPARE(sink->freeChecks.last(), QStringLiteral("Two 7777 1 1"));
        QCOMPARE(ReadHistoryRecord(HistoryFilePath(1000.5, kRunTime, false, false))->FileCount, 1u);
        QCOMPARE(ReadHistoryRecord(HistoryFilePath(2000.5, kRunTime, false, false))->FileCount, 1u);
        RawRegistry raw;
        QCOMPARE(raw.value(JobFixture::productKey(), "LastestTaskName").text, QStringLiteral("Two"));
        // The last task to run leaves its values here: the time "Two" had before this run, not
        // that of "One".
        QCOMPARE(doubleOf(raw.value(JobFixture::productKey(), "LastSyncTime").bytes), 1999.25);
    }

    void syncRunReplacesFilesInTheDestinationItself() {
        appContext().SyncRunActive = true;
        writeFile(f->sourceRoot() + "/left/a.txt", "new text", 1410000000);
        writeFile(f->destination() + "/left/a.txt", "old");
        // This name is what makes the task a sync task. The files then go straight to
        // dest/left/a.txt, without a dated run folder, and the old file there is replaced, its
        // time included.
        JOBNODE* task = f->seedTask(kSyncNameCondition, {f->sourceRoot() + "/left"});
        const FinishedRun run = BackupFixture::run(*task);
        QCOMPARE(run.result, int(JobSucceeded));
        QCOMPARE(readFile(f->destination() + "/left/a.txt"), QByteArray("new text"));
        QVERIFY(sameMtime(f->destination() + "/left/a.txt", f->sourceRoot() + "/left/a.txt"));
        QCOMPARE(filesBelow(f->destination()), QStringList({"left/a.txt"}));
        QVERIFY(run.incomplete.isEmpty());
        RawRegistry raw;
        // A sync run does not enter itself as the latest backup task in the registry, but it does
        // write a history record.
        QVERIFY(!raw.value(JobFixture::productKey(), "LastestTaskName").exists);
        QVERIFY(QFileInfo::exists(HistoryFilePath(task->Id, kRunTime, false, false)));
    }

    // The two rows set the name and the global mark against each other. The name must win both
    // times: "Daily" gets a dated run folder and the registry entry despite the mark, and the sync
    // name writes into the destination without it.
    void aTaskIsASyncTaskByItsOwnName_data() {
        QTest::addColumn<bool>("syncName");
        QTest::addColumn<bool>("syncAsked"); // the global mark of the sync window
        QTest::newRow("a backup task while a sync run was asked") << false << true;
        QTest::newRow("the sync task without the mark") << true << false;
    }
    void aTaskIsASyncTaskByItsOwnName() {
        QFETCH(bool, syncName);
        QFETCH(bool, syncAsked);
        appContext().SyncRunActive = syncAsked;
        writeFile(f->sourceRoot() + "/left/a.txt", "text");
        JOBNODE* task =
            f->seedTask(syncName ? kSyncNameCondition : QStringLiteral("Daily"), {f->sourceRoot() + "/left"});
        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        RawRegistry raw;
        if (syncName) {
            QCOMPARE(filesBelow(f->destination()), QStringList({"left/a.txt"}));
            QVERIFY(!raw.value(JobFixture::productKey(), "LastestTaskName").exists);
        } else {
            const QString run = f->destination() + "/Daily/" + kRunName;
            QCOMPARE(readFile(PlainRunItemPath(run, f->sourceRoot() + "/left/a.txt")), QByteArray("text"));
            QCOMPARE(raw.value(JobFixture::productKey(), "LastestTaskName").text, QStringLiteral("Daily"));
            QVERIFY(eventLogHas("Daily", "W158"));
        }
    }

    void closedNoticeStopsASyncCopyAndKeepsTheOldFile() {
        appContext().SyncRunActive = true;
        // A global flag that the copy of a sync run heeds. It is set after init(), because the
        // fixture's constructor clears it, which also keeps it from reaching the next test.
        ScheduleMsgClosed = true;
        writeFile(f->sourceRoot() + "/left/a.txt", "new text");
        writeFile(f->destination() + "/left/a.txt", "old");
        JOBNODE* task = f->seedTask(kSyncNameCondition, {f->sourceRoot() + "/left"});
        QCOMPARE(BackupFixture::run(*task).result, int(JobFailed));
        QCOMPARE(readFile(f->destination() + "/left/a.txt"), QByteArray("old"));
        // The list has to hold the old file alone: a work file of the stopped copy would show up
        // here as a second entry.
        QCOMPARE(filesBelow(f->destination()), QStringList({"left/a.txt"}));
        QVERIFY(eventLogHas("DEBUG_CopyFail", "ForceCloseDoSync"));
    }
};

// Started through this helper instead of the usual QTest main because the test without 7zz needs a
// mount namespace of its own to take the program away in; where there is none, that test skips
// itself.
int main(int argc, char** argv) {
    return qk::test::runWithPrivateMounts<TestBackupThread, QCoreApplication>(argc, argv);
}
#include "TestBackupThread.moc"
