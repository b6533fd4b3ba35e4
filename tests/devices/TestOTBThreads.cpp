// The one-touch button threads with simulated bridges: presses reported once, rescans, the end at close.

#include "devices/ASMOTBThread.h"
#include "devices/JMOTBThread.h"
#include "devices/SSDOTBThread.h"
#include "tests/devices/StdoutCapture.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QTest>

using namespace qk;
using namespace qk::test;

namespace {

// Runs the button threads against a simulated USB bus and counts what they report. The thread
// tests share one path: addPressed puts a device with its button down on the bus, start launches a
// thread whose callback raises m_presses, and the test waits on that counter. Order matters, since
// a device added before start is found by the thread itself, while one added later goes unnoticed
// until RequestRescan. The latch test needs neither bus nor thread and feeds JMButtonLatch a list
// of states directly.
const QString kGenesysPressed = QStringLiteral("47454E45AAAA");

// A family other than the two named here gives a JMicron thread, so a misspelt name runs the wrong
// one instead of failing.
std::unique_ptr<OTBThread> makeThread(const QString& family, QString path = {}) {
    if (family == QLatin1String("genesys"))
        return std::make_unique<SSDOTBThread>(std::move(path));
    if (family == QLatin1String("asmedia"))
        return std::make_unique<ASMOTBThread>(std::move(path));
    return std::make_unique<JMOTBThread>(std::move(path));
}

} // namespace

class TestOTBThreads : public QObject {
    Q_OBJECT
    TempHome m_home;
    // Rebuilt for each test. The threads are locals of the tests, so they are gone before cleanup
    // takes the bus away.
    std::unique_ptr<UsbSimFixture> m_usb;
    // Atomic, so the callback can count from another thread while the test reads the value.
    std::atomic<int> m_presses{0};

    std::unique_ptr<OTBThread> start(const QString& family) {
        auto thread = makeThread(family);
        // Set before Start, so a press seen on the first pass is not lost and the callback is not
        // changed under a running thread.
        thread->OnButtonPressed = [this] { ++m_presses; };
        thread->Start();
        return thread;
    }
    // A pressed button of that family's bridge at sysfs name `name`.
    void addPressed(const QString& family, const QString& name) {
        FakeUsbDevice d{name};
        if (family == QLatin1String("genesys")) {
            d.vendor = QStringLiteral("05e3");
            m_usb->addDevice(d);
            m_usb->setDevice(name, {{QStringLiteral("genesys"), kGenesysPressed}});
        } else if (family == QLatin1String("asmedia")) {
            d.vendor = QStringLiteral("174c");
            m_usb->addDevice(d);
            m_usb->setDevice(name, {{QStringLiteral("asmedia"), 6}});
        } else {
            // The default vendor and product stay as they are here; the other families are told
            // apart by the vendor set above.
            m_usb->addDevice(d);
            QJsonObject drive = plainDrive(QStringLiteral("j329"));
            drive.insert(QStringLiteral("button"), QStringLiteral("F4E706"));
            m_usb->setDevice(name, drive);
        }
    }

private slots:
    void init() {
        m_usb = std::make_unique<UsbSimFixture>();
        m_presses = 0;
    }
    void cleanup() { m_usb.reset(); }

    void theLatchCountsAPressOnce_data() {
        QTest::addColumn<int>("chipType");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QList<bool>>("presses");
        // One state per poll: 6, 6 at the start gives nothing because no release was seen yet, 2
        // arms the latch, the next 6 is the press, and the last 6 is the same press still held.
        for (int type : {0, 5, 8, 15})
            QTest::addRow("type %d", type) << type << QList<int>{6, 6, 2, 6, 6}
                                           << QList<bool>{false, false, false, true, false};
        // Two states per poll: (6,6) gives nothing, (0,1) arms, (6,6) is the press, and the second
        // (6,6) is that press still held.
        QTest::newRow("type 1 pairs") << 1 << QList<int>{6, 6, 0, 1, 6, 6, 6, 6}
                                      << QList<bool>{false, false, true, false};
        QTest::newRow("type 4 re-arms") << 4 << QList<int>{2, 2, 0, 2, 2, 2}
                                        << QList<bool>{false, false, true};
        // A 2 followed by 6 is a press for types 0, 5, 8 and 15, but must stay silent for this
        // type.
        QTest::newRow("type 2 never") << 2 << QList<int>{6, 2, 6} << QList<bool>{false, false, false};
    }
    void theLatchCountsAPressOnce() {
        QFETCH(int, chipType);
        QFETCH(QList<int>, states);
        QFETCH(QList<bool>, presses);
        // One latch serves the whole row, because the result of a poll depends on the states seen
        // in earlier ones.
        JMButtonLatch latch;
        // Shared by all polls of the row, so each read takes the next state; reads past the end of
        // the list give 0.
        int next = 0;
        for (bool expected : presses)
            QCOMPARE(latch.Poll(chipType, [&] { return next < states.size() ? states[next++] : 0; }), expected);
    }

