/*
 * Pins down how a backup run is remembered: the 696-byte record, the file that keeps it, the
 * choice of the run folder that later changes go to, and the latest-task values in the registry. A
 * record built byte by byte is the reference for encode, decode and the file on disk, so a mistake
 * made alike in encoder and decoder still shows. sampleRecord holds the same values, and many
 * tests change a field or two of it before writing it below the fixture's temporary home.
 */
#include "core/SyncNames.h"
#include "engine/HistoryRecord.h"
#include "platform/FileName.h"
#include "tests/engine/JobTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace qk;
using namespace qk::test;

namespace {

void putUtf16(QByteArray& bytes, int offset, const QString& text) {
    for (int i = 0; i < text.size(); ++i)
        qToLittleEndian(quint16(text.at(i).unicode()), bytes.data() + offset + 2 * i);
}

// The bit pattern goes into an integer first, because the byte order is converted on integers; the
// stored bytes are then the same on any machine.
void putDouble(QByteArray& bytes, int offset, double value) {
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, bytes.data() + offset);
}

// Laid out by hand from the record's table, independent of the encoder.
QByteArray handBuiltRecord() {
    // The zero fill supplies what is not written below: the NUL after each text, the unused rest
    // of the text fields and the bytes after 692. The name runs from 8 to 91, 41 UTF-16 units and
    // a NUL (82 + 2 bytes), so the count starts at 92. The destination runs from 112 to 623, 255
    // units and a NUL, up to the flags at 624 and 625.
    QByteArray bytes(696, '\0');
    putDouble(bytes, 0, 45276.4381249769);
    putUtf16(bytes, 8, QStringLiteral("Fotos"));
    qToLittleEndian(quint32(1234), bytes.data() + 92);
    qToLittleEndian(quint64(0x123456789AULL), bytes.data() + 96);
    putDouble(bytes, 104, 45280.75);
    putUtf16(bytes, 112, QStringLiteral("/media/ann/STICK"));
    bytes[624] = 1;
    bytes[625] = 1;
    putUtf16(bytes, 626, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    bytes[692] = 1;
    return bytes;
}

// Result is not set here: the 1 that the hand-built bytes have at 692 has to come from the field's
// default.
BackupHistoryRecord sampleRecord() {
    BackupHistoryRecord record;
    record.TaskId = 45276.4381249769;
    record.TaskName = "Fotos";
    record.FileCount = 1234;
    record.TotalSize = 0x123456789AULL;
    record.RunTime = 45280.75;
    record.Destination = "/media/ann/STICK";
    record.Compressed = true;
    record.Encrypted = true;
    record.PasswordDigest = "0123456789ABCDEF0123456789ABCDEF";
    return record;
}

} // namespace

class TestHistoryRecord : public QObject {
    Q_OBJECT

    std::unique_ptr<JobFixture> f;

private slots:
    // QtTest calls init and cleanup around every test function and every data row, so each works
    // with its own JobFixture, which is destroyed even after a failed check.
    void init() { f = std::make_unique<JobFixture>(); }
    void cleanup() { f.reset(); }

