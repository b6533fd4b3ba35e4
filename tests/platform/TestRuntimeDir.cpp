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

// The login manager's runtime folder of this user (/run/user/<uid> on a real computer).
QString userRuntimeBase(const qk::test::TempHome& home) {
    return home.userRuntimeRoot() + '/' + QString::number(::getuid());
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
    void aStartWithoutItFindsTheSessionFolder_data();
    void aStartWithoutItFindsTheSessionFolder();
    void anotherUserCannotTakeTheFallback();
};

void TestRuntimeDir::createsPrivateFolderUnderXdg() {
    qk::test::TempHome home;
    // The session's folder as the login manager makes it is for starts that were not told one.
    QVERIFY(QDir().mkpath(userRuntimeBase(home)));
    QVERIFY(::chmod(QFile::encodeName(userRuntimeBase(home)).constData(), 0700) == 0);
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

// A start from cron, ssh or su is not told the session's runtime folder: it finds the one the login manager made, so
// that it meets the program of the desktop session, but only where that folder is the user's own and private.
enum class Session { Private, Missing, OpenToOthers, Link, ForeignOwner };

void TestRuntimeDir::aStartWithoutItFindsTheSessionFolder_data() {
    QTest::addColumn<Session>("session");
    QTest::newRow("private folder of the user") << Session::Private;
    QTest::newRow("missing") << Session::Missing;
    QTest::newRow("open to others") << Session::OpenToOthers;
    QTest::newRow("symbolic link to a private folder") << Session::Link;
    QTest::newRow("folder of another user") << Session::ForeignOwner;
}

void TestRuntimeDir::aStartWithoutItFindsTheSessionFolder() {
    QFETCH(Session, session);
    if (session == Session::ForeignOwner && ::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    qk::test::TempHome home;
    qunsetenv("XDG_RUNTIME_DIR");
    const QString base = userRuntimeBase(home);
    const QString elsewhere = home.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(session == Session::Link ? elsewhere : home.userRuntimeRoot()));
    if (session != Session::Missing && session != Session::Link)
        QVERIFY(QDir().mkdir(base));
    if (session == Session::Link) {
        QVERIFY(QDir().mkpath(home.userRuntimeRoot()));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, base));
    }
    if (session == Session::Private || session == Session::ForeignOwner)
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0700) == 0);
    if (session == Session::OpenToOthers)
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    if (session == Session::ForeignOwner)
        QVERIFY(::chown(QFile::encodeName(base).constData(), kOtherUser, kOtherUser) == 0);

    const QString expected = session == Session::Private ? base + "/quillmere-kavra" : fallbackFolder(home);
    QCOMPARE(qk::runtimeDir(), expected);
    QCOMPARE(modeOf(expected), 0700);
}

// Without a runtime folder, a cache folder that is missing is made, private, and one that others may write is
// passed over. Nothing outside the user's own folders is ever looked at, /tmp least of all, where another user could
// take a name first.
void TestRuntimeDir::anotherUserCannotTakeTheFallback() {
    qk::test::TempHome home;
    qunsetenv("XDG_RUNTIME_DIR");
    QVERIFY(QDir(home.path() + "/cache").removeRecursively());
    QCOMPARE(qk::runtimeDir(), fallbackFolder(home));
    QCOMPARE(modeOf(home.path() + "/cache"), 0700);

    QVERIFY(QFile::setPermissions(home.path() + "/cache", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::WriteOther | QFile::ExeOther));
    const QString state = home.path() + "/state/quillmere-kavra-" + QSysInfo::machineHostName();
    QCOMPARE(qk::runtimeDir(), state);
    QCOMPARE(modeOf(state), 0700);
}

QTEST_GUILESS_MAIN(TestRuntimeDir)
#include "TestRuntimeDir.moc"