    void aHeldButtonIsReportedOncePerPause_data() {
        QTest::addColumn<QString>("family");
        QTest::newRow("Genesys") << "genesys";
        QTest::newRow("ASMedia") << "asmedia";
    }
    void aHeldButtonIsReportedOncePerPause() {
        QFETCH(QString, family);
        addPressed(family, QStringLiteral("1-2"));
        auto thread = start(family);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_presses), 1, 3000);
        // The repeat must stay away for these 2 seconds and then come within 3 more, which puts
        // the pause between roughly 2 and 5 seconds.
        QTest::qWait(2000);
        QCOMPARE(int(m_presses), 1);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_presses), 2, 3000);
    }

    void aJMicronButtonCountsOnceSeenReleased() {
        addPressed(QStringLiteral("jmicron"), QStringLiteral("1-2"));
        auto thread = start(QStringLiteral("jmicron"));
        QTest::qWait(1000);
        QCOMPARE(int(m_presses), 0);
        m_usb->update(QStringLiteral("1-2"), {{QStringLiteral("button"), QStringLiteral("F4E702")}});
        // Gives the thread time to poll the released state; if the button went down again sooner,
        // the release could be missed and no press counted.
        QTest::qWait(500);
        m_usb->update(QStringLiteral("1-2"), {{QStringLiteral("button"), QStringLiteral("F4E706")}});
        QTRY_COMPARE_WITH_TIMEOUT(int(m_presses), 1, 3000);
    }

    void aJMicronDeviceOfAnotherBridgeIsNeverPolled() {
        FakeUsbDevice d{QStringLiteral("1-2")};
        // Only the product differs from the device addPressed makes. The release and press below
        // would count on that one, so a count of 0 shows the device was left alone.
        d.product = QStringLiteral("2339");
        m_usb->addDevice(d);
        QJsonObject drive = plainDrive(QStringLiteral("j329"));
        drive.insert(QStringLiteral("button"), QStringLiteral("F4E702"));
        m_usb->setDevice(d.name, drive);
        auto thread = start(QStringLiteral("jmicron"));
        QTest::qWait(500);
        m_usb->update(d.name, {{QStringLiteral("button"), QStringLiteral("F4E706")}});
        QTest::qWait(1000);
        QCOMPARE(int(m_presses), 0);
    }

    void aRescanFindsADrivePluggedInLater() {
        StdoutCapture out;
        auto thread = start(QStringLiteral("genesys"));
        // Lets the first scan finish on an empty bus, so the drive really arrives afterwards.
        QTest::qWait(500);
        addPressed(QStringLiteral("genesys"), QStringLiteral("1-2"));
        QTest::qWait(300);
        QCOMPARE(int(m_presses), 0);
        thread->RequestRescan();
        QTRY_COMPARE_WITH_TIMEOUT(int(m_presses), 1, 2000);
        // The thread has ended before the output is read, so no late line can slip past the count.
        thread->StopAndWait();
        // Said once for the rescan that found nothing, not on every pass.
        QCOMPARE(out.text().count("No Available Device!!"), 1);
    }

    void closingDuringAPauseEndsEveryThreadAtOnce() {
        addPressed(QStringLiteral("genesys"), QStringLiteral("1-2"));
        addPressed(QStringLiteral("asmedia"), QStringLiteral("1-3"));
        std::unique_ptr<OTBThread> threads[] = {start(QStringLiteral("genesys")), start(QStringLiteral("asmedia")),
                                                start(QStringLiteral("jmicron"))};
        // Two presses, as the JMicron thread has no device. Both other threads are now in the
        // pause that follows a report.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_presses), 2, 3000);
        QElapsedTimer clock;
        clock.start();
        // All are told to stop before any is waited for, so the stops overlap. A pause lasts
        // longer than the 1000 ms allowed, so passing means it was cut short.
        for (auto& thread : threads)
            thread->Stop();
        for (auto& thread : threads)
            thread->WaitFor();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void aMissingLibraryEndsItsThreadOnly_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("Genesys") << "genesys" << QByteArray("Initalize the SSD API entries fail!\n");
        QTest::newRow("ASMedia") << "asmedia" << QByteArray("Initalize the ASM API entries fail!\n");
        QTest::newRow("JMicron") << "jmicron" << QByteArray("DLL file loading fail!\nInitalize the API entries fail!\n");
    }
    void aMissingLibraryEndsItsThreadOnly() {
        QFETCH(QString, family);
        QFETCH(QByteArray, message);
        StdoutCapture out;
        // Built without start, since no press is expected and the library path has to be given.
        auto thread = makeThread(family, QStringLiteral(QK_TEST_BIN_DIR "/none.so"));
        thread->Start();
        QTRY_VERIFY_WITH_TIMEOUT(thread->Finished(), 2000);
        // A rescan asked of a finished thread, and its destruction, must neither hang nor print:
        // the output is compared whole afterwards.
        thread->RequestRescan();
        thread.reset();
        QCOMPARE(out.text(), message);
    }
};

QTEST_GUILESS_MAIN(TestOTBThreads)
#include "TestOTBThreads.moc"