    void decodesEveryFieldAtItsOffset() {
        const auto record = BackupHistoryRecord::decode(handBuiltRecord());
        QVERIFY(record);
        QCOMPARE(record->TaskId, 45276.4381249769);
        QCOMPARE(record->TaskName, QStringLiteral("Fotos"));
        QCOMPARE(record->FileCount, 1234U);
        QCOMPARE(record->TotalSize, 0x123456789AULL);
        QCOMPARE(record->RunTime, 45280.75);
        QCOMPARE(record->Destination, QStringLiteral("/media/ann/STICK"));
        QVERIFY(record->Compressed);
        QVERIFY(record->Encrypted);
        QCOMPARE(record->PasswordDigest, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        QCOMPARE(record->Result, quint8(1));
    }

    void encodesByteForByte() { QCOMPARE(sampleRecord().encode(), handBuiltRecord()); }

    void aShortRecordIsNotDecoded() { QVERIFY(!BackupHistoryRecord::decode(QByteArray(695, '\0'))); }

    void longTextsAreCutAndKeepTheirNul_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        const QString fifty(50, QChar('n'));
        QTest::newRow("50 characters") << fifty << fifty.left(41);
        // A character outside the basic plane is never cut in half.
        const QString pair = QString(40, QChar('n')) + QString::fromUcs4(U"\U0001F600");
        // Forty letters and a pair make 42 units. A plain cut at 41 would keep the first half of
        // the pair alone, so the whole pair goes and 40 letters are stored.
        QTest::newRow("surrogate pair at the cut") << pair << pair.left(40);
    }
    void longTextsAreCutAndKeepTheirNul() {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        BackupHistoryRecord record = sampleRecord();
        record.TaskName = name;
        record.Destination = QString(300, QChar('d'));
        const QByteArray bytes = record.encode();
        QCOMPARE(bytes.size(), 696);
        // The last unit of each text field must stay zero: bytes 90 and 91 for the name, 622 and
        // 623 for the destination. FileCount lies right behind the name, so its check below shows
        // that the long text did not run over.
        QCOMPARE(bytes.mid(8 + 82, 2), QByteArray(2, '\0'));
        QCOMPARE(bytes.mid(112 + 510, 2), QByteArray(2, '\0'));
        const auto decoded = BackupHistoryRecord::decode(bytes);
        QCOMPARE(decoded->TaskName, stored);
        QCOMPARE(decoded->Destination, QString(255, QChar('d')));
        QCOMPARE(decoded->FileCount, 1234U);
    }

    void historyFileNameCarriesRunTimeAndFlags_data() {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("fileName");
        // The digit after the underscore is 4 for a plain run, 2 more for compression and 1 more
        // for encryption: 4 + 2 = 6 and 4 + 2 + 1 = 7. The encrypted row is compressed as well.
        QTest::newRow("plain") << false << false << "45280.75_4.dat";
        QTest::newRow("compressed") << true << false << "45280.75_6.dat";
        QTest::newRow("encrypted") << true << true << "45280.75_7.dat";
    }
    void historyFileNameCarriesRunTimeAndFlags() {
        QFETCH(bool, compressed);
        QFETCH(bool, encrypted);
        QFETCH(QString, fileName);
        QCOMPARE(HistoryFilePath(45276.4381249769, 45280.75, compressed, encrypted),
                 f->home.dataHome() + "/Quillmere Kavra/45276.4381249769/" + fileName);
    }

