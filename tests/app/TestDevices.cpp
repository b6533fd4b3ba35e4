// The main window and the USB drives over a fake /proc, /sys and /dev: plugging and pulling, the key drive.

#include "app/FormRegistry.h"
#include "app/LanDisk.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "devices/SetPCLock.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

namespace {

// Plugs and pulls simulated drives and shares, then checks what the main window, the drive picker
// and the network search do about them. A test writes the start-up registry values first, since
// the window is built on them, then creates the window, changes mounts or clicks, and compares
// drive choices, recorded dialogs and visible windows. Dialog answers are queued before the click
// that asks for them. The windows, the drive list and the application context are process-wide, so
// init and cleanup put them back around the tests. Many results arrive through the event loop,
// which is why the checks wait with QTRY macros and signal spies.
const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
const QString kStick = QStringLiteral("/media/ann/KEY");

// Has to run before the main window is constructed. The stored License value 2 counts as accepted,
// so the constructor does not stop at the modal agreement, and language 0 gives probe texts that
// are bare entry numbers such as 106.
void prepareStart(bool pcLock) {
    test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
    reg.writeBool(QStringLiteral("PCLock"), pcLock);
}

// The name must be an object name inside the form, because the callers use the result without
// checking it for null.
QLabel* labelOf(QWidget* form, const char* name) { return form->findChild<QLabel*>(QLatin1String(name)); }

} // namespace

