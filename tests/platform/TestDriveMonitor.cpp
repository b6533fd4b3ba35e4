// The drive monitor over a fake mount table, and the real udev monitor of this machine.

#include "platform/DriveMonitor.h"
#include "tests/support/FakeSystem.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

class TestDriveMonitor : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Each test gets a fresh machine. m_fake points into it and is valid only until cleanup()
        // destroys it.
        m_machine = std::make_unique<test::FakeMachine>();
        m_fake = &m_machine->system;
    }
    void cleanup() { m_machine.reset(); }

    void otherStickAtSamePlaceIsRemovalAndArrival() {
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdb"), QStringLiteral("/media/usb"), QStringLiteral("vfat"), {},
                                     {}, QStringLiteral("AAAA-0001")));
        DriveMonitor monitor;
        monitor.start();
        // The spy is attached after start(), so it records only what follows the start with the
        // first stick mounted.
        QSignalSpy spy(&monitor, &DriveMonitor::changed);
        QVERIFY(m_fake->removeMount(QStringLiteral("/media/usb")));
        // The mount point and file system stay the same while the device and uuid change, so
        // comparing mount points alone would miss the swap.
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdc"), QStringLiteral("/media/usb"), QStringLiteral("vfat"), {},
                                     {}, QStringLiteral("BBBB-0002")));
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 1000);
        // The wait above ends at the first notice; this one leaves time for further notices, so
        // that a repeated one would show in the counts.
        QTest::qWait(300);
        // The lists are summed over the notices, so removal and arrival may come together or
        // apart.
        QList<DriveInfo> arrived, removed;
        for (const QList<QVariant>& notice : spy) {
            arrived += notice.at(0).value<QList<DriveInfo>>();
            removed += notice.at(1).value<QList<DriveInfo>>();
        }
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().uuid, QStringLiteral("BBBB-0002"));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().uuid, QStringLiteral("AAAA-0001"));
    }

    void realSystemMonitorOpens() {
        // From here the monitor reads the host itself, which must have a working udev and at least
        // one mounted drive.
        test::FakeSystem::useRealSystem();
        DriveMonitor monitor;
        monitor.start();
        QVERIFY(monitor.udevListening());
        QVERIFY(!monitor.drives().isEmpty());
    }

private:
    std::unique_ptr<test::FakeMachine> m_machine;
    test::FakeSystem* m_fake = nullptr;
};

QTEST_GUILESS_MAIN(TestDriveMonitor)
#include "TestDriveMonitor.moc"
