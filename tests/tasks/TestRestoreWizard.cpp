// The restore wizard offscreen, opened from the task list's Restore over real runs of the backup run in a private
// HOME: the list of runs, the password of an encrypted run, the destination and duplicate choices, the restore on
// page 3 and closing the window in the middle of it.

#include "app/MainForm.h"
#include "app/skin/SkinPainter.h"
#include "engine/PasswordDigest.h"
#include "engine/RestoreThread.h"
#include "tasks/BKForm.h"
#include "tasks/FolderTree.h"
#include "tasks/PwdDlg.h"
#include "tasks/RestoreWizard.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ProgramProcess.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTimer>
#include <utility>

using namespace qk;
using namespace qk::test;

namespace {

// Runs made by backup() carry this time unless a test passes another, so tests can work out a
// run's folder name from it, as the last two tests do through RunFolderPath() and RunFolderName().
const TDateTime kRunTime = EncodeDateTime(2015, 3, 2, 14, 5, 9);
const QString kTask = QStringLiteral("Docs");

} // namespace

// Most tests follow one path: backup() makes a real run from src(), the source is then changed,
// and openWizard(), chooseRow() and click() drive the windows as a user would. The helpers find
// widgets by object name through the global restoreWizardForm, so they need an open wizard. A
// failed QVERIFY or QCOMPARE inside a helper returns from that helper alone and the test body
// carries on.
class TestRestoreWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    // The task seeded in the current fixture. It is null until backup() or the test itself seeds
    // it, and init() and cleanup() clear it so that it can't refer to a task of an earlier
    // fixture.
    JOBNODE* m_task = nullptr;

    QString src() const { return f->sourceRoot(); }
    QString desktop() const { return f->home.path() + "/Desktop"; }

    // The task over src(), run once at `when` into `destination` (the fixture's unless given).
    void backup(bool compress = false, const QString& password = {}, TDateTime when = kRunTime,
                const QString& destination = {}) {
        // Seeding happens once per test. A second call of backup() reuses the same task, which is
        // how a test gets two runs into one history list.
        if (!m_task)
            m_task = f->seedTask(kTask, {src()});
        m_task->Compress = compress;
        m_task->Encrypt = !password.isEmpty();
        // The task holds a digest of the password, not the password itself, so the dialog tests
        // have to type the plain text that was passed in here.
        m_task->EncryptKey = password.isEmpty() ? QString() : ArchivePasswordDigest(password);
        m_task->DestinationFile = destination.isEmpty() ? f->destination() : destination;
        QVERIFY(QDir().mkpath(m_task->DestinationFile));
        // Both totals are counted afresh for each run, because tests rewrite the source between
        // runs. Hidden files count and links do not: the sources "alpha", 700000 bytes, an empty
        // file and a link give FileCount 3 and TotalSize 700005.
        m_task->FileCount = 0;
        m_task->TotalSize = 0;
        QDirIterator it(src(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++m_task->FileCount;
            m_task->TotalSize += it.fileInfo().size();
        }
        // The clock stands still at this time, also after the run has ended, until another
        // backup() moves it or cleanup() gives the real one back.
        Clock::setSource([when] { return when; });
        QCOMPARE(BackupFixture::run(*m_task).result, int(JobSucceeded));
    }

    // The task list in restore mode with the task selected, and its Restore pressed.
    TrestoreWizardForm* openWizard() {
        // The mode is set before the task list is built, so the list is in restore mode from its
        // first moment and its restoreBtn1 can be pressed.
        appContext().IsBackupMode = false;
        auto* list = new TBackupForm;
        list->show();
        list->SelectTask(kTask);
        QTest::mouseClick(list->findChild<QLabel*>("restoreBtn1"), Qt::LeftButton);
        // This can be null: for a task without runs the wizard goes away again. Callers that need
        // the window therefore wrap the call in QVERIFY.
        return restoreWizardForm;
    }
    QListWidget* rows() const { return restoreWizardForm->findChild<QListWidget*>("restoreItemListView"); }
    QString text(const char* name) const { return restoreWizardForm->findChild<QLabel*>(QLatin1String(name))->text(); }
    void click(const char* name) {
        QTest::mouseClick(restoreWizardForm->findChild<QLabel*>(QLatin1String(name)), Qt::LeftButton);
    }
    void check(const char* radio) { restoreWizardForm->findChild<QRadioButton*>(QLatin1String(radio))->click(); }
    // Selecting the row is not enough to imitate a user, so a real mouse click at the middle of
    // the row follows. The click goes to the viewport because that is the widget which receives a
    // list's mouse events.
    void chooseRow(int row) {
        rows()->setCurrentRow(row);
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rows()->visualItemRect(rows()->item(row)).center());
    }
    QProgressBar* bar() const { return restoreWizardForm->findChild<QProgressBar*>("PBar"); }
    void waitForTheEnd() {
        // Both halves are needed. No restore is running before the start either, and page 3 is
        // already shown while the restore still works.
        QTRY_VERIFY_WITH_TIMEOUT(restoreWizardForm->step == 3 && !restoreWizardForm->runningRestore(), 60000);
        QCOMPARE(text("CancelBtn"), QStringLiteral("92"));
        QVERIFY(!restoreWizardForm->findChild<QLabel*>("NextBtn")->isEnabled());
    }
    // Page 2 of the only (or the given) run, restored with the choices made by `choose`, to its end.
    void restoreRow(int row, const std::function<void()>& choose = {}) {
        QVERIFY(openWizard());
        chooseRow(row);
        click("NextBtn");
        QCOMPARE(restoreWizardForm->step, 2);
        // The choices are made while page 2 is showing, since the next press of Next starts the
        // restore with whatever is set at that moment.
        if (choose)
            choose();
        click("NextBtn");
        waitForTheEnd();
    }

    // A run of one 300 MB file restored over an old file of that name, until the bar has moved.
    // A restore of one 300 MB file; the button is pressed as soon as the bar first moves, while the file is being
    // copied (a fast disk copies it in well under a tenth of a second, so waiting for the bar would be too late).
    void startBigRestore(const char* pressAtFirstProgress) {
        writeFile(src() + "/big.bin", QByteArray(300 * 1024 * 1024, 'n'));
        backup();
        // The short text replaces the big file after the backup, so a restore that was stopped
        // properly is recognised by this text still being there.
        writeFile(src() + "/big.bin", "old content");
        QVERIFY(openWizard());
        chooseRow(0);
        click("NextBtn");
        // The file just written is newer than the stored one, and the preselected KeepRB would
        // leave it alone. Without this choice nothing would be copied and the bar would have no
        // big file to follow.
        check("OverwriteRB");
        bool pressed = false;
        const QMetaObject::Connection moved = connect(bar(), &QProgressBar::valueChanged, this, [&](int value) {
            // The exchange lets the first value above 0 through and blocks the later ones, so the
            // button is pressed once. The zero timer puts the press off until the bar has finished
            // emitting its signal, because the press may close the window that owns the bar.
            if (value > 0 && !std::exchange(pressed, true))
                QTimer::singleShot(0, this, [this, name = pressAtFirstProgress] { click(name); });
        });
        click("NextBtn");
        // The flag turns true when the press is queued, not when it has been carried out. Callers
        // therefore wait with QTRY for its effect.
        QTRY_VERIFY_WITH_TIMEOUT(pressed, 30000);
        // The lambda refers to the local variable pressed, so the connection is dropped before the
        // function returns.
        disconnect(moved);
    }