// Qt Test calls init and cleanup around each data row as well, so two rows of one test do not
// share a window or a fake machine.
class TestDevices : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        m_machine = std::make_unique<test::FakeMachine>();
        m_fake = &m_machine->system;
        // The drive list is static and would otherwise still hold the choices of the test before.
        DeviceList::reset();
        appContext().Terminating = false;
    }
    // Takes things down from the outside in: openers, child windows, the running search, the main
    // window, the context flags, and the fake machine after the windows that look at it.
    void cleanup() {
        // An opener may hold a reference to a local variable of the finished test, so it is
        // dropped before anything else can call it.
        Forms::setOpener(FormTaskList, {});
        Forms::setOpener(FormBookmark, {});
        delete QMDevListForm.data();
        // A pulled key drive opened the password window of the PC lock.
        delete SetPCLockForm.data();
        // Stopping is a request; LanScanThread becomes null later. The QTRY check keeps events
        // running until then, so that the window is not deleted under a search still in progress.
        if (MainMenuForm && MainMenuForm->LanScanThread) {
            StopLanDiskScan();
            QTRY_VERIFY(!MainMenuForm->LanScanThread);
        }
        delete LanDisk.data();
        delete MainMenuForm.data();
        // These flags outlive the window. LanDiskOffered left at true, for example, would keep the
        // next test from being offered the search.
        appContext().LanDiskOffered = false;
        appContext().IncludeNetworkDrives = false;
        appContext().LanScanRunning = 0;
        m_machine.reset();
        DeviceList::reset();
        m_dialogs.reset();
        m_home.reset();
    }

    // The pull is the same in both rows; the stored PCLock value alone decides between one lock
    // signal and none.
    void pullingKeyDriveLocksOnlyWithPCLockOn_data() {
        QTest::addColumn<bool>("pcLock");
        QTest::addColumn<int>("locks");
        QTest::newRow("PCLock 1") << true << 1;
        QTest::newRow("PCLock 0") << false << 0;
    }
    // With a single volume listed, building the list makes it the key drive without asking.
    // Pulling it must request one rescan and record the mount point as removed in both rows,
    // whether or not the lock follows.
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
        // Leaves time for a late or repeated lock signal. Without it the row expecting 0 could
        // pass before the signal had a chance to come.
        QTest::qWait(300);
        QFETCH(int, locks);
        QCOMPARE(lockSpy.size(), locks);
        QCOMPARE(DeviceList::RemovedLetters(), QStringList{kStick});
        QVERIFY(m_dialogs->texts().isEmpty());
    }

    // The key drive is recognised by more than its mount point. A removed stick with UUID
    // BBBB-0002 at the key's own place gives 0 locks, and the one with AAAA-0001 then gives 1.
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
        // The second list holds the drives that went away, the first those that came.
        form->DeviceChange({}, {other});
        QCOMPARE(locks.size(), 0);
        form->DeviceChange({}, {key});
        QCOMPARE(locks.size(), 1);
    }

    // The count is the length of the drive list after the arrival. init emptied the list, so 0
    // shows that it was not rebuilt and 1 that it was.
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
        // Nothing is mounted here; the path just marks a drive as already chosen and must survive
        // when no rebuild happens.
        const QString old = QStringLiteral("/media/old");
        if (bookmarkChosen)
            DeviceList::setBookmarkDrive(old);
        if (keyChosen) {
            DriveInfo key;
            key.mountPoint = old;
            DeviceList::setPCLockDrive(key);
        }
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdb"), kStick, QStringLiteral("vfat")));
        // The spy is attached after the plug, which relies on the arrival being reported later
        // from the event loop and not inside addUsbVolume.
        QSignalSpy arrivals(&DeviceNotices::instance(), &DeviceNotices::drivesArrived);
        QVERIFY(arrivals.wait(1000));
        QFETCH(int, count);
        QCOMPARE(DeviceList::DeviceCount(), count);
        // A rebuild that lists one volume makes it both drives.
        QCOMPARE(DeviceList::bookmarkDrive(), count ? kStick : old);
    }

    // The numbers are entries of the language library. The key drive's title is the exception, a
    // fixed text that is the same in the expected data whatever the library holds.
    void pickerTextsFollowItsMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("bookmark drive") << 1 << "251" << "276" << "278";
        QTest::newRow("key drive") << 2 << "PC-Lock Sync Device" << "277" << "279";
    }
    void pickerTextsFollowItsMode() {
        prepareStart(false);
        new TMainMenuForm;
        // Two sticks leave both drives unchosen, while a single one would be taken for both.
        listSticks(2);
        QFETCH(int, mode);
        // The mode is set before the picker is constructed, because its labels are filled for that
        // mode by the time the constructor returns.
        DeviceList::setPickerMode(mode);
        auto* picker = new TQMDevListForm(nullptr, QPoint(300, 200));
        QTEST(labelOf(picker, "LabTitle")->text(), "title");
        QTEST(labelOf(picker, "SelectLB")->text(), "prompt");
        QTEST(labelOf(picker, "LabDes")->text(), "explanation");
        QCOMPARE(labelOf(picker, "SelBtn")->text(), QStringLiteral("106"));
        auto* list = picker->findChild<QListWidget*>(QStringLiteral("QMDevListBox"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), DeviceList::entries().at(0).line);
    }

    // Pressing Select with no current row swaps the explanation for entry 272, keeps the picker
    // open and stores nothing.
    void selectWithoutChoiceAsksForOne() {
        prepareStart(false);
        new TMainMenuForm;
        listSticks(2);
        DeviceList::setPickerMode(DeviceList::PickBookmarkDrive);
        auto* picker = new TQMDevListForm(nullptr, QPoint(300, 200));
        picker->SelBtnClick();
        QCOMPARE(labelOf(picker, "LabDes")->text(), QStringLiteral("272"));
        QVERIFY(picker->isVisible());
        QVERIFY(DeviceList::bookmarkDrive().isEmpty());
    }

    void selectStoresTheDriveOfItsMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("hiddenByLock");
        QTest::addColumn<bool>("mainShown");
        QTest::newRow("bookmark drive") << 1 << false << true;
        QTest::newRow("key drive") << 2 << false << true;
        QTest::newRow("key drive behind the lock") << 2 << true << false;
    }
    void selectStoresTheDriveOfItsMode() {
        prepareStart(false);
        auto* form = new TMainMenuForm;
        listSticks(2);
        QFETCH(int, mode);
        QFETCH(bool, hiddenByLock);
        form->HiddenByPCLock = hiddenByLock;
        DeviceList::setPickerMode(mode);
        auto* picker = new TQMDevListForm(nullptr, QPoint(300, 200));
        // The flag is true just while the picker is constructed. The third row still expects the
        // main window to stay hidden, so the picker has to remember the value it saw then.
        form->HiddenByPCLock = false;
        picker->move(320, 230);
        auto* list = picker->findChild<QListWidget*>(QStringLiteral("QMDevListBox"));
        list->setCurrentRow(1);
        picker->SelBtnClick();
        QTRY_VERIFY(!QMDevListForm);
        const QString second = DeviceList::entries().at(1).drive.mountPoint;
        QCOMPARE(mode == 1 ? DeviceList::bookmarkDrive() : DeviceList::pcLockDrive(), second);
        // The choice must not spill over to the other mode's drive, which listing two sticks left
        // empty.
        QVERIFY((mode == 1 ? DeviceList::pcLockDrive() : DeviceList::bookmarkDrive()).isEmpty());
        QFETCH(bool, mainShown);
        QCOMPARE(form->isVisible(), mainShown);
        // The main window comes back relative to where the picker was moved: 320 - 182 = 138 and
        // 230 - 114 = 116.
        if (mainShown)
            QCOMPARE(form->pos(), QPoint(320 - 182, 230 - 114));
    }

    // The offset between the windows is applied both ways. From 100,80 the picker opens at 100 +
    // 182, 80 + 114 = 282,194; dragged to 300,300 and closed, it brings the main window back at
    // 118,186.
    void bookmarkPickerClosedWithoutChoiceBringsTheMainWindowBack() {
        prepareStart(false);
        auto* form = new TMainMenuForm;
        addSticks(3);
        form->move(100, 80);
        form->show();
        form->BookmarkLblClick();
        QVERIFY(QMDevListForm);
        QCOMPARE(QMDevListForm->pos(), QPoint(282, 194));
        QVERIFY(!form->isVisible());
        QMDevListForm->move(300, 300);
        QMDevListForm->close();
        QTRY_VERIFY(!QMDevListForm);
        QVERIFY(form->isVisible());
        QCOMPARE(form->pos(), QPoint(118, 186));
    }

    // No stick gives message 294, one stick is taken at once without a window, and two need the
    // picker.
    void bookmarkTileByDeviceCount_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("picker");
        QTest::newRow("none") << 0 << QStringList{"294"} << false;
        QTest::newRow("one") << 1 << QStringList{} << false;
        QTest::newRow("two") << 2 << QStringList{} << true;
    }
    void bookmarkTileByDeviceCount() {
        prepareStart(false);
        auto* form = new TMainMenuForm;
        QFETCH(int, devices);
        // The sticks are plugged but not listed here, so the click itself has to build the list.
        addSticks(devices);
        form->show();
        form->BookmarkLblClick();
        QTEST(m_dialogs->texts(), "boxes");
        QFETCH(bool, picker);
        QCOMPARE(bool(QMDevListForm), picker);
        QCOMPARE(form->isVisible(), !picker);
        if (devices == 1)
            QCOMPARE(DeviceList::bookmarkDrive(), QStringLiteral("/media/s0"));
        if (picker)
            QCOMPARE(DeviceList::pickerMode(), int(DeviceList::PickBookmarkDrive));
    }

    // A true result lets the caller open its window now. Without a share nothing counts as
    // offered, so LanDiskOffered stays false and a share mounted afterwards still brings up
    // question 287, for which the gate returns false.
    void gateWithoutNetworkDriveOpensAtOnce() {
        prepareStart(false);
        auto* form = new TMainMenuForm;
        int opened = 0;
        Forms::setOpener(FormTaskList, [&opened](QWidget*) { ++opened; });
        form->show();
        QVERIFY(form->NetworkDriveGate(LanFeature::BackupList));
        QVERIFY(m_dialogs->requests().isEmpty());
        QVERIFY(!appContext().LanDiskOffered);
        // A share mounted later is offered at the next click.
        QVERIFY(m_fake->addMount(QStringLiteral("/mnt/share"), QStringLiteral("server:/export"), QStringLiteral("nfs")));
        QVERIFY(!form->NetworkDriveGate(LanFeature::BackupList));
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("287")});
    }

    // Answering No uses up the one offer: this click opens nothing, and the next click, on
    // Restore, opens the task list unasked. The recorded false is the backup mode flag, meaning
    // restore.
    void offerAnsweredNoOpensNothingAndIsNotAskedAgain() {
        TMainMenuForm* form = startWithShare();
        QList<bool>& opened = m_opened;
        m_dialogs->enqueueAnswer(Dialogs::No);
        form->BackupLblClick();
        const QList<Dialogs::Request> asked = m_dialogs->requests();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().text, QStringLiteral("287"));
        QCOMPARE(asked.first().caption, QStringLiteral("99"));
        QCOMPARE(asked.first().buttons, Dialogs::YesNo);
        QCOMPARE(asked.first().buttonTexts, (QStringList{QStringLiteral("103"), QStringLiteral("104")}));
        QVERIFY(opened.isEmpty());
        QVERIFY(form->isVisible());
        QVERIFY(!LanDisk);
        QCOMPARE(appContext().LanScanRunning.load(), 0);
        QVERIFY(!appContext().IncludeNetworkDrives);
        form->RestoreLblClick();
        QCOMPARE(m_dialogs->requests().size(), 1);
        QCOMPARE(opened, QList<bool>{false});
    }

    void offerAnsweredYesSearchesThenOpensTheTilesWindow_data() {
        QTest::addColumn<bool>("backup");
        QTest::newRow("Backup") << true;
        QTest::newRow("Restore") << false;
    }
    void offerAnsweredYesSearchesThenOpensTheTilesWindow() {
        TMainMenuForm* form = startWithShare();
        QList<bool>& opened = m_opened;
        // The share is mounted but left out of the computer's roots until the search has switched
        // network drives on.
        QVERIFY(!Drives::computerRoots(appContext().IncludeNetworkDrives).contains(QStringLiteral("/mnt/share")));
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        QFETCH(bool, backup);
        QElapsedTimer clock;
        clock.start();
        backup ? form->BackupLblClick() : form->RestoreLblClick();
        QVERIFY(!form->isVisible());
        QVERIFY(LanDisk && LanDisk->isVisible());
        QCOMPARE(appContext().LanScanRunning.load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 5000);
        // Even with one share the search must last at least 2.5 seconds, measured from before the
        // click.
        QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(opened, QList<bool>{backup});
        QVERIFY(!LanDisk);
        QCOMPARE(appContext().LanScanRunning.load(), 0);
        QVERIFY(Drives::computerRoots(appContext().IncludeNetworkDrives).contains(QStringLiteral("/mnt/share")));
    }

    void cancelEndsTheSearchAndOpensNothing() {
        TMainMenuForm* form = startWithShare();
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        form->BackupLblClick();
        // Lets the search get under way, so that Cancel meets a running thread.
        QTest::qWait(300);
        LanDisk->CancelBtnClick();
        QVERIFY(!LanDisk || !LanDisk->isVisible());
        QVERIFY(form->isVisible());
        // The search ends at its next step.
        QTRY_VERIFY_WITH_TIMEOUT(!form->LanScanThread, 200);
        QTRY_VERIFY(!LanDisk);
        // Together with the 300 ms above this goes past the 2.5 seconds an uncancelled search
        // takes at least, to show that no late finish opens the task list.
        QTest::qWait(2800);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(appContext().LanScanRunning.load(), 0);
    }

    void closingTheMainWindowStopsTheSearch() {
        // A guarded pointer, because closing may delete the window before the checks below look at
        // it.
        QPointer<TMainMenuForm> form = startWithShare();
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        form->BackupLblClick();
        QElapsedTimer clock;
        clock.start();
        form->close();
        // Closing must cut the search short instead of waiting out its 2.5 seconds or more.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!form || !form->LanScanThread);
        QTRY_VERIFY(!LanDisk);
        QVERIFY(m_opened.isEmpty());
    }

