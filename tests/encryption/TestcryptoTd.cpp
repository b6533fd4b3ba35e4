// The encryption worker over the real 7zz in a private HOME: archive names, what the archives hold, a failing
// item in the middle of a run and a cancelled one.

#include "core/AppContext.h"
#include "core/Log.h"
#include "encryption/CryptoProgressSink.h"
#include "encryption/cryptoTd.h"
#include "engine/Crypto.h"
#include "engine/SevenZipCodes.h"
#include "engine/TProgressCallback.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "tests/encryption/CryptoTestSupport.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RawNames.h"
#include "tests/support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

// init() makes this the time that Clock gives, so that the archive names and the log of a run do
// not depend on when the test runs.
const TDateTime kStamp = EncodeDateTime(2014, 5, 6, 17, 3, 9);
// The same moment as kStamp in the form an archive name carries it; the two have to be changed
// together, or every expected name is wrong.
const QString kStampText = QStringLiteral("_2014-05-06_17-03-09");
// This text itself is the archive's password: 7zz opens the archives with these 32 characters, not
// with what the user typed.
const QString kDigest = QStringLiteral("4B47D6EC1437DE887D6D5823A2C3DDB0"); // of "abc123"

// 7zz as a user runs it; the password, when given, goes through standard input.
int run7zz(const QStringList& args, const QByteArray& input, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/7zz"), args);
    p.waitForStarted();
    // All input is written at once and the channel then closed, so that 7zz meets the end of its
    // input instead of waiting for more when it asks for a password.
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    // A crash gives -1, which keeps it apart from exit code 0, the success the callers look for.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// What a worker told through its steps, kept outside it so that a test can delete the worker first
// and compare afterwards. The three lists are filled by the finish step alone: in a run that never
// reaches it they stay empty, while errors still holds the codes.
struct Recorded {
    int bars = 0;
    int finished = 0;
    QList<int> errors;
    QStringList archived;
    QStringList outputs;
    QStringList changed;
};

// A worker whose given items fail as a walk failure would, before the engine is reached.
class FailingWorker : public cryptoThread {
public:
    using cryptoThread::cryptoThread;
    // Full paths, compared as plain text with the source handed to compress: they have to be
    // written just as in Sources.
    QStringList failing;

protected:
    bool compress(const QString& source, const QString& output) override {
        // Returning before the base method means that 7zz is not started and no archive file
        // appears for this item, while the worker goes through its own handling of a failed item.
        if (failing.contains(source))
            return false;
        return cryptoThread::compress(source, output);
    }
};

// Changes a source as its archive is written, after 7zz has read it.
class ChangingWorker : public cryptoThread {
public:
    using cryptoThread::cryptoThread;
    // Called after each item, not only after the first, and without a check: it has to be set
    // before Start, as calling an empty std::function throws.
    std::function<void()> meanwhile;

protected:
    bool compress(const QString& source, const QString& output) override {
        // The archive is finished before the source is touched, and the result is handed on as it
        // was. The worker thus sees a successful item whose source no longer matches what went
        // into the archive.
        const bool done = cryptoThread::compress(source, output);
        meanwhile();
        return done;
    }
};

// Sets only the modification time. It has to come after the content is written, since each write
// moves the time again; opening for reading and writing keeps the content, and setFileTime needs
// an open file.
void setModified(const QString& path, const QDateTime& time) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
}

// Cancels its job as soon as the first file is being added.
class CancellingSink : public TProgressCallback {
public:
    std::function<void()> onFirst;
    void sZipCurrentAddFileName(const QString&, qint64) override {
        // std::exchange empties onFirst before the old function runs, so the call happens once,
        // however many files are added later.
        if (onFirst)
            std::exchange(onFirst, nullptr)();
    }
};

class ItemNames : public TProgressCallback {
public:
    // Kept in listing order with the index of each item, which is what an extraction of chosen
    // items is given.
    QList<ArchiveItem> items;
    void sZiplistfileEvent(const ArchiveItem& item) override { items << item; }
};

// The steps hold a reference to the record, so it has to outlive the worker. The tests declare it
// ahead of the worker for that reason.
cryptoThread::Steps recordingSteps(Recorded& r) {
    cryptoThread::Steps steps;
    steps.ShowProgressBars = [&r] { ++r.bars; };
    steps.NotifyJobFinished = [&r](const cryptoThread& worker) {
        // Counted rather than flagged, so that a finish step called twice fails the comparison
        // with 1.
        ++r.finished;
        // The lists are copied here because several tests delete the worker before they look at
        // them.
        r.archived = worker.Archived;
        r.outputs = worker.Outputs;
        r.changed = worker.Changed;
    };
    steps.ShowEncryptError = [&r](int code) { r.errors.append(code); };
    return steps;
}

} // namespace