    void writesAPrivateRecordAndReadsItBack() {
        const BackupHistoryRecord record = sampleRecord();
        QVERIFY(WriteHistoryRecord(record));
        const QString path = HistoryFilePath(record.TaskId, record.RunTime, true, true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), handBuiltRecord());
        // In Qt's permission flags 0x0070 covers the group and 0x0007 everyone else, so an empty
        // result means that neither has rights to the file, nor, below, to its folder.
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(HistoryFolder(record.TaskId)).permissions() & 0x0077, QFileDevice::Permissions());
        const auto read = ReadHistoryRecord(path);
        QVERIFY(read);
        QCOMPARE(read->TaskName, record.TaskName);
    }

    void onlySuccessfulRunsAreRecorded() {
        BackupHistoryRecord record = sampleRecord();
        record.Result = 2;
        QVERIFY(!WriteHistoryRecord(record));
        QVERIFY(!QFileInfo::exists(HistoryFolder(record.TaskId)));
    }

    void aBlockedHistoryFolderWritesNothing() {
        QVERIFY(QDir().mkpath(f->home.dataHome() + "/Quillmere Kavra"));
        // An ordinary file under the folder's own name keeps the folder from being created, so the
        // write has to fail.
        QFile blocker(HistoryFolder(sampleRecord().TaskId));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!WriteHistoryRecord(sampleRecord()));
    }

    // Files that copies add to a plain run after it ended are counted in its record, also when several copiers count
    // at once: none is lost, the record keeps its name and the rest of what it holds. A compressed run's record, and
    // a run of another name, are left as they are.
    void filesAddedToARunAreCountedInItsRecord() {
        BackupHistoryRecord plain = sampleRecord();
        plain.Compressed = plain.Encrypted = false;
        plain.PasswordDigest.clear();
        BackupHistoryRecord compressed = sampleRecord();
        compressed.RunTime = 45281.75;
        QVERIFY(WriteHistoryRecord(plain));
        QVERIFY(WriteHistoryRecord(compressed));
        const QString plainPath = HistoryFilePath(plain.TaskId, plain.RunTime, false, false);

        constexpr int kThreads = 8;
        constexpr int kFiles = 25;
        std::vector<std::thread> copiers;
        // The threads only count their failures, since a QVERIFY inside the lambda would return
        // from the lambda alone; the count is checked once all are joined.
        std::atomic<int> failures{0};
        for (int t = 0; t < kThreads; ++t)
            copiers.emplace_back([&] {
                for (int i = 0; i < kFiles; ++i)
                    if (!AddFileToRunRecord(plain.TaskId, RunFolderName(plain.RunTime), 3))
                        ++failures;
            });
        for (std::thread& copier : copiers)
            copier.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(AddFileToRunRecord(plain.TaskId, RunFolderName(plain.RunTime + 1), 3));
        // A compressed run's record is not updated, yet the call still reports success: nothing to
        // count is not an error.
        QVERIFY(AddFileToRunRecord(compressed.TaskId, RunFolderName(compressed.RunTime), 3));

        BackupHistoryRecord expected = plain;
        // 8 threads with 25 files each make 200 additions of 3 bytes, so the count goes from 1234
        // to 1434 and the size grows by 600. An update lost between two threads would leave both
        // too low.
        expected.FileCount += kThreads * kFiles;
        expected.TotalSize += 3 * kThreads * kFiles;
        const auto read = ReadHistoryRecord(plainPath);
        QVERIFY(read);
        QCOMPARE(read->encode(), expected.encode());
        QCOMPARE(ReadHistoryRecord(HistoryFilePath(compressed.TaskId, compressed.RunTime, true, true))->encode(),
                 compressed.encode());
        // Both runs belong to one task and share its folder, which must hold their two records and
        // nothing else. Hidden is included so that a dot file left over from the rewriting would
        // be counted too.
        QCOMPARE(QDir(HistoryFolder(plain.TaskId)).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void recordOfATaskTakesItsStoredValues() {
        JOBNODE job;
        job.Id = 42005.5;
        job.Name = "Fotos";
        job.FileCount = 9;
        job.TotalSize = 4096;
        job.DestinationFile = "Desktop\\Backups";
        job.Compress = true;
        // A key alone must not mark the record as encrypted, but it is still carried over as the
        // digest. The destination keeps its display form, backslash included.
        job.EncryptKey = "ABC";
        const BackupHistoryRecord record = HistoryRecordOf(job, 45300.5);
        QCOMPARE(record.TaskId, 42005.5);
        QCOMPARE(record.RunTime, 45300.5);
        QCOMPARE(record.Destination, QStringLiteral("Desktop\\Backups"));
        QCOMPARE(record.TotalSize, 4096ULL);
        QVERIFY(record.Compressed && !record.Encrypted);
        QCOMPARE(record.PasswordDigest, QStringLiteral("ABC"));
        QCOMPARE(record.Result, quint8(1));
    }

    void runFolderLayout() {
        const TDateTime run = EncodeDateTime(2015, 3, 2, 14, 5, 9);
        QCOMPARE(RunFolderName(run), QStringLiteral("2015-03-02_14-05-09"));
        QCOMPARE(RunFolderPath("/media/stick", "Fotos", run), QStringLiteral("/media/stick/Fotos/2015-03-02_14-05-09"));
        QCOMPARE(PlainRunItemPath("/r", "/home/ann/a.txt"), QStringLiteral("/r/home/ann/a.txt"));
    }

    // A run is chosen only if its folder exists, and history then narrows the choice to runs with
    // a record. With folders a and b but a record for a alone, a wins although b is newer; with
    // records for both but no folder b, a wins again. Without any record the newest run folder is
    // taken.
    void theRunLeftForChangesIsTheNewestSuccessfulOne_data() {
        QTest::addColumn<QStringList>("folders");  // in <destination>/Fotos
        QTest::addColumn<QStringList>("recorded"); // runs with a history record
        QTest::addColumn<QString>("expected");     // empty: none
        const QString a = "2015-03-01_09-00-00";
        const QString b = "2015-03-02_14-05-09";
        QTest::newRow("the newest recorded run") << QStringList{a, b} << QStringList{a, b} << b;
        QTest::newRow("a failed later run kept its folder") << QStringList{a, b} << QStringList{a} << a;
        QTest::newRow("a failed later run left nothing") << QStringList{a} << QStringList{a, b} << a;
        QTest::newRow("no history at all") << QStringList{a, b} << QStringList{} << b;
        QTest::newRow("work folders and other entries never count")
            << QStringList{a, "~work-2015-03-04_10-00-00", "2015-03-05_10-00-00.partial", "notes"} << QStringList{}
            << a;
        QTest::newRow("no run folder") << QStringList{"notes"} << QStringList{a} << QString();
    }
    void theRunLeftForChangesIsTheNewestSuccessfulOne() {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, recorded);
        QFETCH(QString, expected);
        const QString destination = f->home.path() + "/stick";
        JOBNODE task;
        task.Id = 45276.4381249769;
        task.Name = "Fotos";
        for (const QString& name : folders)
            QVERIFY(QDir().mkpath(destination + "/Fotos/" + name));
        for (const QString& name : recorded) {
            BackupHistoryRecord record = sampleRecord();
            record.TaskId = task.Id;
            const QDateTime when = QDateTime::fromString(name, "yyyy-MM-dd_HH-mm-ss");
            record.RunTime = EncodeDateTime(when.date().year(), when.date().month(), when.date().day(),
                                            when.time().hour(), when.time().minute(), when.time().second());
            QVERIFY(WriteHistoryRecord(record));
        }
        QCOMPARE(LatestRunFolder(task, destination),
                 expected.isEmpty() ? QString() : destination + "/Fotos/" + expected);
    }

    // The destination is only shown: a byte that is not UTF-8 as \xNN, never as U+FFFD like its look-alike's.
    void latestTaskValuesAreWrittenWithTheirTypes() {
        // The values go by position: name, last backup time, destination, result, incremental
        // time, sync time. The hyphen ends the \xff escape because it is no hex digit, which
        // leaves a single byte that is not valid UTF-8.
        const LatestTaskValues values{"Fotos", 45280.75, FileName::decode("/media/\xff-stick"), 2, 45280.75, 45000.5};
        QVERIFY(WriteLatestTask(values));
        const RawRegistry raw;
        const QString key = JobFixture::productKey();
        // Type 1 holds text, type 3 the raw bytes of a double and type 4 a number.
        QCOMPARE(raw.value(key, "LastestTaskName").type, 1);
        QCOMPARE(raw.value(key, "LastestTaskName").text, QStringLiteral("Fotos"));
        QCOMPARE(raw.value(key, "LastestTaskLastBackupTime").type, 3);
        QCOMPARE(doubleOf(raw.value(key, "LastestTaskLastBackupTime").bytes), 45280.75);
        QCOMPARE(raw.value(key, "LastestTaskDestinationFile").text, QStringLiteral("/media/\\xff-stick"));
        QCOMPARE(raw.value(key, "LastestTaskResult").type, 4);
        QCOMPARE(raw.value(key, "LastestTaskResult").number, 2);
        QCOMPARE(doubleOf(raw.value(key, "LastIncrementalTime").bytes), 45280.75);
        QCOMPARE(doubleOf(raw.value(key, "LastSyncTime").bytes), 45000.5);

        LatestTaskValues read;
        QCOMPARE(ReadLatestTask(read), LatestTaskRead::Read);
        QCOMPARE(read.Name, values.Name);
        QCOMPARE(read.LastBackupTime, values.LastBackupTime);
        // Reading gives back the display text and not the original byte, so the check uses the
        // escaped form instead of values.DestinationFile.
        QCOMPARE(read.DestinationFile, QStringLiteral("/media/\\xff-stick"));
        QCOMPARE(read.Result, 2);
    }

    void aSyncTaskLeavesTheLatestTaskValuesAlone() {
        // The name kSyncNameCondition is what makes the call return false and leave the registry
        // without a name value.
        QVERIFY(!WriteLatestTask({kSyncNameCondition, 45280.75, "/right", 1, 45280.75, 0}));
        QVERIFY(!RawRegistry().value(JobFixture::productKey(), "LastestTaskName").exists);
    }
};

QTEST_GUILESS_MAIN(TestHistoryRecord)
#include "TestHistoryRecord.moc"
