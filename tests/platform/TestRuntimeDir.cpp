// The runtime folder is found from the account's home and the host alone: every start of one user on one computer
// meets the same folder whatever its environment says, and only a folder that no one else can change is used.

#include "platform/RuntimeDir.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QtTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString stateFolder(const QString& home) {
    return home + "/.local/state";
}

QString expectedFolder(const QString& home) {
    return stateFolder(home) + "/quillmere-kavra-" + QSysInfo::machineHostName();
}

void makePrivateFolder(const QString& path) {
    QVERIFY(QDir().mkpath(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0700) == 0);
}

} // namespace

class TestRuntimeDir : public QObject {
    Q_OBJECT
private slots:
    void oneFolderWhateverTheEnvironment_data();
    void oneFolderWhateverTheEnvironment();
    void repairsModeOfOwnFolder();
    void refusesUnsafeFolder_data();
    void refusesUnsafeFolder();
    void theWayToItIsJudgedOnce_data();
    void theWayToItIsJudgedOnce();
    void aLongHomeGivesEntriesThatFitASocketAddress();
};

// A desktop session, cron, ssh and su give a start different variables (a session folder of their own, none, another
// HOME): each start finds the folder in the account's home all the same, made private where it was missing.
void TestRuntimeDir::oneFolderWhateverTheEnvironment_data() {
    QTest::addColumn<QStringList>("environment"); // NAME=value below the temporary folder, or NAME alone to unset
    QTest::newRow("the session's runtime folder") << QStringList{};
    QTest::newRow("a runtime folder in the home") << QStringList{"XDG_RUNTIME_DIR=/home/run"};
    QTest::newRow("no runtime folder") << QStringList{"XDG_RUNTIME_DIR"};
    QTest::newRow("another session's runtime folder") << QStringList{"XDG_RUNTIME_DIR=/run-user/other"};
    QTest::newRow("another HOME and XDG folders")
        << QStringList{"HOME=/other", "XDG_CACHE_HOME=/other/cache", "XDG_STATE_HOME=/other/state"};
    QTest::newRow("no HOME, no XDG folders")
        << QStringList{"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
}

void TestRuntimeDir::oneFolderWhateverTheEnvironment() {
    QFETCH(QStringList, environment);
    qk::test::TempHome home;
    for (const QString& setting : std::as_const(environment)) {
        const qsizetype equals = setting.indexOf('=');
        if (equals < 0) {
            qunsetenv(qPrintable(setting));
            continue;
        }
        const QString value = home.path() + setting.mid(equals + 1);
        makePrivateFolder(value);
        qputenv(qPrintable(setting.left(equals)), QFile::encodeName(value));
    }
    const QString expected = expectedFolder(home.accountHome());
    QCOMPARE(qk::runtimeDir(), expected);
    QCOMPARE(qk::runtimeDirCandidate(), expected);
    QCOMPARE(modeOf(expected), 0700);
    QCOMPARE(modeOf(home.accountHome() + "/.local"), 0700);
    QCOMPARE(modeOf(stateFolder(home.accountHome())), 0700);
    QCOMPARE(qk::runtimeDir(), expected);
}

void TestRuntimeDir::repairsModeOfOwnFolder() {
    qk::test::TempHome home;
    const QString folder = expectedFolder(home.accountHome());
    QVERIFY(QDir().mkpath(folder));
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
    makePrivateFolder(stateFolder(home.accountHome()));
    const QString folder = expectedFolder(home.accountHome());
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
    QCOMPARE(qk::runtimeEntryPath("hwnd-1"), QString());
    QCOMPARE(qk::runtimeDirCandidate(), folder);
    // Nothing behind the link was created or touched.
    QCOMPARE(modeOf(target), kind == Unsafe::SymlinkToOwnFolder ? 0755 : -1);
}

// Each folder on the way below the home is judged once and by one rule: ours and writable by no one else, where a
// link the user made is followed. No start takes a folder that another start would refuse.
enum class Way { GroupWritableLocal, OpenState, ForeignState, LinkToPrivateFolder, LinkToOpenFolder };

void TestRuntimeDir::theWayToItIsJudgedOnce_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("usable");
    QTest::newRow(".local writable by the group") << Way::GroupWritableLocal << false;
    QTest::newRow(".local/state open to all") << Way::OpenState << false;
    QTest::newRow(".local/state of another user") << Way::ForeignState << false;
    QTest::newRow(".local/state a link to a private folder") << Way::LinkToPrivateFolder << true;
    QTest::newRow(".local/state a link to an open folder") << Way::LinkToOpenFolder << false;
}