// Each test builds its sources below root, hands them to a new worker with the steps of
// recordingSteps, runs it to its end and then compares the record with what lies on disk. The
// tests own their workers and delete them by hand, after reading the fields they still need.
class TestcryptoTd : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempHome> home;
    // Holds the sources, and the archives too, since an archive is written beside its source. A
    // listing of this folder therefore shows whatever a run left behind.
    QString root;

    void runToEnd(cryptoThread* worker) {
        worker->Start();
        worker->WaitFor();
    }

private slots:
    // Runs before each test and before each data row, so no row sees the archives of the one
    // before it.
    void init() {
        home = std::make_unique<test::TempHome>();
        root = home->path() + QStringLiteral("/D");
        QDir().mkpath(root);
        Clock::setSource([] { return kStamp; });
        test::useEventLogOf(QStringLiteral("PC"), QStringLiteral("ann"));
    }
    void cleanup() {
        // The clock source and the mount table are set through calls that belong to no test
        // object, so they are put back here, after failed tests as well. The home folder goes last
        // because the fake mount table is given a path inside it.
        Clock::setSource({});
        realMounts();
        home.reset();
    }

    void archiveNames_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("present"); // names beside the source before the run
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder") << "Photos" << QStringList() << "Photos" + kStampText + ".enc";
        QTest::newRow("file") << "a.txt" << QStringList() << "a.txt" + kStampText + ".enc";
        // A folder with the stamped name but without ".enc" also makes the name count as taken, so
        // the archive gets the counter 1.
        QTest::newRow("folder of the plain name")
            << "Photos" << QStringList{"Photos" + kStampText + "/"} << "Photos" + kStampText + ".1.enc";
        QTest::newRow("archive of the plain name")
            << "Photos" << QStringList{"Photos" + kStampText + ".enc"} << "Photos" + kStampText + ".1.enc";
        // With the plain name and ".1" both present, the counter goes on to ".2": the first free
        // name is used and nothing is overwritten.
        QTest::newRow("first counter taken too")
            << "Photos" << QStringList{"Photos" + kStampText + ".enc", "Photos" + kStampText + ".1.enc"}
            << "Photos" + kStampText + ".2.enc";
    }
    void archiveNames() {
        QFETCH(QString, source);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        // A dot in the name makes the source a file; without one it becomes a folder that holds
        // one picture.
        if (source.contains('.'))
            writeFile(root + "/" + source, "content");
        else
            writeFile(root + "/" + source + "/p.jpg", "picture");
        // A trailing slash in the test data stands for a folder, any other name for a file whose
        // content is checked again after the run.
        for (const QString& name : present) {
            if (name.endsWith('/'))
                QDir().mkpath(root + "/" + name);
            else
                writeFile(root + "/" + name, "older archive");
        }
        Recorded r;
        auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->JobPassword = kDigest;
        worker->Sources = {root + "/" + source};
        runToEnd(worker);
        QCOMPARE(worker->Outputs, QStringList{root + "/" + expected});
        QVERIFY(QFileInfo(root + "/" + expected).isFile());
        for (const QString& name : present)
            if (!name.endsWith('/'))
                QCOMPARE(readFile(root + "/" + name), QByteArray("older archive"));
        QCOMPARE(r.finished, 1);
        delete worker;
    }

    // Names are bytes on the archive's side too: an item in a folder whose name is not UTF-8 (beside its look-alike
    // holding U+FFFD) is archived into that folder, under its own name, and the archive holds it by its bytes. The
    // archive's own name is UTF-8 (\xNN for such bytes), so that the decrypt window's file dialog lists it.
    void anItemInAFolderThatIsNotUtf8IsArchivedThere() {
        // The literal is split because a hex escape takes in every hex digit that follows: in one
        // piece, the "d" of "dir" would become part of the escape.
        const QByteArray raw = QFile::encodeName(root) + "/\xf0"
                                                         "dir";
        const QByteArray twin = QFile::encodeName(root) + "/\xef\xbf\xbd"
                                                          "dir";
        // The folders are made with the system call, which takes the bytes as they are; a way
        // through text would turn the first name into the second.
        QVERIFY(::mkdir(raw.constData(), 0700) == 0 && ::mkdir(twin.constData(), 0700) == 0);
        QVERIFY(writeRaw(raw + "/\xff.txt", "raw"));
        // The same file name with other content in the look-alike folder: an archive that ends up
        // there shows in the directory listing below.
        QVERIFY(writeRaw(twin + "/\xff.txt", "twin"));
        Recorded r;
        auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->JobPassword = kDigest;
        worker->Sources = {FileName::decode(raw + "/\xff.txt")};
        runToEnd(worker);
        QCOMPARE(r.errors, QList<int>());
        // The doubled backslash makes four plain characters, \xff, in the archive's name, whereas
        // the source's name holds the single byte 0xFF.
        const QByteArray archiveName = "\\xff.txt" + kStampText.toLatin1() + ".enc";
        QCOMPARE(rawNames(raw), QList<QByteArray>({archiveName, "\xff.txt"}));
        QCOMPARE(rawNames(twin), QList<QByteArray>{"\xff.txt"});
        QCOMPARE(r.finished, 1);
        // 7zz is given it through a link of a UTF-8 name: a process's arguments go through text.
        QVERIFY(::symlink((raw + '/' + archiveName).constData(), QFile::encodeName(root + "/link.enc").constData()) ==
                0);
        QByteArray listing;
        // A bare -p makes 7zz ask for the password, which it then reads from standard input.
        QCOMPARE(run7zz({"l", "-slt", "-sccUTF-8", "-p", root + "/link.enc"}, kDigest.toLatin1() + "\n", &listing), 0);
        // The item is stored under its full path without the leading slash, hence mid(1); the
        // bytes that are not UTF-8 have to appear unchanged.
        QVERIFY2(listing.contains("\nPath = " + raw.mid(1) + "/\xff.txt\n"), listing.constData());
        delete worker;
    }

    void aDriveRootsArchiveGoesInsideIt() {
        // A removable stick in a fake mount table.
        const QString stick = home->path() + "/media/ann/STICK";
        QDir().mkpath(stick);
        // Two lines in the form of the system's mountinfo: the root file system as mount 22, and
        // the stick as mount 40 below it on a device of its own. That second line is what makes
        // the folder count as a drive's root.
        fakeMounts(home->path() + "/fake", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / " +
                                               QFile::encodeName(stick) + " rw - vfat /dev/sdb1 rw\n");
        // For any other folder the archive lies beside it, but beside a drive's root is no longer
        // on that drive. So ".../STICK" gives ".../STICK/STICK_2014-05-06_17-03-09.enc", with or
        // without a trailing slash.
        QCOMPARE(cryptoThread::EncryptedFileName(stick, kStamp), stick + "/STICK" + kStampText + ".enc");
        QCOMPARE(cryptoThread::EncryptedFileName(stick + "/", kStamp), stick + "/STICK" + kStampText + ".enc");
    }

    void theArchiveIsAStandardEncrypted7z() {
        writeFile(root + "/Docs/a.txt", QByteArray(100000, 'a')); // beyond the dictionary size
        writeFile(root + "/Docs/sub/b.txt", "bee");
        Recorded r;
        auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->JobPassword = kDigest;
        worker->Sources = {root + "/Docs"};
        runToEnd(worker);
        const QString archive = worker->Outputs.value(0);
        delete worker;
        QByteArray listing;
        // Names list without a password.
        QCOMPARE(run7zz({"l", "-slt", archive}, QByteArray(), &listing), 0);
        const QByteArray stored = QFile::encodeName(root.mid(1));
        QVERIFY2(listing.contains("Path = " + stored + "/Docs/a.txt\n"), listing.constData());
        QVERIFY(listing.contains("Path = " + stored + "/Docs/sub/b.txt\n"));
        // The 15 is a power of two: 2^15 is 32768 bytes. 7zz takes a smaller dictionary for
        // smaller data, so the 100000 bytes of a.txt are needed for the full size to show here.
        QVERIFY2(listing.contains("Method = LZMA:15 7zAES"), listing.constData()); // a 32 KB dictionary
        QVERIFY(listing.contains("Solid = -"));
        // The digest opens the archive and the typed password does not: whoever unpacks it with
        // plain 7zz has to enter the digest.
        QCOMPARE(run7zz({"t", archive}, kDigest.toLatin1() + "\n"), 0);
        QVERIFY(run7zz({"t", archive}, "abc123\n") != 0);
    }

    void aFailingItemIsReportedAndTheRunGoesOn() {
        for (const char* name : {"one", "two", "three"})
            writeFile(root + "/" + name + "/f.txt", name);
        Recorded r;
        auto* worker = new FailingWorker(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->failing = {root + "/two"};
        worker->JobPassword = kDigest;
        worker->Sources = {root + "/one", root + "/two", root + "/three"};
        runToEnd(worker);
        delete worker;
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.finished, 1);
        QCOMPARE(r.archived, QStringList({root + "/one", root + "/three"}));
        // Outputs has an entry for the failed item too, the name its archive would have had, while
        // Archived leaves that item out. The two lists therefore do not match index by index after
        // a failure.
        QCOMPARE(r.outputs.size(), 3);
        QVERIFY(QFileInfo(r.outputs.at(0)).isFile());
        QVERIFY(!QFileInfo::exists(r.outputs.at(1)));
        QVERIFY(QFileInfo(r.outputs.at(2)).isFile());
        QVERIFY(QFileInfo(root + "/two/f.txt").isFile());
        // The failure line is followed by an empty line.
        const QByteArray log = readFile(EventLogPath());
        QVERIFY2(log.contains("\t\t\tEncrypt failed - " + QFile::encodeName(root) + "/two\r\n\r\n"), log.constData());
        QCOMPARE(log.count("Encrypt failed"), 1);
    }

    // A source that changed while it was archived holds what its archive does not: it must not be offered for the
    // trash. One whose files only went away holds nothing the archive lacks.
    void sourcesThatChangedWhileArchivedAreTold_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("untouched") << "none" << false;
        QTest::newRow("rewritten, same size, later time") << "rewrite" << true;
        // The time is put back after the write, so only the size, 1 byte before and 2 after, can
        // give the change away.
        QTest::newRow("grown, same time") << "grow" << true;
        QTest::newRow("a file added") << "add" << true;
        QTest::newRow("a file removed") << "remove" << false;
    }
    void sourcesThatChangedWhileArchivedAreTold() {
        QFETCH(QString, change);
        QFETCH(bool, changed);
        const QString a = root + "/Docs/a.txt";
        writeFile(a, "a");
        writeFile(root + "/Docs/sub/b.txt", "b");
        writeFile(root + "/other.txt", "other");
        const QDateTime time = QFileInfo(a).lastModified();
        Recorded r;
        auto* worker = new ChangingWorker(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->meanwhile = [&] {
            if (change == "rewrite") {
                writeFile(a, "A");
                // The time is moved on by 10 seconds by hand, as a rewrite this soon might
                // otherwise carry the same time; the size stays at 1 byte, so the time alone
                // tells.
                setModified(a, time.addSecs(10));
            } else if (change == "grow") {
                writeFile(a, "aa");
                setModified(a, time);
            } else if (change == "add") {
                writeFile(root + "/Docs/sub/new.txt", "new");
            } else if (change == "remove") {
                QFile::remove(root + "/Docs/sub/b.txt");
            }
            // The worker calls this after other.txt as well. The emptied text matches no branch
            // then, so a second source stays unchanged and must not be told as changed.
            change.clear(); // the first item only
        };
        worker->JobPassword = kDigest;
        worker->Sources = {root + "/Docs", root + "/other.txt"};
        runToEnd(worker);
        delete worker;
        // A changed source still counts as archived; it is only listed in Changed in addition.
        QCOMPARE(r.archived, QStringList({root + "/Docs", root + "/other.txt"}));
        QCOMPARE(r.changed, changed ? QStringList{root + "/Docs"} : QStringList());
    }

    void theFinishStepFollowsOnlyASuccessfulLastItem() {
        writeFile(root + "/one/f.txt", "1");
        writeFile(root + "/two/f.txt", "2");
        Recorded r;
        auto* worker = new FailingWorker(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->failing = {root + "/two"};
        worker->JobPassword = kDigest;
        worker->Sources = {root + "/one", root + "/two"};
        runToEnd(worker);
        delete worker;
        // Here the last item fails and the finish step is left out, although the first was
        // archived. With the failure in the middle, as in aFailingItemIsReportedAndTheRunGoesOn,
        // it is called.
        QCOMPARE(r.finished, 0);
        QCOMPARE(r.errors.size(), 1);
    }

    // Of chosen items, one that cannot be put at its place (here one of two that list under one name: "x_y.txt"
    // stands for a real "x_y.txt" and an "x<LF>y.txt") fails the extraction; the event log names it, the other
    // chosen item is in place.
    void anItemThatCannotBePlacedFailsTheExtraction() {
        writeFile(root + "/src/x_y.txt", "underscore");
        writeFile(root + "/src/x\ny.txt", "line break");
        writeFile(root + "/src/ok.txt", "ok");
        const QString archive = root + "/odd.enc";
        QCOMPARE(run7zz({"a", archive, "-p", root + "/src"}, kDigest.toLatin1() + "\n"), 0);
        ItemNames listed;
        ArchiveJob listing(ArchiveJob::Kind::Other, &listed);
        QVERIFY(SevenZipList(archive, listing) > 0);
        QList<int> chosen;
        bool oneOfTwo = false;
        // Takes ok.txt and only the first of the two items listed as x_y.txt: std::exchange gives
        // false the first time and true from then on, so the second one is passed over.
        for (const ArchiveItem& item : std::as_const(listed.items))
            if (item.name == "src/ok.txt" || (item.name == "src/x_y.txt" && !std::exchange(oneOfTwo, true)))
                chosen << int(item.index);
        QCOMPARE(chosen.size(), 2);
        // The sources go away so that whatever lies in src afterwards came from the extraction,
        // which puts items back beside the archive.
        QVERIFY(QDir(root + "/src").removeRecursively());

        QList<int> errors;
        cryptoThread::Steps steps;
        steps.ShowDecryptError = [&errors](int code) { errors.append(code); };
        auto* worker = new cryptoThread(cryptoThread::Mode::Extract,
                                        std::make_shared<CryptoProgressSink>(nullptr, nullptr), std::move(steps));
        worker->JobPassword = kDigest;
        worker->ArchivePath = archive;
        worker->ItemIndices = chosen;
        runToEnd(worker);
        // Read before the worker is deleted, since this field is not part of any step.
        const bool succeeded = worker->Succeeded;
        delete worker;
        QVERIFY(!succeeded);
        QCOMPARE(errors, QList<int>{int(SevenZipCode::FileNotFound)});
        QCOMPARE(readFile(root + "/src/ok.txt"), QByteArray("ok"));
        QCOMPARE(entries(root + "/src"), QStringList{"ok.txt"});
        QVERIFY(eventLogHas({}, root + "/src/x_y.txt - Another item of the archive is listed under the same name"));
    }

    void noPasswordWritesNothing() {
        writeFile(root + "/one/f.txt", "1");
        Recorded r;
        auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, nullptr, recordingSteps(r));
        worker->Sources = {root + "/one"};
        runToEnd(worker);
        delete worker;
        // Hidden entries are listed too, so a work folder, whose name starts with a dot, would
        // show here as well as an archive.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"one"});
    }

    void aCancelledRunLeavesNothingAndStops() {
        const QString big = root + "/big";
        // Large enough that the job is still under way when the sink hears of its first file.
        writeBigFile(big + "/data.bin", 200);
        writeFile(root + "/next/f.txt", "next");
        Recorded r;
        auto sink = std::make_shared<CancellingSink>();
        auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, sink, recordingSteps(r));
        QStringList duringJob;
        // Runs in the middle of the job, so the listing it takes shows what lies on disk at that
        // moment. Both the current archive and the rest of the run are called off from here.
        sink->onFirst = [&, worker] {
            duringJob = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            worker->CancelArchive();
            worker->Terminate();
        };
        worker->JobPassword = kDigest;
        worker->Sources = {big, root + "/next"};
        runToEnd(worker);
        delete worker;
        // What a killed job would leave is its one work folder: the list of names handed to 7zz lies inside it.
        QCOMPARE(duringJob.size(), 3);
        QVERIFY2(duringJob.filter(QRegularExpression("^\\.qk-archive-")).size() == 1, qPrintable(duringJob.join(' ')));
        // The cancelled item reports one code, 6, and the item after it adds none, because it is
        // not begun.
        QCOMPARE(r.errors, QList<int>{6});
        QCOMPARE(r.finished, 0);
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"big", "next"}));
    }
};

// Without a GUI application: the worker is tested through its steps and a sink, so no display is
// needed.
QTEST_GUILESS_MAIN(TestcryptoTd)
#include "TestcryptoTd.moc"
