/*
 * Sends window messages over real Unix sockets to endpoints in this process and checks what
 * arrives, what is answered and what is refused. The senders are qk::SendMessage and
 * qk::PostMessage, the qk_msgpeer helper program, and hand-made bytes on a raw socket. An endpoint
 * is served by this thread's event loop, so a sender that waits for an answer runs on a worker
 * thread or in another process while the loop turns. Tests that block this thread on purpose show
 * what a sender sees when its receiver is busy.
 */
#include "platform/RuntimeDir.h"
#include "platform/UnixSocket.h"
#include "platform/WindowFrame.h"
#include "platform/WindowMessages.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using qk::WindowMessage;

namespace {

// Must stay equal to the ids spelled out in kAsOtherUser: the shared folder is given to this uid
// so that the process started with those ids can create its socket there.
constexpr uid_t kOtherUser = 65534;
// setpriv takes a new gid only together with a choice about supplementary groups; clearing them
// leaves the process none of root's.
const QStringList kAsOtherUser = {"--reuid=65534", "--regid=65534", "--clear-groups"};

QString peerProgram() {
    return QCoreApplication::applicationDirPath() + "/qk_msgpeer";
}

QByteArray path8(const QString& path) {
    return QFile::encodeName(path);
}

// Runs blocking work on a worker thread while this thread's event loop keeps serving the endpoint.
template <typename Work> auto beside(Work work) {
    // The async policy matters: a deferred task never reports ready, and the loop below would not
    // end.
    auto future = std::async(std::launch::async, std::move(work));
    // The zero wait only polls; the events are handled inside qWait. Work may capture the caller's
    // locals by reference, because this function does not return before the work has ended.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return future.get();
}

struct PeerRun {
    // Stays -1 when the peer had to be killed or crashed, so neither can pass for one of its own
    // exit codes.
    int exitCode = -1;
    QByteArray output;
};

// Runs the peer to its end with the event loop turning, as the peer may be talking to this process.
PeerRun runPeer(const QStringList& args, bool asOtherUser = false) {
    QProcess peer;
    if (asOtherUser)
        peer.start("setpriv", kAsOtherUser + QStringList{peerProgram()} + args);
    else
        peer.start(peerProgram(), args);
    // Longer than the 15 s the peer's send mode waits by default, so an unanswered send ends as
    // the peer's own "failed" and not as a kill here.
    QDeadlineTimer deadline(30000);
    while (peer.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(5);
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished();
        return {};
    }
    return {peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1, peer.readAllStandardOutput().trimmed()};
}

// The peer, started with no arguments, answers with its usage code when it could run as the other user.
bool canRunAsOtherUser() {
    if (::getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        return false;
    QProcess probe;
    probe.start("setpriv", kAsOtherUser + QStringList{peerProgram()});
    // The code 64 comes from the peer itself, so it proves both that setpriv could switch ids and
    // that the other user may execute the program where it lies.
    return probe.waitForFinished(10000) && probe.exitCode() == 64;
}

// A window in this process that records what it receives.
struct Receiver {
    // Declared before endpoint, so it is built first and destroyed last: the home in force decides
    // where the endpoint's socket is.
    qk::test::TempHome home;
    qk::WindowEndpoint endpoint;
    QList<WindowMessage> received;
    std::function<qint64(const WindowMessage&)> then;

    Receiver() {
        // The handler captures this, so a Receiver has to stay where it was built. It records the
        // message before calling then, which may block.
        endpoint.setHandler([this](const WindowMessage& message) {
            received << message;
            // The two numbers weigh differently so that a swap shows: wParam 1 and lParam 2 give
            // 7, the other way round 5.
            return then ? then(message) : message.lParam * 3 + message.wParam;
        });
    }
    quint32 handle() const { return endpoint.handle(); }
    // Meaningful only after listen(), as the handle is 0 before. The folder is looked up again on
    // each call and follows the home then in force.
    QString socketPath() const { return qk::runtimeDir() + "/hwnd-" + QString::number(handle()); }
};

QByteArray validFrame(const QString& text = "frame") {
    return qk::WindowFrame::encodeRequest({qk::WindowFrame::Kind::Send, WindowMessage{qk::WM_USER, 1, 2, text}});
}

// Overwrites four bytes in little-endian order, starting at offset at; at + 4 must not pass the
// end. The array is taken by value, so the caller's frame stays as it was.
QByteArray patched(QByteArray bytes, int at, quint32 value) {
    qToLittleEndian<quint32>(value, bytes.data() + at);
    return bytes;
}

} // namespace

class TestWindowMessages : public QObject {
    Q_OBJECT
private slots:
    void listensOnPrivateSocketUntilDestroyed();
    void sendFromOtherProcess_data();
    void sendFromOtherProcess();
    void aLongHomeStillReachesTheWindow();
    void textArrivesExactly_data();
    void textArrivesExactly();
    void missingWindowFailsAtOnce();
    void busyReceiverLetsSenderGiveUp();
    void senderOnReceiversOwnThreadGivesUp();
    void postReturnsBeforeHandling();
    void garbageIsDroppedAndServingGoesOn_data();
    void garbageIsDroppedAndServingGoesOn();
    void receiverServesOnlyItsUser_data();
    void receiverServesOnlyItsUser();
    void senderTalksOnlyToItsUser_data();
    void senderTalksOnlyToItsUser();
};

void TestWindowMessages::listensOnPrivateSocketUntilDestroyed() {
    qk::test::TempHome home;
    quint32 handle = 0;
    QString path;
    {
        qk::WindowEndpoint endpoint;
        qk::WindowEndpoint other;
        QCOMPARE(endpoint.handle(), 0u);
        QVERIFY(endpoint.listen());
        QVERIFY(other.listen());
        handle = endpoint.handle();
        // Zero stands for no window, and the upper bound keeps a handle positive when held in a
        // signed 32-bit integer.
        QVERIFY(handle != 0 && handle <= 0x7FFFFFFFu);
        QVERIFY(other.handle() != handle);
        path = qk::runtimeDir() + "/hwnd-" + QString::number(handle);
        struct stat st {};
        // lstat does not follow links, so a symbolic link in the socket's place would fail the
        // next check.
        QVERIFY(::lstat(path8(path).constData(), &st) == 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 07777, 0600u);
        QVERIFY(qk::IsWindow(handle));
    }
    QVERIFY(!QFile::exists(path));
    QVERIFY(!qk::IsWindow(handle));
    QVERIFY(!qk::IsWindow(0));
}

void TestWindowMessages::sendFromOtherProcess_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("wParam");
    QTest::addColumn<qint64>("lParam");
    // Both numbers come from the text: its digits without the dot, split after the sixth, give
    // 452764 and 381249769.
    QTest::newRow("task id") << "45276.4381249769" << qint64(452764) << qint64(381249769);
    // The expected answer is negative too: -7 * 3 + 1 = -20. The empty text still counts as an
    // argument, so the peer gets the five it asks for.
    QTest::newRow("no text, negative number") << "" << qint64(1) << qint64(-7);
    QTest::newRow("beyond 32 bits") << "x" << qint64(0) << qint64(4381249769012);
    QTest::newRow("non-Latin text") << "Grüße 数据 ✓ 🙂" << qint64(0) << qint64(1);
    QTest::newRow("shell characters") << "a \"b\" $(id); `x` * \\" << qint64(5) << qint64(6);
}