void TestRuntimeDir::theWayToItIsJudgedOnce() {
    QFETCH(Way, way);
    QFETCH(bool, usable);
    if (way == Way::ForeignState && ::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    qk::test::TempHome home;
    const QByteArray local = QFile::encodeName(home.accountHome() + "/.local");
    const QByteArray state = QFile::encodeName(stateFolder(home.accountHome()));
    const QByteArray elsewhere = QFile::encodeName(home.path() + "/elsewhere");
    makePrivateFolder(QFile::decodeName(state));
    switch (way) {
    case Way::GroupWritableLocal:
        QVERIFY(::chmod(local.constData(), 0770) == 0);
        break;
    case Way::OpenState:
        QVERIFY(::chmod(state.constData(), 01777) == 0);
        break;
    case Way::ForeignState:
        QVERIFY(::chown(state.constData(), kOtherUser, kOtherUser) == 0);
        break;
    case Way::LinkToPrivateFolder:
    case Way::LinkToOpenFolder:
        QVERIFY(::rmdir(state.constData()) == 0);
        makePrivateFolder(QFile::decodeName(elsewhere));
        QVERIFY(::chmod(elsewhere.constData(), way == Way::LinkToOpenFolder ? 0777 : 0700) == 0);
        QVERIFY(::symlink(elsewhere.constData(), state.constData()) == 0);
        break;
    }
    const QString expected = expectedFolder(home.accountHome());
    QCOMPARE(qk::runtimeDir(), usable ? expected : QString());
    QCOMPARE(QFileInfo::exists(expected), usable);
    if (usable)
        QCOMPARE(modeOf(QFile::decodeName(elsewhere) + "/quillmere-kavra-" + QSysInfo::machineHostName()), 0700);
}

// However long the account's home, an entry of the folder is reached by a path that fits a socket address: a socket
// bound there is the folder's entry, and a second connection finds it.
void TestRuntimeDir::aLongHomeGivesEntriesThatFitASocketAddress() {
    qk::test::TempHome home;
    const QString longHome = home.path() + '/' + QString(120, 'h') + '/' + QString(120, 'o');
    makePrivateFolder(longHome);
    qputenv("QK_ACCOUNT_HOME", QFile::encodeName(longHome));
    const QByteArray entry = QFile::encodeName(qk::runtimeEntryPath("hwnd-4294967295"));
    QVERIFY(!entry.isEmpty());
    QVERIFY(size_t(entry.size()) < sizeof(sockaddr_un::sun_path));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, entry.constData(), size_t(entry.size()));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    QVERIFY(::listen(server, 1) == 0);
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(expectedFolder(longHome) + "/hwnd-4294967295").constData(), &st) == 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    ::close(client);
    ::close(server);
    // A short home keeps the folder's own path.
    qputenv("QK_ACCOUNT_HOME", QFile::encodeName(home.accountHome()));
    QCOMPARE(qk::runtimeEntryPath("hwnd-1"), expectedFolder(home.accountHome()) + "/hwnd-1");
    QCOMPARE(qk::runtimeEntryPath("../escape"), QString());
}

QTEST_GUILESS_MAIN(TestRuntimeDir)
#include "TestRuntimeDir.moc"