private:
    // The main window shown, with an NFS share mounted; the task list's openings are recorded in m_opened.
    TMainMenuForm* startWithShare() {
        prepareStart(false);
        m_fake->addMount(QStringLiteral("/mnt/share"), QStringLiteral("server:/export"), QStringLiteral("nfs"));
        auto* form = new TMainMenuForm;
        // Qt Test uses one object for all tests, so the openings recorded by an earlier one are
        // still in the list.
        m_opened.clear();
        // Stands in for the task list window and notes the mode at the moment of opening, true for
        // backup and false for restore.
        Forms::setOpener(FormTaskList, [this](QWidget*) { m_opened << appContext().IsBackupMode.load(); });
        form->show();
        return form;
    }
    // Device names start at sdb: index 0 becomes sdb at /media/s0, index 1 sdc at /media/s1.
    void addSticks(int count) {
        for (int i = 0; i < count; ++i)
            QVERIFY(m_fake->addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)), QStringLiteral("/media/s%1").arg(i),
                                         QStringLiteral("vfat")));
    }
    // Sticks plugged and listed, as a caller of the picker lists them first.
    void listSticks(int count) {
        addSticks(count);
        // The 1 is not a number of drives; it is expected for two sticks as well as for one.
        QCOMPARE(DeviceList::BuildDeviceList(), 1);
    }

    QList<bool> m_opened;
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
    std::unique_ptr<test::FakeMachine> m_machine;
    // Points into m_machine, so it is valid from init until cleanup resets the machine.
    test::FakeSystem* m_fake = nullptr;
};

QTEST_MAIN(TestDevices)
#include "TestDevices.moc"