void TestWindowMessages::sendFromOtherProcess() {
    QFETCH(QString, text);
    QFETCH(qint64, wParam);
    QFETCH(qint64, lParam);
    Receiver window;
    QVERIFY(window.endpoint.listen());
    const PeerRun run = runPeer({"send", QString::number(window.handle()), QString::number(qk::WM_USER),
                                 QString::number(wParam), QString::number(lParam), text});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray::number(lParam * 3 + wParam));
    QCOMPARE(window.received.size(), 1);
    QCOMPARE(window.received[0].msg, qk::WM_USER);
    QCOMPARE(window.received[0].wParam, wParam);
    QCOMPARE(window.received[0].lParam, lParam);
    QCOMPARE(window.received[0].text, text);
}

// However long the account's home, a window's socket is made in its folder there, another process reaches it, and
// it goes with the window.
void TestWindowMessages::aLongHomeStillReachesTheWindow() {
    qk::test::TempHome home;
    // Each folder name is within the usual 255-byte limit, but together they add 242 bytes, more
    // than the 108 a Unix socket address holds on Linux.
    const QString longHome = home.path() + '/' + QString(120, 'h') + '/' + QString(120, 'o');
    QVERIFY(QDir().mkpath(longHome));
    QString path;
    {
        Receiver window;
        // Set after Receiver has built its own TempHome and before listen(), so the socket goes
        // into the long home. The peer inherits the variable and looks in the same place.
        qputenv("QK_ACCOUNT_HOME", path8(longHome));
        QVERIFY(window.endpoint.listen());
        path = window.socketPath();
        QVERIFY2(path.startsWith(longHome + "/.local/state/"), qPrintable(path));
        struct stat st {};
        QVERIFY(::lstat(path8(path).constData(), &st) == 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        const PeerRun run =
            runPeer({"send", QString::number(window.handle()), QString::number(qk::WM_USER), "2", "5", "from afar"});
        QCOMPARE(run.exitCode, 0);
        // 5 * 3 + 2 = 17.
        QCOMPARE(run.output, QByteArray("17"));
        QCOMPARE(window.received.size(), 1);
        QCOMPARE(window.received[0].text, QStringLiteral("from afar"));
    }
    QVERIFY(!QFile::exists(path));
}

void TestWindowMessages::textArrivesExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("delivered");
    // Handling the text as a C string anywhere on the way would cut it to "before".
    QTest::newRow("embedded NUL") << QString("before") + QChar(0) + "after" << true;
    QTest::newRow("largest text") << QString(qk::WindowFrame::kMaxTextBytes, 'x') << true;
    QTest::newRow("one byte too long") << QString(qk::WindowFrame::kMaxTextBytes + 1, 'x') << false;
    // The limit counts UTF-8 bytes, and this character takes two. Were the limit 10, the row would
    // have 6 characters but 12 bytes.
    QTest::newRow("too long in UTF-8 only") << QString(qk::WindowFrame::kMaxTextBytes / 2 + 1, QChar(0xE9)) << false;
}

