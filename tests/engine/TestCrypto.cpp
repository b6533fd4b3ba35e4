// The archive engine over the real 7zz, in a private HOME: archives it makes are checked with plain 7zz, failures
// and cancels are checked for what they leave on disk.

#include "core/AppContext.h"
#include "core/Log.h"
#include "engine/Crypto.h"
#include "engine/SevenZipArchiver.h"
#include "engine/SourceWalker.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FileModes.h"
#include "tests/support/SevenZipStandIn.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace qk;
using qk::test::childCommandLines;
using qk::test::childState;

namespace {

// Stands for a password that does not open what the tests lock with kDigest: plain 7zz ends with 2
// on it, and the engine reports a DataError.
const QString kTyped = QStringLiteral("abc123");
// Handed to the engine as the password itself. Plain 7zz gets the same 32 characters on its
// standard input and must open the archive with them, so the engine has to pass the text on
// unchanged.
const QString kDigest = QStringLiteral("4B47D6EC1437DE887D6D5823A2C3DDB0");

// Turns a job's callbacks into plain lists and counters that a test compares after the job. The
// hooks let a test act in the middle of a job: onStart at the moment the total is known,
// onFirstFile while 7zz is at work. The fields have no lock and are filled by whichever thread
// makes the callback.
class RecordingSink : public TProgressCallback {
public:
    struct Message {
        int code;
        QString text;
        QString file;
    };
    QList<int> percents;
    QStringList added;
    QStringList extracted;
    QList<Message> messages;
    // One item a backup went on without. systemError is an errno value such as EACCES or ENOENT,
    // and text is the reason given for it, for instance the line break text of SourceWalker.
    struct Skip {
        QString file;
        int systemError;
        QString text;
    };
    QList<QPair<QString, Placed>> placed;
    QList<Skip> skipped;
    QStringList notPlaced;
    QList<ArchiveItem> items;
    // Stays at -1 until the job reports its total. This tells a job that is still waiting for its
    // turn from one that has begun, which a 0 could not do, as an empty job also has a total of 0.
    qint64 preTotal = -1;
    // Counts calls instead of keeping a flag, so a job that reports its end twice is noticed:
    // compressing and extracting are expected to give 1, listing 0.
    int finished = 0;
    // Called once, on the job's thread, when the first file is reported.
    std::function<void()> onFirstFile;

    // False: the sink shows only the file in hand, as a restore's status line does.
    bool everyFile = true;
    // Read by the engine to choose how much 7zz prints. With false, the restore test expects
    // "-bb0" on the command line, and file names that come from the progress figures instead of
    // item lines.
    bool wantsEveryExtractedFile() const override { return everyFile; }

    // Called when the job knows its total, just before 7zz starts.
    std::function<void()> onStart;

    // The base class must get the total too, since the later percent figures are worked out from
    // it. preTotal is set before onStart runs, so a hook that removes files acts after the sources
    // were counted and before 7zz opens them.
    void sZipPreProgress(qint64 total) override {
        TProgressCallback::sZipPreProgress(total);
        preTotal = total;
        if (onStart)
            onStart();
    }
    void sZipCurrentAddFileName(const QString& file, qint64) override {
        added << file;
        fire();
    }
    void sZipCurrentExtraFileName(const QString& file, qint64) override {
        extracted << file;
        fire();
    }
    void sZipSkipped(const QString& file, int systemError, const QString& text) override {
        skipped << Skip{file, systemError, text};
    }
    // Keeps the order in which items were put in place, as the trash test compares the whole list,
    // path and manner together.
    void sZipPlaced(const QString& file, qint64, Placed how) override { placed.append({file, how}); }
    void sZipNotPlaced(const QString& file, const QString&) override { notPlaced << file; }
    void sZipMessage(int code, const QString& text, const QString& file) override {
        messages << Message{code, text, file};
    }
    void updateFinishMessage() override { ++finished; }
    void sZiplistfileEvent(const ArchiveItem& item) override { items << item; }

protected:
    void showPercent(int percent) override { percents << percent; }

private:
    // The hook is taken out of the member before it is called, so a second file, or a report made
    // while the hook runs, finds it empty. Tests depend on this: a hook that calls set_value on a
    // promise would throw on a second call.
    void fire() {
        if (onFirstFile)
            std::exchange(onFirstFile, nullptr)();
    }
};

// Makes the parent folders as needed and cuts off an existing file's old content, which tests use
// to change a file after archiving it. A failed check here marks the test as failed but returns
// from this helper alone, so the calling test runs on.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// The files below folder, relative to it, sorted.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The cut is made by length, so folder must come without a slash at its end: for "/t/out" the
    // path "/t/out/src/ok.txt" loses 7 characters and leaves "src/ok.txt".
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

// A file that cannot be opened gives a marker text, not an empty array. A comparison with expected
// content then fails with a readable message, and a missing file is not mistaken for an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Random data cannot be packed smaller, so 7zz has real work to do with it. The buffer starts
// uninitialised and is filled in 32-bit words, so size must be a multiple of 4: 64 << 20 bytes are
// 16777216 words, while a size of 10 would leave the last 2 bytes unset.
QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// The stored name of an absolute path: the path without its leading slash.
QString stored(const QString& path) {
    return path.mid(1);
}

// What a finished run left behind. The output holds standard output first and standard error after
// it, so a check can search both at once.
struct Plain {
    int exitCode = -1;
    QString output;
};

// Plain 7zz, the password (when any) on its standard input.
Plain plain7zz(const QStringList& args, const QByteArray& input = {}, const QString& workingDir = {}) {
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    // A bare program name is looked up through PATH, unlike the engine's own runs, which must not
    // depend on it. A test that changes PATH therefore has to put it back before it calls this.
    p.start(QStringLiteral("7zz"), args);
    p.waitForStarted();
    p.write(input);
    // Closing the channel gives 7zz the end of its input. Without that, a run that asks for a
    // password when none was passed would wait until the time limit below.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

// Key = value pairs of every item of a technical listing, in archive order.
QList<QMap<QString, QString>> plainListing(const QString& archive) {
    // Reads the "-slt" form, where an item is a block of "Key = value" lines. Because the password
    // is not passed, an archive with encrypted headers would list nothing here, and tests on
    // locked archives depend on names being readable.
    const Plain plain = plain7zz({"l", "-slt", archive});
    QList<QMap<QString, QString>> items;
    const QStringList lines = plain.output.split('\n');
    // The dashes end the block about the archive itself, which has a "Path = " line of its own
    // that must not count as an item. When the line is missing, as after a failed listing, start
    // is -1, the loop does not run and the result is empty.
    const qsizetype start = lines.indexOf(QStringLiteral("----------"));
    for (qsizetype i = start + 1; start >= 0 && i < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(QStringLiteral(" = "));
        // A path line opens a new item, and the lines after it belong to that item until the next
        // path line. This test has to come before the insert below, so that the path ends up in
        // its own item's map.
        if (lines[i].startsWith(QStringLiteral("Path = ")))
            items.append(QMap<QString, QString>());
        // The split is at the first " = ", so a value may hold the same characters again. In
        // "Encrypted = +" the mark is at 9, the key is the 9 characters before it and the value
        // starts at 12.
        if (eq > 0 && !items.isEmpty())
            items.last().insert(lines[i].left(eq), lines[i].mid(eq + 3));
    }
    return items;
}

QStringList plainNames(const QString& archive) {
    QStringList names;
    for (const auto& item : plainListing(archive))
        names << item.value("Path");
    return names;
}

// Every file and folder below root, relative to it.
QStringList treeOf(const QString& root) {
    QStringList entries;
    // Hidden and System are asked for so that leftovers show up too: temporary entries that start
    // with a dot, and links whose target does not exist. A root that is missing gives an empty
    // list, the same as an empty folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

} // namespace

// Qt Test calls initTestCase first and then the private slots in their order here, a slot with a
// "_data" partner once for each row. The tests share one temporary HOME, one big file and the log,
// but each works in a folder of its own. Archives are mostly made by the engine and read by plain
// 7zz, or the other way round, so a mistake shared by packing and unpacking does not hide itself.
class TestCrypto : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    QString m_big; // a large incompressible file, so that 7zz is still busy when a test cancels
    // Tells whether taking a file's permissions away stops this process from reading it. Where it
    // does not, the rows that expect EACCES are skipped, since nothing would be unreadable.
    bool m_modesHonoured = false;
    int m_case = 0;

    // A fresh folder for one test.
    QString folder() {
        // The counter is raised before use, so the first folder is "case1". Data rows get separate
        // folders as well, because the test function runs anew for each row and calls this again.
        const QString path = m_home->path() + QStringLiteral("/case%1").arg(++m_case);
        QDir().mkpath(path);
        return path;
    }

    // Gives back the path it was given, or an empty string when compressing failed, so callers
    // check for an empty result before they use the archive. Its sink and job end here, which
    // leaves the test's own sink free of what was reported while preparing.
    QString makeArchive(const QStringList& sources, const QString& archive, const QString& password) {
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Other, &sink);
        if (!SevenZipCompress(sources, archive, password, 0, job))
            return {};
        return archive;
    }

private slots:
    void initTestCase() {
        m_modesHonoured = test::honourFileModes();
        m_home = std::make_unique<test::TempHome>();
        // Points the application's data folder into the temporary HOME, so the log and the folders
        // used for unpacking are written there and tests can look into them afterwards.
        appContext().AppDataPath = m_home->dataHome();
        appContext().ComputerName = QStringLiteral("pc");
        appContext().UserName = QStringLiteral("ann");
        m_big = m_home->path() + QStringLiteral("/big/random.bin");
        // 64 << 20 is 67108864 bytes, 64 MiB. Tests that pause, cancel or inspect the running 7zz
        // need a job that lasts longer than their first callback. The file is shared, so a test
        // may read or copy it but must not change it.
        writeFile(m_big, randomBytes(64 << 20));
    }

