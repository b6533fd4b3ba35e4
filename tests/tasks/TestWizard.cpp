// The task wizard offscreen with the numbered probe texts: the checks of every page, the option rules, the
// description field, the stored task (values, masks, keys, log lines, shortcut), the wait for running counts,
// real-time tasks (first run, copies of added sources), New, Edit and Cancel from the task list.

#include "app/BackupProgressForm.h"
#include "app/stillMsgForm.h"
#include "core/ShellHelpers.h"
#include "engine/FileSystemWatcher.h"
#include "engine/WatchFolders.h"
#include "engine/calThread.h"
#include "engine/incNSCT.h"
#include "platform/FileName.h"
#include "platform/SpecialFolders.h"
#include "tasks/BKForm.h"
#include "tasks/FolderTree.h"
#include "tasks/SourcePicker.h"
#include "tasks/Wizard.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/RawNames.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QToolButton>

using namespace qk;
using namespace qk::test;

namespace {

// Looks a widget up by type and object name in whichever wizard WizardForm points to now, so a
// wizard must be open. findChild gives null for an unknown name or another type, and the callers
// use the result unchecked: renaming a widget in the wizard means renaming it here.
template <typename T> T* child(const char* name) {
    return WizardForm->findChild<T*>(QLatin1String(name));
}

// Options are worked through the labels beside the boxes, as a mouse user can. The click goes out
// even when the label is disabled; Qt then leaves it without effect, and one row of
// optionRules_data counts on that.
void press(const char* label) {
    QTest::mouseClick(child<QLabel>(label), Qt::LeftButton);
}

constexpr double kNewId = 46000.5;
// The text expected under EncryptKey after "abc123" was typed as the password: the setting holds
// this digest and not the password itself.
const QString kDigestOfAbc123 = QStringLiteral("4B47D6EC1437DE887D6D5823A2C3DDB0");

} // namespace

// The cases drive the real wizard through global state: EditedJob is the task being edited,
// WizardForm the open wizard, appContext() the queues and flags, and the job list holds the seeded
// nodes. Qt Test calls init and cleanup around every case and every data row, so each row starts
// with a new fixture. A typical case seeds tasks, opens the wizard, walks its pages and then
// compares message boxes, stored values and files.
class TestWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    // The HOME is a drive of its own, so the destination tree lists it.
    std::unique_ptr<FakeMachine> m_machine;

    QString home(const QString& rel = {}) const { return f->home.path() + rel; }
    // Gives the real path of a Desktop item. The source and destination trees also know the same
    // folder by its display path, "Desktop/...", and several cases mix the two forms on purpose.
    QString desktop(const QString& rel = {}) const { return home(QStringLiteral("/Desktop") + rel); }

    // The wizard as New opens it: a fresh id, the description marker.
    void openNew() {
        // EditedJob outlives a case, so a default node first wipes what the last one left. The
        // links are cleared separately, which leaves the new task outside any list until Finish.
        CopyJob(EditedJob, JOBNODE());
        EditedJob.Prev = EditedJob.Next = nullptr;
        EditedJob.Id = kNewId;
        EditedJob.CreatedTime = EditedJob.Id;
        EditedJob.Description = QStringLiteral("(!@#$%DefaultDescription)");
        auto* wizard = new TWizardForm;
        // EditedJob has to be complete before this call, since the pages are filled from it.
        // Nothing here keeps the pointer: the cases reach the wizard through WizardForm, which
        // turns null once the wizard is destroyed.
        wizard->LoadTask();
        wizard->show();
    }
    // The wizard as Edit opens it: a copy of the listed node, links included.
    void openEdit(const JOBNODE* node) {
        // The assignment carries the Id along, so Finish writes to the settings of the same task.
        // That is why cases can go on reading stored values through the node they seeded.
        EditedJob = *node;
        auto* wizard = new TWizardForm;
        wizard->LoadTask();
        wizard->show();
    }
    // One button serves as Next on pages 1 to 3 and as Finish on page 4. It runs the checks of the
    // current page first, and CurrentStep stays as it was when they refuse.
    void next() { QTest::mouseClick(child<QLabel>("NextBtn"), Qt::LeftButton); }
    // Puts entries into the selection without clicking in the tree, in the form in which they are
    // stored: a real path, "Desktop", a path below it, or "Computer".
    void setSources(const QStringList& entries) { WizardForm->sourcePicker()->selection()->loadEntries(entries); }
    // No count is waiting or running.
    void countsSettled() {
        SourcePicker* picker = WizardForm->sourcePicker();
        // Both halves are needed: a request that has left the queue is no longer waiting, but its
        // count may still be running and is then seen only in PendingCalculations.
        QTRY_VERIFY(picker->SizeRequestQueue.empty() && picker->PendingCalculations() == 0);
    }
    void chooseDestination(const QString& path) { QVERIFY(WizardForm->destinationTree()->selectPath(path)); }
    // Page 1 with a name, sources on page 2, the destination on page 3: the wizard ends on page 4.
    void fillPages(const QString& name, const QStringList& sources, const QString& destination) {
        // Expects the wizard on page 1. Options of that page, such as compression or real-time,
        // must be set before this call because it leaves the page at once. A failed QCOMPARE
        // returns from this helper only; the case that called it is marked as failed but runs on.
        child<QLineEdit>("JobNameEdit")->setText(name);
        next();
        QCOMPARE(WizardForm->CurrentStep, 2);
        setSources(sources);
        next();
        QCOMPARE(WizardForm->CurrentStep, 3);
        chooseDestination(destination);
        next();
        QCOMPARE(WizardForm->CurrentStep, 4);
    }
    void finish() {
        next();
        // The wizard may stay open for a while after the click when sizes are still being counted,
        // so its end is awaited with the event loop running. Call this on page 4 only; on an
        // earlier page the click would merely turn the page.
        QTRY_VERIFY(!WizardForm);
    }
    // Through the pages as they stand, and Finish.
    void finishFromPageOne() {
        // Three clicks lead from page 1 to page 4. This works for a task whose sources and
        // destination are already set, as with openEdit, because each page has to pass its own
        // check.
        for (int page = 1; page < 4; ++page)
            next();
        QCOMPARE(WizardForm->CurrentStep, 4);
        finish();
    }
    static RawValue stored(const JOBNODE* task, const char* value) {
        // Reads the settings and not the node in memory, so a commit that changed the node but
        // failed to save it would be noticed.
        return RawRegistry().value(JobKeyPath(*task), QLatin1String(value));
    }
    static JOBNODE* taskNamed(const QString& name) {
        std::lock_guard guard(JobListLock);
        // The lock covers the lookup only. The returned node is used after it is released and is
        // good as long as the list keeps that node; after RebuildJobList the name has to be looked
        // up again. Null means that no such task is listed.
        return FindJobByName(name);
    }
    // A real-time task as the start-up leaves it: stored, and its watcher running.
    JOBNODE* seedRealTimeTask(const QString& name, const QStringList& sources, TDateTime lastRun) {
        JOBNODE* task = f->seedTask(name, sources);
        task->Incremental = true;
        task->LastBackupTime = lastRun;
        // The changed fields are saved before the watcher exists, so settings and node agree when
        // the wizard opens. The folders are added before StartWatching, which leaves the watcher
        // with its full set of paths from the beginning.
        SaveCurrentJob(*task);
        task->Watcher = FileSystemWatcher::create(task->Id);
        AddWatchFolders(*task, task->SourceFile);
        task->Watcher->StartWatching();
        return task;
    }

