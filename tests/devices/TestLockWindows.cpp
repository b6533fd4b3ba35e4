// The drive-lock windows with simulated JMicron drives: what the user sees and what reaches which drive.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/skin/PictureButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/JMApi.h"
#include "devices/lockForm.h"
#include "devices/lockPasswordDialog.h"
#include "devices/lockSettingForm.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TempHome.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace qk;
using namespace qk::test;

namespace {

// The numbered probe texts, with a prefix: entry k reads prefix + "k".
void probeWordings(const QString& prefix = {}) {
    // A recorded box reading "206" thus names the wording entry that was shown, whatever the
    // language files say.
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[size_t(i)] = prefix + QString::number(i);
    Wording.replace(texts);
}

// Finds an edit field by its object name. A name that does not exist gives null, which the callers
// use without a check, so renaming a field in a form means changing it here too.
QLineEdit* field(QWidget* window, const char* name) {
    return window->findChild<QLineEdit*>(QLatin1String(name));
}

enum class Shown { Lock, Unlock, Other };

// The picture the user sees on the lock window; Other when both, none, or not the one the window means to show.
Shown shownPicture(TlockMainForm* form) {
    // Visibility is asked relative to the form, so the answer holds even while the form itself is
    // hidden.
    const bool lock = form->findChild<QLabel*>(QStringLiteral("lockImagePicture"))->isVisibleTo(form);
    const bool unlock = form->findChild<QLabel*>(QStringLiteral("unlockImagePicture"))->isVisibleTo(form);
    if (lock && !unlock && form->LockPictureOnTop())
        return Shown::Lock;
    if (unlock && !lock && !form->LockPictureOnTop())
        return Shown::Unlock;
    return Shown::Other;
}

} // namespace

// Each test opens the real windows over one simulated drive, acts through their click handlers and
// checks both sides: the boxes the recorder caught and the command log or state of the drive. The
// bridge library is opened once for the class, while the drive, the recorder and the wordings are
// fresh for each row. The open windows are reached through the globals lockMainForm,
// lockPasswordForm and lockSetting, which must be empty again before the next row starts.
class TestLockWindows : public QObject {
    Q_OBJECT
    TempHome m_home;
    std::unique_ptr<UsbSimFixture> m_usb;
    std::unique_ptr<DialogRecorder> m_boxes;
    void* m_module = nullptr;

    const QString A = QStringLiteral("1-2");