void TestWindowMessages::textArrivesExactly() {
    QFETCH(QString, text);
    QFETCH(bool, delivered);
    Receiver window;
    QVERIFY(window.endpoint.listen());
    // Starts as the opposite of what is expected, so the test also fails if SendMessage leaves it
    // untouched.
    bool ok = !delivered;
    beside([&] { return qk::SendMessage(window.handle(), qk::WM_USER, 0, 0, text, 5000, &ok); });
    QCOMPARE(ok, delivered);
    QCOMPARE(window.received.size(), delivered ? 1 : 0);
    if (delivered)
        QCOMPARE(window.received[0].text, text);
}

void TestWindowMessages::missingWindowFailsAtOnce() {
    qk::test::TempHome home;
    quint32 handle = 0;
    {
        qk::WindowEndpoint gone;
        QVERIFY(gone.listen());
        // Kept from an endpoint that has since been destroyed, so the number is well formed but
        // has no listener.
        handle = gone.handle();
    }
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    QCOMPARE(qk::SendMessage(handle, qk::WM_USER, 1, 2, "x", 60000, &ok), 0);
    QVERIFY(!ok);
    QVERIFY(!qk::PostMessage(handle, qk::WM_USER, 1, 2, "x", 60000));
    qk::SendMessage(0, qk::WM_USER, 1, 2, "x", 60000, &ok);
    QVERIFY(!ok);
    // Well below the timeout: nobody listens, so there is nothing to wait for.
    QVERIFY(clock.elapsed() < 20000);
}

void TestWindowMessages::busyReceiverLetsSenderGiveUp() {
    Receiver window;
    QVERIFY(window.endpoint.listen());
    QProcess peer;
    bool peerEndedDuringHandler = false;
    window.then = [&](const WindowMessage&) {
        // Holds this thread, and with it the endpoint, until the peer has gone. The peer gives up
        // after 500 ms, so a true result means it ended while its message was still being handled.
        peerEndedDuringHandler = peer.waitForFinished(15000);
        return 1;
    };
    peer.start(peerProgram(), {"send", QString::number(window.handle()), "1024", "0", "0", "x", "500"});
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
    QCOMPARE(window.received.size(), 1);
    QVERIFY(peerEndedDuringHandler);
    QCOMPARE(peer.exitCode(), 1);
    QCOMPARE(peer.readAllStandardOutput().trimmed(), QByteArray("failed"));
}