private slots:
    // The fixture comes first because desktop() lies in its home folder. The appContext() fields
    // are shared by all tests of the program, so they are set again here whatever the test before
    // left in them.
    void init() {
        f = std::make_unique<BackupFixture>();
        // From here on the tests compare captions and messages with numbers such as "92" or "161"
        // instead of words, which keeps them independent of the translated text.
        probeWordings();
        appContext().LanguageIndex = 0;
        appContext().RunSlotFree = true;
        QVERIFY(QDir().mkpath(desktop()));
        m_task = nullptr;
    }
    // Runs after a failed test too, so a window or a restore may still be there. Closing the
    // wizard stops its restore before the object is deleted, and the fixture goes last because the
    // windows and the restore work on its folders. Deleting a window that is already gone is
    // harmless, as the pointer is then null.
    void cleanup() {
        if (restoreWizardForm)
            restoreWizardForm->close();
        delete restoreWizardForm.data();
        delete decryptPasswordDlg.data();
        delete BackupForm.data();
        closeRunWindows();
        Clock::setSource({});
        m_task = nullptr;
        f.reset();
    }

    // Records named by run time and kind become rows in time order; other files of the folder are passed over.
    void theRunsAreListedInTimeOrder() {
        m_task = f->seedTask(kTask, {src()});
        // The later record is also written first, so the order seen in the list can't come from
        // the order of writing.
        BackupHistoryRecord later = HistoryRecordOf(*m_task, 45276.43);
        BackupHistoryRecord earlier = HistoryRecordOf(*m_task, 41973.5);
        earlier.Compressed = true;
        earlier.FileCount = 7;
        QVERIFY(WriteHistoryRecord(later));
        QVERIFY(WriteHistoryRecord(earlier));
        writeFile(HistoryFolder(m_task->Id) + "/notes.txt", "not a record");
        // The name begins like a proper record but ends in .part, so a test of the beginning alone
        // would wrongly list it.
        writeFile(HistoryFolder(m_task->Id) + "/45276.5_4.dat.part", "half a record");
        // The file name is made of the run time and a number for the kind: here 6 for the
        // compressed record and 4 for the plain one. Both files have the same length whatever the
        // record holds.
        QCOMPARE(QFileInfo(HistoryFolder(m_task->Id) + "/41973.5_6.dat").size(), 696);
        QCOMPARE(QFileInfo(HistoryFolder(m_task->Id) + "/45276.43_4.dat").size(), 696);

        QVERIFY(openWizard());
        QVERIFY(restoreWizardForm->isVisible());
        // The wizard takes the place of the task list, which is hidden and disabled but still
        // exists, so that it can come back later.
        QVERIFY(!BackupForm->isVisible());
        QVERIFY(!BackupForm->isEnabled());
        QCOMPARE(restoreWizardForm->pos(), BackupForm->pos());
        QCOMPARE(rows()->count(), 2);
        QCOMPARE(rows()->item(0)->text(), FormatDateTime("yyyy-mm-dd hh-nn-ss AM/PM", 41973.5));
        // The line above uses the same formatting function as the expected value and would miss a
        // fault in it. This one fixes the text: the fraction .5 is half a day, so 41973.5 is noon
        // and reads 12-00-00 PM.
        QCOMPARE(rows()->item(0)->text(), QStringLiteral("2014-11-30 12-00-00 PM"));
        QCOMPARE(rows()->item(1)->text(), FormatDateTime("yyyy-mm-dd hh-nn-ss AM/PM", 45276.43));
        // Icons have no comparison of their contents, so both sides are drawn to images and their
        // pixels compared.
        QCOMPARE(rows()->item(0)->icon().pixmap(16).toImage(),
                 skin::copyPicture(skin::CopyPicture::Compressed).toImage());
        QCOMPARE(rows()->item(1)->icon().pixmap(16).toImage(), skin::copyPicture(skin::CopyPicture::Plain).toImage());
        QVERIFY(rows()->selectedItems().isEmpty());
        QVERIFY(!restoreWizardForm->findChild<QLabel*>("BackBtn")->isEnabled());

        chooseRow(0);
        // The number comes from the record, which was set to 7 above, not from counting files, as
        // no run was made here. The next two labels show the two answers: "103" for compressed and
        // "104" for not encrypted.
        QCOMPARE(text("DetailFileCounts"), QStringLiteral("7"));
        QCOMPARE(text("DetailCompression"), QStringLiteral("103"));
        QCOMPARE(text("DetailEncrypt"), QStringLiteral("104"));
        QCOMPARE(text("DetailDestination"), f->destination());

        // Next with nothing selected asks for a run; Cancel gives the task list back at the wizard's place.
        rows()->clearSelection();
        click("NextBtn");
        QCOMPARE(f->dialogs.texts(), QStringList{"162"});
        QCOMPARE(restoreWizardForm->step, 1);
        restoreWizardForm->move(150, 70);
        click("CancelBtn");
        // The wizard is deleted a little after it closes, so the check waits until the pointer has
        // become null.
        QTRY_VERIFY(!restoreWizardForm);
        QVERIFY(BackupForm->isVisible());
        QVERIFY(BackupForm->isEnabled());
        QCOMPARE(BackupForm->pos(), QPoint(150, 70));
    }

    void aTaskWithoutRunsNeverShowsTheWizard_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("no history folder") << false;
        QTest::newRow("no record in it") << true;
    }
    void aTaskWithoutRunsNeverShowsTheWizard() {
        QFETCH(bool, folder);
        m_task = f->seedTask(kTask, {src()});
        if (folder)
            writeFile(HistoryFolder(m_task->Id) + "/notes.txt", "not a record");
        // The result is not checked, because the wizard may already be gone when the call returns.
        // The message and the list coming back are what count.
        openWizard();
        QCOMPARE(f->dialogs.texts(), QStringList{"161\r\n- Docs"});
        QTRY_VERIFY(!restoreWizardForm);
        QVERIFY(BackupForm->isVisible());
        QVERIFY(BackupForm->isEnabled());
    }

    // Two runs a fraction of a second apart show the same caption; each row restores its own run.
    void twoRunsInOneSecondEachRestoreTheirOwn() {
        writeFile(src() + "/a.txt", "first run");
        backup(false, {}, kRunTime, f->home.path() + "/one");
        writeFile(src() + "/a.txt", "second run");
        // Times are counted in days, so 0.3 / 86400 is three tenths of a second. 14:05:09.3 still
        // shows as second 09, which gives both rows the same caption although their records
        // differ.
        backup(false, {}, kRunTime + 0.3 / 86400, f->home.path() + "/two");
        // Rows are in time order, so row 1 must bring back "second run" and row 0 "first run".
        // Starting with the later row shows that the result follows the chosen row and not the
        // order of the restores.
        for (const int row : {1, 0}) {
            writeFile(src() + "/a.txt", "changed", 1400000000);
            restoreRow(row, [this] { check("OverwriteRB"); });
            QCOMPARE(rows()->count(), 2);
            QCOMPARE(rows()->item(0)->text(), rows()->item(1)->text());
            QCOMPARE(readFile(src() + "/a.txt"), row == 0 ? QByteArray("first run") : QByteArray("second run"));
            restoreWizardForm->close();
            QTRY_VERIFY(!restoreWizardForm);
            // restoreRow() builds a new task list on every pass, so the one that reappeared when
            // the wizard closed is removed first.
            delete BackupForm.data();
        }
    }

    void aPlainRunIntoAChosenFolder() {
        // Each file gets its own time, 100 seconds apart, so a time given to the wrong file would
        // show in the comparison below. The empty file, the empty folders and the link are there
        // because each could be lost without any file content being wrong.
        writeFile(src() + "/a.txt", "alpha", 1400000000);
        writeFile(src() + "/deep/b.bin", QByteArray(700000, 'b'), 1400000100);
        writeFile(src() + "/deep/c.txt", "", 1400000200);
        QVERIFY(QDir().mkpath(src() + "/empty/inner"));
        QVERIFY(QFile::link(src() + "/a.txt", src() + "/link"));
        backup();
        // The folder is made before the wizard opens, so that it is on disk when selectPath()
        // looks for it in the tree.
        QVERIFY(QDir().mkpath(desktop() + "/out"));

        restoreRow(0, [this] {
            FolderTree* tree = restoreWizardForm->dstTree();
            QVERIFY(!tree->isEnabled());
            QVERIFY(!restoreWizardForm->findChild<QLabel*>("newBtn")->isEnabled());
            // The caption chooses as the box does.
            QTest::mouseClick(restoreWizardForm->findChild<QLabel*>("OthersLabel"), Qt::LeftButton);
            QVERIFY(restoreWizardForm->findChild<QRadioButton*>("OthersRB")->isChecked());
            QVERIFY(tree->isEnabled());
            QVERIFY(restoreWizardForm->findChild<QLabel*>("newBtn")->isEnabled());
            QVERIFY(tree->selectPath("Desktop/out"));
        });
        // A restore into another folder keeps the full original path below "Restored Files QM".
        // src() begins with a slash, so it can be appended directly: a source /x/src ends up in
        // out/Restored Files QM/x/src.
        const QString back = desktop() + "/out/Restored Files QM" + src();
        for (const QString name : {"a.txt", "deep/b.bin", "deep/c.txt"}) {
            QCOMPARE(readFile(back + "/" + name), readFile(src() + "/" + name));
            QVERIFY2(sameMtime(back + "/" + name, src() + "/" + name), qPrintable(name));
        }
        QVERIFY(QFileInfo(back + "/empty/inner").isDir());
        // The link is restored with its old target. It still leads to the original a.txt and not
        // to the copy beside it.
        QCOMPARE(QFileInfo(back + "/link").symLinkTarget(), src() + "/a.txt");
        // The run holds the three files and the link.
        QCOMPARE(text("processedLbl"), QStringLiteral("3(0 Skipped, 3 Updated) / 4 23, 0 33"));
        QCOMPARE(text("statusLbl"), QStringLiteral("79"));
        QCOMPARE(text("taskNameLbl"), kTask);
        QCOMPARE(text("destinationLbl"), desktop() + "/out");
        QCOMPARE(bar()->value(), 100);
        QVERIFY(eventLogHas(kTask, "241"));
        QVERIFY(workFilesBelow(desktop()).isEmpty());
    }

    // The three choices reach the restore: an existing file newer or older than the stored one at the original
    // place, for a plain and a compressed run.
    void theDuplicateChoiceIsHonoured_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("processed");
        for (const bool compress : {false, true}) {
            const char* kind = compress ? "compressed" : "plain";
            // The age is in seconds relative to the stored a.txt: 100 makes the existing file
            // newer, -100 older. b.txt is missing and so is always restored, which accounts for
            // one Updated in each row. A newer file that is kept raises neither Skipped nor
            // Updated, so this row reads 2 processed, 0 and 1.
            QTest::addRow("%s keep newer", kind) << compress << "KeepRB" << 100 << false << "2(0 Skipped, 1 Updated)";
            QTest::addRow("%s keep older", kind) << compress << "KeepRB" << -100 << true << "2(0 Skipped, 2 Updated)";
            // Overwrite is tried on a newer file and Skip on an older one, where the preselected
            // KeepRB would do the opposite. A choice that was not passed on would therefore fail
            // the row.
            QTest::addRow("%s overwrite", kind)
                << compress << "OverwriteRB" << 100 << true << "2(0 Skipped, 2 Updated)";
            QTest::addRow("%s skip", kind) << compress << "SkipRB" << -100 << false << "2(1 Skipped, 1 Updated)";
        }
    }
    void theDuplicateChoiceIsHonoured() {
        QFETCH(bool, compress);
        QFETCH(QString, choice);
        QFETCH(int, age);
        QFETCH(bool, restored);
        QFETCH(QString, processed);
        writeFile(src() + "/a.txt", "stored", 1400000000);
        writeFile(src() + "/b.txt", "second", 1400000000);
        backup(compress);
        writeFile(src() + "/a.txt", "existing", 1400000000 + age);
        QFile::remove(src() + "/b.txt");
        restoreRow(0, [&] {
            // KeepRB is the choice page 2 opens with. Tests that leave the choices alone depend on
            // it.
            QVERIFY(restoreWizardForm->findChild<QRadioButton*>("KeepRB")->isChecked());
            check(qPrintable(choice));
        });
        QCOMPARE(readFile(src() + "/a.txt"), restored ? QByteArray("stored") : QByteArray("existing"));
        QCOMPARE(readFile(src() + "/b.txt"), QByteArray("second"));
        QCOMPARE(text("processedLbl"), processed + " / 2 23, 0 33");
    }

    void anEncryptedRunAsksItsPassword() {
        writeFile(src() + "/a.txt", "secret");
        backup(true, "abc123");
        // The existing file is dated well before the run, so the preselected KeepRB replaces it
        // and no other choice has to be made on page 2.
        writeFile(src() + "/a.txt", "existing", 1400000000 - 100);
        QVERIFY(openWizard());
        // The run is both compressed and encrypted, and the picture for encryption is the one
        // shown.
        QCOMPARE(rows()->item(0)->icon().pixmap(16).toImage(),
                 skin::copyPicture(skin::CopyPicture::Encrypted).toImage());
        // Chosen with the keyboard, never clicked: Next still reads its record.
        rows()->setFocus();
        QTest::keyClick(rows(), Qt::Key_Down);
        QCOMPARE(rows()->selectedItems().size(), 1);
        restoreWizardForm->move(100, 60);
        click("NextBtn");
        // This plain pointer is for working with the dialog while it is open. It does not become
        // null when the dialog is deleted, so the check for its end further down uses the global
        // one.
        TdecryptPasswordDlg* dialog = decryptPasswordDlg;
        QVERIFY(dialog && dialog->isVisible());
        // The dialog opens 186 to the right of and 117 below the wizard, which was moved to (100,
        // 60). The same offset is taken off on the way back: a dialog left at (300, 200) puts the
        // wizard at (114, 83).
        QCOMPARE(dialog->pos(), QPoint(286, 177));
        QVERIFY(!restoreWizardForm->isVisible());
        QVERIFY(!restoreWizardForm->isEnabled());
        auto* password = dialog->findChild<QLineEdit*>("Password");

        // The right letters in the wrong case count as a wrong password, message "167". A field of
        // blanks gets its own message, "165". Both leave the dialog open for another try and the
        // wizard on page 1.
        password->setText("ABC123");
        QTest::mouseClick(dialog->findChild<QLabel*>("OKBtn"), Qt::LeftButton);
        QCOMPARE(f->dialogs.texts(), QStringList{"167"});
        QVERIFY(dialog->isVisible());
        password->setText("   ");
        QTest::mouseClick(dialog->findChild<QLabel*>("OKBtn"), Qt::LeftButton);
        QCOMPARE(f->dialogs.texts(), (QStringList{"167", "165"}));
        QVERIFY(dialog->isVisible());
        QCOMPARE(restoreWizardForm->step, 1);

        // Blanks around the password are not part of it; Enter is OK.
        password->setText(" abc123 ");
        dialog->move(300, 200);
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY(!decryptPasswordDlg);
        QVERIFY(restoreWizardForm->isVisible());
        QVERIFY(restoreWizardForm->isEnabled());
        QCOMPARE(restoreWizardForm->pos(), QPoint(114, 83));
        QCOMPARE(restoreWizardForm->step, 2);
        QCOMPARE(text("NextBtn"), QStringLiteral("89"));
        click("NextBtn");
        waitForTheEnd();
        QCOMPARE(readFile(src() + "/a.txt"), QByteArray("secret"));
        QVERIFY(eventLogHas(kTask, "241"));
    }

    void thePasswordBoxFollowsTheLanguage() {
        appContext().LanguageIndex = 6;
        TdecryptPasswordDlg::Client client;
        // The language is set before the dialog opens because the positions of its field and label
        // depend on it.
        auto* dialog = TdecryptPasswordDlg::Open(nullptr, client, TdecryptPasswordDlg::Opener::Hides);
        QCOMPARE(dialog->findChild<QLineEdit*>("Password")->geometry(), QRect(124, 122, 275, 28));
        QCOMPARE(dialog->findChild<QLabel*>("enterPwdLbl")->x(), 33);
        dialog->close();
        appContext().LanguageIndex = 0;
    }

    void cancellingThePasswordReturnsToTheList() {
        writeFile(src() + "/a.txt", "secret");
        backup(true, "abc123");
        QVERIFY(openWizard());
        chooseRow(0);
        click("NextBtn");
        QVERIFY(decryptPasswordDlg);
        decryptPasswordDlg->move(400, 300);
        QTest::mouseClick(decryptPasswordDlg->findChild<QLabel*>("CancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!decryptPasswordDlg);
        QVERIFY(restoreWizardForm->isVisible() && restoreWizardForm->isEnabled());
        // The dialog was left at (400, 300). Taking off the offset of 186 and 117 gives (214,
        // 183), so Cancel moves the wizard just as OK does.
        QCOMPARE(restoreWizardForm->pos(), QPoint(214, 183));
        QCOMPARE(restoreWizardForm->step, 1);
    }

    // Closed in the middle of a big file: the old file stays whole, no work file is left, the log says the restore
    // was cancelled and the task list comes back.
    void closingDuringARestoreLeavesTheOldFile() {
        startBigRestore("CancelBtn");
        QTRY_VERIFY(!restoreWizardForm);
        QCOMPARE(readFile(src() + "/big.bin"), QByteArray("old content"));
        QVERIFY(workFilesBelow(src()).isEmpty());
        QVERIFY(eventLogHas(kTask, "177"));
        // "241" is what a completed restore logs, so its absence shows that the cancelled one was
        // not also reported as done.
        QVERIFY(!eventLogHas(kTask, "241"));
        QVERIFY(BackupForm->isVisible() && BackupForm->isEnabled());
    }

    void aPausedRestoreEndsAtOnceWhenClosed() {
        startBigRestore("NextBtn"); // Pause ("90"), which then reads Resume
        QTRY_COMPARE(text("NextBtn"), QStringLiteral("91"));
        QVERIFY(restoreWizardForm->RestorePaused);
        // The first wait lets progress that was already on its way reach the bar. A value that
        // then stays the same over the second wait shows that the copying itself has stopped.
        QTest::qWait(300);
        const int held = bar()->value();
        QTest::qWait(300);
        QCOMPARE(bar()->value(), held);
        QVERIFY(held < 100);
        QElapsedTimer timer;
        timer.start();
        restoreWizardForm->close();
        // A paused restore makes no progress of its own, so closing has to end it without waiting
        // for Resume. The limit of one second catches a close that hangs on it.
        QVERIFY(timer.elapsed() < 1000);
        QTRY_VERIFY(!restoreWizardForm);
        QCOMPARE(readFile(src() + "/big.bin"), QByteArray("old content"));
        QVERIFY(eventLogHas(kTask, "177"));
    }

    // The program ending (Exit, or SIGTERM, which closes the main window the same way) during an archive restore:
    // the restore is stopped as its window's close stops it, before the program goes, so no 7zz is left running
    // and no work folder is left behind.
    void closingTheProgramStopsARestore() {
        // Random bytes hardly compress, so the archive stays near its full 48 MiB and unpacking it
        // lasts long enough to be caught at work. The size is a multiple of 4, so filling it as
        // 32-bit numbers leaves no byte unset.
        QByteArray noise(48 << 20, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        writeFile(src() + "/big.bin", noise);
        backup(true);
        writeFile(src() + "/big.bin", "old content");
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        main->FormCreate();
        QVERIFY(openWizard());
        chooseRow(0);
        click("NextBtn");
        check("OverwriteRB");
        click("NextBtn");
        // The backup has ended by now, so a child process showing up means the restore has begun
        // to unpack the archive.
        QTRY_VERIFY_WITH_TIMEOUT(!childCommandLines().isEmpty(), 30000);
        QPointer<TMainMenuForm> watched(main);
        main->Exit1Click();
        // These checks don't wait, on purpose: the restore and its child process must have ended
        // by the time Exit1Click() returns. The main window itself may go later, which is why its
        // own check further down does wait.
        QVERIFY(!restoreWizardForm || !restoreWizardForm->runningRestore());
        QVERIFY(childCommandLines().isEmpty());
        QCOMPARE(readFile(src() + "/big.bin"), QByteArray("old content"));
        QDirIterator work(appContext().AppDataPath, {".qk-extract-*"}, QDir::Dirs | QDir::Hidden,
                          QDirIterator::Subdirectories);
        QVERIFY2(!work.hasNext(), qPrintable(work.next()));
        QVERIFY(eventLogHas(kTask, "177"));
        QTRY_VERIFY(!watched);
        // Leaving the program set this shared flag, and the tests that follow run in the same
        // process.
        appContext().ShuttingDown = false;
    }

    void aRunFolderDeletedAfterListingIsReported() {
        writeFile(src() + "/a.txt", "a");
        backup();
        QVERIFY(openWizard());
        chooseRow(0);
        click("NextBtn");
        // The record was already read on page 1, so the wizard does not notice the missing folder
        // until the restore starts. The fault then shows on page 3 and in the event log.
        QVERIFY(QDir(RunFolderPath(f->destination(), kTask, kRunTime)).removeRecursively());
        click("NextBtn");
        waitForTheEnd();
        QCOMPARE(text("statusLbl"), QStringLiteral("33"));
        QVERIFY(eventLogHas(kTask, "161"));
        QVERIFY(!eventLogHas(kTask, "241"));
        QCOMPARE(readFile(src() + "/a.txt"), QByteArray("a"));
    }

    // Page 2 refuses a destination that is no folder, and one inside the run being restored.
    void unusableDestinationsAreRefused() {
        writeFile(src() + "/a.txt", "a");
        // The destination lies below the Desktop so that the run's own folder can be chosen in the
        // tree.
        backup(false, {}, kRunTime, desktop() + "/dest");
        const QString run = RunFolderPath(desktop() + "/dest", kTask, kRunTime);
        QVERIFY(QDir().mkpath(run + "/inner"));
        QVERIFY(openWizard());
        chooseRow(0);
        click("NextBtn");
        check("OthersRB");
        FolderTree* tree = restoreWizardForm->dstTree();
        // No selection at all gives "136". The two top nodes are entries of the tree without a
        // folder behind them, and they give "137" with the name they show.
        const struct {
            QTreeWidgetItem* node;
            QString expected;
        } cases[] = {
            {nullptr, "136"},
            {tree->rootNode(), "137\r\n- " + appContext().ComputerName},
            {tree->computerNode(), "137\r\n- " + appContext().MyComputerName},
        };
        for (const auto& c : cases) {
            f->dialogs.clear();
            tree->setCurrentItem(c.node);
            click("NextBtn");
            QCOMPARE(f->dialogs.texts(), QStringList{c.expected});
            QCOMPARE(restoreWizardForm->step, 2);
        }
        // The empty string stands for the run folder itself and the other for a folder inside it.
        // The tree is given the path as it displays it, while the message names the real path on
        // disk.
        for (const QString& inside : {QString(), QStringLiteral("/inner")}) {
            f->dialogs.clear();
            const QString display = "Desktop/dest/" + kTask + "/" + RunFolderName(kRunTime) + inside;
            QVERIFY2(tree->selectPath(display), qPrintable(display));
            click("NextBtn");
            QCOMPARE(f->dialogs.texts(), QStringList{"137\r\n- " + run + inside});
            QCOMPARE(restoreWizardForm->step, 2);
        }
        // Back goes to page 1, where it is disabled.
        click("BackBtn");
        QCOMPARE(restoreWizardForm->step, 1);
        QVERIFY(!restoreWizardForm->findChild<QLabel*>("BackBtn")->isEnabled());
    }
};

// The macro supplies main() with an application object, which widgets need. The moc file is
// included below because a class with Q_OBJECT defined in a .cpp file needs its generated code in
// the same unit.
QTEST_MAIN(TestRestoreWizard)
#include "TestRestoreWizard.moc"