private slots:
    void init() {
        // Must come first: home() reads the fixture, and the volume added below is mounted on that
        // path.
        f = std::make_unique<BackupFixture>();
        m_machine = std::make_unique<FakeMachine>();
        QVERIFY(m_machine->system.addUsbVolume(QStringLiteral("sdb"), home(), QStringLiteral("ext4")));
        QDir().mkpath(desktop());
        // Replaces the program's wordings by their numbers, so the cases can expect a box such as
        // "132" whatever the language. Text that is put in at run time, such as a task name, still
        // appears beside the number.
        probeWordings();
        AppContext& ctx = appContext();
        // The context is shared by all cases, and some of them take the run slot to keep a task
        // from starting. It is given back here, or a later case that expects a run would wait in
        // vain.
        ctx.RunSlotFree = true;
        ctx.InstallPath = QStringLiteral("/opt/quillmere");
        ctx.CopyQueue.clear();
    }
    void cleanup() {
        // A case that failed halfway can leave its wizard open. Deleting the null pointer of a
        // wizard that has already closed does nothing.
        delete WizardForm.data();
        closeRunWindows();
        for (const JOBNODE& task : JobListSnapshot())
            if (task.Watcher)
                task.Watcher->StopWatching();
        // Whoever pops a request owns it, so leftovers are deleted one by one instead of being
        // dropped with clear().
        while (auto request = appContext().CopyQueue.pop())
            delete *request;
        // Taken down in the reverse order of init, because the machine's volume lies on the
        // fixture's HOME. The watchers are stopped before that, while their folders still exist.
        m_machine.reset();
        f.reset();
    }

    void pageOneChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        // An empty box means that the page accepts the input. The password columns are used only
        // in rows with encrypt set.
        QTest::addColumn<QString>("box");
        QTest::newRow("blanks") << "   " << false << ""
                                << ""
                                << "132";
        QTest::newRow("colon") << "a:b" << false << ""
                               << ""
                               << "134\r\n(\\ / : * ? \" < > |)";
        // Neither "." nor ".." contains a forbidden character, yet both are refused with the same
        // box: the task's name becomes a folder below the destination, and these two would name an
        // existing folder instead.
        QTest::newRow("dot dot") << ".." << false << ""
                                 << ""
                                 << "134\r\n(\\ / : * ? \" < > |)";
        QTest::newRow("dot") << "." << false << ""
                             << ""
                             << "134\r\n(\\ / : * ? \" < > |)";
        // The case seeds "Docs", so this row shows that names are compared without regard to case
        // and that the box repeats the name as it was typed.
        QTest::newRow("taken, other case") << "DOCS" << false << ""
                                           << ""
                                           << "133\r\n- DOCS";
        QTest::newRow("the sync window's name") << "SyncNameCondition" << false << ""
                                                << ""
                                                << "133\r\n- SyncNameCondition";
        QTest::newRow("no password") << "New" << true << ""
                                     << "x"
                                     << "165";
        // Blanks alone count as no password and give 165, the box for an empty field, and not 249,
        // the box for a forbidden sign.
        QTest::newRow("blank password") << "New" << true << "  "
                                        << "x"
                                        << "165";
        QTest::newRow("no confirmation") << "New" << true << "abc1"
                                         << ""
                                         << "166";
        // Password and confirmation are equal in this and the next three rows, so only the signs
        // can be the reason for the refusal. Blanks are not trimmed from a password, whereas the
        // name in the last row is.
        QTest::newRow("inner blank") << "New" << true << "ab c"
                                     << "ab c"
                                     << "249";
        QTest::newRow("leading blank") << "New" << true << " abc1"
                                       << " abc1"
                                       << "249";
        QTest::newRow("trailing blank") << "New" << true << "abc1 "
                                        << "abc1 "
                                        << "249";
        QTest::newRow("other sign") << "New" << true << "abc-1"
                                    << "abc-1"
                                    << "249";
        QTest::newRow("differ") << "New" << true << "abc1"
                                << "abd1"
                                << "167";
        QTest::newRow("good") << "  New  " << true << "abc1"
                              << "abc1"
                              << "";
    }
    void pageOneChecks() {
        QFETCH(QString, name);
        QFETCH(bool, encrypt);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, box);
        f->seedTask("Docs", {f->sourceRoot()});
        openNew();
        child<QLineEdit>("JobNameEdit")->setText(name);
        if (encrypt) {
            // Compression has to be switched on first, since the encryption choice is disabled
            // without it and its label would ignore the click.
            press("CompressLabel");
            press("EncryptLabel");
            child<QLineEdit>("PasswordEdit")->setText(password);
            child<QLineEdit>("ConfirmEdit")->setText(confirm);
        }
        next();
        QCOMPARE(f->dialogs.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(WizardForm->CurrentStep, box.isEmpty() ? 2 : 1);
        // The accepted row types the name with two blanks on each side. The field itself shows the
        // trimmed name afterwards, so what the user sees is what gets stored.
        if (box.isEmpty())
            QCOMPARE(child<QLineEdit>("JobNameEdit")->text(), QStringLiteral("New"));
    }

    void theTasksOwnNamePassesOnEdit() {
        const JOBNODE* docs = f->seedTask("Docs", {f->sourceRoot()});
        openEdit(docs);
        // The name differs from the stored one in case only. The check for taken names ignores
        // case, so it has to leave out the task being edited, or no edit could keep its own name.
        child<QLineEdit>("JobNameEdit")->setText("docs");
        next();
        QVERIFY(f->dialogs.texts().isEmpty());
        QCOMPARE(WizardForm->CurrentStep, 2);
        // The sources come with the task, so page 2 passes.
        QCOMPARE(child<QListWidget>("SeqListView")->count(), 1);
        next();
        QCOMPARE(WizardForm->CurrentStep, 3);
        QTest::mouseClick(child<QLabel>("BackBtn"), Qt::LeftButton);
        QCOMPARE(WizardForm->CurrentStep, 2);
    }

    void pageTwoNeedsASource() {
        openNew();
        child<QLineEdit>("JobNameEdit")->setText("New");
        next();
        // The first click leaves page 1; this second one is refused on page 2 because no source is
        // ticked.
        next();
        QCOMPARE(f->dialogs.texts(), QStringList{"135"});
        QCOMPARE(WizardForm->CurrentStep, 2);
        QTest::mouseClick(child<QLabel>("BackBtn"), Qt::LeftButton);
        QCOMPARE(WizardForm->CurrentStep, 1);
        QVERIFY(!child<QLabel>("BackBtn")->isEnabled());
    }

    // The state each action leaves: real-time, compression, the two choices and the password fields.
    void optionRules_data() {
        QTest::addColumn<QStringList>("presses");
        // Five groups in this order, two signs each. "-- EC EC E- --" reads: real-time disabled
        // and off, compression enabled and on, no security enabled and chosen, encryption enabled
        // but not chosen, password field disabled.
        QTest::addColumn<QString>("state"); // realtime compress noSecurity encrypt password: E(nabled)/C(hecked)
        QTest::newRow("new task") << QStringList{} << "E- E- -C -- --";
        QTest::newRow("compress") << QStringList{"CompressLabel"} << "-- EC EC E- --";
        QTest::newRow("compress, encrypt") << QStringList{"CompressLabel", "EncryptLabel"} << "-- EC E- EC E-";
        QTest::newRow("compress, encrypt, plain")
            << QStringList{"CompressLabel", "EncryptLabel", "NoSecurityLabel"} << "-- EC EC E- --";
        // Switching compression off disables both choices but does not move the mark: encryption
        // stays chosen in its disabled button, hence "-C" in the fourth group. Code that reads the
        // button has to look at compression as well.
        QTest::newRow("compress, encrypt, compress off")
            << QStringList{"CompressLabel", "EncryptLabel", "CompressLabel"} << "E- E- -- -C --";
        // Real-time and compression shut each other out: whichever is switched on first disables
        // the other. The next row presses the disabled real-time label and expects the same state
        // as compression alone.
        QTest::newRow("real-time") << QStringList{"incBackupLabel"} << "EC -- -C -- --";
        QTest::newRow("compress, real-time is off limits")
            << QStringList{"CompressLabel", "incBackupLabel"} << "-- EC EC E- --";
        QTest::newRow("real-time on and off") << QStringList{"incBackupLabel", "incBackupLabel"} << "E- E- -C -- --";
    }
    void optionRules() {
        QFETCH(QStringList, presses);
        QFETCH(QString, state);
        openNew();
        for (const QString& name : presses)
            press(name.toLatin1().constData());
        // Builds one group of the state text. The password field has no check mark, so false is
        // passed for it and its second sign stays "-".
        auto code = [](QWidget* w, bool checked) {
            return QString(w->isEnabled() ? "E" : "-") + (checked ? "C" : "-");
        };
        auto* realTime = child<QCheckBox>("incBackupCheckBox");
        auto* compress = child<QCheckBox>("CompressCheckBox");
        auto* plain = child<QRadioButton>("NoSecurityRB");
        auto* encrypt = child<QRadioButton>("EncryptRB");
        auto* password = child<QLineEdit>("PasswordEdit");
        const QString shown =
            QStringList{code(realTime, realTime->isChecked()), code(compress, compress->isChecked()),
                        code(plain, plain->isChecked()), code(encrypt, encrypt->isChecked()), code(password, false)}
                .join(' ');
        QCOMPARE(shown, state);
        // Each label must be enabled exactly when its box is, because a click on the label works
        // the option too.
        QCOMPARE(child<QLabel>("CompressLabel")->isEnabled(), compress->isEnabled());
        QCOMPARE(child<QLabel>("EncryptLabel")->isEnabled(), encrypt->isEnabled());
    }

    void onlyTheNoDescriptionTextGoesAtAClick() {
        openNew();
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        QCOMPARE(memo->toPlainText(), QStringLiteral("122"));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->toPlainText(), QString());
        // A text of the user's own must survive the click that removed the placeholder a moment
        // ago; the field tells the two apart by content and not by counting clicks.
        memo->setPlainText("My holiday pictures");
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->toPlainText(), QStringLiteral("My holiday pictures"));
    }

    // A description typed without a click into the field is stored, not lost behind the "no description" text.
    void aDescriptionTypedWithoutAClickIsKept() {
        openNew();
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        // The focus event is sent by hand because an offscreen window may never become active and
        // would then get none. Its reason is Tab, so the placeholder has to go without any mouse
        // click.
        QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(memo, &tabbedIn);
        QTest::keyClicks(memo, "Holiday");
        fillPages("Typed", {f->sourceRoot()}, f->destination());
        finish();
        QCOMPARE(stored(taskNamed("Typed"), "Description").text, QStringLiteral("Holiday"));
    }

    // Text that reaches the field while it shows the "no description" text, with no focus event before it (the
    // keys of a window the system never told it was active), replaces that text wherever it went in.
    void textOverTheNoDescriptionTextReplacesIt_data() {
        // A position in the placeholder, which reads "122" here: 0 is before the first digit, 1 is
        // between the first and the second, and -1 stands for the end.
        QTest::addColumn<int>("cursorAt");
        QTest::addColumn<bool>("paste");
        QTest::newRow("typed at the start") << 0 << false;
        QTest::newRow("typed inside") << 1 << false;
        QTest::newRow("typed at the end") << -1 << false;
        QTest::newRow("pasted") << 0 << true;
    }
    void textOverTheNoDescriptionTextReplacesIt() {
        QFETCH(int, cursorAt);
        QFETCH(bool, paste);
        openNew();
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        QTextCursor cursor = memo->textCursor();
        if (cursorAt < 0)
            cursor.movePosition(QTextCursor::End);
        else
            cursor.setPosition(cursorAt);
        memo->setTextCursor(cursor);
        if (paste) {
            QApplication::clipboard()->setText(QStringLiteral("line one"));
            QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(memo, "line one");
        }
        QCOMPARE(memo->toPlainText(), QStringLiteral("line one"));
        // The replacement happens once. Typing after it adds to the user's text; if the field
        // still took its content for the placeholder, "line one" would be lost at this point.
        QTest::keyClicks(memo, " and two");
        QCOMPARE(memo->toPlainText(), QStringLiteral("line one and two"));
        fillPages("Typed", {f->sourceRoot()}, f->destination());
        finish();
        QCOMPARE(stored(taskNamed("Typed"), "Description").text, QStringLiteral("line one and two"));
    }

    // Tab leaves the description for the next control, as everywhere else, and types no tab character.
    void tabLeavesTheDescription() {
        openNew();
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        memo->setPlainText("Holiday");
        // hasFocus() is true only in an active window, so the window is activated and the focus
        // awaited before the key is sent. Without this the last check could pass although Tab did
        // nothing.
        WizardForm->activateWindow();
        memo->setFocus();
        QTRY_VERIFY(memo->hasFocus());
        // A QPlainTextEdit by default takes Tab as a character to insert, so the field needs its
        // own setting to pass the key on to the focus chain.
        QTest::keyClick(memo, Qt::Key_Tab);
        QCOMPARE(memo->toPlainText(), QStringLiteral("Holiday"));
        QVERIFY(!memo->hasFocus());
    }

    // The wizard's size requests and their dispatcher end with the wizard.
    void countingEndsWithTheWizard() {
        writeFile(f->sourceRoot() + "/a.txt", "12345");
        // Threads of the cases before (a dispatcher ends within its poll) are gone first.
        QTRY_COMPARE(TThread::LiveCount(), 0);
        openNew();
        child<QLineEdit>("JobNameEdit")->setText("Counted");
        next();
        setSources({f->sourceRoot()});
        QTRY_COMPARE(child<QLabel>("WhatPanelFileCountsLB")->text(), QStringLiteral("1 file(s)"));
        // The count is already shown, but the dispatcher goes on polling for further requests, so
        // at least one thread is alive. Cancel has to end it, which takes a moment and is
        // therefore awaited.
        QVERIFY(TThread::LiveCount() > 0);
        QTest::mouseClick(child<QLabel>("CancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!WizardForm);
        QTRY_COMPARE(TThread::LiveCount(), 0);
        QVERIFY(SizeRequesters().isEmpty());
    }

    void scheduleChecks_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("days"); // how many boxes or buttons are down, from the first
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("typeAfter");
        QTest::newRow("weekly, no day") << 2 << 0 << "142" << 2;
        QTest::newRow("weekly, two days") << 2 << 2 << "" << 2;
        // Ticking every day is not an error: the box only informs, the schedule becomes daily
        // (index 1) and the check passes. The same goes for all 31 days of a month, while 30 days
        // stay monthly.
        QTest::newRow("weekly, all seven") << 2 << 7 << "143\r\n144" << 1;
        QTest::newRow("monthly, no day") << 3 << 0 << "142" << 3;
        QTest::newRow("monthly, all 31") << 3 << 31 << "145\r\n144" << 1;
        QTest::newRow("monthly, 30") << 3 << 30 << "" << 3;
        QTest::newRow("daily") << 1 << 0 << "" << 1;
    }
    void scheduleChecks() {
        QFETCH(int, type);
        QFETCH(int, days);
        QFETCH(QString, box);
        openNew();
        auto* kind = child<QComboBox>("scheduleType");
        kind->setCurrentIndex(type);
        // Setting the index from code does not emit QComboBox::activated, so the handler is called
        // directly; the case then works whichever signal the wizard listens to.
        WizardForm->scheduleTypeChange(type);
        const char* const weekdays[] = {"mondayCheck", "tuesdayCheck",  "wednesdayCheck", "thursdayCheck",
                                        "fridayCheck", "saturdayCheck", "sundayCheck"};
        for (int i = 0; i < days; ++i) {
            if (type == 2)
                child<QCheckBox>(weekdays[i])->setChecked(true);
            else
                child<QToolButton>(QStringLiteral("SpeedButton%1").arg(i + 1).toLatin1().constData())->setChecked(true);
        }
        // The check is called directly, with the wizard still on page 1, so no sources or
        // destination are needed. It returns false only for box 142, where no day is chosen.
        const bool accepted = WizardForm->CheckSchedule();
        QCOMPARE(accepted, box != "142");
        QCOMPARE(f->dialogs.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        QTEST(kind->currentIndex(), "typeAfter");
    }

    // New from the task list: the wizard opens in its place; Cancel gives the list back with the task selected.
    void theListOpensTheWizard() {
        f->seedTask("Docs", {f->sourceRoot()}, 45000.5);
        f->seedTask("Zed", {f->sourceRoot()}, 45001.5);
        appContext().IsBackupMode = true;
        auto* list = new TBackupForm;
        list->show();
        // Row 1 is "Zed", not the first row, so that the selection compared after Cancel cannot be
        // a mere default.
        list->jobList()->setCurrentRow(1);
        list->newBtn_newClick();
        QVERIFY(WizardForm && WizardForm->isVisible());
        QVERIFY(!list->isVisible());
        QCOMPARE(EditedJob.Description, QStringLiteral("(!@#$%DefaultDescription)"));
        QCOMPARE(EditedJob.Id, EditedJob.CreatedTime);
        QCOMPARE(child<QPlainTextEdit>("JobDescriptionMemo")->toPlainText(), QStringLiteral("122"));
        QTest::mouseClick(child<QLabel>("CancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!WizardForm);
        QVERIFY(list->isVisible() && list->isEnabled());
        QCOMPARE(list->FirstSelectedIndex(), 1);

        delete list;
    }

    void cancelGivesTheListBackAndStoresNothing() {
        const JOBNODE* docs = f->seedTask("Docs", {f->sourceRoot()});
        openEdit(docs);
        child<QLineEdit>("JobNameEdit")->setText("Renamed");
        QTest::mouseClick(child<QLabel>("CancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!WizardForm);
        // The edit works on the copy in EditedJob. Both the listed node and its settings must
        // still hold the old name, as either could have been changed alone.
        QCOMPARE(FindJobById(docs->Id)->Name, QStringLiteral("Docs"));
        QCOMPARE(RawRegistry().value(JobKeyPath(*docs), "Name").text, QStringLiteral("Docs"));
    }
    void pageThreeChecks_data() {
        QTest::addColumn<QStringList>("sources"); // "~" stands for the HOME
        QTest::addColumn<QString>("destination"); // a path, or "none", "root", "computer"
        QTest::addColumn<QString>("box");         // "~" stands for the HOME
        QTest::newRow("nothing chosen") << QStringList{"~/src"} << "none"
                                        << "136";
        QTest::newRow("the computer's name") << QStringList{"~/src"} << "root"
                                             << "137\r\n- desk";
        QTest::newRow("Computer") << QStringList{"~/src"} << "computer"
                                  << "137\r\n- Computer";
        // The destination itself is no source here. The refusal comes from the folder the task
        // will make in it: "~/dest" plus the name "New" is the second source. The box lists the
        // chosen destination first and the source it collides with second.
        QTest::newRow("task folder is a source") << QStringList{"~/src", "~/dest/New"} << "~/dest"
                                                 << "138\r\n- ~/dest\r\n- ~/dest/New\r\n- 139";
        QTest::newRow("inside a source") << QStringList{"~/src"} << "~/src/sub"
                                         << "138\r\n- ~/src/sub\r\n- ~/src\r\n- 139";
        QTest::newRow("inside the Desktop, by display path") << QStringList{"Desktop"} << "Desktop/sub"
                                                             << "138\r\n- Desktop/sub\r\n- Desktop\r\n- 139";
        // Paths are compared by their real location, so "~/Desktop/sub" collides with the source
        // "Desktop". The box still shows each path in the form in which it was chosen.
        QTest::newRow("inside the Desktop, by real path") << QStringList{"Desktop"} << "~/Desktop/sub"
                                                          << "138\r\n- ~/Desktop/sub\r\n- Desktop\r\n- 139";
        QTest::newRow("a Desktop folder by path, the destination by display path")
            << QStringList{"~/Desktop/sub"} << "Desktop/sub"
            << "138\r\n- Desktop/sub\r\n- ~/Desktop/sub\r\n- 139";
        // The task folder is "~/dest/New". "~/dest/Ne" is the beginning of that text and
        // "~/dest/New2" continues it, but neither is the same folder or a parent of it; the
        // comparison has to respect whole folder names.
        QTest::newRow("a name that only begins alike") << QStringList{"~/dest/Ne", "~/dest/New2"} << "~/dest"
                                                       << "";
        QTest::newRow("the Computer entry refuses nothing") << QStringList{"Computer"} << "~/src/sub"
                                                            << "";
    }
    void pageThreeChecks() {
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(QString, box);
        // The destinations of the rows must exist on disk before the tree is asked to select them.
        QDir().mkpath(f->sourceRoot() + "/sub");
        QDir().mkpath(desktop("/sub"));
        openNew();
        child<QLineEdit>("JobNameEdit")->setText("New");
        next();
        // Only a leading "~" is replaced, and replaceInStrings changes the list in place before
        // handing it on. In the expected box below, every "~" is replaced, since several paths can
        // stand in one text.
        setSources(sources.replaceInStrings(QRegularExpression("^~"), home()));
        next();
        FolderTree* tree = WizardForm->destinationTree();
        if (destination == "none")
            tree->setCurrentItem(nullptr);
        else if (destination == "root")
            tree->setCurrentItem(tree->rootNode());
        else if (destination == "computer")
            tree->setCurrentItem(tree->computerNode());
        else
            chooseDestination(destination.replace(QRegularExpression("^~"), home()));
        next();
        box.replace("~", home());
        QCOMPARE(f->dialogs.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(WizardForm->CurrentStep, box.isEmpty() ? 4 : 3);
    }

    // A new task through the four pages: the 25 values with their types, the digest of the password, the week's
    // mask and the log line.
    void aNewTaskIsStoredWithEveryValue() {
        openNew();
        child<QLineEdit>("JobNameEdit")->setText("  Photos  ");
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        // Line ends are converted on the way to the settings: the "\n" set here is expected as
        // "\r\n" in the stored description.
        memo->setPlainText("Holiday\nand more");
        press("CompressLabel");
        press("EncryptLabel");
        child<QLineEdit>("PasswordEdit")->setText("abc123");
        child<QLineEdit>("ConfirmEdit")->setText("abc123");
        next();
        setSources({f->sourceRoot(), "Desktop"});
        next();
        chooseDestination(f->destination());
        press("RemoveOldLabel");
        next();
        auto* kind = child<QComboBox>("scheduleType");
        kind->setCurrentIndex(2);
        WizardForm->scheduleTypeChange(2);
        child<QCheckBox>("saturdayCheck")->setChecked(true);
        child<QCheckBox>("sundayCheck")->setChecked(true);
        child<QTimeEdit>("ScheduleDateTimePicker")->setTime(QTime(10, 30));
        finish();
        QVERIFY(f->dialogs.texts().isEmpty());

        const JOBNODE* task = taskNamed("Photos");
        QVERIFY(task);
        const QString key = JobKeyPath(*task);
        const RawRegistry raw;
        // The three groups below add up to this number: 6 values stored as bytes, 6 as text and 13
        // as numbers. A value added to the stored task changes the total and belongs in one of the
        // groups.
        QCOMPARE(raw.valueCount(key), 25);
        for (const char* value :
             {"Id", "CreatedTime", "LastBackupTime", "LastIncrementalTime", "LastSyncTime", "ScheduleTime"})
            QCOMPARE(raw.value(key, value).type, 3);
        for (const char* value : {"Name", "Description", "EncryptKey", "SourceSync", "SourceFile", "DestinationFile"})
            QCOMPARE(raw.value(key, value).type, 1);
        for (const char* value :
             {"FolderCount", "FileCount", "TotalSizeLow", "TotalSizeHigh", "Incremental", "RemoveOld", "CreateShortCut",
              "Compress", "Encrypt", "ScheduleType", "ScheduleDayOfWeek", "ScheduleDayOfMonth", "Result"})
            QCOMPARE(raw.value(key, value).type, 4);
        QCOMPARE(doubleOf(raw.value(key, "Id").bytes), kNewId);
        QCOMPARE(doubleOf(raw.value(key, "CreatedTime").bytes), kNewId);
        QCOMPARE(raw.value(key, "Name").text, QStringLiteral("Photos"));
        QCOMPARE(raw.value(key, "Description").text, QStringLiteral("Holiday\r\nand more"));
        QCOMPARE(raw.value(key, "EncryptKey").text, kDigestOfAbc123);
        QCOMPARE(raw.value(key, "Compress").number, 1);
        QCOMPARE(raw.value(key, "Encrypt").number, 1);
        QCOMPARE(raw.value(key, "RemoveOld").number, 1);
        QCOMPARE(raw.value(key, "Incremental").number, 0);
        QCOMPARE(raw.value(key, "CreateShortCut").number, 0);
        // Each source is followed by "\r\n", the last one too, and "Desktop" keeps its display
        // form instead of becoming a real path.
        QCOMPARE(raw.value(key, "SourceFile").text, f->sourceRoot() + "\r\nDesktop\r\n");
        QCOMPARE(raw.value(key, "DestinationFile").text, f->destination());
        QCOMPARE(raw.value(key, "ScheduleType").number, 2);
        // Bit 0 is Monday, so Saturday is 0x20 and Sunday 0x40, together 0x60.
        QCOMPARE(raw.value(key, "ScheduleDayOfWeek").number, 0x60);
        QCOMPARE(raw.value(key, "ScheduleDayOfMonth").number, 0);
        // Only hours and minutes are compared; the day part of the stored value is left open by
        // this case.
        QCOMPARE(FormatDateTime("hh:nn", doubleOf(raw.value(key, "ScheduleTime").bytes)), QStringLiteral("10:30"));
        QCOMPARE(eventLogLines().size(), 1);
        QVERIFY(eventLogHas("Photos", "141"));
        QVERIFY(!QFileInfo::exists(desktop("/Photos.desktop")));
    }

    // Edit: the mask of the chosen kind is built anew, the other kind's mask stays as stored.
    void scheduleMasks_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("days"); // weekday boxes from 0 (Monday) or day buttons from 1
        QTest::addColumn<int>("dayOfWeek");
        QTest::addColumn<int>("dayOfMonth");
        // The task starts with 0x41, Monday and Sunday, and 0x5, days 1 and 3. A weekly choice
        // replaces the first mask and leaves the second: boxes 5 and 6 give 0x20 + 0x40 = 0x60.
        QTest::newRow("weekly: Saturday and Sunday") << 2 << QList<int>{5, 6} << 0x60 << 0x5;
        // The result is 0x01 and not 0x41, so the Sunday bit of the stored mask does not creep
        // back in when only Monday is ticked.
        QTest::newRow("weekly: Monday only") << 2 << QList<int>{0} << 0x01 << 0x5;
        // Day n is bit n - 1, so day 31 is bit 30, or 0x40000000. Days 1 and 2 in the next row
        // give 0x1 + 0x2 = 0x3.
        QTest::newRow("monthly: day 31") << 3 << QList<int>{31} << 0x41 << 0x40000000;
        QTest::newRow("monthly: days 1 and 2") << 3 << QList<int>{1, 2} << 0x41 << 0x3;
        QTest::newRow("daily keeps both") << 1 << QList<int>{} << 0x41 << 0x5;
        QTest::newRow("none keeps both") << 0 << QList<int>{} << 0x41 << 0x5;
        // The schedule turns into a daily one before it is stored, so the weekly mask is not
        // rebuilt: 0x41 remains, not 0x7F.
        QTest::newRow("all seven days are every day") << 2 << QList<int>{0, 1, 2, 3, 4, 5, 6} << 0x41 << 0x5;
    }
    void scheduleMasks() {
        QFETCH(int, type);
        QFETCH(QList<int>, days);
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot()});
        // The task is stored as daily, so no row begins with its own weekly or monthly kind
        // already chosen.
        task->ScheduleType = ScheduleDaily;
        task->ScheduleDayOfWeek = 0x41;
        task->ScheduleDayOfMonth = 0x5;
        SaveCurrentJob(*task);
        openEdit(task);
        next();
        next();
        next();
        QCOMPARE(WizardForm->CurrentStep, 4);
        auto* kind = child<QComboBox>("scheduleType");
        kind->setCurrentIndex(type);
        WizardForm->scheduleTypeChange(type);
        const char* const weekdays[] = {"mondayCheck", "tuesdayCheck",  "wednesdayCheck", "thursdayCheck",
                                        "fridayCheck", "saturdayCheck", "sundayCheck"};
        for (int d : days) {
            if (type == 2)
                child<QCheckBox>(weekdays[d])->setChecked(true);
            else
                child<QToolButton>(QStringLiteral("SpeedButton%1").arg(d).toLatin1().constData())->setChecked(true);
        }
        finish();
        const bool everyDay = days.size() == 7;
        QCOMPARE(f->dialogs.texts(), everyDay ? QStringList{"143\r\n144"} : QStringList());
        QCOMPARE(stored(task, "ScheduleType").number, everyDay ? ScheduleDaily : type);
        QTEST(int(stored(task, "ScheduleDayOfWeek").number), "dayOfWeek");
        QTEST(int(stored(task, "ScheduleDayOfMonth").number), "dayOfMonth");
        QVERIFY(eventLogHas("Docs", "116"));
    }

    // Edit of an encrypted task: its key stays with compression alone, goes without compression, and a new
    // password makes a new key.
    void archiveKeyOnEdit_data() {
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("encrypt");
        QTest::addColumn<QString>("key");
        QTest::newRow("compression without encryption") << QStringList{"NoSecurityLabel"} << "" << 1 << 0 << "OLD";
        QTest::newRow("no compression") << QStringList{"CompressLabel"} << "" << 0 << 0 << "";
        QTest::newRow("a new password") << QStringList{} << "abc123" << 1 << 1 << kDigestOfAbc123;
    }
    void archiveKeyOnEdit() {
        QFETCH(QStringList, presses);
        QFETCH(QString, password);
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot()});
        task->Compress = task->Encrypt = true;
        // Not a digest, just a mark that is easy to recognise: if it is still there after Finish,
        // the key was kept and not computed anew.
        task->EncryptKey = QStringLiteral("OLD");
        SaveCurrentJob(*task);
        openEdit(task);
        for (const QString& name : presses)
            press(name.toLatin1().constData());
        // Two rows set empty passwords. That passes because their presses have already switched
        // encryption off, and page 1 asks for a password only with encryption on.
        child<QLineEdit>("PasswordEdit")->setText(password);
        child<QLineEdit>("ConfirmEdit")->setText(password);
        finishFromPageOne();
        QVERIFY(f->dialogs.texts().isEmpty());
        QTEST(int(stored(task, "Compress").number), "compress");
        QTEST(int(stored(task, "Encrypt").number), "encrypt");
        QTEST(stored(task, "EncryptKey").text, "key");
    }

    // Edit from the task list and Finish at once: the sources and the destination are written back as they were.
    void anUnchangedEditRewritesTheSameTask() {
        QDir().mkpath(desktop("/notes"));
        QDir().mkpath(f->sourceRoot() + "/docs");
        // One entry is a display path and the other a real path, so a conversion in either
        // direction on the way through the wizard would show up in the stored text.
        JOBNODE* task = f->seedTask("Docs", {"Desktop/notes", f->sourceRoot() + "/docs"});
        // The task list's row reads the task back from the settings.
        task->ScheduleType = ScheduleDaily;
        // The fraction is 10:30:53.998, finer than hours and minutes. If Finish rebuilt the time
        // from "10:30" alone, the eight stored bytes would differ, and they are compared as bytes
        // below.
        task->ScheduleTime = 45276.4381249769;
        SaveCurrentJob(*task);
        const RawRegistry before;
        const QString key = JobKeyPath(*task);
        const RawValue sources = before.value(key, "SourceFile");
        const RawValue destination = before.value(key, "DestinationFile");
        const RawValue time = before.value(key, "ScheduleTime");
        appContext().IsBackupMode = true;
        auto* list = new TBackupForm;
        list->show();
        list->jobList()->setCurrentRow(0);
        list->editBtn_newClick();
        QVERIFY(WizardForm && WizardForm->isVisible() && !list->isVisible());
        next();
        next();
        QCOMPARE(WizardForm->CurrentStep, 3);
        QCOMPARE(WizardForm->destinationTree()->selectedPath(), f->destination());
        next();
        finish();
        const RawRegistry after;
        QCOMPARE(after.value(key, "SourceFile").text.toUtf8(), sources.text.toUtf8());
        QCOMPARE(after.value(key, "DestinationFile").text.toUtf8(), destination.text.toUtf8());
        QCOMPARE(after.value(key, "ScheduleTime").bytes, time.bytes);
        QVERIFY(eventLogHas("Docs", "116"));
        QVERIFY(list->isVisible() && list->isEnabled());
        QCOMPARE(list->jobList()->currentItem()->text(), QStringLiteral("Docs"));
        delete list;
    }

    // Finish while the size counter runs: the wait box, a disabled wizard, and the task stored once the count is in,
    // with the new counts.
    void finishWaitsForRunningCounts() {
        writeFile(f->sourceRoot() + "/a.txt", "12345");
        openNew();
        fillPages("Counted", {f->sourceRoot()}, f->destination());
        // The wizard's own count has to finish first with one file. The 2 expected at the end can
        // then come only from the count started by hand, after the second file was written.
        countsSettled();
        QCOMPARE(EditedJob.FileCount, 1);
        writeFile(f->sourceRoot() + "/sub/b.txt", "123");
        // A count as the dispatcher starts one for the page.
        appContext().StopCalculation = false;
        // The thread is created but not started until Start() below. The wizard thus sees a
        // running count for as long as the case needs to examine the waiting state, without any
        // race.
        auto* count = new calculatingThread;
        count->SourceList = f->sourceRoot() + "\r\n";
        CalcSlot = count;
        // The callback runs when the thread ends, and the picker may have gone with its wizard by
        // then. The guarded pointer turns null in that case and the call is skipped.
        QPointer<SourcePicker> picker = WizardForm->sourcePicker();
        count->OnTerminate = [picker] {
            if (picker)
                picker->CalculationDone();
        };
        picker->calculationStarted();
        QPointer<TWizardForm> wizard = WizardForm.data();
        next();
        QVERIFY(StillMessageForm && StillMessageForm->isVisible());
        QCOMPARE(StillMessageForm->findChild<QLabel*>("msgLbl")->text(), QStringLiteral("140"));
        QCOMPARE(StillMessageForm->parentWidget(), wizard.data());
        QCOMPARE(StillMessageForm->windowModality(), Qt::WindowModal);
        QVERIFY(!wizard->isEnabled());
        QVERIFY(wizard->CommitPending);
        // The click on Finish has only noted the commit. Nothing may be stored before the count
        // ends, or the task would keep the old numbers.
        QVERIFY(!taskNamed("Counted"));
        count->Start();
        QTRY_VERIFY(!WizardForm);
        const JOBNODE* task = taskNamed("Counted");
        QVERIFY(task);
        // a.txt and sub/b.txt make 2 files, the source folder and its "sub" make 2 folders, and 5
        // + 3 bytes make 8.
        QCOMPARE(stored(task, "FileCount").number, 2);
        QCOMPARE(stored(task, "FolderCount").number, 2);
        QCOMPARE(stored(task, "TotalSizeLow").number, 8);
        QTRY_VERIFY(!StillMessageForm || !StillMessageForm->isVisible());
        QCOMPARE(appContext().RunningSizeCalculations.load(), 0);
    }

    // Finish right after ticking: the count that has not started yet is waited for too, so the task gets its
    // counts.
    void finishRightAfterTickingWaitsForTheCount() {
        writeFile(f->sourceRoot() + "/a.txt", "12345");
        writeFile(f->sourceRoot() + "/b.txt", "123");
        openNew();
        fillPages("Quick", {f->sourceRoot()}, f->destination());
        // Unlike the case before, nothing is awaited between setting the sources and Finish. A
        // wizard that looked only at running counts would miss the request still in the queue and
        // store zeros.
        finish();
        const JOBNODE* task = taskNamed("Quick");
        QVERIFY(task);
        QCOMPARE(stored(task, "FileCount").number, 2);
        QCOMPARE(stored(task, "TotalSizeLow").number, 8);
    }

    // What page 2 ticks is counted while the page shows, and only then; the totals show on the page.
    void pageTwoShowsTheCounts() {
        writeFile(f->sourceRoot() + "/a.txt", "12345");
        writeFile(f->sourceRoot() + "/b.txt", "123");
        openNew();
        setSources({f->sourceRoot()});
        // Page 1 is showing, so setting sources must not queue a count. They are set once more on
        // page 2, where the same call does start one.
        QVERIFY(WizardForm->sourcePicker()->SizeRequestQueue.empty());
        child<QLineEdit>("JobNameEdit")->setText("Counted");
        next();
        setSources({f->sourceRoot()});
        QTRY_COMPARE(child<QLabel>("WhatPanelFileCountsLB")->text(), QStringLiteral("2 file(s)"));
        countsSettled();
        QCOMPARE(EditedJob.FileCount, 2);
        QCOMPARE(child<QLabel>("WhatPanelTotalSizeLB")->text(), FormatByteSize(0, 8));
    }

    // A ticked row keeps its name's bytes: of a name that is not UTF-8 and its look-alike holding U+FFFD, the ticked
    // one is counted, stored, read back, shown ticked on Edit and copied by the run.
    void aTickedNameThatIsNotUtf8KeepsItsBytes() {
        const QByteArray folder = QFile::encodeName(desktop());
        QVERIFY(writeRaw(folder + "/\xff.txt", QByteArray(3000, 'r')));
        QVERIFY(writeRaw(folder + "/\xef\xbf\xbd.txt", "twin!\n"));
        // Finds a row by its size, as the two names look alike when shown: 3000 bytes is the odd
        // name, 6 bytes ("twin!" and a line end) its look-alike. Returns -1 if no row fits.
        const auto rowOfSize = [](SourcePicker* picker, quint64 size) {
            const QList<SourceSelection::FileRow>& rows = picker->selection()->rows();
            for (int i = 0; i < rows.size(); ++i)
                if (rows.at(i).size == size)
                    return i;
            return -1;
        };
        openNew();
        child<QLineEdit>("JobNameEdit")->setText("Odd");
        next();
        SourcePicker* picker = WizardForm->sourcePicker();
        picker->tree()->setCurrentItem(picker->selection()->nodeOf("Desktop"));
        picker->selection()->pressFileRow(rowOfSize(picker, 3000));
        QCOMPARE(picker->selection()->entries().size(), 1);
        QCOMPARE(FileName::encode(picker->selection()->entries().first()), QByteArray("Desktop/\xff.txt"));
        QTRY_COMPARE(child<QLabel>("WhatPanelFileCountsLB")->text(), QStringLiteral("1 file(s)"));
        countsSettled();
        QCOMPARE(child<QLabel>("WhatPanelTotalSizeLB")->text(), FormatByteSize(0, 3000));
        next();
        chooseDestination(f->destination());
        next();
        finish();

        // Stored as text an earlier version reads without being led to the look-alike, with the bytes beside it.
        JOBNODE* task = taskNamed("Odd");
        QVERIFY(task);
        QCOMPARE(stored(task, "SourceFile").text, QStringLiteral("Desktop/\\xff.txt\r\n"));
        QCOMPARE(stored(task, "SourceFileBytes").bytes, QByteArray("Desktop/\xff.txt\r\n"));
        // Builds the nodes again from the settings, so what follows tests reading and not the
        // memory of the commit. Earlier node pointers are out of date after this, hence the new
        // lookup.
        RebuildJobList();
        task = taskNamed("Odd");
        QVERIFY(task);
        QCOMPARE(FileName::encode(task->SourceFile), QByteArray("Desktop/\xff.txt\r\n"));
        openEdit(task);
        next();
        picker = WizardForm->sourcePicker();
        picker->tree()->setCurrentItem(picker->selection()->nodeOf("Desktop"));
        QVERIFY(picker->selection()->rows().at(rowOfSize(picker, 3000)).checked);
        QVERIFY(!picker->selection()->rows().at(rowOfSize(picker, 6)).checked);
        // Closes the edit without a commit, so the run below works on the task as it was read
        // back.
        delete WizardForm.data();

        QCOMPARE(BackupFixture::run(*task).result, int(JobSucceeded));
        const QByteArray taskFolder = QFile::encodeName(f->destination()) + "/Odd";
        QCOMPARE(rawNames(taskFolder).size(), 1);
        // A run folder repeats the full source path. desktop() begins with "/", so it follows the
        // run folder's name without a separator. The names are handled as raw bytes, since a
        // conversion to text could merge the two look-alikes.
        const QByteArray run = taskFolder + '/' + rawNames(taskFolder).first() + QFile::encodeName(desktop());
        QCOMPARE(rawNames(run), QList<QByteArray>{"\xff.txt"});
        QCOMPARE(readRaw(run + "/\xff.txt"), QByteArray(3000, 'r'));
    }

    // A new real-time task runs once by itself, silently, after the wizard closes; behind a run that is going, it
    // waits for that run and then runs.
    void aNewRealTimeTaskRunsByItself_data() {
        QTest::addColumn<bool>("runGoing");
        QTest::newRow("no run going") << false;
        QTest::newRow("behind a run") << true;
    }
    void aNewRealTimeTaskRunsByItself() {
        QFETCH(bool, runGoing);
        writeFile(f->sourceRoot() + "/live/a.txt", "live");
        writeFile(f->sourceRoot() + "/other/b.txt", "other");
        SpaceCheckHold hold;
        JOBNODE* other = f->seedTask("Other", {f->sourceRoot() + "/other"}, 45001.5);
        if (runGoing) {
            // Stops the other run at its space check, so it is certainly still going when the new
            // task is finished. Without the hold it might end first, and the row would no longer
            // test the queue.
            hold.hold();
            TBackupProgressForm::StartVisibleRun(other, nullptr);
            QTRY_VERIFY(RunningBackupThread);
        }
        openNew();
        press("incBackupLabel");
        fillPages("Live", {f->sourceRoot() + "/live"}, f->destination());
        finish();
        const JOBNODE* live = taskNamed("Live");
        QVERIFY(live);
        QVERIFY(live->Watcher && live->Watcher->IsWatching());
        if (runGoing) {
            // No history folder yet: the new task is waiting. After the release the other task's
            // history file is awaited first and then its own, and an empty RunQueue shows that
            // nothing was left behind or queued twice.
            QVERIFY(!QFileInfo::exists(HistoryFolder(kNewId)));
            hold.release();
            QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(other->Id)).entryList(QDir::Files).size() == 1, 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(kNewId)).entryList(QDir::Files).size() == 1, 30000);
        QVERIFY(appContext().RunQueue.empty());
        QVERIFY(QFileInfo::exists(f->destination() + "/Live"));
    }

    // A source added to a real-time task that ran is copied into the run that real-time copying completes: the
    // stored task's run, under the name it was written with.
    void sourcesAddedToARealTimeTask_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<double>("lastRun");
        QTest::addColumn<bool>("runFolderKept");
        QTest::addColumn<bool>("copied");
        QTest::newRow("same name") << "Live" << 45300.5 << true << true;
        // Although the task is renamed in the same commit, the copy goes below "Live": the last
        // run was written under that name, and its folder is not moved.
        QTest::newRow("renamed in the same commit") << "Renamed" << 45300.5 << true << true;
        // A last run of 0 means there is no run folder to complete, so no request is made. The row
        // after it has a date but no folder on disk, with the same result.
        QTest::newRow("never ran") << "Live" << 0.0 << false << false;
        QTest::newRow("its run folder is gone") << "Live" << 45300.5 << false << false;
    }
    void sourcesAddedToARealTimeTask() {
        QFETCH(QString, newName);
        QFETCH(double, lastRun);
        QFETCH(bool, runFolderKept);
        QFETCH(bool, copied);
        QDir().mkpath(f->sourceRoot() + "/a");
        QDir().mkpath(f->sourceRoot() + "/b");
        if (runFolderKept)
            QDir().mkpath(RunFolderPath(f->destination(), "Live", lastRun));
        JOBNODE* task = seedRealTimeTask("Live", {f->sourceRoot() + "/a"}, lastRun);
        // Its first run after the commit is not what this case is about.
        appContext().RunSlotFree = false;
        openEdit(task);
        child<QLineEdit>("JobNameEdit")->setText(newName);
        next();
        setSources({f->sourceRoot() + "/a", f->sourceRoot() + "/b"});
        next();
        next();
        finish();
        QList<CopyRequest*> requests;
        while (auto request = appContext().CopyQueue.pop())
            requests << *request;
        if (!copied) {
            QVERIFY(requests.isEmpty());
            return;
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0]->Source, f->sourceRoot() + "/b");
        // For b this is the destination, "/Live/", the folder name made from lastRun, and then the
        // full source path, which brings its own leading "/". The entry "a" was there before and
        // gets no request.
        QCOMPARE(requests[0]->Destination,
                 f->destination() + "/Live/" + RunFolderName(lastRun) + f->sourceRoot() + "/b");
        qDeleteAll(requests);
        QCOMPARE(stored(task, "Name").text, newName);
        // The watcher of the listed node must follow the commit, or later changes in the added
        // folder would go unnoticed.
        QVERIFY(task->Watcher->Paths().contains(f->sourceRoot() + "/b"));
        appContext().RunQueue.clear();
    }

    // Real-time copying switched off and on again: the task's sources were copied by its runs, so nothing is copied
    // again (a second copy would sit beside the first under another name).
    void realTimeSwitchedBackOnCopiesNothing() {
        QDir().mkpath(f->sourceRoot() + "/a");
        QDir().mkpath(RunFolderPath(f->destination(), "Live", 45300.5));
        JOBNODE* task = seedRealTimeTask("Live", {f->sourceRoot() + "/a"}, 45300.5);
        appContext().RunSlotFree = false;
        openEdit(task);
        // The label toggles, so this first press switches real-time off and the one after the
        // second openEdit switches it on again. Each goes through a full commit, and the watcher
        // has to stop and start with it.
        press("incBackupLabel");
        finishFromPageOne();
        QVERIFY(!task->Watcher->IsWatching());
        openEdit(task);
        press("incBackupLabel");
        finishFromPageOne();
        QVERIFY(appContext().CopyQueue.empty());
        QVERIFY(task->Watcher->IsWatching());
        appContext().RunQueue.clear();
    }

    // New from the task list makes a task with a shortcut; every commit writes it, and a renamed task keeps the old
    // one beside the new.
    void theShortcutFollowsEveryCommit() {
        appContext().IsBackupMode = true;
        auto* list = new TBackupForm;
        list->show();
        list->newBtn_newClick();
        QVERIFY(WizardForm && !list->isVisible());
        press("CreateShortCutLabel");
        fillPages("Photos", {f->sourceRoot()}, f->destination());
        finish();
        QVERIFY(list->isVisible() && list->isEnabled());
        QCOMPARE(list->jobList()->currentItem()->text(), QStringLiteral("Photos"));
        const QString photos = desktop("/Photos.desktop");
        // The id is read from the stored task, because the wizard was opened from the list and not
        // through openNew. The shortcut passes it to the program as its argument.
        const QByteArray id = JobIdText(taskNamed("Photos")->Id).toUtf8();
        QVERIFY(readFile(photos).contains("Exec=\"/opt/quillmere/QuillmereKavra\" " + id));

        // Removed so that its return proves that a commit without any change writes the shortcut
        // again.
        QFile::remove(photos);
        list->editBtn_newClick();
        finishFromPageOne();
        QVERIFY(QFileInfo::exists(photos));

        list->editBtn_newClick();
        child<QLineEdit>("JobNameEdit")->setText("Pictures");
        finishFromPageOne();
        QVERIFY(QFileInfo::exists(desktop("/Pictures.desktop")));
        // The rename writes "Pictures.desktop" as a new file and does not touch the old one, so
        // both exist now.
        QVERIFY(QFileInfo::exists(photos));
        QCOMPARE(list->jobList()->currentItem()->text(), QStringLiteral("Pictures"));
        delete list;
    }
};

QTEST_MAIN(TestWizard)
#include "TestWizard.moc"
