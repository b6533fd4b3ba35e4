// The walk and the file copy of a plain run: what the walk takes and leaves out, targets in backup and sync runs,
// files that grow while they are copied, existing targets, stopped copies and the system-folder table.

#include "engine/SystemFolders.h"
#include "engine/TreeCopy.h"
#include "tests/engine/BackupTestSupport.h"

#include <QDirIterator>
#include <fcntl.h>
#include <functional>
#include <future>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Lets a test steer a copy and see its progress. The copier holds the object by its base class, so
// a value that afterChunk changes in the middle of a copy is what the copier gets at its next
// question.
class Hooks : public TreeCopy::Hooks {
public:
    bool stopRequested() override { return stop; }
    bool forceClosed() override { return closed; }
    // The chunk is recorded before afterChunk runs, so the list already holds the chunk that set
    // off the callback. The tests compare the list's length with the number of reports they
    // expect.
    void bytesCopied(quint64 bytes) override {
        chunks << bytes;
        if (afterChunk)
            afterChunk();
    }
    bool stop = false;
    bool closed = false;
    QList<quint64> chunks;
    std::function<void()> afterChunk;
};

// Records what a walk visits.
class Visits : public TreeWalker::Visitor {
public:
    // Paths come from the walk as bytes and are decoded here, so that they compare with the
    // QString paths the tests build. The result true lets the walk go on to the next item.
    bool file(const TreeWalker::Item& item) override {
        files << QFile::decodeName(item.path);
        return true;
    }
    bool link(const TreeWalker::Item& item) override {
        links << QFile::decodeName(item.path);
        return true;
    }
    void systemFolder(const QString& path) override { system << path; }
    QStringList files;
    QStringList links;
    QStringList system;
};

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The word struct is needed in the return type, because the function stat() hides the type of the
// same name.
struct stat statOf(const QString& path) {
    // Zeroed first, so a failed lstat() gives zeros and not stray memory. A link is measured
    // itself, not what it points to.
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st;
}

// A chain of folders below root whose whole path is longer than the system's limit, made and read through
// descriptors (no path call can reach its end).
constexpr int kDeepLevels = 20;
// Each level adds 241 bytes with its slash, so 20 levels make 4820 bytes, above Linux's PATH_MAX
// of 4096. One name of 240 bytes still fits the usual limit of 255 for a single name.
const QByteArray kDeepName(240, 'd');

// Goes down one level at a time, holding only the descriptor of the current folder. The root must
// exist already. The result of mkdirat() is not looked at: if the folder could not be made, the
// openat() after it fails, fd becomes -1 and the loop ends.
bool makeDeepFile(const QString& root, const QByteArray& content) {
    int fd = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDeepLevels && fd >= 0; ++i) {
        ::mkdirat(fd, kDeepName.constData(), 0755);
        const int next = ::openat(fd, kDeepName.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // The child is opened before its parent is closed, since the parent's descriptor is the
        // only way to reach it.
        fd = next;
    }
    if (fd < 0)
        return false;
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(fd);
    const bool written = file >= 0 && ::write(file, content.constData(), size_t(content.size())) == content.size();
    ::close(file);
    return written;
}

// Follows the same chain as makeDeepFile() without making anything. One read of at most 4096 bytes
// is enough for the short contents used here.
QByteArray readDeepFile(const QString& root) {
    int fd = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDeepLevels && fd >= 0; ++i) {
        const int next = ::openat(fd, kDeepName.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = fd >= 0 ? ::openat(fd, "deep.txt", O_RDONLY) : -1;
    ::close(fd);
    QByteArray data(4096, '\0');
    const ssize_t n = file >= 0 ? ::read(file, data.data(), size_t(data.size())) : -1;
    ::close(file);
    // The marker keeps a file that could not be opened or read apart from an empty one, which
    // gives an empty array.
    return n >= 0 ? data.left(n) : QByteArray("<missing>");
}

} // namespace

class TestTreeCopy : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    Hooks hooks;
    TreeCopy::Counters counters;

    // Copies one file without a walk before it. The walker is new and has no exclusions, while
    // hooks and counters belong to the test object, so a test can read them after the call.
    TreeCopy::FileResult copyFile(const QString& source, const QString& target, bool sync) {
        const TreeWalker walker;
        TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), sync, false});
        return copy.CopyFileChunked(native(source), native(target));
    }

