// The PC lock from the main window's side, over a fake /proc, /sys and /dev: pulling the key drive, the key drive
// kept across a restart, the password window, and what comes back after the unlock.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "devices/SetPCLock.h"
#include "devices/UnPCLock.h"
#include "platform/Registry.h"
#include "tests/devices/PCLockFixture.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RegistryFile.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace qk;

namespace {

// The registry key that prepareStart() writes under and that the first test reads back raw, so
// both must use the same path.
const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
const QString kKeyMount = QStringLiteral("/media/ann/KEY");
const QString kKeyUuid = QStringLiteral("1234-ABCD");
const QString kOtherMount = QStringLiteral("/media/ann/OTHER");

// Writes the settings that the main window reads at its start, so it must run before
// startMainWindow(). With an empty storedUuid the drive value is not written at all, which gives a
// start with no remembered key drive.
void prepareStart(bool pcLock, const QString& storedUuid = {}) {
    test::acceptAgreementAndLanguage();
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeBool(QStringLiteral("PCLock"), pcLock);
    if (!storedUuid.isEmpty())
        reg.writeString(QStringLiteral("PCLockDriveUUID"), storedUuid);
}

// The field is looked up by object name below the form and used unchecked, so it must exist. The
// text replaces what was there, blanks included.
void type(QWidget* form, const char* field, const QString& text) {
    form->findChild<QLineEdit*>(QLatin1String(field))->setText(text);
}

} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each function. The
// windows, the password and the drive list are reached through globals, so a row must not leave
// anything behind for the next.
class TestPCLock : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_lock = std::make_unique<test::PCLockFixture>();
        m_machine = std::make_unique<test::FakeMachine>();
        // The drive list and the two flags belong to the whole process and would otherwise carry
        // over from the row before.
        DeviceList::reset();
        appContext().Terminating = false;
        appContext().ShuttingDown = false;
    }
    void cleanup() {
        m_lock.reset();
        // qDeleteAll() frees the windows but leaves their pointers in the list, so the clear()
        // must follow or the next cleanup would delete them again.
        qDeleteAll(m_fakeWindows);
        m_fakeWindows.clear();
        // Tests that build no main window leave this null, and deleting null does nothing. The
        // window goes while the fake machine still exists.
        delete MainMenuForm.data();
        m_machine.reset();
        DeviceList::reset();
    }

    // Which window comes back after the lock: the last one hidden in the order of the lock.
    void pullingTheKeyAsksForThePassword_data() {
        QTest::addColumn<QList<int>>("open");
        // The expected PCLockHiddenForm, written as plain numbers: 0 when no other window was
        // open, otherwise the index of the window to bring back.
        QTest::addColumn<int>("remembered");
        QTest::newRow("only the main window") << QList<int>{} << 0;
        QTest::newRow("task list and restore wizard") << QList<int>{FormTaskList, FormRestoreWizard} << 7;
        QTest::newRow("Settings and the wait box") << QList<int>{FormSettings, FormWait} << 9;
    }
    void pullingTheKeyAsksForThePassword() {
        prepareStart(true);
        // The stick has to be mounted before the main window is built, because the key is picked
        // during the start.
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdb"), kKeyMount, QStringLiteral("vfat"),
                                               QStringLiteral("KEY"), {}, kKeyUuid));
        auto* form = startMainWindow();
        // With "PCLock" on and no key remembered, the start lists the drives: the one stick is the key, kept.
        QCOMPARE(DeviceList::pcLockKey().uuid, kKeyUuid);
        // Read from the registry itself, to show that the choice was stored and not just held in
        // memory.
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("PCLockDriveUUID")).text, kKeyUuid);
        QFETCH(QList<int>, open);
        for (int index : open)
            openFakeWindow(HiddenFormIndex(index));

        // The removal is noticed asynchronously, so the password window is polled for instead of
        // being expected at once.
        QVERIFY(m_machine->system.removeMount(kKeyMount));
        QTRY_VERIFY_WITH_TIMEOUT(SetPCLockForm, 2000);
        QTEST(PCLockHiddenForm, "remembered");
        QVERIFY(SetPCLockForm->isVisible());
        QVERIFY(!form->isVisible());
        QVERIFY(form->HiddenByPCLock);
        for (QWidget* window : m_fakeWindows)
            QVERIFY(!window->isVisible());
    }

    void nothingLocksOutsideItsCase_data() {
        // Each row breaks one condition of the lock: the pulled volume is not the key, the setting
        // is off, or the password window is already up.
        QTest::addColumn<bool>("pcLock");
        QTest::addColumn<QString>("pulled");
        QTest::addColumn<bool>("alreadyLocked");
        QTest::newRow("another volume") << true << kOtherMount << false;
        QTest::newRow("PCLock 0") << false << kKeyMount << false;
        QTest::newRow("while locked") << true << kKeyMount << true;
    }
    void nothingLocksOutsideItsCase() {
        QFETCH(bool, pcLock);
        prepareStart(pcLock, kKeyUuid);
        QVERIFY(
            m_machine->system.addUsbVolume(QStringLiteral("sdb"), kKeyMount, QStringLiteral("vfat"), {}, {}, kKeyUuid));
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdc"), kOtherMount, QStringLiteral("vfat"), {}, {},
                                               QStringLiteral("5678-EF01")));
        auto* form = startMainWindow();
        QFETCH(bool, alreadyLocked);
        QPointer<TSetPCLockForm> first;
        // The lock is started by a direct call here, so the window exists at once. In the other
        // rows first stays null, and the later comparison then demands that no window has
        // appeared.
        if (alreadyLocked) {
            form->LockOnKeyDriveRemoval();
            first = SetPCLockForm;
            QVERIFY(first);
        }
        // The spies are created after the direct lock above, so they count just what the pull
        // causes.
        QSignalSpy rescans(&DeviceNotices::instance(), &DeviceNotices::rescanRequested);
        QSignalSpy locks(form, &TMainMenuForm::keyDriveRemoved);
        QFETCH(QString, pulled);
        QVERIFY(m_machine->system.removeMount(pulled));
        // The rescan proves that the removal was noticed. Without this wait the checks below could
        // pass simply because nothing had happened yet. The extra 100 ms leaves time for a late
        // lock.
        QTRY_COMPARE_WITH_TIMEOUT(rescans.size(), 1, 2000);
        QTest::qWait(100);
        QCOMPARE(locks.size(), 0);
        QCOMPARE(SetPCLockForm.data(), first.data());
        // A second password window would not have to show in the global pointer, so the top-level
        // windows are counted too.
        QCOMPARE(findChildrenOfType<TSetPCLockForm>(), alreadyLocked ? 1 : 0);
    }

    void theKeyRememberedFromAnEarlierRunLocks() {
        // The key sits between two other sticks, both by device name (sdb, sdc, sdd) and by mount
        // path (A, KEY, Z). Taking simply the first or the last drive would therefore fail; the
        // stored UUID has to decide.
        prepareStart(true, kKeyUuid);
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdb"), QStringLiteral("/media/ann/A"),
                                               QStringLiteral("vfat"), {}, {}, QStringLiteral("5678-EF01")));
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdc"), kKeyMount, QStringLiteral("exfat"), {}, {},
                                               kKeyUuid));
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdd"), QStringLiteral("/media/ann/Z"),
                                               QStringLiteral("vfat"), {}, {}, QStringLiteral("9999-0000")));
        startMainWindow();
        QCOMPARE(DeviceList::pcLockKey().uuid, kKeyUuid);
        QCOMPARE(DeviceList::pcLockDrive(), kKeyMount);
        QVERIFY(m_machine->system.removeMount(QStringLiteral("/media/ann/A")));
        // There is no event to poll for when nothing should happen, hence a fixed wait. The second
        // pull then shows that the key is still known after the list has changed.
        QTest::qWait(400);
        QVERIFY(!SetPCLockForm);
        QVERIFY(m_machine->system.removeMount(kKeyMount));
        QTRY_VERIFY_WITH_TIMEOUT(SetPCLockForm, 2000);
    }

    void thePasswordIsCheckedBeforeTheLock_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("icon");
        // Blanks alone count as no password, so this row expects the same box as the empty one.
        // Blanks around other text do count: " pw " and "pw" differ in the last row.
        QTest::newRow("blanks only") << "   "
                                     << "   "
                                     << "165" << int(Dialogs::Icon::Warning);
        QTest::newRow("empty") << ""
                               << ""
                               << "165" << int(Dialogs::Icon::Warning);
        QTest::newRow("confirm differs") << "pw"
                                         << "pW"
                                         << "167" << int(Dialogs::Icon::Error);
        QTest::newRow("confirm without the blanks") << " pw "
                                                    << "pw"
                                                    << "167" << int(Dialogs::Icon::Error);
    }
    void thePasswordIsCheckedBeforeTheLock() {
        auto* window = new TSetPCLockForm;
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        type(window, "PWEdit", password);
        type(window, "ComfirmEdit", confirm);
        window->OKBtnClick();
        QFETCH(QString, box);
        // The whole list is compared, so a second box would fail as well, and first() on the next
        // line is sure to find an entry.
        QCOMPARE(m_lock->dialogs.texts(), QStringList{box});
        QTEST(int(m_lock->dialogs.requests().first().icon), "icon");
        QVERIFY(window->isVisible());
        QVERIFY(!ScreenSaverForm);
        // A refused password must not be stored.
        QVERIFY(PCLockPassword.isEmpty());
    }

    // Without X11 no grab can be had: the lock does not start, and the password window stays for another try.
    void withoutAGrabTheLockDoesNotStart() {
        auto* window = new TSetPCLockForm;
        // Both fields match, so the password check passes and the attempt gets as far as the grab.
        type(window, "PWEdit", QStringLiteral(" pw "));
        type(window, "ComfirmEdit", QStringLiteral(" pw "));
        window->OKBtnClick();
        QVERIFY(m_lock->dialogs.texts().isEmpty());
        // An object released with deleteLater() lives on until this event is delivered, so it is
        // flushed before looking for a leftover lock window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ScreenSaverForm);
        QCOMPARE(SetPCLockForm.data(), window);
        QVERIFY(window->isVisible());
        QVERIFY(PCLockPassword.isEmpty());
    }

    void cancelLeavesThePCUnlockedAndBringsTheWindowBack() {
        openFakeWindow(FormTaskList);
        // The hidden window and its index are set by hand to the state that a lock leaves, so no
        // main window or drive is needed.
        m_fakeWindows.first()->hide();
        PCLockHiddenForm = FormTaskList;
        auto* window = new TSetPCLockForm;
        window->CancelBtnClick();
        QVERIFY(!SetPCLockForm);
        QVERIFY(m_fakeWindows.first()->isVisible());
        QVERIFY(!ScreenSaverForm);
    }

    // The unlock: the grab goes, the remembered window (or, when it has gone, the main window) comes back, and the
    // main window lists the drives again, which may have changed behind the lock.
    void theRightPasswordUnlocks_data() {
        QTest::addColumn<bool>("rememberedStillOpen");
        QTest::newRow("remembered window open") << true;
        QTest::newRow("remembered window closed meanwhile") << false;
    }
    void theRightPasswordUnlocks() {
        prepareStart(true, kKeyUuid);
        QVERIFY(
            m_machine->system.addUsbVolume(QStringLiteral("sdb"), kKeyMount, QStringLiteral("vfat"), {}, {}, kKeyUuid));
        auto* form = startMainWindow();
        openFakeWindow(FormRestoreWizard);
        // Locks without pulling the stick, which stays mounted. The count of 0 below thus comes
        // from the lock emptying the list, and the 1 at the end from listing the drives again.
        form->LockOnKeyDriveRemoval();
        QCOMPARE(PCLockHiddenForm, int(FormRestoreWizard));
        QCOMPARE(DeviceList::DeviceCount(), 0);
        delete SetPCLockForm.data();
        QFETCH(bool, rememberedStillOpen);
        // takeFirst() also removes the pointer from the list, so cleanup() does not delete the
        // window twice.
        if (!rememberedStillOpen)
            delete m_fakeWindows.takeFirst();

        // Set directly, since going through the password window would need a grab. The blanks make
        // "pw" a wrong password below: the unlock must compare the exact text.
        PCLockPassword = QStringLiteral(" pw ");
        auto* lock = new TScrSaverForm;
        lock->show();
        lock->FormKeyDown();
        TUnPCLockForm* panel = lock->unlockPanel();
        QVERIFY(panel && panel->isVisible());
        type(panel, "PWEdit", QStringLiteral("pw"));
        panel->OKBtnClick();
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("Label3"))->text(), QStringLiteral("167"));
        QVERIFY(ScreenSaverForm);
        // A wrong password makes the next try wait.
        QTRY_COMPARE_WITH_TIMEOUT(lock->RetryWaitMs(), 0, 5000);
        type(panel, "PWEdit", QStringLiteral(" pw "));
        panel->OKBtnClick();
        QVERIFY(!ScreenSaverForm);
        QVERIFY(PCLockPassword.isEmpty());
        // Just one window comes back: the remembered one if it still exists, otherwise the main
        // window.
        QCOMPARE(form->isVisible(), !rememberedStillOpen);
        if (rememberedStillOpen) {
            QVERIFY(m_fakeWindows.first()->isVisible());
            return;
        }
        QCOMPARE(DeviceList::DeviceCount(), 1);
        QVERIFY(!form->HiddenByPCLock);
    }

    void aLanguageChangeReachesThePasswordWindows() {
        prepareStart(false);
        auto* form = startMainWindow();
        auto* window = new TSetPCLockForm;
        auto* title = window->findChild<QLabel*>(QStringLiteral("SetPassTitleLB"));
        // Emptied first, so the text found afterwards must come from ApplyWordingsToAllForms().
        title->setText(QString());
        form->ApplyWordingsToAllForms();
        QCOMPARE(title->text(), QStringLiteral("185"));
    }

private:
    // Call it after prepareStart() and after mounting the volumes the start should see. cleanup()
    // deletes the window through MainMenuForm, so the caller must not.
    TMainMenuForm* startMainWindow() {
        auto* form = new TMainMenuForm;
        form->show();
        return form;
    }
    // Registers a plain widget under the index, so the lock can find, hide and bring it back like
    // a real window. m_fakeWindows owns it.
    void openFakeWindow(HiddenFormIndex index) {
        auto* window = new QWidget;
        window->setObjectName(QStringLiteral("window%1").arg(int(index)));
        Forms::set(index, window);
        window->show();
        m_fakeWindows.append(window);
    }
    // Hidden top-level windows are counted too. T needs Q_OBJECT for qobject_cast to tell it
    // apart.
    template <typename T> int findChildrenOfType() const {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<T*>(widget))
                ++count;
        return count;
    }

    std::unique_ptr<test::PCLockFixture> m_lock;
    std::unique_ptr<test::FakeMachine> m_machine;
    QList<QWidget*> m_fakeWindows;
};

// The test class is declared in a .cpp file, so its moc code has to be included here.
QTEST_MAIN(TestPCLock)
#include "TestPCLock.moc"
