// The launcher as the user starts it: a copy of Kavralaunch in a folder of its own, beside a companion that
// leaves a mark when it runs, against a private HOME.

#include "launcher/UpdateCheck.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

namespace {

const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");

void writeHandle(quint32 handle) {
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Handle"), int(handle));
}

} // namespace

class TestKavraLaunch : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QFile::copy(QStringLiteral(QK_BIN_DIR "/Kavralaunch"), launcher()));
    }
    void cleanup() {
        m_folder.reset();
        m_home.reset();
    }

    void withoutARunningProgramTheCompanionStarts_data() {
        QTest::addColumn<bool>("staleHandle");
        QTest::newRow("first use, no product key") << false;
        QTest::newRow("stale handle") << true;
    }
    void withoutARunningProgramTheCompanionStarts() {
        QFETCH(bool, staleHandle);
        if (staleHandle)
            writeHandle(4242);
        addCompanion();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runLauncher(), 0);
        QVERIFY2(clock.elapsed() < 5000, "the launcher ends at once");
        QTRY_VERIFY(QFile::exists(mark()));
        if (!staleHandle) {
            // The product key is left behind, empty.
            QVERIFY(Registry().keyExists(kProductKey));
            QCOMPARE(test::RawRegistry().valueCount(kProductKey), 0);
        }
    }

    void aRunningProgramIsAskedToComeForward() {
        QList<WindowMessage> received;
        WindowEndpoint endpoint;
        endpoint.setHandler([&received](const WindowMessage& message) {
            received.append(message);
            return qint64(1);
        });
        QVERIFY(endpoint.listen());
        writeHandle(endpoint.handle());
        addCompanion();
        QCOMPARE(runLauncher(), 0);
        QTRY_VERIFY(std::any_of(received.cbegin(), received.cend(),
                                [](const WindowMessage& m) { return m.msg == WM_BRINGTOFRONT; }));
        QTest::qWait(300);
        QVERIFY(!QFile::exists(mark()));
    }

    // Started without its companion: one box, and the launcher's work is over once it is answered.
    void aMissingCompanionIsReportedOnce() {
        test::DialogRecorder dialogs;
        TKavraForm form;
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("QuillmereKavra.exe is not existed.")});
        QCOMPARE(dialogs.requests().first().caption, QStringLiteral("Quillmere Kavra"));
        QCOMPARE(dialogs.requests().first().buttons, Dialogs::OkOnly);
        QVERIFY(!form.isVisible());
    }

private:
    QString launcher() const { return m_folder->filePath(QStringLiteral("Kavralaunch")); }
    QString mark() const { return m_folder->filePath(QStringLiteral("companion-started")); }

    void addCompanion() {
        const QString path = m_folder->filePath(QStringLiteral("QuillmereKavraZip"));
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho started > \"$(dirname \"$0\")/companion-started\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }

    // Runs the launcher while this test keeps serving its own events (the window it may ask).
    int runLauncher() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(launcher(), {});
        if (!process.waitForStarted() || !finished.wait(20000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<QTemporaryDir> m_folder;
};

QTEST_MAIN(TestKavraLaunch)
#include "TestKavraLaunch.moc"