void TestWindowMessages::senderOnReceiversOwnThreadGivesUp() {
    Receiver window;
    QVERIFY(window.endpoint.listen());
    bool ok = true;
    // Called without beside() on purpose: the loop stands still for the whole 300 ms, so the
    // handler cannot run in time.
    qk::SendMessage(window.handle(), qk::WM_USER, 1, 2, "late", 300, &ok);
    QVERIFY(!ok);
    // The message was delivered all the same and is handled once the loop turns; answering a sender that has
    // gone must do no harm.
    QTRY_COMPARE(window.received.size(), 1);
    QCOMPARE(window.received[0].text, QString("late"));
    const qint64 result = beside([&] { return qk::SendMessage(window.handle(), qk::WM_USER, 1, 2, "", 5000, &ok); });
    QVERIFY(ok);
    QCOMPARE(result, 7);
}

void TestWindowMessages::postReturnsBeforeHandling() {
    Receiver window;
    QVERIFY(window.endpoint.listen());
    // Atomic because the worker sets it while the handler reads it on this thread;
    // handlerSawReturn is touched by this thread alone.
    std::atomic<bool> postReturned{false};
    bool handlerSawReturn = false;
    window.then = [&](const WindowMessage&) {
        const QDeadlineTimer deadline(10000);
        // If PostMessage waited for the handler, the flag would stay false until this deadline and
        // the test would fail instead of hanging.
        while (!postReturned && !deadline.hasExpired())
            QThread::msleep(5);
        handlerSawReturn = postReturned;
        return 0;
    };
    const bool posted = beside([&] {
        const bool result = qk::PostMessage(window.handle(), qk::WM_DEVICECHANGE, 3, 4, "posted");
        postReturned = true;
        return result;
    });
    QVERIFY(posted);
    QTRY_COMPARE(window.received.size(), 1);
    QVERIFY(handlerSawReturn);
    QCOMPARE(window.received[0].msg, qk::WM_DEVICECHANGE);
    QCOMPARE(window.received[0].text, QString("posted"));
}

void TestWindowMessages::garbageIsDroppedAndServingGoesOn_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("wrong magic") << QByteArray(64, 'x');
    QTest::newRow("wrong version") << patched(validFrame(), 4, 0x00090009);
    // Stored as 01 00 07 00, which puts the 7 into bytes 6 and 7.
    QTest::newRow("unknown kind") << patched(validFrame(), 4, 0x00070001);
    // Claims 2147483647 bytes of text while only the five of "frame" follow.
    QTest::newRow("text over the limit") << patched(validFrame(), 28, 0x7FFFFFFF);
    QTest::newRow("header cut short") << validFrame().left(10);
    // The header is whole and announces 23 bytes of text, but only 3 come, so the receiver is left
    // waiting for the rest.
    QTest::newRow("text cut short") << validFrame("a text that never comes").left(qk::WindowFrame::kHeaderSize + 3);
}

void TestWindowMessages::garbageIsDroppedAndServingGoesOn() {
    QFETCH(QByteArray, bytes);
    Receiver window;
    QVERIFY(window.endpoint.listen());
    qk::UnixSocket garbage;
    // Needs no worker: the kernel completes the connection and buffers these few bytes before the
    // endpoint accepts.
    QVERIFY(garbage.connectTo(window.socketPath(), QDeadlineTimer(5000)));
    QVERIFY(garbage.writeAll(bytes, QDeadlineTimer(5000)));

    // A sender behind the bad one is served while the bad connection may still be open.
    bool ok = false;
    const qint64 result =
        beside([&] { return qk::SendMessage(window.handle(), qk::WM_USER, 4, 5, "next", 5000, &ok); });
    QVERIFY(ok);
    QCOMPARE(result, 19);
    QCOMPARE(window.received.size(), 1);
    QCOMPARE(window.received[0].text, QString("next"));

    // The bad connection ends without an answer, at the latest when its time runs out.
    const QDeadlineTimer deadline(15000);
    QCOMPARE(beside([&] { return garbage.read(1, deadline); }), QByteArray());
    // An empty read could also mean that our own wait ran out; time left on the deadline shows
    // that the receiver closed the connection.
    QVERIFY(!deadline.hasExpired());
    QCOMPARE(window.received.size(), 1);
}

