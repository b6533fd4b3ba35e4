/*
 * Checks a lock that is known by its name and backed by a file in the runtime folder, both between
 * objects of one process and against a helper process. A temporary home keeps the lock files of
 * each test apart from the user's own. Two answers are told apart throughout: isValid() says
 * whether the lock could be used at all, alreadyExists() whether somebody else holds it. The later
 * tests cover names, links and folders that must give neither a valid lock nor a claim that one
 * exists.
 */
#include "platform/NamedMutex.h"
#include "platform/RuntimeDir.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <sys/stat.h>

namespace {

// The helper is expected beside the test binary. applicationDirPath() needs the application
// object, which the main macro at the end creates.
QString peerProgram() {
    return QCoreApplication::applicationDirPath() + "/qk_msgpeer";
}

// lstat() reports on a link itself and not on its target. A missing file gives -1, which matches
// no mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Starts a peer that holds the lock and waits until it says so.
bool startHolder(QProcess& peer, const QString& name) {
    peer.start(peerProgram(), {"lock", name, "60"});
    return peer.waitForReadyRead(10000) && peer.readLine().trimmed() == "locked";
}

} // namespace

class TestNamedMutex : public QObject {
    Q_OBJECT
private slots:
    void secondHolderInProcessSeesIt();
    void lockOfOtherProcessIsSeenAndDiesWithIt();
    void otherProcessSeesOurLock();
    void refusesUnsafeNames_data();
    void refusesUnsafeNames();
    void doesNotFollowSymbolicLink();
    void anUnusableRuntimeFolderIsNoLock();
};

void TestNamedMutex::secondHolderInProcessSeesIt() {
    qk::test::TempHome home;
    qk::NamedMutex first("4194304");
    QVERIFY(first.isValid());
    QVERIFY(!first.alreadyExists());
    QCOMPARE(modeOf(qk::runtimeDir() + "/mutex-4194304"), 0600);
    {
        // Being second is no error: the object is valid and merely reports the other holder.
        qk::NamedMutex second("4194304");
        QVERIFY(second.isValid());
        QVERIFY(second.alreadyExists());
        qk::NamedMutex other("other");
        QVERIFY(!other.alreadyExists());
    }
    // The refused second holder must not have dropped the first one's lock.
    QVERIFY(qk::NamedMutex("4194304").alreadyExists());
    // The object in the next check is a temporary and goes at the end of its statement, so it
    // leaves no lock behind.
    first.release();
    QVERIFY(!qk::NamedMutex("4194304").alreadyExists());
}

void TestNamedMutex::lockOfOtherProcessIsSeenAndDiesWithIt() {
    qk::test::TempHome home;
    QProcess peer;
    QVERIFY(startHolder(peer, "4194304"));
    QVERIFY(qk::NamedMutex("4194304").alreadyExists());

    // A killed process cannot tidy up. Its lock file stays, as checked below, so it is the lock
    // and not the file's existence that must decide.
    peer.kill();
    QVERIFY(peer.waitForFinished(10000));
    QVERIFY(QFile::exists(qk::runtimeDir() + "/mutex-4194304"));
    qk::NamedMutex after("4194304");
    QVERIFY(after.isValid());
    QVERIFY(!after.alreadyExists());
}

void TestNamedMutex::otherProcessSeesOurLock() {
    qk::test::TempHome home;
    qk::NamedMutex held("4194304");
    QVERIFY(!held.alreadyExists());
    QProcess peer;
    peer.start(peerProgram(), {"lock", "4194304", "0"});
    QVERIFY(peer.waitForFinished(10000));
    // The peer reports a lock held elsewhere by its output and by exit code 2; once the lock is
    // released, the same call ends with 0.
    QCOMPARE(peer.readAllStandardOutput().trimmed(), QByteArray("exists"));
    QCOMPARE(peer.exitCode(), 2);

    held.release();
    peer.start(peerProgram(), {"lock", "4194304", "0"});
    QVERIFY(peer.waitForFinished(10000));
    QCOMPARE(peer.exitCode(), 0);
}

void TestNamedMutex::refusesUnsafeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("slash") << "/";
    QTest::newRow("climbs out") << "../../escaped";
    // Taken as a C string, this name would end after "a" and stand for a different lock.
    QTest::newRow("nul") << QString("a") + QChar(0) + "b";
    // Longer than the 255 bytes that common Linux file systems allow for a name.
    QTest::newRow("too long") << QString(300, 'n');
}

void TestNamedMutex::refusesUnsafeNames() {
    QFETCH(QString, name);
    qk::test::TempHome home;
    qk::NamedMutex mutex(name);
    QVERIFY(!mutex.isValid());
    QVERIFY(!mutex.alreadyExists());
    QVERIFY(!QFile::exists(home.path() + "/escaped"));
    QVERIFY(!QFile::exists(home.runtimeDir() + "/escaped"));
}

void TestNamedMutex::doesNotFollowSymbolicLink() {
    qk::test::TempHome home;
    const QString target = home.path() + "/target";
    // The target does not exist, so an open that followed the link and created the file would
    // leave it there for the last check to find.
    QVERIFY(QFile::link(target, qk::runtimeDir() + "/mutex-linked"));
    qk::NamedMutex mutex("linked");
    QVERIFY(!mutex.isValid());
    QVERIFY(!QFile::exists(target));
}

// Fails closed: neither held nor "already exists", and the reason names the folder.
void TestNamedMutex::anUnusableRuntimeFolderIsNoLock() {
    qk::test::TempHome home;
    const QString folder = qk::runtimeDirCandidate();
    // Only the parent is created, so that a plain file can take the place of the folder itself.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qk::NamedMutex mutex("4194304");
    QVERIFY(!mutex.isValid());
    QVERIFY(!mutex.alreadyExists());
    QVERIFY2(mutex.errorString().contains(folder), qPrintable(mutex.errorString()));
}

QTEST_GUILESS_MAIN(TestNamedMutex)
#include "TestNamedMutex.moc"
