/*
 * Checks how a task travels between a JOBNODE and the registry: which key it gets, the type and
 * bytes of its values, the defaults and messages for absent ones, and how LoadJobList builds the
 * list and its watchers. Tests store a task with SaveCurrentJob, or write single values through
 * writeValues to make incomplete keys, then read back with ReadBackupJob, ReadSyncJob or
 * LoadJobList. RawRegistry shows the stored values apart from those readers. The fixture's dialogs
 * collect the message texts, so comparing that list also proves that nothing else was reported.
 */
#include "core/SyncNames.h"
#include "engine/FileSystemWatcher.h"
#include "engine/JobStore.h"
#include "platform/FileName.h"
#include "tests/engine/JobTestSupport.h"
#include "tests/support/RegistryFile.h"

#include <QLocale>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

// Gives the stored fields values that differ where a mix-up could hide, such as the four times, so
// a dropped or swapped field shows in compareStoredFields. SecondDestination and Watcher stay
// unset because reading a task does not bring them back.
JOBNODE fullJob(const QString& name) {
    JOBNODE job;
    // The Id has exactly 15 significant digits, so its text, which is also the key name, is
    // 45276.4381249769 with nothing rounded off.
    job.Id = 45276.4381249769;
    job.Name = name;
    job.Description = QStringLiteral("nightly copy");
    job.FolderCount = 12;
    job.FileCount = 345;
    // The low half, 0xFFFFFFF0, has its top bit set: read as a signed number it would be -16 and
    // the joined size would come out 4 GiB short.
    job.TotalSize = (qint64(3) << 32) + 0xFFFFFFF0LL;
    job.RemoveOld = true;
    job.CreateShortCut = true;
    job.Compress = true;
    job.Encrypt = true;
    job.Incremental = true;
    job.EncryptKey = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    job.CreatedTime = 45276.25;
    job.LastBackupTime = 45280.5;
    job.LastIncrementalTime = 45281.75;
    job.LastSyncTime = 45282.125;
    job.SourceFile = QStringLiteral("/home/ann/a\r\n/home/ann/b c\r\n");
    job.SourceSync = QStringLiteral("/home/ann/left");
    job.DestinationFile = QStringLiteral("/media/ann/STICK");
    job.ScheduleType = ScheduleWeekly;
    job.ScheduleTime = 0.75;
    job.ScheduleDayOfWeek = 0x41;
    job.ScheduleDayOfMonth = int(0x80000001U);
    job.Result = JobFailed;
    return job;
}

// The read record is not an exact copy: a sync task gets the description Sync, and a backup task
// gets no SourceSync though one was saved. A failing QCOMPARE returns from this helper only, so
// the calling test runs on, already marked as failed.
void compareStoredFields(const JOBNODE& read, const JOBNODE& saved, bool sync) {
    QCOMPARE(read.Id, saved.Id);
    QCOMPARE(read.Name, saved.Name);
    QCOMPARE(read.Description, sync ? QStringLiteral("Sync") : saved.Description);
    QCOMPARE(read.FolderCount, saved.FolderCount);
    QCOMPARE(read.FileCount, saved.FileCount);
    QCOMPARE(read.TotalSize, saved.TotalSize);
    QCOMPARE(read.RemoveOld, saved.RemoveOld);
    QCOMPARE(read.CreateShortCut, saved.CreateShortCut);
    QCOMPARE(read.Compress, saved.Compress);
    QCOMPARE(read.Encrypt, saved.Encrypt);
    QCOMPARE(read.Incremental, saved.Incremental);
    QCOMPARE(read.EncryptKey, saved.EncryptKey);
    QCOMPARE(read.CreatedTime, saved.CreatedTime);
    QCOMPARE(read.LastBackupTime, saved.LastBackupTime);
    QCOMPARE(read.LastIncrementalTime, saved.LastIncrementalTime);
    QCOMPARE(read.LastSyncTime, saved.LastSyncTime);
    QCOMPARE(read.SourceFile, saved.SourceFile);
    QCOMPARE(read.SourceSync, sync ? saved.SourceSync : QString());
    QCOMPARE(read.DestinationFile, saved.DestinationFile);
    QCOMPARE(read.ScheduleType, saved.ScheduleType);
    QCOMPARE(read.ScheduleTime, saved.ScheduleTime);
    QCOMPARE(read.ScheduleDayOfWeek, saved.ScheduleDayOfWeek);
    QCOMPARE(read.ScheduleDayOfMonth, saved.ScheduleDayOfMonth);
    QCOMPARE(read.Result, saved.Result);
    QCOMPARE(read.SecondDestination, QString());
    QVERIFY(read.Watcher == nullptr);
}

