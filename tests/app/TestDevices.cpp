// The main window and the USB drives over a fake /proc, /sys and /dev: plugging and pulling, the key drive.

#include "app/MainForm.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "platform/Registry.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

namespace {

const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
const QString kStick = QStringLiteral("/media/ann/KEY");

void prepareStart(bool pcLock) {
    test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
    reg.writeBool(QStringLiteral("PCLock"), pcLock);
}

} // namespace

class TestDevices : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        m_machine = std::make_unique<test::FakeMachine>();
        m_fake = &m_machine->system;
        DeviceList::reset();
        appContext().Terminating = false;
    }
    void cleanup() {
        delete MainMenuForm.data();
        m_machine.reset();
        DeviceList::reset();
        m_dialogs.reset();
        m_home.reset();
    }

    void pullingKeyDriveLocksOnlyWithPCLockOn_data() {
        QTest::addColumn<bool>("pcLock");
        QTest::addColumn<int>("locks");
        QTest::newRow("PCLock 1") << true << 1;
        QTest::newRow("PCLock 0") << false << 0;
    }
    void pullingKeyDriveLocksOnlyWithPCLockOn() {
        QFETCH(bool, pcLock);
        prepareStart(pcLock);
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdb"), kStick, QStringLiteral("vfat"), QStringLiteral("KEY"), {},
                                     QStringLiteral("AAAA-0001")));
        auto* form = new TMainMenuForm;
        QCOMPARE(DeviceList::BuildDeviceList(), 1);
        QCOMPARE(DeviceList::pcLockDrive(), kStick);
        QSignalSpy lockSpy(form, &TMainMenuForm::keyDriveRemoved);
        QSignalSpy rescans(&DeviceNotices::instance(), &DeviceNotices::rescanRequested);
        QVERIFY(m_fake->removeMount(kStick));
        QTRY_COMPARE_WITH_TIMEOUT(rescans.size(), 1, 1000);
        QTest::qWait(300);
        QFETCH(int, locks);
        QCOMPARE(lockSpy.size(), locks);
        QCOMPARE(DeviceList::RemovedLetters(), QStringList{kStick});
        QVERIFY(m_dialogs->texts().isEmpty());
    }

    void anotherStickAtTheKeysPlaceDoesNotLock() {
        prepareStart(true);
        auto* form = new TMainMenuForm;
        DriveInfo key;
        key.mountPoint = kStick;
        key.uuid = QStringLiteral("AAAA-0001");
        DeviceList::setPCLockDrive(key);
        DeviceList::setBookmarkDrive(kStick);
        QSignalSpy locks(form, &TMainMenuForm::keyDriveRemoved);
        DriveInfo other = key;
        other.uuid = QStringLiteral("BBBB-0002");
        form->DeviceChange({}, {other});
        QCOMPARE(locks.size(), 0);
        form->DeviceChange({}, {key});
        QCOMPARE(locks.size(), 1);
    }

    void arrivalRebuildsOnlyWhileADriveIsUnchosen_data() {
        QTest::addColumn<bool>("bookmarkChosen");
        QTest::addColumn<bool>("keyChosen");
        QTest::addColumn<int>("count");
        QTest::newRow("both chosen") << true << true << 0;
        QTest::newRow("bookmark drive unchosen") << false << true << 1;
        QTest::newRow("key drive unchosen") << true << false << 1;
    }
    void arrivalRebuildsOnlyWhileADriveIsUnchosen() {
        prepareStart(false);
        new TMainMenuForm;
        QFETCH(bool, bookmarkChosen);
        QFETCH(bool, keyChosen);
        const QString old = QStringLiteral("/media/old");
        if (bookmarkChosen)
            DeviceList::setBookmarkDrive(old);
        if (keyChosen) {
            DriveInfo key;
            key.mountPoint = old;
            DeviceList::setPCLockDrive(key);
        }
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdb"), kStick, QStringLiteral("vfat")));
        QSignalSpy arrivals(&DeviceNotices::instance(), &DeviceNotices::drivesArrived);
        QVERIFY(arrivals.wait(1000));
        QFETCH(int, count);
        QCOMPARE(DeviceList::DeviceCount(), count);
        // A rebuild that lists one volume makes it both drives.
        QCOMPARE(DeviceList::bookmarkDrive(), count ? kStick : old);
    }

private:
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
    std::unique_ptr<test::FakeMachine> m_machine;
    test::FakeSystem* m_fake = nullptr;
};

QTEST_MAIN(TestDevices)
#include "TestDevices.moc"
