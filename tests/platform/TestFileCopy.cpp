// The program's file copier: times and permission bits kept, a copy through a work file appears only when complete,
// nothing replaced unless asked, nothing left behind when it fails.

#include "platform/FileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace qk;
using Placement = FileCopy::Placement;

namespace {

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its remaining
// lines still run.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened reads as "<missing>", which tells an absent copy from an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// lstat describes a link itself and not what it leads to; if the call fails, the zeroed struct is
// returned.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

int copyWith(const QString& source, const QString& target, Placement placement, std::function<bool()> stop = {}) {
    FileCopy::Options options;
    options.placement = placement;
    options.stop = std::move(stop);
    return FileCopy::copy(source, target, options).error;
}

// Work file names begin with a dot, so without the Hidden flag a leftover would go unseen and the
// emptiness checks would still pass. Subfolders are not searched.
QStringList workFiles(const QString& folder) {
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (FileCopy::isWorkFileName(name))
            found << name;
    return found;
}

} // namespace

class TestFileCopy : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

private slots:
    // Runs before each test function and each data row, since they share m_dir. Only files go:
    // "folder" stays for later rows, where mkpath accepts that it exists.
    void init() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(path(name));
    }

    void aCopyKeepsDataTimesAndPermissions() {
        // The 17 bytes past 3 MiB make the size no multiple of a usual block, so a short last
        // piece is copied too. As 31 is odd, any 256 neighbouring bytes differ from each other.
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        writeFile(path("source.bin"), data);
        QVERIFY(QFile::setPermissions(path("source.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // The first entry is the access time, the second the modification time. They are set after
        // the write, which would otherwise move the modification time again. Only that one is
        // compared, as reading a file may change its access time.
        const timespec times[2] = {{1000000000, 123}, {1200000000, 456789}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path("source.bin")).constData(), times, 0), 0);

        QCOMPARE(copyWith(path("source.bin"), path("copy.bin"), Placement::AtomicNew), 0);
        QCOMPARE(readFile(path("copy.bin")), data);
        const struct stat copy = statOf(path("copy.bin"));
        QCOMPARE(copy.st_mtim.tv_sec, time_t(1200000000));
        QCOMPARE(copy.st_mtim.tv_nsec, 456789L);
        QCOMPARE(copy.st_mode & 0777, mode_t(0640));
        QVERIFY(workFiles(m_dir.path()).isEmpty());
    }

    void anExistingTargetIsReplacedOnlyWhenAsked() {
        writeFile(path("source.txt"), "new");
        writeFile(path("target.txt"), "old");
        // The refusal has to be tried first, while "old" is still there; the same pair of paths
        // then succeeds with AtomicReplace.
        QCOMPARE(copyWith(path("source.txt"), path("target.txt"), Placement::AtomicNew), EEXIST);
        QCOMPARE(readFile(path("target.txt")), QByteArray("old"));
        QCOMPARE(copyWith(path("source.txt"), path("target.txt"), Placement::AtomicReplace), 0);
        QCOMPARE(readFile(path("target.txt")), QByteArray("new"));
        QVERIFY(workFiles(m_dir.path()).isEmpty());
    }

    void failuresLeaveNothingBehind_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("error");
        QTest::newRow("missing source") << "none.txt"
                                        << "t1.txt" << ENOENT;
        QTest::newRow("folder as source") << "folder"
                                          << "t2.txt" << EINVAL;
        // The link leads to an existing, readable source.txt, so this row would succeed if the
        // copier followed links; ELOOP shows that it refuses the link itself.
        QTest::newRow("link as source") << "link.txt"
                                        << "t3.txt" << ELOOP;
        QTest::newRow("missing target folder") << "source.txt"
                                               << "nowhere/t4.txt" << ENOENT;
    }
    void failuresLeaveNothingBehind() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(int, error);
        writeFile(path("source.txt"), "data");
        QDir().mkpath(path("folder"));
        QFile::link(path("source.txt"), path("link.txt"));
        QCOMPARE(copyWith(path(source), path(target), Placement::AtomicReplace), error);
        QVERIFY(!QFile::exists(path(target)));
        QVERIFY(workFiles(m_dir.path()).isEmpty());
    }

    void aCancelledCopyLeavesNothingBehind() {
        writeFile(path("source.txt"), QByteArray(4 * 1024 * 1024, 'x'));
        // The callback asks to stop the first time it is called, and the cancellation comes back
        // as an error code like other failures.
        QCOMPARE(copyWith(path("source.txt"), path("copy.txt"), Placement::AtomicReplace, [] { return true; }),
                 ECANCELED);
        QVERIFY(!QFile::exists(path("copy.txt")));
        QVERIFY(workFiles(m_dir.path()).isEmpty());
    }

    // Only the names the copier gives are its work files: a user's file that merely starts the same is the user's,
    // to be backed up and never cleaned away.
    void workFileNamesAreExactlyTheCopiersOwn_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("isWork");
        QTest::newRow("a fresh work name") << FileCopy::newWorkFileName() << true;
        QTest::newRow("the user's notes") << QByteArray(".qk-copy-notes.txt") << false;
        // A work name has eight characters after ".qk-copy-": this row has seven and the next
        // nine. The two after that have the right length but end in a character that is not
        // accepted.
        QTest::newRow("one letter short") << QByteArray(".qk-copy-Ab3dE9x") << false;
        QTest::newRow("one letter more") << QByteArray(".qk-copy-Ab3dE9xYz") << false;
        QTest::newRow("a letter of another kind") << QByteArray(".qk-copy-Ab3dE9x-") << false;
        QTest::newRow("not UTF-8") << QByteArray(".qk-copy-Ab3dE9x\xff") << false;
    }
    void workFileNamesAreExactlyTheCopiersOwn() {
        QFETCH(QByteArray, name);
        QFETCH(bool, isWork);
        QCOMPARE(FileCopy::isWorkFileName(name), isWork);
        // The overload for decoded text must agree with the one for bytes, also where decoding
        // cannot keep the byte 0xff.
        QCOMPARE(FileCopy::isWorkFileName(QFile::decodeName(name)), isWork);
    }
};

QTEST_GUILESS_MAIN(TestFileCopy)
#include "TestFileCopy.moc"