// Writes straight to the key, past SaveCurrentJob, so a test can leave values out or give them
// another type. The key is made if it is not there.
void writeValues(const QString& keyPath, const std::function<void(Registry&)>& write) {
    Registry registry;
    QVERIFY(registry.openKey(keyPath, true));
    write(registry);
}

QString backupKey(const QString& name) {
    return BackupKeyPath() + QLatin1Char('\\') + name;
}
QString syncKey(const QString& name) {
    return SyncKeyPath() + QLatin1Char('\\') + name;
}

// A stored task that LoadJobList reads without a box.
void storeTask(const QString& name, double id, bool incremental, const QString& sourceSync = {},
               const QString& destination = QStringLiteral("/dest")) {
    // The name decides where the task goes: kSyncNameCondition and kDualSyncNameCondition lead to
    // the sync key, the other names used here to the backup key.
    JOBNODE job;
    job.Id = id;
    job.Name = name;
    job.Incremental = incremental;
    job.SourceFile = QStringLiteral("/src/") + name + QStringLiteral("\r\n");
    job.SourceSync = sourceSync;
    job.DestinationFile = destination;
    QVERIFY(SaveCurrentJob(job));
}

} // namespace

class TestJobStore : public QObject {
    Q_OBJECT

    std::unique_ptr<JobFixture> f;

private slots:
    void init() { f = std::make_unique<JobFixture>(); }
    void cleanup() { f.reset(); }

    void savesAllValuesWithTheirTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sync");
        QTest::newRow("backup task") << QStringLiteral("Daily") << false;
        QTest::newRow("sync task") << kDualSyncNameCondition << true;
    }
    void savesAllValuesWithTheirTypes() {
        QFETCH(QString, name);
        QFETCH(bool, sync);
        const JOBNODE job = fullJob(name);
        QVERIFY(SaveCurrentJob(job));

        const QString key = (sync ? syncKey : backupKey)(QStringLiteral("45276.4381249769"));
        const RawRegistry raw;
        // The lists below hold 6 binary, 6 string and 13 integer names, 25 in all, so no further
        // value such as SourceFileBytes may appear for paths that are valid UTF-8.
        QCOMPARE(raw.valueCount(key), 25);
        const QStringList binaries{"Id",           "CreatedTime", "LastBackupTime", "LastIncrementalTime",
                                   "LastSyncTime", "ScheduleTime"};
        const QStringList strings{"Name", "Description", "EncryptKey", "SourceSync", "SourceFile", "DestinationFile"};
        const QStringList dwords{"FolderCount", "FileCount",    "TotalSizeLow",      "TotalSizeHigh",
                                 "Incremental", "RemoveOld",    "CreateShortCut",    "Compress",
                                 "Encrypt",     "ScheduleType", "ScheduleDayOfWeek", "ScheduleDayOfMonth",
                                 "Result"};
        // The type numbers are those of the Windows registry: 3 binary, 1 string, 4 a 32-bit
        // integer. Ids and times are the 8 raw bytes of a double.
        for (const QString& value : binaries) {
            QCOMPARE(raw.value(key, value).type, 3);
            QCOMPARE(raw.value(key, value).bytes.size(), 8);
        }
        for (const QString& value : strings)
            QCOMPARE(raw.value(key, value).type, 1);
        for (const QString& value : dwords)
            QCOMPARE(raw.value(key, value).type, 4);
        QCOMPARE(doubleOf(raw.value(key, "Id").bytes), job.Id);
        QCOMPARE(raw.value(key, "TotalSizeHigh").number, 3);
        QCOMPARE(quint32(raw.value(key, "TotalSizeLow").number), 0xFFFFFFF0U);
        QCOMPARE(raw.value(key, "Description").text, sync ? QStringLiteral("Sync") : job.Description);
        QCOMPARE(raw.value(key, "SourceFile").text, job.SourceFile);

        JOBNODE read;
        QVERIFY(sync ? ReadSyncJob(QStringLiteral("45276.4381249769"), read)
                     : ReadBackupJob(QStringLiteral("45276.4381249769"), read));
        compareStoredFields(read, job, sync);
        QCOMPARE(f->dialogs.texts(), QStringList());
    }

    // Paths keep names that are not UTF-8: the text names such bytes as \xNN (never as U+FFFD, which would lead an
    // earlier version to a look-alike), the bytes lie beside it, and a text that an earlier version rewrote since
    // reads as it was written.
    void pathsKeepNamesThatAreNotUtf8() {
        JOBNODE job = fullJob(kDualSyncNameCondition);
        // One name holds the byte FF, which is not valid UTF-8, the other the three bytes that
        // validly encode U+FFFD. They must stay two different names, which they would not if bad
        // bytes were decoded to U+FFFD.
        const QByteArray list = "/home/ann/\xff.txt\r\n/home/ann/\xef\xbf\xbd.txt\r\n";
        job.SourceFile = FileName::decode(list);
        // The literal is split because f is a hex digit: unsplit, the escape would take it in as
        // e9f.
        job.SourceSync = FileName::decode("/home/ann/l\xe9"
                                          "ft");
        QVERIFY(SaveCurrentJob(job));
        const QString keyName = QStringLiteral("45276.4381249769");
        const QString key = syncKey(keyName);
        {
            const RawRegistry raw;
            QCOMPARE(raw.value(key, "SourceFile").text,
                     QStringLiteral("/home/ann/\\xff.txt\r\n/home/ann/\uFFFD.txt\r\n"));
            QCOMPARE(raw.value(key, "SourceFileBytes").type, 3);
            QCOMPARE(raw.value(key, "SourceFileBytes").bytes, list);
            QCOMPARE(raw.value(key, "SourceSyncBytes").bytes, QByteArray("/home/ann/l\xe9"
                                                                         "ft"));
            QVERIFY(!raw.value(key, "DestinationFileBytes").exists);
        }
        JOBNODE read;
        QVERIFY(ReadSyncJob(keyName, read));
        compareStoredFields(read, job, true);

        // A plain path needs no bytes beside it. The old SourceSyncBytes has to go with this save,
        // as it belongs to the former folder.
        job.SourceSync = QStringLiteral("/home/ann/left");
        QVERIFY(SaveCurrentJob(job));
        QVERIFY(!RawRegistry().value(key, "SourceSyncBytes").exists);
        // Only the text is rewritten, while SourceFileBytes still holds the earlier list. The two
        // no longer agree, so the reader has to take the text.
        writeValues(key, [](Registry& r) { r.writeString("SourceFile", QStringLiteral("/home/ann/\uFFFD.txt\r\n")); });
        QVERIFY(ReadSyncJob(keyName, read));
        QCOMPARE(read.SourceFile, QStringLiteral("/home/ann/\uFFFD.txt\r\n"));
        QCOMPARE(f->dialogs.texts(), QStringList());
    }

    // The key follows the task, not the flags the sync window sets around its runs.
    void keyFollowsTheTaskNotTheSyncFlags() {
        // The flags are on while a backup task is saved and off while a sync task is saved, the
        // reverse of what a key chosen by them would need. The two Ids differ, so each save is
        // looked for under its own key name.
        appContext().SyncRunActive = true;
        appContext().SyncStopping = true;
        QVERIFY(SaveCurrentJob(fullJob(QStringLiteral("Daily"))));
        appContext().SyncRunActive = false;
        appContext().SyncStopping = false;
        JOBNODE sync = fullJob(kSyncNameCondition);
        sync.Id = 42005.5;
        QVERIFY(SaveCurrentJob(sync));

        Registry registry;
        QVERIFY(registry.keyExists(backupKey(QStringLiteral("45276.4381249769"))));
        QVERIFY(!registry.keyExists(syncKey(QStringLiteral("45276.4381249769"))));
        QVERIFY(registry.keyExists(syncKey(QStringLiteral("42005.5"))));
        QVERIFY(!registry.keyExists(backupKey(QStringLiteral("42005.5"))));
    }

    void keyNameIgnoresTheUserLocale() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        JOBNODE job = fullJob(QStringLiteral("Daily"));
        job.Id = 42005.5;
        // The result is kept until the locale is restored, because a failing QVERIFY returns at
        // once and would leave German as the default for later tests. Formatted by that locale,
        // the key name would come out as 42005,5.
        const bool saved = SaveCurrentJob(job);
        QLocale::setDefault(QLocale::c());
        QVERIFY(saved);
        QCOMPARE(JobKeyPath(job), backupKey(QStringLiteral("42005.5")));
        QVERIFY(Registry().keyExists(backupKey(QStringLiteral("42005.5"))));
    }

    void totalSizeJoinsBothHalvesUnsigned() {
        writeValues(backupKey("1"), [](Registry& r) {
            // Low half -1 stands for 0xFFFFFFFF = 4294967295; with the high half 1, worth
            // 4294967296, the size is 8589934591, which is 8 GiB less one byte.
            r.writeInteger("TotalSizeLow", -1);
            r.writeInteger("TotalSizeHigh", 1);
        });
        JOBNODE job;
        QVERIFY(ReadBackupJob("1", job));
        QCOMPARE(job.TotalSize, (qint64(8) << 30) - 1);
    }

    void scheduleTypeAndResultKeepTheLowByte() {
        writeValues(backupKey("1"), [](Registry& r) {
            r.writeInteger("ScheduleType", 0x102);
            r.writeInteger("Result", 0x201);
        });
        JOBNODE job;
        QVERIFY(ReadBackupJob("1", job));
        QCOMPARE(job.ScheduleType, quint8(2));
        QCOMPARE(job.Result, quint8(1));
    }

    void missingValuesGetBoxesAndDefaults() {
        writeValues(backupKey("42005.5"), [](Registry& r) {
            r.writeFloat("Id", 42005.5);
            r.writeString("Name", "Daily");
            r.writeString("SourceFile", "/home/ann\r\n");
        });
        LoadJobList();

        const QString prefix = QStringLiteral("W129\r\n- 42005.5 : ");
        // One message is expected for each of these 18 values, in the order they are read, so
        // changing the read order changes this list. Incremental, LastIncrementalTime and
        // LastSyncTime are missing too, but get a default written back without a message.
        QStringList expected;
        for (const char* value :
             {"Description", "FolderCount", "FileCount", "TotalSizeHigh", "TotalSizeLow", "RemoveOld", "CreateShortCut",
              "Compress", "Encrypt", "EncryptKey", "CreatedTime", "LastBackupTime", "DestinationFile", "ScheduleType",
              "Result", "ScheduleDayOfWeek", "ScheduleDayOfMonth", "ScheduleTime"})
            expected << prefix + QLatin1String(value);
        QCOMPARE(f->dialogs.texts(), expected);

        const QString key = backupKey("42005.5");
        const RawRegistry raw;
        QCOMPARE(raw.value(key, "Incremental").type, 4);
        QCOMPARE(raw.value(key, "Incremental").number, 0);
        for (const char* time : {"LastIncrementalTime", "LastSyncTime"}) {
            QCOMPARE(raw.value(key, time).type, 3);
            QCOMPARE(doubleOf(raw.value(key, time).bytes), 0.0);
        }
        QCOMPARE(VisibleJobNames(), QStringList{"Daily"});
    }

    void timeDefaultsFollowTheLastRun() {
        writeValues(backupKey("1"), [](Registry& r) { r.writeDateTime("LastBackupTime", 45000.5); });
        JOBNODE job;
        QVERIFY(ReadBackupJob("1", job));
        QCOMPARE(job.LastIncrementalTime, 45000.5);
        QCOMPARE(job.LastSyncTime, 45000.5);
        QCOMPARE(doubleOf(RawRegistry().value(backupKey("1"), "LastSyncTime").bytes), 45000.5);
    }

    void missingValueLabels_data() {
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("label");
        // For two values the label in the message differs from the name in the registry: Id is
        // reported as ID and Name as JobName.
        QTest::newRow("id") << false << "Id"
                            << " : ID";
        QTest::newRow("name") << false << "Name"
                              << " : JobName";
        QTest::newRow("sync folder") << true << "SourceSync"
                                     << " : SourceSync";
    }
    void missingValueLabels() {
        QFETCH(bool, sync);
        QFETCH(QString, removed);
        QFETCH(QString, label);
        JOBNODE job = fullJob(sync ? kSyncNameCondition : QStringLiteral("Daily"));
        QVERIFY(SaveCurrentJob(job));
        const QString keyName = JobIdText(job.Id);
        {
            Registry registry;
            QVERIFY(registry.openKey(JobKeyPath(job), false));
            QVERIFY(registry.deleteValue(removed));
        }
        JOBNODE read;
        QVERIFY(sync ? ReadSyncJob(keyName, read) : ReadBackupJob(keyName, read));
        QCOMPARE(f->dialogs.texts(), QStringList{"W129\r\n- " + keyName + label});
    }

    // The end of a run is saved from its worker: with another program holding the settings file's lock the
    // worker goes on at once, nothing is asked, and the values reach the file when the lock goes.
    void aWorkerSavesThroughAnotherProgramsLock() {
        JOBNODE* task = AppendJobNode(fullJob(QStringLiteral("Docs")));
        QVERIFY(SaveCurrentJob(*task));
        const JOBNODE saved = *task;
        // Taken after the first save, which therefore reaches the file with JobFailed; the
        // worker's JobSucceeded must then wait until release.
        SettingsWriteLock lock;
        QVERIFY(lock.held());
        std::atomic<bool> done{false};
        std::thread worker([&] {
            SetJobLastBackup(saved.Id, 45300.5, JobSucceeded);
            done = true;
        });
        // No event is served meanwhile: a worker waiting for the lock or for a box would not get done.
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Noted before QTRY_VERIFY_WITH_TIMEOUT starts to serve events. A worker that needed the
        // main thread would finish only then; doneAlone stays false and fails the test, but only
        // after join, since destroying a joinable std::thread ends the program.
        const bool doneAlone = done;
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        worker.join();
        QVERIFY(doneAlone);
        // Serves events for a moment so that a message the worker had queued would show up before
        // the list is checked.
        QTest::qWait(50);
        QVERIFY2(f->dialogs.texts().isEmpty(), qPrintable(f->dialogs.texts().join('|')));
        QCOMPARE(RawRegistry().value(JobKeyPath(saved), QStringLiteral("Result")).number, qint64(JobFailed));

        lock.release();
        QVERIFY(Registry::waitForKeptChanges(10000));
        RawRegistry raw;
        QCOMPARE(raw.value(JobKeyPath(saved), QStringLiteral("Result")).number, qint64(JobSucceeded));
        double stored = 0;
        const QByteArray bytes = raw.value(JobKeyPath(saved), QStringLiteral("LastBackupTime")).bytes;
        QCOMPARE(bytes.size(), qsizetype(sizeof stored));
        std::memcpy(&stored, bytes.constData(), sizeof stored);
        QCOMPARE(stored, 45300.5);
    }

    void backupTasksDoNotReadTheSyncFolder() {
        QVERIFY(SaveCurrentJob(fullJob(QStringLiteral("Daily"))));
        JOBNODE read;
        QVERIFY(ReadBackupJob(QStringLiteral("45276.4381249769"), read));
        QCOMPARE(read.SourceSync, QString());
    }

    void aValueOfAnotherTypeStopsTheReadButKeepsTheTask() {
        writeValues(backupKey("1"), [](Registry& r) {
            r.writeFloat("Id", 1.0);
            r.writeString("Name", "Daily");
            // Reading runs in a fixed order: Name is taken, Description is missing and reported,
            // then FolderCount has the wrong type and ends the read with W127. FileCount comes
            // after it, so its stored 7 never arrives and the field stays 0. The call still
            // returns true, keeping what was read.
            r.writeString("FolderCount", "twelve");
            r.writeInteger("FileCount", 7);
        });
        JOBNODE job;
        QVERIFY(ReadBackupJob("1", job));
        QCOMPARE(job.Name, QStringLiteral("Daily"));
        QCOMPARE(job.FileCount, 0);
        QCOMPARE(f->dialogs.texts(), QStringList({"W129\r\n- 1 : Description", "W127"}));
    }

    void aMissingKeyIsNotRead() {
        JOBNODE job;
        QVERIFY(!ReadBackupJob(QStringLiteral("123.5"), job));
        QCOMPARE(f->dialogs.texts(), QStringList{"W128\r\n- 123.5"});
    }

    void loadListsTasksSortedAndWatchesRealTimeOnes() {
        appContext().MyComputerName.clear();
        storeTask("beta", 2.0, true);
        storeTask("Alpha", 3.0, false);
        storeTask(kSyncNameCondition, 4.0, true, "/left1", "/right1");
        storeTask(kDualSyncNameCondition, 5.0, true, "/left2", "/right2");
        StartNewJobList();

        LoadJobList();
        QCOMPARE(f->dialogs.texts(), QStringList());
        const QList<JOBNODE> jobs = JobListSnapshot();
        QCOMPARE(jobs.size(), 4);
        // beta has the lower Id and was stored first, so finding Alpha ahead shows that loading
        // sorts by name.
        QCOMPARE(jobs[0].Name, QStringLiteral("Alpha"));
        QCOMPARE(jobs[1].Name, QStringLiteral("beta"));
        QVERIFY(jobs[0].Watcher == nullptr);
        QVERIFY(jobs[1].Watcher != nullptr);
        QCOMPARE(jobs[1].Watcher->JobId(), 2.0);
        // The stored line ending is cut off before the path is watched: /src/beta with CR LF
        // becomes /src/beta.
        QCOMPARE(jobs[1].Watcher->Paths(), QStringList{"/src/beta"});
        QVERIFY(jobs[1].Watcher->IsWatching());

        // Only the sync task whose key comes last is watched, on both of its folders as it syncs both ways.
        const auto sync = std::find_if(jobs.begin(), jobs.end(), [](const JOBNODE& j) { return j.Id == 4.0; });
        const auto reverse = std::find_if(jobs.begin(), jobs.end(), [](const JOBNODE& j) { return j.Id == 5.0; });
        QVERIFY(sync->Watcher == nullptr);
        QVERIFY(reverse->Watcher != nullptr);
        QCOMPARE(reverse->Watcher->Paths(), QStringList({"/left2", "/right2"}));
    }

    // "My Computer" on a machine without any drive leaves the watcher nothing to watch.
    void aWatcherWithNothingToWatchIsReported() {
        // An empty mountinfo under a substitute proc folder describes a machine with no drives.
        // The folder is deleted with this object, so it has to outlive LoadJobList.
        QTemporaryDir proc;
        QVERIFY(QDir(proc.path()).mkpath("self"));
        QFile mountinfo(proc.path() + "/self/mountinfo");
        QVERIFY(mountinfo.open(QIODevice::WriteOnly));
        mountinfo.close();
        qputenv("QK_PROC_ROOT", proc.path().toUtf8());
        appContext().MyComputerName = QStringLiteral("My Computer");
        // Stored first as an ordinary task so that all values exist, then changed in place;
        // otherwise W129 messages would join the one expected.
        storeTask(QStringLiteral("Everything"), 2.0, false);
        {
            Registry registry;
            QVERIFY(registry.openKey(backupKey("2"), false));
            registry.writeBool("Incremental", true);
            registry.writeString("SourceFile", "My Computer\r\n");
        }
        LoadJobList();
        // Both settings are process-wide and are undone before the first comparison, because a
        // failing QCOMPARE returns at once and would leave them to later tests.
        qunsetenv("QK_PROC_ROOT");
        appContext().MyComputerName.clear();
        QCOMPARE(f->dialogs.texts(), QStringList{"W199"});
        QCOMPARE(VisibleJobNames(), QStringList{"Everything"});
    }

    void loadWithoutTasksLeavesTheListEmpty() {
        // The backup key exists but holds no tasks, which is no reason for a message; an absent
        // key gives W126, as in the next test.
        LoadJobList();
        QVERIFY(JobListHead == nullptr);
        QCOMPARE(f->dialogs.texts(), QStringList());
    }

    void loadWithoutTheBackupKeyReportsIt() {
        QVERIFY(Registry().deleteKey(BackupKeyPath()));
        // A sync task is stored under the sync key, so it does not bring the backup key back. It
        // still has to load although W126 is reported.
        storeTask(kSyncNameCondition, 4.0, false);
        f->dialogs.clear();
        LoadJobList();
        QCOMPARE(f->dialogs.texts(), QStringList{"W126"});
        QCOMPARE(JobListSnapshot().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestJobStore)
#include "TestJobStore.moc"