private slots:
    // Runs before each test and each data row. The hooks must be replaced because afterChunk may
    // hold a lambda that refers to local variables of a test that has ended; the counters must
    // start at zero for the exact counts below.
    void init() {
        f = std::make_unique<BackupFixture>();
        hooks = Hooks();
        counters = {};
    }
    void cleanup() { f.reset(); }

    void systemFolderTable_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("system");
        QTest::newRow("proc") << "/proc" << true;
        QTest::newRow("below sys") << "/sys/class" << true;
        QTest::newRow("usr") << "/usr/share/doc" << true;
        // The comparison has to end at a whole path component: /running shares its first letters
        // with /run but is another folder.
        QTest::newRow("a name that only begins like one") << "/running/x" << false;
        QTest::newRow("removable drives below run") << "/run/media/ann/STICK" << false;
        QTest::newRow("home") << "/home/ann" << false;
        QTest::newRow("tmp") << "/tmp/x" << false;
    }
    void systemFolderTable() {
        QFETCH(QString, path);
        QFETCH(bool, system);
        QCOMPARE(SystemFolders::isSystemPath(path), system);
    }

    void theUsersTrashIsASystemFolder() {
        QVERIFY(SystemFolders::isSystemPath(f->home.dataHome() + "/Trash/files/x"));
        // These checks take a bare name, not a path. The trash of a volume carries a user id, as
        // in .Trash-1000, so a folder called just Trash is an ordinary one.
        QVERIFY(SystemFolders::isVolumeSystemName(".Trash-1000"));
        QVERIFY(SystemFolders::isVolumeSystemName("lost+found"));
        QVERIFY(!SystemFolders::isVolumeSystemName("Trash"));
    }

    // The FIFO must show up in neither list. The link to a folder is reported as a link and not
    // entered, so c.txt behind it must not appear among the files.
    void walkTakesRegularFilesAndLinksOnly() {
        const QString src = f->sourceRoot();
        writeFile(src + "/a.txt", "a");
        writeFile(src + "/sub/b.txt", "b");
        writeFile(f->home.path() + "/elsewhere/c.txt", "c");
        QVERIFY(QFile::link(f->home.path() + "/elsewhere", src + "/sub/folder-link"));
        QCOMPARE(::mkfifo(native(src + "/fifo").constData(), 0600), 0);
        Visits visits;
        QVERIFY(TreeWalker().walk(src, visits));
        // A folder's entries come in no fixed order, so the list is sorted before it is compared.
        visits.files.sort();
        QCOMPARE(visits.files, QStringList({src + "/a.txt", src + "/sub/b.txt"}));
        QCOMPARE(visits.links, QStringList({src + "/sub/folder-link"}));
    }

    // The destination is refused by its identity too, so a second path to it does not lead into it.
    void excludedFolderIsRefusedByEveryPathToIt() {
        const QString real = f->sourceRoot() + "/real";
        writeFile(real + "/keep.txt", "k");
        writeFile(real + "/dest/run/old.txt", "o");
        QVERIFY(QFile::link(real, f->sourceRoot() + "/alias"));
        TreeWalker walker;
        // The exclusion is given by the real path, while the walk below starts at the link. The
        // visited path keeps the spelling of the start, alias/keep.txt, and old.txt must not turn
        // up under either spelling.
        walker.exclude(real + "/dest");
        Visits visits;
        QVERIFY(walker.walk(f->sourceRoot() + "/alias", visits));
        QCOMPARE(visits.files, QStringList({f->sourceRoot() + "/alias/keep.txt"}));
        // The question is about a folder below the excluded one and goes through the link, so the
        // check has to consider the parents of the path too.
        QVERIFY(walker.isExcluded(f->sourceRoot() + "/alias/dest/run"));
    }

    // An entry that contains an excluded folder is replaced by its children, as deep as needed.
    // Here src holds out/run, so it becomes a.txt, docs, docs-link and out; out holds the
    // exclusion as well and is split again, which leaves out/other. The missing entry adds
    // nothing.
    void narrowedSourcesLeaveOutTheExcludedFolder() {
        const QString src = f->sourceRoot();
        writeFile(src + "/a.txt", "a");
        writeFile(src + "/docs/b.txt", "b");
        writeFile(src + "/out/run/c.txt", "c");
        writeFile(src + "/out/other/d.txt", "d");
        QVERIFY(QFile::link(src + "/docs", src + "/docs-link"));
        TreeWalker walker;
        walker.exclude(src + "/out/run");
        Visits visits;
        QStringList narrowed = walker.narrowed({src, f->home.path() + "/missing"}, visits);
        narrowed.sort();
        // A link inside goes on as the link (the archive stores it so); a link named as an entry is followed.
        QCOMPARE(narrowed, QStringList({src + "/a.txt", src + "/docs", src + "/docs-link", src + "/out/other"}));
        // An entry with no exclusion below it comes back whole and is not split into its files.
        QCOMPARE(walker.narrowed({src + "/docs"}, visits), QStringList({src + "/docs"}));
        QCOMPARE(walker.narrowed({src + "/docs-link"}, visits), QStringList({src + "/docs"}));
        QCOMPARE(walker.narrowed({"/proc"}, visits), QStringList());
        // A system folder is dropped from the result but reported to the visitor. The missing
        // entry of the first call was not reported as one.
        QCOMPARE(visits.system, QStringList({"/proc"}));
    }

    // In a sync run the target is the destination plus the last component of the entry: left goes
    // to destination/left, and single.txt lands directly in the destination.
    void syncTargetsKeepTheEntrysLastComponent() {
        writeFile(f->sourceRoot() + "/left/sub/a.txt", "a");
        writeFile(f->sourceRoot() + "/single.txt", "s");
        const TreeWalker walker;
        TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), true, false});
        QVERIFY(copy.CopyTree(f->sourceRoot() + "/left", f->destination()));
        QVERIFY(copy.CopyTree(f->sourceRoot() + "/single.txt", f->destination()));
        QCOMPARE(readFile(f->destination() + "/left/sub/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(f->destination() + "/single.txt"), QByteArray("s"));
        // Both CopyTree() calls add to the same counters, one file each.
        QCOMPARE(counters.copiedFiles, 2);
    }

    // The test does not make the run folder, so CopyTree() has to create it and the folders below
    // it. PlainRunItemPath() gives the place where a backup run keeps the source.
    void fileEntryGetsItsFolderBelowTheRunFolder() {
        writeFile(f->sourceRoot() + "/deep/one.txt", "1");
        const TreeWalker walker;
        TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), false, false});
        QVERIFY(copy.CopyTree(f->sourceRoot() + "/deep/one.txt", f->destination() + "/run"));
        QCOMPARE(readFile(PlainRunItemPath(f->destination() + "/run", f->sourceRoot() + "/deep/one.txt")),
                 QByteArray("1"));
    }

    // The second column is the number of progress reports: none for an empty file, one for exactly
    // kKernelCopyBytes, and a second one for a single byte more.
    void emptyAndChunkSizedFilesKeepTheirTimes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunks");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("one kernel copy") << int(FileCopy::kKernelCopyBytes) << 1;
        QTest::newRow("a kernel copy and a byte") << int(FileCopy::kKernelCopyBytes) + 1 << 2;
    }
    void emptyAndChunkSizedFilesKeepTheirTimes() {
        QFETCH(int, size);
        QFETCH(int, chunks);
        const QString source = f->sourceRoot() + "/f.bin";
        // The modification time is far in the past, so a target that merely got the time of its
        // creation would fail the comparison.
        writeFile(source, QByteArray(size, 'x'), 1234567890);
        // The mode 0640 differs from the 0644 that a plain new file gets under the common umask
        // 022, so it must have been carried over from the source.
        QVERIFY(::chmod(native(source).constData(), 0640) == 0);
        const QString target = f->destination() + "/f.bin";
        QCOMPARE(int(copyFile(source, target, false).outcome), int(TreeCopy::Outcome::Copied));
        QCOMPARE(QFileInfo(target).size(), qint64(size));
        QVERIFY(sameMtime(source, target));
        QCOMPARE(fileMode(target), 0640);
        QCOMPARE(hooks.chunks.size(), chunks);
    }

    // The source grows after the first report, so a copy that stops at the size it saw at the
    // start would lack the last 1000 bytes.
    void aFileThatGrowsIsCopiedToItsEnd() {
        const QString source = f->sourceRoot() + "/log.txt";
        writeFile(source, QByteArray(FileCopy::kChunkSize, 'a'));
        bool grown = false;
        hooks.afterChunk = [&] {
            // The appended bytes are reported as well and call this again. Without the guard each
            // report would make the file longer, and the copy would keep finding more to read.
            if (grown)
                return;
            grown = true;
            QFile file(source);
            // A failing QVERIFY returns from the lambda only; the test is marked as failed, but
            // the copy goes on.
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(1000, 'b'));
        };
        const QString target = f->destination() + "/log.txt";
        QCOMPARE(int(copyFile(source, target, false).outcome), int(TreeCopy::Outcome::Copied));
        QCOMPARE(readFile(target), readFile(source));
        QCOMPARE(QFileInfo(target).size(), qint64(FileCopy::kChunkSize + 1000));
        // The append changed the source's time during the copy, so the target must carry the time
        // from after the growth.
        QVERIFY(sameMtime(source, target));
    }

    // The same target is tried twice. The backup copy has to fail and leave "old" in place, and
    // only then does the sync copy replace it; the order matters, as the first half needs the old
    // content.
    void existingTargetFailsOutsideSyncAndIsReplacedInSync() {
        const QString source = f->sourceRoot() + "/a.txt";
        writeFile(source, "new");
        const QString target = f->destination() + "/a.txt";
        writeFile(target, "old");
        QCOMPARE(int(copyFile(source, target, false).outcome), int(TreeCopy::Outcome::Failed));
        QCOMPARE(readFile(target), QByteArray("old"));
        QVERIFY(eventLogLines().last().endsWith("\tDEBUG_CopyFail\t\tDstInvalidHandle"));
        QCOMPARE(int(copyFile(source, target, true).outcome), int(TreeCopy::Outcome::Copied));
        QCOMPARE(readFile(target), QByteArray("new"));
        // Hidden files are listed too, so a work file left beside the target would show up here.
        QCOMPARE(QDir(f->destination()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt"}));
    }

    void aStoppedCopyLeavesNoHalfWrittenTarget_data() {
        QTest::addColumn<bool>("sync");
        QTest::newRow("backup run") << false;
        QTest::newRow("sync run") << true;
    }
    void aStoppedCopyLeavesNoHalfWrittenTarget() {
        QFETCH(bool, sync);
        const QString source = f->sourceRoot() + "/big.bin";
        // Three times the kernel copy size, so there is still data to copy when the stop comes
        // after the first chunk.
        writeFile(source, QByteArray(3 * FileCopy::kKernelCopyBytes, 'z'));
        const QString target = f->destination() + "/big.bin";
        if (sync)
            writeFile(target, "previous version");
        hooks.afterChunk = [&] { hooks.stop = true; };
        QCOMPARE(int(copyFile(source, target, sync).outcome), int(TreeCopy::Outcome::Failed));
        // Exactly one chunk shows that the stop was noticed before the next one was copied.
        QCOMPARE(hooks.chunks.size(), 1);
        QVERIFY(eventLogLines().last().endsWith("\tDEBUG_CopyFail\t\tTerminate"));
        // A backup run must leave the folder empty. A sync run must leave just the earlier file,
        // whose content is checked below.
        QCOMPARE(QDir(f->destination()).entryList(QDir::Files | QDir::Hidden),
                 sync ? QStringList({"big.bin"}) : QStringList());
        if (sync)
            QCOMPARE(readFile(target), QByteArray("previous version"));
    }

    // A source that is gone gives Denied with the system's error, not Failed, so callers can tell
    // it from a copy that broke.
    void aVanishedSourceIsReportedWithoutFailing() {
        writeFile(f->sourceRoot() + "/a.txt", "a");
        const TreeCopy::FileResult result =
            copyFile(f->sourceRoot() + "/gone.txt", f->destination() + "/gone.txt", false);
        QCOMPARE(int(result.outcome), int(TreeCopy::Outcome::Denied));
        QCOMPARE(result.error, ENOENT);
        QVERIFY(eventLogLines().last().endsWith("\tDEBUG_CopyFail\t\tSrcInvalidHandle"));
    }

    void sparseFilesKeepTheirHoles_data() {
        QTest::addColumn<bool>("sync");
        QTest::newRow("backup run") << false;
        QTest::newRow("sync run") << true;
    }
    // The file is 64 MiB long but holds data in two places only: 4096 bytes at 32 MiB and three
    // bytes that start 10 before the end. The last 7 bytes are never written, so the copy must
    // also bring the target to its full length after the last data.
    void sparseFilesKeepTheirHoles() {
        QFETCH(bool, sync);
        const QString source = f->sourceRoot() + "/disk.img";
        constexpr qint64 kSize = 64 << 20;
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(kSize));
            QVERIFY(file.seek(kSize / 2));
            file.write(QByteArray(4096, 'x'));
            QVERIFY(file.seek(kSize - 10));
            file.write("end");
        }
        // st_blocks counts units of 512 bytes. If they add up to the whole size, the source has no
        // holes and the test could show nothing.
        if (statOf(source).st_blocks * 512 >= kSize)
            QSKIP("the temporary folder's filesystem keeps no holes");
        const QString target = f->destination() + "/disk.img";
        QCOMPARE(int(copyFile(source, target, sync).outcome), int(TreeCopy::Outcome::Copied));
        QCOMPARE(QFileInfo(target).size(), kSize);
        QVERIFY(readFile(target) == readFile(source));
        // The two pieces of data need only a few blocks, about 8 KiB with blocks of 4 KiB. The
        // limit of 1 MiB leaves room for filesystems that allocate in larger units.
        QVERIFY2(statOf(target).st_blocks * 512 <= 1 << 20, "the holes were written out");
        // Holes count as copied bytes: the counter shows the file's length, not the amount of data
        // written.
        QCOMPARE(counters.copiedBytes, quint64(kSize));
        QVERIFY(sameMtime(source, target));
    }

    void pathsLongerThanTheSystemLimitAreCopied() {
        const QString src = f->sourceRoot() + "/tree";
        // makeDeepFile() opens this folder and does not create it, so it must be there first.
        QVERIFY(QDir().mkpath(src));
        QVERIFY(makeDeepFile(src, "deep data"));
        writeFile(src + "/top.txt", "top");
        const QString run = f->destination() + "/run";
        const TreeWalker walker;
        TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), false, false});
        QVERIFY(copy.CopyTree(src, run));
        // The two files are deep.txt at the end of the chain and top.txt beside its start.
        QCOMPARE(counters.copiedFiles, 2);
        QCOMPARE(counters.failedFiles, 0);
        QCOMPARE(readDeepFile(PlainRunItemPath(run, src)), QByteArray("deep data"));
    }

    // The walk saw a regular file; by the time of the copy something else has its name. It is passed over at once
    // (a FIFO would otherwise hold the run for ever).
    void aSourceSwappedSinceTheWalkIsPassedOver_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("fifo") << "fifo" << EINVAL;
        QTest::newRow("link") << "link" << ELOOP;
        QTest::newRow("folder") << "folder" << EINVAL;
    }
    void aSourceSwappedSinceTheWalkIsPassedOver() {
        QFETCH(QString, kind);
        QFETCH(int, error);
        const QString source = f->sourceRoot() + "/swapped";
        // The link row points at this readable file, so a copy that followed the link would
        // succeed and be noticed.
        writeFile(f->sourceRoot() + "/real.txt", "r");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native(source).constData(), 0600), 0);
        else if (kind == "link")
            QVERIFY(QFile::link(f->sourceRoot() + "/real.txt", source));
        else
            QVERIFY(QDir().mkpath(source));
        // The copy runs in its own thread so that the test can give up waiting for it. The async
        // policy is needed: a deferred call would not start, and wait_for() would never report it
        // as ready.
        auto copied = std::async(std::launch::async,
                                 [&] { return copyFile(source, f->destination() + "/swapped", false); });
        if (copied.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int release = ::open(native(source).constData(), O_WRONLY | O_NONBLOCK);
            copied.wait();
            ::close(release);
            QFAIL("the copy waited on the swapped source");
        }
        const TreeCopy::FileResult result = copied.get();
        QCOMPARE(int(result.outcome), int(TreeCopy::Outcome::Denied));
        QCOMPARE(result.error, error);
        // Passing over the source must also leave nothing under the target's name.
        QVERIFY(!QFileInfo::exists(f->destination() + "/swapped"));
    }

    // Unlike a single file that has vanished, a missing entry makes CopyTree() return false. The
    // log line must carry the name T given in the options and end with the path; the text between
    // them is left open.
    void aFolderThatCannotBeListedFailsTheEntry() {
        const TreeWalker walker;
        TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), false, false});
        QVERIFY(!copy.CopyTree(f->sourceRoot() + "/missing", f->destination() + "/run"));
        QVERIFY(eventLogLines().last().contains("\tT\t\t"));
        QVERIFY(eventLogLines().last().endsWith(" -- " + f->sourceRoot() + "/missing"));
    }
};

QTEST_GUILESS_MAIN(TestTreeCopy)
#include "TestTreeCopy.moc"