    // Packs one file and one folder that holds an empty folder and a link. Expected are four
    // items: the folders themselves are not stored, so the empty one leaves no trace, and the link
    // counts as an item.
    void compressStoresFilesOnlyUnderFullPaths() {
        const QString dir = folder();
        writeFile(dir + "/one.txt", "one");
        writeFile(dir + "/tree/a.txt", "a");
        writeFile(dir + "/tree/sub/deeper/b.txt", "b");
        QDir().mkpath(dir + "/tree/empty");
        // The target is also packed as a file of its own. If links were followed, the content
        // "one" would be stored a second time under the link's name.
        QVERIFY(QFile::link(dir + "/one.txt", dir + "/tree/link-to-one"));
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Other, &sink);
        // The folder "out" does not exist yet: the job has to make it. The last check of this test
        // finds backup.7z alone in it, so no temporary file may stay beside the finished archive.
        QVERIFY(SevenZipCompress({dir + "/one.txt", dir + "/tree"}, dir + "/out/backup.7z", {}, 2, job));

        QStringList names = plainNames(dir + "/out/backup.7z");
        names.sort();
        QCOMPARE(names, QStringList({stored(dir + "/one.txt"), stored(dir + "/tree/a.txt"),
                                     stored(dir + "/tree/link-to-one"), stored(dir + "/tree/sub/deeper/b.txt")}));
        for (const auto& item : plainListing(dir + "/out/backup.7z")) {
            // Plain 7zz begins the attributes of a folder with D. A stored folder would come back
            // on restore even when nothing inside it was chosen.
            QVERIFY2(!item.value("Attributes").startsWith('D'), qPrintable(item.value("Path")));
            // The link is stored as the link, its target as its data.
            if (item.value("Path").endsWith("link-to-one"))
                QVERIFY2(item.value("Attributes").contains(" l"), qPrintable(item.value("Attributes")));
        }
        QCOMPARE(job.result(), 0);
        // The contents "one", "a" and "b" are 3 + 1 + 1 = 5 bytes. The link adds the length of its
        // target path in UTF-8 bytes, as the target is the data stored for it.
        QCOMPARE(sink.preTotal, 5 + (dir + "/one.txt").toUtf8().size());
        QCOMPARE(sink.added.size(), 4);
        QVERIFY(sink.added.contains(dir + "/tree/sub/deeper/b.txt"));
        QCOMPARE(sink.finished, 1);
        QVERIFY(sink.messages.isEmpty());
        QCOMPARE(treeOf(dir + "/out"), QStringList{"backup.7z"});
    }

    // Fixes the format that other programs must be able to read: items packed separately and not
    // as one solid block, LZMA with AES, and names in the clear. Plain 7zz then opens it with the
    // digest and refuses the typed text.
    void archiveFormatAndEncryption() {
        const QString dir = folder();
        writeFile(dir + "/src/text.txt", QByteArray(200000, 'x'));
        writeFile(dir + "/src/second.txt", "second");
        const QString archive = makeArchive({dir + "/src"}, dir + "/backup.enc", kDigest);
        QVERIFY(!archive.isEmpty());

        // Names list without any password: the headers are not encrypted.
        const Plain listed = plain7zz({"l", "-slt", archive});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY(listed.output.contains("Solid = -"));
        for (const auto& item : plainListing(archive)) {
            QCOMPARE(item.value("Encrypted"), "+");
            QVERIFY2(item.value("Method").startsWith("LZMA:") && item.value("Method").contains("7zAES"),
                     qPrintable(item.value("Method")));
            // 15 is the power of two: 2^15 = 32768 bytes. This is checked on text.txt alone
            // because its 200000 bytes exceed the dictionary; for the 6 bytes of second.txt the
            // encoder may choose a smaller one.
            if (item.value("Path").endsWith("text.txt"))
                QCOMPARE(item.value("Method").section(' ', 0, 0), "LZMA:15"); // a 32 KB dictionary
        }
        QCOMPARE(plain7zz({"t", archive}, kDigest.toLatin1() + "\n").exitCode, 0);
        // 2 is the exit code 7zz uses for a fatal error. The digest, not the text a user would
        // type, is the archive's password.
        QCOMPARE(plain7zz({"t", archive}, kTyped.toLatin1() + "\n").exitCode, 2);
    }

    void emptyPasswordMakesAnOpenArchive() {
        const QString dir = folder();
        writeFile(dir + "/a.txt", "plain");
        const QString archive = makeArchive({dir + "/a.txt"}, dir + "/backup.7z", {});
        QVERIFY(!archive.isEmpty());
        // value(0) gives an empty map when the listing failed, so the comparison fails with a
        // message instead of reading past the end of the list.
        QCOMPARE(plainListing(archive).value(0).value("Encrypted"), "-");
        QCOMPARE(plain7zz({"t", archive}).exitCode, 0);
    }

    // Names travel to 7zz as they are: commas do not split them, spaces at either end are kept,
    // and "*" and "?" are plain characters. Taken as a pattern, "star*and?.txt" would also bring
    // in starXandY.txt, which is why that file exists and is not among the expected names.
    void sourcesArePassedWhole() {
        const QString dir = folder();
        writeFile(dir + "/a,b/c,d.txt", "comma");
        writeFile(dir + "/ lead and trail .txt ", "spaces");
        writeFile(dir + "/star*and?.txt", "wild");
        writeFile(dir + "/starXandY.txt", "not this one");
        writeFile(dir + QString::fromUtf8("/äöü €.txt"), "utf8");
        writeFile(dir + "/tab\tand\x01.txt", "controls");
        // The first source does not exist and is passed over, since others do. The last one also
        // lies in the folder "a,b" given before it, yet must be stored once: seven sources give
        // five items.
        const QStringList sources{dir + "/missing.txt",
                                  dir + "/a,b",
                                  dir + "/ lead and trail .txt ",
                                  dir + "/star*and?.txt",
                                  dir + QString::fromUtf8("/äöü €.txt"),
                                  dir + "/tab\tand\x01.txt",
                                  dir + "/a,b/c,d.txt"};
        const QString archive = makeArchive(sources, dir + "/out.7z", {});
        QVERIFY(!archive.isEmpty());
        QStringList names = plainNames(archive);
        names.sort();
        QStringList expected{stored(dir + "/a,b/c,d.txt"), stored(dir + "/ lead and trail .txt "),
                             stored(dir + "/star*and?.txt"), stored(dir + QString::fromUtf8("/äöü €.txt")),
                             stored(dir + "/tab\tand\x01.txt")};
        expected.sort();
        QCOMPARE(names, expected);
    }

    // 7zz stores a line break in a name but lists it as "_", so nothing could find the item again.
    void aNameWithALineBreakIsRefused() {
        // The same folder is packed twice. An encrypting job fails as a whole, leaves no archive
        // and names the file in a message, while a backup succeeds with ok.txt and reports the odd
        // file as skipped.
        const QString dir = folder();
        const QString odd = dir + "/src/line\nbreak.txt";
        writeFile(dir + "/src/ok.txt", "ok");
        writeFile(odd, "newline");

        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Encrypt, &sink);
        QVERIFY(!SevenZipCompress({dir + "/src"}, dir + "/out.enc", kDigest, 0, job));
        QCOMPARE(job.result(), int(SevenZipCode::FileError));
        QVERIFY(!QFileInfo::exists(dir + "/out.enc"));
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].file, odd);
        QCOMPARE(sink.messages[0].text, SourceWalker::lineBreakText());

        // A backup goes on without it and says so.
        RecordingSink backupSink;
        ArchiveJob backup(ArchiveJob::Kind::Backup, &backupSink);
        QVERIFY(SevenZipCompress({dir + "/src"}, dir + "/backup.7z", {}, 0, backup));
        QCOMPARE(plainNames(dir + "/backup.7z"), QStringList{stored(dir + "/src/ok.txt")});
        QCOMPARE(backupSink.skipped.size(), 1);
        QCOMPARE(backupSink.skipped[0].file, odd);
        QCOMPARE(backupSink.skipped[0].text, SourceWalker::lineBreakText());
    }

    // Archives made before such names were refused give the name back, in a folder part as in the last one,
    // whether its folder arrives whole or item by item.
    void anOlderArchiveWithALineBreakInANameStillUnpacks_data() {
        // The second row makes "src/sub" beforehand, so the folder cannot be moved into place as
        // one piece and its items have to be merged into what is there.
        QTest::addColumn<bool>("byIndex");
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("whole, new folder") << false << false;
        QTest::newRow("whole, existing folder") << false << true;
        QTest::newRow("by index") << true << true;
    }
    void anOlderArchiveWithALineBreakInANameStillUnpacks() {
        QFETCH(bool, byIndex);
        QFETCH(bool, folderThere);
        const QString dir = folder();
        writeFile(dir + "/src/sub/ok.txt", "ok");
        writeFile(dir + "/src/sub/line\nbreak.txt", "newline");
        writeFile(dir + "/src/top\rfile.txt", "top");
        writeFile(dir + "/src/line\nfolder/inner\nfile.txt", "inner");
        writeFile(dir + "/src/line\nfolder/deeper/f.txt", "deeper");
        // Packed by plain 7zz from inside dir, so the names start with "src" and the folders are
        // stored as items. The engine refuses such names and could not make this archive itself.
        QCOMPARE(plain7zz({"a", dir + "/old.7z", "src"}, {}, dir).exitCode, 0);
        const QString out = dir + "/out";
        // Unpacking a whole archive adds the folder "Restored Files QM" below the target;
        // unpacking by index puts the items straight below it.
        const QString base = byIndex ? out : out + "/Restored Files QM";
        if (folderThere)
            QVERIFY(QDir().mkpath(base + "/src/sub"));
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Restore, &sink);
        // The archive holds nine items, so the indexes run from 0 to 8: the folders src, sub,
        // "line\nfolder" and deeper, and five files.
        const bool done = byIndex ? SevenZipExtractItems({0, 1, 2, 3, 4, 5, 6, 7, 8}, dir + "/old.7z", out, {}, job)
                                  : SevenZipExtract(dir + "/old.7z", out, {}, job);
        QVERIFY(done);
        QCOMPARE(readFile(base + "/src/sub/ok.txt"), QByteArray("ok"));
        QCOMPARE(readFile(base + "/src/sub/line\nbreak.txt"), QByteArray("newline"));
        QCOMPARE(readFile(base + "/src/top\rfile.txt"), QByteArray("top"));
        QCOMPARE(readFile(base + "/src/line\nfolder/inner\nfile.txt"), QByteArray("inner"));
        QCOMPARE(readFile(base + "/src/line\nfolder/deeper/f.txt"), QByteArray("deeper"));
        // "line_folder" is the name 7zz lists. It must not appear on disk beside the folder with
        // the real name.
        QVERIFY(!QFileInfo::exists(base + "/src/line_folder"));
        QVERIFY(sink.messages.isEmpty());
        QVERIFY(sink.notPlaced.isEmpty());
        QCOMPARE(job.notPlaced(), 0);
        // Five placed entries for nine items: the files are reported, the four folders are not.
        QCOMPARE(sink.placed.size(), 5);
    }

    // A real "a_b" beside an "a<LF>b" lists twice under one name. The whole archive puts each at its own name, as
    // the file or folder it is, again and again; of chosen items, one of two that share a listed name cannot be told
    // from the other and is not placed (it is told, the job puts the others in place), while a file chosen without
    // its folder is found under its real name.
    void itemsListedUnderOneNameNeverTakeEachOthersPlace() {
        // The pairs differ only in "_" against a line break: two folders, two files, and a file
        // beside a folder. Their contents differ, so a swapped pair shows when the files are read
        // back. "c\nd" has no partner and can be told by its listed name.
        const QString dir = folder();
        writeFile(dir + "/src/a_b/f.txt", "underscore folder");
        writeFile(dir + "/src/a\nb/f.txt", "line break folder");
        writeFile(dir + "/src/x_y.txt", "underscore file");
        writeFile(dir + "/src/x\ny.txt", "line break file");
        writeFile(dir + "/src/k_l", "underscore file beside a folder");
        writeFile(dir + "/src/k\nl/f.txt", "line break folder beside a file");
        writeFile(dir + "/src/ok.txt", "ok");
        writeFile(dir + "/src/c\nd/g.txt", "alone");
        QCOMPARE(plain7zz({"a", dir + "/old.7z", "src"}, {}, dir).exitCode, 0);

        const QString all = dir + "/all/Restored Files QM/src";
        // The second round unpacks over the results of the first, where the names with line breaks
        // are already on disk. It must replace them in place and give the same tree again.
        for (int round = 0; round < 2; ++round) {
            RecordingSink whole;
            ArchiveJob wholeJob(ArchiveJob::Kind::Restore, &whole);
            QVERIFY2(SevenZipExtract(dir + "/old.7z", dir + "/all", {}, wholeJob), qPrintable(QString::number(round)));
            QCOMPARE(readFile(all + "/a_b/f.txt"), QByteArray("underscore folder"));
            QCOMPARE(readFile(all + "/a\nb/f.txt"), QByteArray("line break folder"));
            QCOMPARE(readFile(all + "/x_y.txt"), QByteArray("underscore file"));
            QCOMPARE(readFile(all + "/x\ny.txt"), QByteArray("line break file"));
            QCOMPARE(readFile(all + "/k_l"), QByteArray("underscore file beside a folder"));
            QCOMPARE(readFile(all + "/k\nl/f.txt"), QByteArray("line break folder beside a file"));
            QCOMPARE(readFile(all + "/c\nd/g.txt"), QByteArray("alone"));
            QVERIFY(whole.notPlaced.isEmpty());
        }

        // The listing's items: one of the two "src/x_y.txt", "src/ok.txt", and "src/c_d/g.txt" without its folder.
        RecordingSink lister;
        ArchiveJob listJob(ArchiveJob::Kind::Other, &lister);
        QVERIFY(SevenZipList(dir + "/old.7z", listJob) > 0);
        QList<int> chosen;
        bool oneOfTwo = false;
        // std::exchange runs only when the name matches, and it gives false the first time and
        // true later. So the first "src/x_y.txt" is chosen and its double is not, which leaves
        // exactly one of the two that share the name.
        for (const ArchiveItem& item : std::as_const(lister.items))
            if ((item.name == "src/x_y.txt" && !std::exchange(oneOfTwo, true)) || item.name == "src/ok.txt" ||
                item.name == "src/c_d/g.txt")
                chosen << int(item.index);
        QCOMPARE(chosen.size(), 3);
        const QString out = dir + "/some";
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Decrypt, &sink);
        // The call succeeds although one item was not placed. Whoever uses it has to look at
        // notPlaced() as well, which counts 1 here, while the sink is given the path the item
        // would have had.
        QVERIFY(SevenZipExtractItems(chosen, dir + "/old.7z", out, {}, job));
        QCOMPARE(filesBelow(out), (QStringList{"src/c\nd/g.txt", "src/ok.txt"}));
        QCOMPARE(readFile(out + "/src/c\nd/g.txt"), QByteArray("alone"));
        QCOMPARE(job.notPlaced(), 1);
        QCOMPARE(sink.notPlaced, QStringList{out + "/src/x_y.txt"});
    }

    // In the trash mode, the file an item replaces goes to the trash first.
    void replacedFilesGoToTheTrashFirst() {
        // a.txt is already at its destination and b.txt is not. So a is reported as Replaced with
        // its old content in the trash, and b as Written with nothing moved away.
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "archived a");
        writeFile(dir + "/src/b.txt", "archived b");
        const QString archive = makeArchive({dir + "/src"}, dir + "/x.enc", kDigest);
        QVERIFY(!archive.isEmpty());
        const QString out = dir + "/out";
        const QString a = out + "/" + stored(dir + "/src/a.txt");
        const QString b = out + "/" + stored(dir + "/src/b.txt");
        writeFile(a, "newer a");
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Decrypt, &sink);
        job.setExisting(ArchiveJob::Existing::Trash);
        QVERIFY(SevenZipExtractItems({0, 1}, archive, out, kDigest, job));
        QCOMPARE(readFile(a), QByteArray("archived a"));
        QCOMPARE(readFile(b), QByteArray("archived b"));
        const QString trash = m_home->dataHome() + "/Trash/files";
        // The trash lies in the HOME that the tests share, and the comparison is with its full
        // content. Another test that trashes a file earlier would break this check.
        QCOMPARE(QDir(trash).entryList(QDir::Files), QStringList{"a.txt"});
        QCOMPARE(readFile(trash + "/a.txt"), QByteArray("newer a"));
        using P = TProgressCallback::Placed;
        QCOMPARE(sink.placed, (QList<QPair<QString, P>>{{a, P::Replaced}, {b, P::Written}}));
    }

    void resultCodes_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("code");
        // Damaged LZMA data may fail its decoding or only its checksum.
        QTest::addColumn<int>("alsoCode");
        // Without a fourth argument, alsoCode becomes the same as code, so such a row accepts one
        // result. The row for damaged data accepts two.
        const auto row = [](const char* name, const char* operation, int code, int alsoCode = -1) {
            QTest::newRow(name) << QString(operation) << code << (alsoCode < 0 ? code : alsoCode);
        };
        row("no source exists", "compress-missing", SevenZipCode::NoFilesToAdd);
        row("archive not creatable", "compress-under-file", SevenZipCode::FileNotCreated);
        row("archive missing", "extract-missing", SevenZipCode::FileNotFound);
        row("not an archive", "extract-text", SevenZipCode::CrcError);
        row("truncated archive", "extract-truncated", SevenZipCode::CrcError);
        row("damaged data", "extract-damaged", SevenZipCode::DataError, SevenZipCode::CrcError);
        row("wrong password", "extract-wrong-password", SevenZipCode::DataError);
        row("no password", "extract-no-password", SevenZipCode::DataError);
        row("index out of range", "items-out-of-range", SevenZipCode::FileError);
        row("negative index", "items-negative", SevenZipCode::FileError);
        row("output not creatable", "extract-under-file", SevenZipCode::FileNotCreated);
        row("unsafe absolute name", "extract-absolute-name", SevenZipCode::FileError);
        row("item below a link item", "extract-through-link", SevenZipCode::FileError);
        row("link on disk below the target", "extract-through-link-on-disk", SevenZipCode::FileNotCreated);
    }
    // Runs one failing operation per row and then applies the same checks to them all: the call
    // returns false, the job, LastSevenZipError() and the first message agree on the code, and the
    // target has not been touched.
    void resultCodes() {
        QFETCH(QString, operation);
        QFETCH(int, code);
        QFETCH(int, alsoCode);
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", QByteArray(100000, 'a'));
        writeFile(dir + "/src/b.txt", "b");
        writeFile(dir + "/plain.txt", "not an archive");
        const QString open = makeArchive({dir + "/src"}, dir + "/open.7z", {});
        const QString locked = makeArchive({dir + "/src"}, dir + "/locked.7z", kDigest);
        QVERIFY(!open.isEmpty() && !locked.isEmpty());

        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Other, &sink);
        const QString target = dir + "/target";
        bool ok = true;
        if (operation == "compress-missing") {
            ok = SevenZipCompress({dir + "/nothing", dir + "/nothing-either"}, dir + "/x.7z", {}, 0, job);
            QVERIFY(!QFile::exists(dir + "/x.7z"));
        } else if (operation == "compress-under-file") {
            ok = SevenZipCompress({dir + "/src"}, dir + "/plain.txt/x.7z", {}, 0, job);
        } else if (operation == "extract-missing") {
            ok = SevenZipExtract(dir + "/gone.7z", target, {}, job);
        } else if (operation == "extract-text") {
            ok = SevenZipExtract(dir + "/plain.txt", target, {}, job);
        } else if (operation == "extract-truncated") {
            // A 7z file starts with a header of 32 bytes that points to the item list at the end.
            // Cut to 40 bytes, the start is still recognised but the list it points to is gone.
            writeFile(dir + "/cut.7z", readFile(open).left(40));
            ok = SevenZipExtract(dir + "/cut.7z", target, {}, job);
        } else if (operation == "extract-damaged") {
            QByteArray bytes = readFile(open);
            // Inverts the 20 bytes from 40 to 59. They lie behind the 32-byte start header, so the
            // archive still opens and the error comes from unpacking the data.
            for (int i = 40; i < 60; ++i)
                bytes[i] = char(~bytes[i]);
            writeFile(dir + "/damaged.7z", bytes);
            ok = SevenZipExtract(dir + "/damaged.7z", target, {}, job);
        } else if (operation == "extract-wrong-password") {
            ok = SevenZipExtract(locked, target, ArchivePasswordDigest("wrong"), job);
        } else if (operation == "extract-no-password") {
            ok = SevenZipExtract(locked, target, {}, job);
        } else if (operation == "items-out-of-range") {
            // The archive holds two items, so 2 is one past the last index. Item 0 is valid but
            // must not be written either: one bad index fails the job before anything reaches the
            // target.
            ok = SevenZipExtractItems({0, 2}, open, target, {}, job);
        } else if (operation == "items-negative") {
            ok = SevenZipExtractItems({-1}, open, target, {}, job);
        } else if (operation == "extract-under-file") {
            ok = SevenZipExtract(open, dir + "/plain.txt", {}, job);
        } else if (operation == "extract-absolute-name") {
            // "-spf" keeps the full path with its leading slash as the item's name. The engine's
            // own archives store it without the slash, and a name that starts with one is refused.
            QCOMPARE(plain7zz({"a", "-spf", dir + "/abs.7z", dir + "/src/b.txt"}).exitCode, 0);
            ok = SevenZipExtract(dir + "/abs.7z", target, {}, job);
        } else if (operation == "extract-through-link") {
            // A link to a folder outside, then a file stored below the link's name: unpacking it in that order
            // would write through the link.
            QVERIFY(QDir().mkpath(dir + "/outside") && QDir().mkpath(dir + "/one/a") &&
                    QDir().mkpath(dir + "/two/a/evil"));
            QVERIFY(QFile::link(dir + "/outside", dir + "/one/a/evil"));
            writeFile(dir + "/two/a/evil/planted.txt", "planted");
            // The archive is filled in two runs from two folders, because "a/evil" cannot be a
            // link and a folder in one tree. "-snl" stores the link itself and not what it points
            // to.
            QCOMPARE(plain7zz({"a", "-snl", dir + "/evil.7z", "a/evil"}, {}, dir + "/one").exitCode, 0);
            QCOMPARE(plain7zz({"a", dir + "/evil.7z", "a/evil/planted.txt"}, {}, dir + "/two").exitCode, 0);
            ok = SevenZipExtract(dir + "/evil.7z", target, {}, job);
            QVERIFY(treeOf(dir + "/outside").isEmpty());
        } else if (operation == "extract-through-link-on-disk") {
            // A folder on the way below the chosen target is a link to elsewhere.
            QVERIFY(QDir().mkpath(dir + "/outside"));
            // The link takes the place of the folder "src", through which both stored files would
            // have to pass. The empty folder "outside" shows whether something was written through
            // it.
            const QString restored = target + "/Restored Files QM/" + stored(dir);
            QVERIFY(QDir().mkpath(restored));
            QVERIFY(QFile::link(dir + "/outside", restored + "/src"));
            ok = SevenZipExtract(open, target, {}, job);
            QVERIFY(treeOf(dir + "/outside").isEmpty());
            // The link and the folders were made by the test, not by the job. They are taken away
            // so that the checks shared by the rows below can demand an absent target.
            QVERIFY(QFile::remove(restored + "/src"));
            QVERIFY(QDir(target).removeRecursively());
        }
        QVERIFY(!ok);
        // Only when the job ended with the second permitted code is it taken as the expected one.
        // The comparisons after this then hold the message and the last error to that same code.
        if (job.result() == alsoCode)
            code = alsoCode;
        QCOMPARE(job.result(), code);
        QCOMPARE(LastSevenZipError(), code);
        QVERIFY(!sink.messages.isEmpty());
        QCOMPARE(sink.messages.first().code, code);
        // A failed job writes nothing at all into its target.
        QVERIFY2(treeOf(target).isEmpty(), qPrintable(treeOf(target).join(", ")));
        // An empty listing does not tell an empty folder from a missing one, so this also demands
        // that the target folder was not made.
        QVERIFY(!QFile::exists(target) || operation == "extract-under-file");
    }

    // What a job meets that it cannot read: a backup job makes its archive without it and tells each item to the
    // sink; any other job fails whole and leaves no archive.
    void unreadableAndVanishingItems_data() {
        // systemError is what the sink of a backup is told for the skipped item, and otherJobCode
        // the result of a job of another kind that meets the same hazard.
        QTest::addColumn<QString>("hazard");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<int>("otherJobCode");
        QTest::newRow("unreadable file") << "locked" << QStringList{"locked.txt"} << EACCES
                                         << int(SevenZipCode::FileError);
        QTest::newRow("unreadable folder")
            << "closed" << QStringList{"closed"} << EACCES << int(SevenZipCode::FileError);
        QTest::newRow("file vanishing after the walk")
            << "gone" << QStringList{"gone.txt"} << ENOENT << int(SevenZipCode::FileNotFound);
        // 7zz passes over a missing name with wildcard characters without a word.
        QTest::newRow("wildcard name vanishing")
            << "gone-wild" << QStringList{"gone*?.txt"} << ENOENT << int(SevenZipCode::FileNotFound);
        // 7zz tells the folder, once for all the names below it.
        QTest::newRow("folder vanishing after the walk")
            << "gone-folder" << QStringList{"cache"} << ENOENT << int(SevenZipCode::FileNotFound);
    }
    void unreadableAndVanishingItems() {
        QFETCH(QString, hazard);
        QFETCH(QStringList, skipped);
        QFETCH(int, systemError);
        QFETCH(int, otherJobCode);
        if (systemError == EACCES && !m_modesHonoured)
            QSKIP("file modes do not stop this process");
        const QString dir = folder();
        const QString src = dir + "/src";
        // Builds the source folder before each of the two jobs, as the first one may have lost
        // files to vanish. kept.txt is there in every case, so that a backup has something left to
        // store.
        const auto prepare = [&] {
            writeFile(src + "/kept.txt", "kept");
            if (hazard == "locked") {
                writeFile(src + "/locked.txt", "secret");
                QVERIFY(QFile::setPermissions(src + "/locked.txt", {}));
            } else if (hazard == "closed") {
                writeFile(src + "/closed/inside.txt", "inside");
                QVERIFY(QFile::setPermissions(src + "/closed", {}));
            } else if (hazard == "gone-folder") {
                writeFile(src + "/cache/one.tmp", "1");
                writeFile(src + "/cache/two.tmp", "2");
            } else {
                writeFile(src + "/" + skipped.first(), "about to go");
            }
            // Checks the preparation itself. If the hazard were missing from the start, the walk
            // would not list it and the test would pass without meeting the case.
            QVERIFY(QFileInfo::exists(src + "/" + skipped.first()));
        };
        // Covers both hazards without asking which one is set; for a path that does not exist the
        // call merely returns false. Write access must be back before prepare runs again, as it
        // writes the same files.
        const auto restoreModes = [&] {
            QFile::setPermissions(src + "/locked.txt", QFile::ReadOwner | QFile::WriteOwner);
            QFile::setPermissions(src + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        // Runs from onStart, when the walk has already listed and counted the item but 7zz has not
        // started. For the hazards about permissions it does nothing.
        const auto vanish = [&] {
            const QString path = src + "/" + skipped.first();
            if (hazard.startsWith("gone"))
                QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        };

        prepare();
        RecordingSink sink;
        sink.onStart = vanish;
        ArchiveJob backup(ArchiveJob::Kind::Backup, &sink);
        const bool backedUp = SevenZipCompress({src}, dir + "/backup.7z", {}, 2, backup);
        // Comes before the checks because a failed check leaves the function at once, and the
        // folder without permissions would then stay behind.
        restoreModes();
        QVERIFY(backedUp);
        QCOMPARE(backup.result(), 0);
        QCOMPARE(plainNames(dir + "/backup.7z"), QStringList{stored(src + "/kept.txt")});
        // The paths are collected relative to src and sorted. For the folder that vanished, the
        // two files in it must give the single entry "cache".
        QStringList told;
        for (const RecordingSink::Skip& skip : sink.skipped) {
            told << QDir(src).relativeFilePath(skip.file);
            QCOMPARE(skip.systemError, systemError);
        }
        told.sort();
        QCOMPARE(told, skipped);
        QVERIFY(sink.messages.isEmpty());

        prepare();
        RecordingSink otherSink;
        otherSink.onStart = vanish;
        ArchiveJob other(ArchiveJob::Kind::Encrypt, &otherSink);
        // The same hazard under another kind of job: the call fails, nothing is reported as
        // skipped, the reason arrives as a message, and no archive is left.
        const bool otherMade = SevenZipCompress({src}, dir + "/other.7z", {}, 2, other);
        restoreModes();
        QVERIFY(!otherMade);
        QCOMPARE(other.result(), otherJobCode);
        QVERIFY(!otherSink.messages.isEmpty());
        QVERIFY(otherSink.skipped.isEmpty());
        QVERIFY(!QFile::exists(dir + "/other.7z"));
    }

    // File names are bytes: one that is not UTF-8 goes into the archive and comes back as the same bytes.
    void namesThatAreNotUtf8RoundTrip() {
        const QString dir = folder();
        const QByteArray src = QFile::encodeName(dir) + "/src";
        QVERIFY(QDir().mkpath(QFile::decodeName(src)));
        // The bytes e9, ff and fe do not form valid UTF-8 here. The second name holds the same
        // accented letter in UTF-8, so a conversion of the first name to text could show up as a
        // wrong or doubled file.
        const QByteArray latin1 = src + "/caf\xe9 \xff\xfe.txt";
        const QByteArray utf8 = src + "/caf\xc3\xa9.txt";
        for (const QByteArray& path : {latin1, utf8}) {
            // The files are made with the system call so that the exact bytes reach the file
            // system, without a conversion from text. Each file's content is its own path, which
            // later tells which of the two came back.
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, path.constData(), size_t(path.size())), ssize_t(path.size()));
            ::close(fd);
        }
        for (const ArchiveJob::Kind kind : {ArchiveJob::Kind::Backup, ArchiveJob::Kind::Encrypt}) {
            const QString archive = dir + (kind == ArchiveJob::Kind::Backup ? "/backup.7z" : "/file.enc");
            ArchiveJob job(kind);
            QVERIFY(SevenZipCompress({QFile::decodeName(src)}, archive, kDigest, 2, job));
            QCOMPARE(plainListing(archive).size(), 2);

            const QString target = dir + "/restored" + QString::number(int(kind));
            ArchiveJob restore(ArchiveJob::Kind::Restore);
            QVERIFY(SevenZipExtract(archive, target, kDigest, restore));
            // path starts with a slash, so it is added without a separator and gives the full old
            // path below the restore folder.
            const QByteArray restored = QFile::encodeName(target) + "/Restored Files QM";
            for (const QByteArray& path : {latin1, utf8}) {
                QFile back;
                const int fd = ::open((restored + path).constData(), O_RDONLY | O_CLOEXEC);
                QVERIFY2(fd >= 0, (restored + path).constData());
                // QFile takes over the open descriptor and closes it when back goes out of scope
                // at the end of each round.
                QVERIFY(back.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
                QCOMPARE(back.readAll(), path);
            }
        }
        // Chosen by index, unpacked beside the archive.
        RecordingSink listing;
        ArchiveJob list(ArchiveJob::Kind::Decrypt, &listing);
        QCOMPARE(SevenZipList(dir + "/file.enc", list), 2);
        // The item is looked up by rawName, the stored bytes, because the name as text need not
        // hold them.
        const auto it = std::find_if(listing.items.cbegin(), listing.items.cend(),
                                     [](const ArchiveItem& item) { return item.rawName.contains("\xff\xfe"); });
        QVERIFY(it != listing.items.cend());
        ArchiveJob items(ArchiveJob::Kind::Decrypt);
        QVERIFY(SevenZipExtractItems({int(it->index)}, dir + "/file.enc", dir + "/chosen", kDigest, items));
        struct stat st;
        // lstat looks at the entry itself and takes the bytes of the name as they are, so 0 means
        // that the file exists under exactly the stored name.
        QCOMPARE(::lstat((QFile::encodeName(dir) + "/chosen/" + it->rawName).constData(), &st), 0);
        // The temporary HOME is removed by names as text, which these are not.
        QCOMPARE(QProcess::execute("rm", {"-rf", dir}), 0);
    }

    // Links go into the archive as links and come back as the same links, their targets word for word. The "_" in a
    // folder above them is listed as it is (it may stand for a line break in older archives).
    void linksAreStoredAndMadeAgain() {
        const QString dir = folder();
        const QString src = dir + "/my_docs/src";
        writeFile(src + "/sub/file.txt", "data");
        // The targets cover what a restore could be tempted to change or refuse: a relative path,
        // an absolute one, one that does not exist, one that climbs out of the folder, and a
        // folder.
        const QMap<QString, QString> links{{"relative", "sub/file.txt"},
                                           {"absolute", dir + "/elsewhere/file.txt"},
                                           {"dangling", "nowhere"},
                                           {"upward", "../../outside"},
                                           {"folder", "sub"}};
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QVERIFY(QFile::link(it.value(), src + "/" + it.key()));
        const QString archive = makeArchive({src}, dir + "/backup.enc", kDigest);
        QVERIFY(!archive.isEmpty());
        // The five links and file.txt make six items. The link to the folder "sub" is one item and
        // does not bring that folder's content in a second time.
        QCOMPARE(plainListing(archive).size(), links.size() + 1);

        const auto linkAt = [](const QString& path) {
            // readlink does not end the text with a zero, so its length comes from the return
            // value. A path that is no link gives -1 and the marker text, which matches none of
            // the expected targets.
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            return n < 0 ? QStringLiteral("<no link>") : QString::fromUtf8(target, n);
        };
        ArchiveJob job(ArchiveJob::Kind::Restore);
        QVERIFY(SevenZipExtract(archive, dir + "/target", kDigest, job));
        const QString restored = dir + "/target/Restored Files QM" + src;
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QCOMPARE(linkAt(restored + "/" + it.key()), it.value());
        QCOMPARE(readFile(restored + "/sub/file.txt"), QByteArray("data"));

        // In place, over a file that took a link's place since.
        QVERIFY(QFile::remove(src + "/absolute"));
        writeFile(src + "/absolute", "a file now");
        QVERIFY(QFile::remove(src + "/upward"));
        ArchiveJob inPlace(ArchiveJob::Kind::Restore);
        QVERIFY(SevenZipExtract(archive, "0", kDigest, inPlace));
        QCOMPARE(linkAt(src + "/absolute"), links.value("absolute"));
        QCOMPARE(linkAt(src + "/upward"), links.value("upward"));
        // From my_docs/src the target "../../outside" leads to dir/outside. Nothing may have been
        // made there: the link is stored and restored, but not followed.
        QVERIFY(!QFileInfo::exists(dir + "/outside"));

        // A link chosen alone: 7zz has nothing to unpack, the link is made all the same.
        RecordingSink listing;
        ArchiveJob list(ArchiveJob::Kind::Decrypt, &listing);
        QVERIFY(SevenZipList(archive, list) > 0);
        const auto absolute = std::find_if(listing.items.cbegin(), listing.items.cend(),
                                           [](const ArchiveItem& item) { return item.name.endsWith("/absolute"); });
        QVERIFY(absolute != listing.items.cend() && absolute->isLink);
        ArchiveJob chosen(ArchiveJob::Kind::Decrypt);
        QVERIFY(SevenZipExtractItems({int(absolute->index)}, archive, dir + "/chosen", kDigest, chosen));
        QCOMPARE(linkAt(dir + "/chosen/" + absolute->name), links.value("absolute"));
    }

    // A name with "_" that 7zz found by its listed name is that item's own: it costs no second run of 7zz. Nor does
    // the listing: the one kept by the listing before is taken while the archive is unchanged, and a changed archive
    // is listed again.
    void namesWithUnderscoresAreUnpackedInOneRun() {
        const QString dir = folder();
        writeFile(dir + "/src/photos/IMG_0001.JPG", "one");
        writeFile(dir + "/src/photos/IMG_0002.JPG", "two");
        writeFile(dir + "/src/my_docs/a.txt", "a");
        const QString archive = makeArchive({dir + "/src"}, dir + "/photos.enc", kDigest);
        QVERIFY(!archive.isEmpty());
        test::SevenZipStandIn standIn(test::SevenZipStandIn::Kind::Noting, dir + "/7zz");
        if (!standIn.active())
            QSKIP("no mount namespace of the test's own to note the runs of 7zz in");

        KeptListing kept;
        ArchiveJob list(ArchiveJob::Kind::Decrypt);
        const int count = SevenZipList(archive, list, &kept);
        QVERIFY(count > 0);
        QList<int> every;
        for (int i = 0; i < count; ++i)
            every << i;
        ArchiveJob job(ArchiveJob::Kind::Decrypt);
        QVERIFY(SevenZipExtractItems(every, archive, dir + "/out", kDigest, job, &kept));
        // One "l" from the listing and one "x" from the extraction. A second "l" would mean that
        // the kept listing was not used, a second "x" that names with "_" were unpacked again to
        // be sure of them.
        QCOMPARE(standIn.commands(), (QStringList{"l", "x"}));
        const QString out = dir + "/out" + dir + "/src";
        QCOMPARE(readFile(out + "/photos/IMG_0001.JPG"), QByteArray("one"));
        QCOMPARE(readFile(out + "/photos/IMG_0002.JPG"), QByteArray("two"));
        QCOMPARE(readFile(out + "/my_docs/a.txt"), QByteArray("a"));

        writeFile(dir + "/other/IMG_0003.JPG", "three");
        QVERIFY(!makeArchive({dir + "/other/IMG_0003.JPG"}, archive, kDigest).isEmpty());
        ArchiveJob again(ArchiveJob::Kind::Decrypt);
        QVERIFY(SevenZipExtractItems({0}, archive, dir + "/again", kDigest, again, &kept));
        // mid(2) drops the two commands checked before. "a" comes from makeArchive, and "l" shows
        // that the replaced archive made the kept listing stale, so it was read again before "x".
        QCOMPARE(standIn.commands().mid(2), (QStringList{"a", "l", "x"}));
        QCOMPARE(filesBelow(dir + "/again"), QStringList{stored(dir + "/other/IMG_0003.JPG")});
    }

    // Without a runnable 7zz, the job's message names it and the package that installs it.
    void aMissingSevenZipIsNamed_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("missing") << int(test::SevenZipStandIn::Kind::Missing);
        QTest::newRow("not a program") << int(test::SevenZipStandIn::Kind::NotAProgram);
    }
    void aMissingSevenZipIsNamed() {
        QFETCH(int, kind);
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "a");
        const QString archive = makeArchive({dir + "/src"}, dir + "/a.enc", kDigest);
        QVERIFY(!archive.isEmpty());
        // From here on 7zz cannot be run, so the archive for the extraction check has to exist
        // already.
        test::SevenZipStandIn standIn(test::SevenZipStandIn::Kind(kind), dir + "/7zz");
        if (!standIn.active())
            QSKIP("no mount namespace of the test's own to take 7zz away in");
        // Demands a single message with the program's path and the package. The file it names is
        // the archive in both directions: the one that was to be made when packing, the one to be
        // read when unpacking.
        const auto namesSevenZip = [&](const RecordingSink& sink, const QString& file) {
            QCOMPARE(sink.messages.size(), 1);
            QCOMPARE(sink.messages[0].code, int(SevenZipCode::FileError));
            QCOMPARE(sink.messages[0].file, file);
            QVERIFY2(sink.messages[0].text.contains("/usr/bin/7zz") && sink.messages[0].text.contains("package 7zip"),
                     qPrintable(sink.messages[0].text));
        };
        RecordingSink packing;
        ArchiveJob pack(ArchiveJob::Kind::Backup, &packing);
        QVERIFY(!SevenZipCompress({dir + "/src"}, dir + "/b.7z", {}, 1, pack));
        namesSevenZip(packing, dir + "/b.7z");
        RecordingSink unpacking;
        ArchiveJob unpack(ArchiveJob::Kind::Restore, &unpacking);
        QVERIFY(!SevenZipExtract(archive, dir + "/out", kDigest, unpack));
        namesSevenZip(unpacking, archive);
    }

    // The password reaches only the system's 7zz, whatever PATH holds.
    void sevenZipIsNeverTakenFromPath() {
        const QString dir = folder();
        // A program of the same name that would be found first in PATH. When run, it leaves a file
        // "ran" beside itself and ends with 0, so a use of it shows even though it reports
        // success.
        writeFile(dir + "/bin/7zz", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexit 0\n");
        QVERIFY(QFile::setPermissions(dir + "/bin/7zz", QFile::ReadOwner | QFile::ExeOwner));
        writeFile(dir + "/a.txt", "a");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir + "/bin:") + path);
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Encrypt, &sink);
        const bool made = SevenZipCompress({dir + "/a.txt"}, dir + "/a.enc", kDigest, 1, job);
        // PATH is put back before the first check, since a failed check would leave the function
        // with the changed value, and plain7zz below finds its program through PATH.
        qputenv("PATH", path);
        const QString archive = made ? dir + "/a.enc" : QString();
        QVERIFY(!archive.isEmpty());
        QVERIFY(!QFile::exists(dir + "/bin/ran"));
        QCOMPARE(plain7zz({"t", archive}, kDigest.toLatin1() + "\n").exitCode, 0);
    }

    // With BaseFolder set, names are stored relative to it: "favs/sub/b.url" becomes "sub/b.url"
    // and not the full path the other tests see. Solid packs the files as one block, where the
    // plain jobs give "Solid = -".
    void archiverStoresNamesBelowItsBaseFolder() {
        const QString dir = folder();
        writeFile(dir + "/favs/a.url", "a");
        writeFile(dir + "/favs/sub/b.url", "b");
        ArchiveJob job;
        SevenZipArchiver archiver(job);
        archiver.SZFileName = dir + "/IEBookmark.enc";
        archiver.Password = kDigest;
        archiver.BaseFolder = dir + "/favs";
        archiver.Solid = true;
        QCOMPARE(archiver.add({dir + "/favs"}), 0);
        QStringList names = plainNames(dir + "/IEBookmark.enc");
        names.sort();
        QCOMPARE(names, QStringList({"a.url", "sub/b.url"}));
        QVERIFY(plain7zz({"l", "-slt", dir + "/IEBookmark.enc"}).output.contains("Solid = +"));

        // The same object unpacks with the archive name and password set for packing, and 0 stands
        // for success in both calls. The stored names land directly below the target.
        QCOMPARE(archiver.extract(dir + "/back"), 0);
        QCOMPARE(readFile(dir + "/back/sub/b.url"), QByteArray("b"));
    }

    // LastSevenZipError() holds the result of the latest job, whichever object ran it. A failure
    // is put before the listing and again before the compression, so that each 0 is a real reset
    // and not left over from the success before.
    void lastErrorIsResetForEveryJob() {
        const QString dir = folder();
        writeFile(dir + "/a.txt", "a");
        const QString archive = makeArchive({dir + "/a.txt"}, dir + "/locked.7z", kDigest);
        ArchiveJob failing;
        QVERIFY(!SevenZipExtract(archive, dir + "/t", kTyped, failing));
        QCOMPARE(LastSevenZipError(), int(SevenZipCode::DataError));
        ArchiveJob listing;
        // Listing works without a password, as the names are not encrypted, and gives the number
        // of items, here 1.
        QCOMPARE(SevenZipList(archive, listing), 1);
        QCOMPARE(LastSevenZipError(), 0);
        QVERIFY(!SevenZipExtract(archive, dir + "/t", kTyped, failing));
        ArchiveJob compressing;
        QVERIFY(SevenZipCompress({dir + "/a.txt"}, dir + "/again.7z", {}, 1, compressing));
        QCOMPARE(LastSevenZipError(), 0);
    }

    // Takes the command lines of the child processes during packing and during unpacking. The big
    // file keeps 7zz running until the first file's callback has read them.
    void passwordNeverOnTheCommandLine() {
        const QString dir = folder();
        QStringList seen;
        RecordingSink sink;
        sink.onFirstFile = [&] { seen = childCommandLines(); };
        ArchiveJob job(ArchiveJob::Kind::Encrypt, &sink);
        QVERIFY(SevenZipCompress({m_big}, dir + "/big.enc", kDigest, 1, job));
        QVERIFY(!seen.isEmpty());

        RecordingSink extractSink;
        QStringList seenExtracting;
        extractSink.onFirstFile = [&] { seenExtracting = childCommandLines(); };
        ArchiveJob extracting(ArchiveJob::Kind::Decrypt, &extractSink);
        QVERIFY(SevenZipExtractItems({0}, dir + "/big.enc", dir + "/out", kDigest, extracting));
        QVERIFY(!seenExtracting.isEmpty());
        for (const QString& line : seen + seenExtracting) {
            // Makes sure the lines are those of 7zz. Without this, the check for the missing
            // password could pass on some unrelated process.
            QVERIFY2(line.contains("7zz"), qPrintable(line));
            QVERIFY2(!line.contains(kDigest), qPrintable(line));
        }
        QCOMPARE(readFile(dir + "/out/" + stored(m_big)), readFile(m_big));
    }

    void cancelledCompressionLeavesNoArchive() {
        const QString dir = folder();
        // Cancelling must leave the older archive of the same name as it was. Since treeOf also
        // shows hidden entries, the unfinished one may not stay beside it either.
        writeFile(dir + "/backup.7z", "an archive of an earlier run");
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Other, &sink);
        sink.onFirstFile = [&] { SevenZipCancel(job); };
        QVERIFY(!SevenZipCompress({m_big}, dir + "/backup.7z", kDigest, 1, job));
        QCOMPARE(job.result(), int(SevenZipCode::Cancelled));
        QCOMPARE(LastSevenZipError(), int(SevenZipCode::Cancelled));
        QCOMPARE(readFile(dir + "/backup.7z"), QByteArray("an archive of an earlier run"));
        QCOMPARE(treeOf(dir), QStringList{"backup.7z"});

        ArchiveJob fresh;
        // A job cancelled before it starts fails as well, and early enough that the archive's
        // folder "new" is not made.
        fresh.cancel();
        QVERIFY(!SevenZipCompress({m_big}, dir + "/new/backup.7z", {}, 1, fresh));
        QVERIFY(!QFile::exists(dir + "/new"));
        QVERIFY(QFile::exists(m_big));
    }

    // The target already holds one of the two files. With a wrong password its content must stay
    // and other.txt must not appear, so the data has to prove readable before anything in the
    // target is replaced.
    void wrongPasswordLeavesExistingFilesUntouched() {
        const QString dir = folder();
        writeFile(dir + "/src/keep.txt", "new content");
        writeFile(dir + "/src/other.txt", "other");
        const QString archive = makeArchive({dir + "/src"}, dir + "/backup.enc", kDigest);
        const QString restored = dir + "/target/Restored Files QM/";
        writeFile(restored + stored(dir + "/src/keep.txt"), "what the user had");
        const QStringList before = treeOf(dir + "/target");

        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Restore, &sink);
        QVERIFY(!SevenZipExtract(archive, dir + "/target", ArchivePasswordDigest("wrong"), job));
        QCOMPARE(job.result(), int(SevenZipCode::DataError));
        QCOMPARE(sink.messages.first().code, int(SevenZipCode::DataError));
        QCOMPARE(sink.finished, 1);
        QCOMPARE(readFile(restored + stored(dir + "/src/keep.txt")), QByteArray("what the user had"));
        QCOMPARE(treeOf(dir + "/target"), before);
    }

    void extractRestoresBelowTargetAndInPlace() {
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "alpha");
        writeFile(dir + "/src/sub/b.txt", "beta");
        const QString archive = makeArchive({dir + "/src"}, dir + "/backup.7z", kDigest);
        writeFile(dir + "/target/Restored Files QM/" + stored(dir + "/src/a.txt"), "older");

        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Restore, &sink);
        QVERIFY(SevenZipExtract(archive, dir + "/target", kDigest, job));
        const QString restored = dir + "/target/Restored Files QM/";
        QCOMPARE(readFile(restored + stored(dir + "/src/a.txt")), QByteArray("alpha"));
        QCOMPARE(readFile(restored + stored(dir + "/src/sub/b.txt")), QByteArray("beta"));
        QCOMPARE(sink.extracted.size(), 2);
        QVERIFY(sink.extracted.contains(restored + stored(dir + "/src/sub/b.txt")));
        // "alpha" and "beta" are 5 + 4 = 9 bytes, the size of the unpacked files and not that of
        // the archive.
        QCOMPARE(sink.preTotal, 9);
        QCOMPARE(sink.finished, 1);

        // "0": every item goes back to the path its name gives.
        QVERIFY(QFile::remove(dir + "/src/sub/b.txt"));
        writeFile(dir + "/src/a.txt", "changed since");
        ArchiveJob inPlace;
        QVERIFY(SevenZipExtract(archive, "0", kDigest, inPlace));
        QCOMPARE(readFile(dir + "/src/a.txt"), QByteArray("alpha"));
        QCOMPARE(readFile(dir + "/src/sub/b.txt"), QByteArray("beta"));
        // The engine unpacks into a folder of its own before it moves the items into place. After
        // a success no such folder may be left in the application's data.
        const QStringList appData = treeOf(m_home->dataHome() + "/" + AppName);
        QVERIFY2(!appData.join(' ').contains(".qk-extract"), qPrintable(appData.join(' ')));
    }

    void failureWhilePlacingRemovesOnlyWhatTheJobPlaced() {
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "alpha");
        // A folder new to the target arrives whole; it goes again with the rest.
        writeFile(dir + "/src/a/deep/c.txt", "gamma");
        writeFile(dir + "/src/b.txt", "beta");
        const QString archive = makeArchive({dir + "/src"}, dir + "/backup.7z", {});
        const QString restored = dir + "/target/Restored Files QM/";
        // A folder where b.txt is to go: a is placed first, then b cannot be.
        QVERIFY(QDir().mkpath(restored + stored(dir + "/src/b.txt")));
        writeFile(restored + stored(dir + "/src/b.txt") + "/inside.txt", "the user's");
        const QStringList before = treeOf(dir + "/target");

        ArchiveJob job(ArchiveJob::Kind::Restore);
        QVERIFY(!SevenZipExtract(archive, dir + "/target", {}, job));
        QCOMPARE(job.result(), int(SevenZipCode::FileNotCreated));
        QCOMPARE(treeOf(dir + "/target"), before);
    }

    // A file cannot be renamed from one file system to another, so the last step of a restore has
    // to copy it. The test checks what a copy could lose: content, modification time and
    // permissions.
    void inPlaceExtractionAcrossFilesystems() {
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/qk-test-XXXXXX"));
        struct stat here, there;
        // st_dev names the device a path lies on. With equal numbers, both folders share one file
        // system and a plain rename would do, so the case could not be tested.
        if (!elsewhere.isValid() || ::stat(QFile::encodeName(m_home->path()).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("no second filesystem to restore onto");
        const QString file = elsewhere.path() + "/deep/doc.txt";
        writeFile(file, "original");
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1600000000);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QString archive = makeArchive({file}, folder() + "/backup.7z", kDigest);
        writeFile(file, "overwritten since");

        ArchiveJob job(ArchiveJob::Kind::Restore);
        QVERIFY(SevenZipExtract(archive, "0", kDigest, job));
        QCOMPARE(readFile(file), QByteArray("original"));
        QCOMPARE(QFileInfo(file).lastModified(), stamp);
        // The User flags were not set by the test: Qt adds them for what the current user may do,
        // which for the owner of the file is reading and writing.
        QCOMPARE(QFile::permissions(file),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser);
        // The target folder holds the file and nothing else, so a copy made under a temporary name
        // must be gone.
        QCOMPARE(treeOf(elsewhere.path()), QStringList({"deep", "deep/doc.txt"}));
    }

    void extractItemsByIndex() {
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "alpha");
        writeFile(dir + "/src/b.txt", "beta");
        writeFile(dir + "/src/c.txt", "gamma");
        const QString archive = makeArchive({dir + "/src"}, dir + "/files.enc", kDigest);
        const QStringList names = plainNames(archive);
        QCOMPARE(names.size(), 3);

        ArchiveJob job(ArchiveJob::Kind::Decrypt);
        // The indexes come out of order and leave out 1: the items at 0 and 2 are written and the
        // one between them is not. Each result is compared with its source, found by putting the
        // slash back before the stored name.
        QVERIFY(SevenZipExtractItems({2, 0}, archive, dir, kDigest, job));
        QCOMPARE(readFile(dir + "/" + names[0]), readFile("/" + names[0]));
        QVERIFY(!QFile::exists(dir + "/" + names[1]));
        QCOMPARE(readFile(dir + "/" + names[2]), readFile("/" + names[2]));
        // Beside the archive and the sources there is one new entry, the first part of the stored
        // path. Hidden entries are listed too, so a leftover unpacking folder would show.
        const QStringList top = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(top, QStringList({"files.enc", "src", names[0].section('/', 0, 0)}));
    }

    void cancelledExtractionRemovesOnlyItsOwnFiles() {
        const QString dir = folder();
        writeFile(dir + "/src/small.txt", "small");
        // The big copy keeps 7zz at work when the cancel arrives from the first file's callback,
        // so the job is stopped in the middle and not after its end.
        QVERIFY(QFile::copy(m_big, dir + "/src/zz-big.bin"));
        const QString archive = makeArchive({dir + "/src"}, dir + "/backup.7z", {});
        QVERIFY(!archive.isEmpty());
        const QString restored = dir + "/target/Restored Files QM/";
        writeFile(dir + "/target/unrelated.txt", "unrelated");
        writeFile(restored + stored(dir + "/src/small.txt"), "the user's copy");
        const QStringList before = treeOf(dir + "/target");

        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Restore, &sink);
        sink.onFirstFile = [&] { SevenZipCancel(job); };
        QVERIFY(!SevenZipExtract(archive, dir + "/target", {}, job));
        QCOMPARE(job.result(), int(SevenZipCode::Cancelled));
        // The whole tree is compared with the one from before: neither small.txt nor the big file
        // may have replaced or added anything, even if 7zz had already unpacked it elsewhere.
        QCOMPARE(treeOf(dir + "/target"), before);
        QCOMPARE(readFile(restored + stored(dir + "/src/small.txt")), QByteArray("the user's copy"));
        QCOMPARE(readFile(dir + "/target/unrelated.txt"), QByteArray("unrelated"));
    }

    void listReportsItemsInArchiveOrder() {
        const QString dir = folder();
        writeFile(dir + "/src/a.txt", "alpha");
        writeFile(dir + "/src/sub/b.txt", "beta");
        const QDateTime stamp(QDate(2020, 5, 6), QTime(7, 8, 9));
        {
            QFile file(dir + "/src/a.txt");
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QString archive = makeArchive({dir + "/src"}, dir + "/files.enc", kDigest);
        RecordingSink sink;
        ArchiveJob job(ArchiveJob::Kind::Decrypt, &sink);
        QCOMPARE(SevenZipList(archive, job), 2);
        QCOMPARE(sink.items.size(), 2);
        QStringList names;
        for (qsizetype i = 0; i < sink.items.size(); ++i) {
            // The index is the item's position in the archive, and it is what SevenZipExtractItems
            // takes. Comparing the names with plain 7zz shows that both count in the same order.
            QCOMPARE(sink.items[i].index, i);
            QVERIFY(!sink.items[i].isFolder());
            QVERIFY(sink.items[i].encrypted);
            names << sink.items[i].name;
        }
        QCOMPARE(names, plainNames(archive));
        const auto a = std::find_if(sink.items.cbegin(), sink.items.cend(),
                                    [](const ArchiveItem& item) { return item.name.endsWith("/a.txt"); });
        QVERIFY(a != sink.items.cend());
        QCOMPARE(a->modified(), stamp);
        // Listing does not report an end to the sink, unlike packing and unpacking.
        QCOMPARE(sink.finished, 0);

        ArchiveJob missing;
        // The return value has two meanings: a count when the listing worked, and the error code
        // with a minus sign when it failed.
        QCOMPARE(SevenZipList(dir + "/none.enc", missing), -int(SevenZipCode::FileNotFound));
    }

    // The first job is known to run when its first file is reported, and it is then paused. The
    // second must wait in that state, can be cancelled while it waits, and must not disturb the
    // first, which goes on to finish.
    void oneJobAtATimeAndCancelReachesOnlyItsJob() {
        const QString dir = folder();
        std::promise<void> firstRunning;
        RecordingSink firstSink;
        firstSink.onFirstFile = [&] { firstRunning.set_value(); };
        ArchiveJob first(ArchiveJob::Kind::Backup, &firstSink);
        auto firstDone =
            std::async(std::launch::async, [&] { return SevenZipCompress({m_big}, dir + "/first.7z", {}, 1, first); });
        firstRunning.get_future().wait();
        // Held still, the first job cannot end while the second one is looked at.
        SevenZipPause(first, true);

        RecordingSink secondSink;
        ArchiveJob second(ArchiveJob::Kind::Other, &secondSink);
        auto secondDone = std::async(std::launch::async,
                                     [&] { return SevenZipCompress({m_big}, dir + "/second.7z", {}, 1, second); });
        // 300 milliseconds without a result show that the second call is blocked. The total of -1
        // below shows that it waits for its turn and is not already at work.
        QVERIFY(secondDone.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
        QCOMPARE(secondSink.preTotal, -1); // still waiting for its turn
        SevenZipCancel(second);
        // The first job is still paused here, so the second can end this soon only if a cancel
        // wakes a waiting job.
        QVERIFY(secondDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY(!secondDone.get());
        QCOMPARE(second.result(), int(SevenZipCode::Cancelled));
        QCOMPARE(secondSink.messages.value(0).code, int(SevenZipCode::Cancelled));

        SevenZipPause(first, false);
        QVERIFY(firstDone.get());
        QCOMPARE(first.result(), 0);
        QCOMPARE(plainNames(dir + "/first.7z"), QStringList{stored(m_big)});
        QVERIFY(!QFile::exists(dir + "/second.7z"));

        // The log is read after both jobs have ended. Its lines end with a carriage return and a
        // line feed, and each text stands behind two tabs.
        const QByteArray log = readFile(EventLogPath());
        QVERIFY(log.contains("\t\tBackup and Compress Start\r\n"));
        // The source as a line of its own, with no carriage return of the list left at its end.
        QVERIFY2(log.contains("\t\t" + m_big.toUtf8() + "\r\n") && !log.contains(m_big.toUtf8() + "\r\r"),
                 log.constData());
        QVERIFY(log.contains("\t\tBackup and Compress End\r\n"));
    }

    void pauseStopsTheArchiver() {
        const QString dir = folder();
        std::promise<void> running;
        RecordingSink sink;
        sink.onFirstFile = [&] { running.set_value(); };
        ArchiveJob job(ArchiveJob::Kind::Other, &sink);
        auto done =
            std::async(std::launch::async, [&] { return SevenZipCompress({m_big}, dir + "/p.7z", {}, 1, job); });
        running.get_future().wait();
        SevenZipPause(job, true);
        // T is the state the system shows for a stopped process. The comparison is repeated for a
        // while, because the stop takes effect shortly after the call returns.
        QTRY_COMPARE(childState(), 'T');
        // A stopped 7zz makes no progress, so the call must still be open after this time. After
        // resuming, the archive has to be complete, which shows that a pause harms nothing.
        QVERIFY(done.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
        SevenZipPause(job, false);
        QVERIFY(done.get());
        QCOMPARE(plainNames(dir + "/p.7z"), QStringList{stored(m_big)});
    }

    // What 7zz prints on standard output, as it arrives: progress figures erased by backspaces, item lines.
    void progressFigures_data() {
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<QList<qint64>>("files");
        QTest::addColumn<QStringList>("items");
        // " 0%" has no count behind it and gives a percentage only, while " 45% 12" gives 45 and a
        // count of 12. The backspaces and blanks that erase a figure must not become part of the
        // item line that follows.
        QTest::newRow("figures between item lines")
            << QByteArray("  0%\b\b\b\b    \b\b\b\b- a.txt\n 45% 12\b\b\b\b\b\b\b       \b\b\b\b\b\b\b- b c.txt\n")
            << QList<int>{0, 45} << QList<qint64>{12} << QStringList{"a.txt", "b c.txt"};
        // A figure may carry the name of the file in hand: 17 is the percentage, 524 the count,
        // and the rest a name with spaces and a dot of its own. Such a name is no finished item,
        // so the list of items stays empty.
        QTest::newRow("figure naming the file in hand")
            << QByteArray(" 17% 524 - L/aaa . ccc/f 1.bin\b\b\b\b 18% 530 - L/b.bin\b\b") << QList<int>{17, 18}
            << QList<qint64>{524, 530} << QStringList{};
        // With a name but no number before it, the count is reported as 0. A figure without a
        // name, as in the first row, reports no count at all.
        QTest::newRow("no count while the first file is in hand")
            << QByteArray(" 73% - big.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b") << QList<int>{73} << QList<qint64>{0}
            << QStringList{};
        // A line that starts with a sign and a space is an item, whatever follows. "7% 2 - x" is
        // therefore a file name here and changes neither the percentage nor the count.
        QTest::newRow("an item whose name looks like a figure")
            << QByteArray("- 50% off.txt\n- 7% 2 - x\n") << QList<int>{} << QList<qint64>{}
            << QStringList{"50% off.txt", "7% 2 - x"};
        // These lines come close to a figure but break its form, by a text after the count without
        // the dash, by four digits, or by a letter right after the percent sign. They must give
        // nothing.
        QTest::newRow("not figures") << QByteArray("100% 3 x\n1000%\n45%x\n") << QList<int>{} << QList<qint64>{}
                                     << QStringList{};
    }
    void progressFigures() {
        QFETCH(QByteArray, printed);
        SevenZipOutput output;
        QList<int> percents;
        QList<qint64> files;
        QStringList items;
        output.onPercent = [&](int percent) { percents << percent; };
        output.onFilesDone = [&](qint64 done) { files << done; };
        output.onItem = [&](char, const QByteArray& name) { items << QString::fromUtf8(name); };
        // Split anywhere: a pipe hands over whatever has been written.
        for (qsizetype at = 0; at < printed.size(); at += 5)
            output.feedOut(printed.mid(at, 5));
        // Some rows end without a line break, so the parser must be told that no more text will
        // come before the results are compared.
        output.finish();
        QTEST(percents, "percents");
        QTEST(files, "files");
        QTEST(items, "items");
    }

    // A restore shows the file in hand, not a line per file: 7zz prints no item lines, and the file comes from its
    // progress figure, named in full from the listing.
    void statusOnlySinkIsToldTheFileInHand() {
        const QString dir = folder();
        const QString source = dir + "/src/slow to unpack.bin";
        writeFile(source, randomBytes(32 << 20));
        // LZMA keeps random data as it is, slowly: the extraction lasts long enough for 7zz to show its progress.
        QCOMPARE(plain7zz({"a", "-m0=LZMA:d=32k", dir + "/backup.7z", stored(source)}, {}, "/").exitCode, 0);

        RecordingSink sink;
        sink.everyFile = false;
        ArchiveJob job(ArchiveJob::Kind::Restore, &sink);
        QStringList seen;
        sink.onFirstFile = [&] { seen = childCommandLines(); };
        QVERIFY(SevenZipExtract(dir + "/backup.7z", dir + "/target", {}, job));
        const QString restored = dir + "/target/Restored Files QM/" + stored(source);
        QCOMPARE(readFile(restored), readFile(source));
        QVERIFY(!sink.extracted.isEmpty());
        // The same file may be reported with many progress figures, so the list is compared as a
        // set: one name, and in full, as it will stand in the target.
        QCOMPARE(QSet<QString>(sink.extracted.cbegin(), sink.extracted.cend()), QSet<QString>{restored});
        QVERIFY2(seen.join(' ').contains(" -bb0 "), qPrintable(seen.join('\n')));
        QVERIFY(sink.percents.size() > 1);
        // The percentages may not run backwards, and there must be more than one, or the display
        // would jump from nothing to the end.
        QVERIFY(std::is_sorted(sink.percents.cbegin(), sink.percents.cend()));

        // Damaged in the middle of the data: the error still comes through, and nothing is placed.
        QFile archive(dir + "/backup.7z");
        QVERIFY(archive.open(QIODevice::ReadWrite));
        // The middle of the file lies in the packed data, as the 7z item list is at the end. The
        // archive still opens and lists, and the damage is met while unpacking.
        QVERIFY(archive.seek(archive.size() / 2));
        archive.write(QByteArray(64, 'X'));
        archive.close();
        RecordingSink damagedSink;
        damagedSink.everyFile = false;
        ArchiveJob damaged(ArchiveJob::Kind::Restore, &damagedSink);
        QVERIFY(!SevenZipExtract(dir + "/backup.7z", dir + "/again", {}, damaged));
        QVERIFY2(damaged.result() == SevenZipCode::DataError || damaged.result() == SevenZipCode::CrcError,
                 qPrintable(QString::number(damaged.result())));
        QVERIFY(!damagedSink.messages.isEmpty());
        QCOMPARE(treeOf(dir + "/again/Restored Files QM"), QStringList{});
    }

    void percentOf_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        // 100 of 250 is 40 per cent, but 50 is expected: the total is divided by 100 first, 250 /
        // 100 gives 2 in whole numbers, and 100 / 2 is 50. Exact rounding would fail this row.
        QTest::newRow("integer divisions above 100") << qint64(100) << qint64(250) << 50;
        // A total under 100 would give 0 when divided by 100 first, so it needs another way: 10 *
        // 100 / 40 = 25.
        QTest::newRow("below a total of 100") << qint64(10) << qint64(40) << 25;
        QTest::newRow("empty job") << qint64(0) << qint64(0) << 0;
        // 199 / 100 is cut to 1, and 199 / 1 would give 199 per cent, so the result has to be
        // limited to 100.
        QTest::newRow("never above 100") << qint64(199) << qint64(199) << 100;
        QTest::newRow("large job") << (qint64(3) << 40) << (qint64(4) << 40) << 75;
    }
    void percentOf() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(TProgressCallback::percentOf(done, total), percent);
    }

    void progressIsWrittenOnlyWhenItChanges() {
        RecordingSink sink;
        sink.sZipPreProgress(1000);
        for (qint64 done : {0, 5, 10, 15, 500, 500, 1000})
            sink.sZipProgress({}, done);
        // With a total of 1000, 0 and 5 both give 0, 10 and 15 both give 1, and 500 comes twice as
        // 50. Seven reports lead to four figures, as one equal to the last shown is dropped.
        QCOMPARE(sink.percents, QList<int>({0, 1, 50, 100}));
    }

    // Builds a tree from item paths. The root node is itself the first top-level entry, "data",
    // and other top-level entries become its siblings, so there is no nameless node above them.
    void archiveTree() {
        ArchiveNode root;
        AddItemToArchiveTree(root, "data/a.txt", 0, 32);
        AddItemToArchiveTree(root, "data/sub/b.txt", 1, 32);
        AddItemToArchiveTree(root, "data/c.txt", 2, 33);
        // The node keeps its first index 2 and attributes 33. The index 3 is still remembered, as
        // subtreeItems() gives 2 and 3 for this name further down.
        AddItemToArchiveTree(root, "data/c.txt", 3, 32); // listed again: nothing changes
        AddItemToArchiveTree(root, "data/sub", 4, 16);   // a folder after items inside it
        AddItemToArchiveTree(root, "other/x.txt", 5, 32);

        QCOMPARE(root.Name, "data");
        QCOMPARE(root.Attributes, 16);
        QStringList children;
        for (const ArchiveNode* n = root.FirstChild; n; n = n->NextSibling) {
            children << n->Name;
            QCOMPARE(n->Parent, &root);
        }
        QCOMPARE(children, QStringList({"a.txt", "sub", "c.txt"}));
        const ArchiveNode* sub = root.FirstChild->NextSibling;
        // The node for "sub" was made by the path of item 1 and took that index, with 16 as the
        // attribute of a folder. The folder's own item 4 came later and does not change the index.
        QCOMPARE(sub->Index, 1);
        QCOMPARE(sub->Attributes, 16);
        QCOMPARE(sub->FirstChild->Name, "b.txt");
        QCOMPARE(sub->FirstChild->Attributes, 32);
        QCOMPARE(sub->NextSibling->Index, 2);
        QCOMPARE(sub->NextSibling->Attributes, 33);
        // A first component other than the root's goes beside the root.
        QVERIFY(root.NextSibling);
        QCOMPARE(root.NextSibling->Name, "other");
        QCOMPARE(root.NextSibling->Parent, nullptr);
        QCOMPARE(root.NextSibling->FirstChild->Index, 5);

        // Each node finds its children by name and knows the items at and below it.
        QCOMPARE(static_cast<const ArchiveNode*>(root.child("sub")), sub);
        QVERIFY(!root.child("missing"));
        QCOMPARE(root.topLevel("other"), root.NextSibling);
        QCOMPARE(root.topLevel("data"), &root);
        // The node gives its items in order: 1 from b.txt inside it and 4 from the folder's own
        // entry. Choosing a folder thus covers both its content and its own item.
        QCOMPARE(sub->subtreeItems(), QList<qint64>({1, 4}));
        QCOMPARE(root.child("c.txt")->subtreeItems(), QList<qint64>({2, 3}));
        // Item 5 is missing because "other" is a sibling of the root and not below it. Code that
        // wants the whole archive has to go through the siblings as well.
        QCOMPARE(root.subtreeItems(), QList<qint64>({0, 1, 2, 3, 4}));

        // Empties the node for another tree. The next path then names the root again, as it did at
        // the start.
        root.reset();
        // "x//y" has three parts, with an empty one in the middle, so it makes a folder node
        // without a name. Dropping it would give the item a path that the archive does not have.
        AddItemToArchiveTree(root, "x//y", 7, 32); // empty components are kept
        QCOMPARE(root.Name, "x");
        QCOMPARE(root.FirstChild->Name, "");
        QCOMPARE(root.FirstChild->Attributes, 16);
        QCOMPARE(root.FirstChild->FirstChild->Name, "y");
    }

    void deepTreesAreFreedWithoutRecursion() {
        auto root = std::make_unique<ArchiveNode>();
        // Joins 300000 parts into one path, which makes a chain as many nodes deep. Freeing it
        // with one nested call per level could use up the stack, so the nodes have to be released
        // in a loop. The test passes by not crashing.
        AddItemToArchiveTree(*root, QStringList(300000, QStringLiteral("d")).join('/'), 1, 32);
        root.reset();
    }
};

int main(int argc, char** argv) {
    return qk::test::runWithPrivateMounts<TestCrypto, QCoreApplication>(argc, argv);
}
#include "TestCrypto.moc"