    // The form has no parent and is deleted after it closes, so callers keep it in a QPointer.
    TlockMainForm* open() {
        auto* form = new TlockMainForm;
        form->show();
        return form;
    }
    // The password dialog's OK with these texts typed.
    void confirmPassword(TlockMainForm* form, int mode, const QString& password, const QString& confirm = {}) {
        // Mode 1 sets a password, 2 unlocks and any other value removes the password. The click
        // returns with the dialog already open and reachable through lockPasswordForm.
        if (mode == 1)
            form->lockImageClick();
        else if (mode == 2)
            form->unlockImageClick();
        else
            form->disableBtnClick();
        QVERIFY(lockPasswordForm);
        field(lockPasswordForm, "passwordEdit")->setText(password);
        field(lockPasswordForm, "confirmEdit")->setText(confirm);
        lockPasswordForm->OKBtnClick();
    }
    // Writes the password straight into the simulated drive, so nothing appears in its command log
    // and the log still counts only what the windows send.
    void setDrivePassword(const QString& name, const QString& password) {
        m_usb->update(name, {{QStringLiteral("ata"), QJsonObject{{QStringLiteral("supported"), true},
                                                                 {QStringLiteral("enabled"), true},
                                                                 {QStringLiteral("password"), password}}}});
    }
    void closeAll() {
        // The password and settings windows close before the lock window they were opened from.
        // Those not open are null and are skipped; the casts give the list a single element type.
        for (QWidget* w : {static_cast<QWidget*>(lockPasswordForm), static_cast<QWidget*>(lockSetting),
                           static_cast<QWidget*>(lockMainForm)})
            if (w)
                w->close();
        // Deletion after closing is only posted, and no event loop is running here. Delivering it
        // now empties the globals before the next row looks at them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    // The wordings come first here and again in init, because the language test leaves prefixed
    // texts behind.
    void initTestCase() {
        probeWordings();
        JMApiInit();
        m_module = JMApiOpen();
        QVERIFY(m_module);
    }
    void cleanupTestCase() { JMApiClose(m_module); }
    void init() {
        probeWordings();
        // Some tests switch this off, so each row switches it on again.
        appContext().HddLockEnabled = true;
        m_usb = std::make_unique<UsbSimFixture>();
        m_usb->addDevice({A});
        m_usb->setDevice(A, plainDrive());
        m_boxes = std::make_unique<DialogRecorder>();
    }
    void cleanup() {
        // The windows go first, while the recorder and the simulated drive still exist for
        // anything they do on closing.
        closeAll();
        m_boxes.reset();
        m_usb.reset();
    }

    void aPasswordIsSetUnlockedAndRemoved() {
        QPointer<TlockMainForm> form = open();
        QCOMPARE(shownPicture(form), Shown::Lock);

        confirmPassword(form, 1, QStringLiteral("pw"), QStringLiteral("px"));
        // Two different texts give box 210, and the dialog stays open for another try.
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("210")});
        QVERIFY(m_usb->log(A).size() == 1); // only the IDENTIFY of the opening
        QVERIFY(lockPasswordForm);
        // Only the confirmation is typed again; the password field has kept "pw" from the first
        // try.
        field(lockPasswordForm, "confirmEdit")->setText(QStringLiteral("pw"));
        lockPasswordForm->OKBtnClick();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("204"));
        // The picture changes some time after the box was answered, so the check is repeated with
        // events running in between.
        QTRY_COMPARE(shownPicture(form), Shown::Unlock);
        QCOMPARE(m_usb->ata(A).value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
        QTRY_VERIFY(!lockPasswordForm);
        QTRY_VERIFY(form->isVisible());

        // The drive comes back locked after it lost power.
        form->close();
        // Setting a password does not lock the drive by itself. After the replug the window has to
        // be opened anew, since this test wants the state it reads on opening.
        m_usb->update(A, {{QStringLiteral("replug"), 1}});
        form = open();
        // The unlock picture belongs to any drive that has a password, locked or not: it was shown
        // before the replug as well.
        QCOMPARE(shownPicture(form), Shown::Unlock);
        confirmPassword(form, 2, QStringLiteral("wrong"));
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("206"));
        QVERIFY(m_usb->ata(A).value(QStringLiteral("locked")).toBool());
        // The disk is reread only after a successful unlock: the counter stays 0 after the wrong
        // password and is exactly 1 after the right one.
        QCOMPARE(m_usb->device(A).value(QStringLiteral("rereads")).toInt(), 0);
        confirmPassword(form, 2, QStringLiteral("pw"));
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("220"));
        QVERIFY(!m_usb->ata(A).value(QStringLiteral("locked")).toBool());
        QCOMPARE(m_usb->device(A).value(QStringLiteral("rereads")).toInt(), 1);

        // Any mode other than 1 and 2 removes the password, which takes the drive back to the lock
        // picture it started with.
        confirmPassword(form, 0, QStringLiteral("pw"));
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("221"));
        QVERIFY(!m_usb->ata(A).value(QStringLiteral("enabled")).toBool());
        QTRY_COMPARE(shownPicture(form), Shown::Lock);
    }

    void aPasswordOnlyOfTypeableCharactersIsSent() {
        QPointer<TlockMainForm> form = open();
        confirmPassword(form, 1, QStringLiteral("pässwort"), QStringLiteral("pässwort"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("249")});
        // The one command is the IDENTIFY from opening the window, so the text was turned down
        // before the bridge was asked for anything.
        QCOMPARE(m_usb->log(A).size(), 1);
        QVERIFY(!m_usb->ata(A).value(QStringLiteral("enabled")).toBool());
    }

    // The box column is the number of the wording expected last. A text of blanks counts as
    // missing for each of the three fields.
    void passwordChange_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("password"); // the drive's password afterwards
        QTest::newRow("lock not available") << false << "old" << "new" << "new" << "233" << "old";
        QTest::newRow("no old password") << true << "  " << "new" << "new" << "211" << "old";
        QTest::newRow("no new password") << true << "old" << "" << "new" << "212" << "old";
        QTest::newRow("no confirmation") << true << "old" << "new" << " " << "166" << "old";
        QTest::newRow("confirmation differs") << true << "old" << "new" << "nex" << "222" << "old";
        QTest::newRow("wrong old password") << true << "olx" << "new" << "new" << "206" << "old";
        // The two new texts match although only one has blanks around it, yet the drive receives "
        // new " as it was typed: the blanks are ignored for comparing and kept for sending.
        QTest::newRow("blanks kept") << true << "old" << " new " << "new" << "214" << " new ";
        // The new password cannot be set: the drive keeps the old one.
        QTest::newRow("new one refused") << true << "old" << QString(33, u'n') << QString(33, u'n') << "213" << "old";
    }
    void passwordChange() {
        QFETCH(bool, available);
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, confirm);
        QFETCH(QString, box);
        QFETCH(QString, password);
        // Set before the window opens, because the window reads the drive's state when it is
        // created.
        setDrivePassword(A, QStringLiteral("old"));
        QPointer<TlockMainForm> form = open();
        form->settingBtnClick();
        QPointer<TlockSetting> window = lockSetting.data();
        QVERIFY(window);
        QVERIFY(!form->isVisible());
        // Changed only now, with both windows already open, so the row without the lock shows that
        // the OK button checks it again.
        appContext().HddLockEnabled = available;
        // Opening the windows has already sent commands, so the comparison below is made against
        // this count.
        const int logged = m_usb->log(A).size();
        field(window, "oldPasswordEdit")->setText(oldText);
        field(window, "newPasswordEdit")->setText(newText);
        field(window, "confirmEdit")->setText(confirm);
        window->okBtnClick();
        QCOMPARE(m_boxes->texts().last(), box);
        QCOMPARE(m_usb->ata(A).value(QStringLiteral("password")).toString(), password);
        QVERIFY(m_usb->ata(A).value(QStringLiteral("enabled")).toBool());
        // The range leaves 211, 212, 222 and 233, the boxes for input turned down before any
        // command; for these the log must not have grown.
        if (box.toInt() >= 211 && box.toInt() <= 233 && box != QLatin1String("213") && box != QLatin1String("214"))
            QCOMPARE(m_usb->log(A).size(), logged);
        if (box == QLatin1String("214")) {
            // After success the settings window deletes itself and the lock window comes back;
            // both happen through posted events, so the checks wait for them.
            QTRY_VERIFY(!window);
            QTRY_VERIFY(form->isVisible());
            QTRY_COMPARE(shownPicture(form), Shown::Unlock);
        } else if (box == QLatin1String("206") || box == QLatin1String("213")) {
            // A command was tried: the typed passwords are gone from the fields.
            QVERIFY(field(window, "oldPasswordEdit")->text().isEmpty());
            QVERIFY(field(window, "newPasswordEdit")->text().isEmpty());
        }
    }

    void withoutADriveNothingOpens() {
        m_usb->removeDevice(A);
        // The search for a drive is part of the constructor: the box appears and NoDevice is set
        // without the form being shown.
        QPointer<TlockMainForm> form = new TlockMainForm;
        QVERIFY(form->NoDevice);
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("202")});
        form->close();
    }

    void aDriveWithoutTheSecurityFeatureSetSaysNothing() {
        m_usb->update(A, {{QStringLiteral("ata"), QJsonObject{{QStringLiteral("supported"), false}}}});
        QPointer<TlockMainForm> form = new TlockMainForm;
        // Also found out in the constructor. Unlike a missing drive, a drive without the feature
        // set brings up no box.
        QVERIFY(!form->SecuritySupported);
        QVERIFY(m_boxes->texts().isEmpty());
        form->close();
    }

    void commandsReachOnlyTheDriveTheWindowOpenedFor() {
        const QString B = QStringLiteral("1-3");
        FakeUsbDevice b{B};
        // Serial and disk name differ from those of the first drive, so the two cannot be taken
        // for each other by anything but the product.
        b.serial = QStringLiteral("SER2");
        b.disk = QStringLiteral("sdc");
        m_usb->addDevice(b);
        m_usb->setDevice(B, plainDrive());
        QPointer<TlockMainForm> form = open();
        // The window keeps the id of the drive it found on opening, and later commands go by that
        // id and not by whichever drive is present.
        QVERIFY(form->PinnedUsbId().contains(":1-2:"));
        m_usb->removeDevice(A);
        confirmPassword(form, 1, QStringLiteral("pw"), QStringLiteral("pw"));
        // With the first drive gone and the second one still attached, the answer is the box for
        // no drive, and the second drive's log stays empty.
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("202")});
        QVERIFY(m_usb->log(B).isEmpty());

        form->settingBtnClick();
        QVERIFY(lockSetting);
        // The drives change places again while the settings window is open. It still answers with
        // 202, and the first drive's log keeps its single entry from the opening.
        m_usb->removeDevice(B);
        m_usb->addDevice({A});
        field(lockSetting, "oldPasswordEdit")->setText(QStringLiteral("a"));
        field(lockSetting, "newPasswordEdit")->setText(QStringLiteral("b"));
        field(lockSetting, "confirmEdit")->setText(QStringLiteral("b"));
        lockSetting->okBtnClick();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("202"));
        QCOMPARE(m_usb->log(A).size(), 1);
    }

    // The main window binds the bridge library beside the program at start-up; its drive-lock tile then opens the
    // lock window in the main window's place, and the main window comes back when it closes.
    void theMainWindowsTileOpensTheLockWindow() {
        acceptAgreementAndLanguage();
        std::unique_ptr<TMainMenuForm> main = std::make_unique<TMainMenuForm>();
        main->show();
        QVERIFY(appContext().HddLockEnabled);
        auto* tile = main->findChild<PictureButton*>(QStringLiteral("hddLockBtn"));
        QVERIFY(tile && tile->normalPicture()->isVisible());
        tile->click();
        QVERIFY(lockMainForm && lockMainForm->isVisible());
        QVERIFY(!main->isVisible());
        lockMainForm->cancelBtnClick();
        // Empty straight after the cancel, without any events being delivered first.
        QVERIFY(!lockMainForm);
        QVERIFY(main->isVisible());

        m_usb->removeDevice(A);
        tile->click();
        QCOMPARE(m_boxes->texts().last(), Wording[202]);
        // When no drive is found the window is deleted through a posted event, so that has to be
        // delivered before the global can be checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!lockMainForm);
        QVERIFY(main->isVisible());

        appContext().HddLockEnabled = false;
        // With the lock unavailable the click ends in a box and no lock window is created at all.
        main->LockerLblClick();
        QCOMPARE(m_boxes->texts().last(), Wording[233]);
        QVERIFY(!lockMainForm);
    }

    // The drive-lock request that comes as a window message, with the main window in the tray: it asks only where
    // the icon would open the lock window, and a window that cannot act closes without showing anything.
    void theRequestByMessageOpensOnlyWhatTheIconWould_data() {
        // The question and the window are separate outcomes. A drive without the feature set is
        // still asked about, since that shows only once the lock window examines it; without a
        // drive or a library there is no question.
        QTest::addColumn<QString>("drive");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opened");
        QTest::newRow("a drive with the security feature set") << "supported" << true << true;
        QTest::newRow("a drive without it") << "unsupported" << true << false;
        QTest::newRow("no JMicron drive") << "none" << false << false;
        QTest::newRow("no bridge library") << "no library" << false << false;
    }
    void theRequestByMessageOpensOnlyWhatTheIconWould() {
        QFETCH(QString, drive);
        acceptAgreementAndLanguage();
        std::unique_ptr<TMainMenuForm> main = std::make_unique<TMainMenuForm>();
        main->hide();
        if (drive == QLatin1String("unsupported"))
            m_usb->update(A, {{QStringLiteral("ata"), QJsonObject{{QStringLiteral("supported"), false}}}});
        else if (drive == QLatin1String("none"))
            m_usb->removeDevice(A);
        // Set after the main window is built, so that its start-up binding cannot overwrite the
        // value.
        appContext().HddLockEnabled = drive != QLatin1String("no library");
        m_boxes->clear();
        // The answer has to be waiting beforehand, because the question is asked and answered
        // inside PromptHddLock. In the rows without a question it is simply left over.
        m_boxes->enqueueAnswer(Dialogs::Yes);
        main->PromptHddLock();
        // A lock window that closed itself is only marked for deletion; once this is delivered,
        // lockMainForm tells whether one is really open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFETCH(bool, asked);
        QFETCH(bool, opened);
        QCOMPARE(m_boxes->texts(), asked ? QStringList{QStringLiteral("215")} : QStringList{});
        QCOMPARE(bool(lockMainForm), opened);
        if (opened)
            QVERIFY(lockMainForm->isVisible());
        QVERIFY(!main->isVisible());
        // Looks through every top-level window, so a stray one is caught even if the test does not
        // know it; the failure message gives its object name.
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible() || window == lockMainForm, qPrintable(window->objectName()));
    }

    void aLanguageChangeReTextsTheOpenWindows() {
        QPointer<TlockMainForm> form = open();
        form->lockImageClick();
        // Both windows were built with the plain numbers, so a label that starts with "x" must
        // have been set again by ApplyWordings.
        probeWordings(QStringLiteral("x"));
        for (HiddenFormIndex index : {FormLockMain, FormLockPassword})
            qobject_cast<SkinForm*>(Forms::get(index))->ApplyWordings();
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("disableBtn"))->text(), QStringLiteral("x183"));
        QCOMPARE(lockPasswordForm->findChild<QLabel*>(QStringLiteral("enterPwdLbl"))->text(), QStringLiteral("x185"));
    }
};

// Widgets need a full QApplication, unlike the device tests that run without a GUI.
QTEST_MAIN(TestLockWindows)
#include "TestLockWindows.moc"