void TestWindowMessages::receiverServesOnlyItsUser_data() {
    QTest::addColumn<bool>("asOtherUser");
    QTest::newRow("same user") << false;
    QTest::newRow("other user") << true;
}

// The other user reaches the socket through a link in a folder it may enter, so only the peer check stops it;
// the unchecked raw sender makes sure the refusal comes from the receiver.
void TestWindowMessages::receiverServesOnlyItsUser() {
    QFETCH(bool, asOtherUser);
    if (!canRunAsOtherUser())
        QSKIP("running a process as another user needs root and setpriv");
    Receiver window;
    QVERIFY(window.endpoint.listen());
    QTemporaryDir shared;
    const QString link = shared.path() + "/window";
    // QTemporaryDir makes its folder for the owner only, which would stop the other user before
    // the socket is reached.
    QVERIFY(::chmod(path8(shared.path()).constData(), 0755) == 0);
    // A hard link is a second name for the same socket, so connecting through it reaches the same
    // listener. It cannot cross file systems, hence the skip.
    if (::link(path8(window.socketPath()).constData(), path8(link).constData()) != 0)
        QSKIP("the temporary folder is on another file system");
    // Connecting needs write permission on the socket. The mode belongs to the file and not to the
    // name, so the original path changes with it.
    QVERIFY(::chmod(path8(link).constData(), 0666) == 0);

    const PeerRun run = runPeer({"raw", link, "1024", "hello"}, asOtherUser);
    // The raw peer sends zero for both numbers, so the handler's answer is 0 * 3 + 0.
    QCOMPARE(run.output, asOtherUser ? QByteArray("closed") : QByteArray("answer 0"));
    QCOMPARE(run.exitCode, asOtherUser ? 1 : 0);
    QCOMPARE(window.received.size(), asOtherUser ? 0 : 1);
}

void TestWindowMessages::senderTalksOnlyToItsUser_data() {
    receiverServesOnlyItsUser_data();
}

// A receiver that answers anybody, run as another user and linked in under a window name of ours.
void TestWindowMessages::senderTalksOnlyToItsUser() {
    QFETCH(bool, asOtherUser);
    if (!canRunAsOtherUser())
        QSKIP("running a process as another user needs root and setpriv");
    qk::test::TempHome home;
    QTemporaryDir shared;
    QVERIFY(::chmod(path8(shared.path()).constData(), 0755) == 0);
    // Lets the other user create its socket in the folder.
    QVERIFY(::chown(path8(shared.path()).constData(), kOtherUser, kOtherUser) == 0);
    const QString socket = shared.path() + "/window";
    QProcess peer;
    const QStringList args = {peerProgram(), "serve", socket, "4242"};
    if (asOtherUser)
        peer.start("setpriv", kAsOtherUser + args);
    else
        peer.start(args[0], args.mid(1));
    QVERIFY(peer.waitForReadyRead(10000));
    // The peer prints this only once it is listening, so the socket file exists before it is
    // linked below.
    QCOMPARE(peer.readLine().trimmed(), QByteArray("ready"));
    const quint32 handle = 0x7FFFFF01;
    // Follows the naming of real windows, so SendMessage finds the foreign socket under this
    // handle.
    const QString name = qk::runtimeDir() + "/hwnd-" + QString::number(handle);
    if (::link(path8(socket).constData(), path8(name).constData()) != 0)
        QSKIP("the temporary folder is on another file system");

    bool ok = asOtherUser;
    // Can block this thread, as the receiver is another process and does not need this loop.
    const qint64 result = qk::SendMessage(handle, qk::WM_USER, 0, 0, "id", 5000, &ok);
    QCOMPARE(ok, !asOtherUser);
    QCOMPARE(result, asOtherUser ? 0 : 4242);
    QCOMPARE(qk::IsWindow(handle), !asOtherUser);
    // The serve mode loops without end, so it has to be killed.
    peer.kill();
    peer.waitForFinished();
}

QTEST_MAIN(TestWindowMessages)
#include "TestWindowMessages.moc"
