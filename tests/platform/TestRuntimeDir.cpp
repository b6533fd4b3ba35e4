#include "platform/RuntimeDir.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The folder of a session without a runtime folder: in the user's own cache folder.
QString fallbackFolder(const qk::test::TempHome& home) {
    return home.path() + "/cache/quillmere-kavra-" + QSysInfo::machineHostName();
}

} // namespace

class TestRuntimeDir : public QObject {
    Q_OBJECT
private slots:
    void createsPrivateFolderUnderXdg();
    void repairsModeOfOwnFolder();
    void refusesUnsafeFolder_data();
    void refusesUnsafeFolder();
    void fallsBackWhenBaseUnusable_data();
    void fallsBackWhenBaseUnusable();
    void anotherUserCannotTakeTheFallback();
};

void TestRuntimeDir::createsPrivateFolderUnderXdg() {
    qk::test::TempHome home;
    const QString expected = home.runtimeDir() + "/quillmere-kavra";
    QCOMPARE(qk::runtimeDir(), expected);
    QCOMPARE(modeOf(expected), 0700);
    QCOMPARE(qk::runtimeDir(), expected);
}

void TestRuntimeDir::repairsModeOfOwnFolder() {
    qk::test::TempHome home;
    const QString folder = home.runtimeDir() + "/quillmere-kavra";
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QCOMPARE(qk::runtimeDir(), folder);
    QCOMPARE(modeOf(folder), 0700);
}

enum class Unsafe { SymlinkToOwnFolder, DanglingSymlink, RegularFile, ForeignOwner };

void TestRuntimeDir::refusesUnsafeFolder_data() {
    QTest::addColumn<Unsafe>("kind");
    QTest::newRow("symbolic link to a folder of ours") << Unsafe::SymlinkToOwnFolder;
    QTest::newRow("dangling symbolic link") << Unsafe::DanglingSymlink;
    QTest::newRow("regular file") << Unsafe::RegularFile;
    QTest::newRow("folder of another user") << Unsafe::ForeignOwner;
}

void TestRuntimeDir::refusesUnsafeFolder() {
    QFETCH(Unsafe, kind);
    if (kind == Unsafe::ForeignOwner && ::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    qk::test::TempHome home;
    const QString folder = home.runtimeDir() + "/quillmere-kavra";
    const QString target = home.path() + "/elsewhere";
    switch (kind) {
    case Unsafe::SymlinkToOwnFolder:
        QVERIFY(QDir().mkdir(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        QVERIFY(QFile::link(target, folder));
        break;
    case Unsafe::DanglingSymlink:
        QVERIFY(QFile::link(target, folder));
        break;
    case Unsafe::RegularFile: {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case Unsafe::ForeignOwner:
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) == 0);
        break;
    }
    QCOMPARE(qk::runtimeDir(), QString());
    // Nothing behind the link was created or touched.
    QCOMPARE(modeOf(target), kind == Unsafe::SymlinkToOwnFolder ? 0755 : -1);
}

void TestRuntimeDir::fallsBackWhenBaseUnusable_data() {
    QTest::addColumn<QString>("base"); // relative to the temporary home; "-" for unset
    QTest::newRow("unset") << "-";
    QTest::newRow("empty") << "";
    QTest::newRow("relative path") << "relative";
    QTest::newRow("missing folder") << "/missing";
    QTest::newRow("group-writable folder") << "/shared";
    QTest::newRow("too long for a socket address") << "/" + QString(100, 'l');
}

void TestRuntimeDir::fallsBackWhenBaseUnusable() {
    QFETCH(QString, base);
    qk::test::TempHome home;
    QDir(home.path()).mkdir("shared");
    QFile::setPermissions(home.path() + "/shared",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ExeGroup);
    QDir(home.path()).mkdir(QString(100, 'l'));
    if (base == "-")
        qunsetenv("XDG_RUNTIME_DIR");
    else if (base.startsWith('/'))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + base));
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base));
    QCOMPARE(qk::runtimeDir(), fallbackFolder(home));
    QCOMPARE(modeOf(fallbackFolder(home)), 0700);
}

// Without a runtime folder, a folder that another user made first in /tmp under the name the program once used
// changes nothing; a cache folder that is missing is made, private, and one that others may write is passed over.
void TestRuntimeDir::anotherUserCannotTakeTheFallback() {
    qk::test::TempHome home;
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray squatted = "/tmp/quillmere-kavra-" + QByteArray::number(::getuid());
    const bool made = ::getuid() == 0 && ::mkdir(squatted.constData(), 0755) == 0;
    if (made)
        QCOMPARE(::chown(squatted.constData(), kOtherUser, kOtherUser), 0);
    QVERIFY(QDir(home.path() + "/cache").removeRecursively());
    QCOMPARE(qk::runtimeDir(), fallbackFolder(home));
    QCOMPARE(modeOf(home.path() + "/cache"), 0700);
    if (made)
        QCOMPARE(::rmdir(squatted.constData()), 0);

    QVERIFY(QFile::setPermissions(home.path() + "/cache", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::WriteOther | QFile::ExeOther));
    const QString state = home.path() + "/state/quillmere-kavra-" + QSysInfo::machineHostName();
    QCOMPARE(qk::runtimeDir(), state);
    QCOMPARE(modeOf(state), 0700);
}

QTEST_GUILESS_MAIN(TestRuntimeDir)
#include "TestRuntimeDir.moc"
