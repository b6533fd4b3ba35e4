// The task wizard offscreen with the numbered probe texts: the checks of page 1 (names and passwords), the option
// rules, page 2's empty list, page 4's schedule checks, the description field, New and Cancel.

#include "app/BackupProgressForm.h"
#include "app/stillMsgForm.h"
#include "tasks/BKForm.h"
#include "tasks/Wizard.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>

using namespace qk;
using namespace qk::test;

namespace {

template <typename T> T* child(const char* name) {
    return WizardForm->findChild<T*>(QLatin1String(name));
}

void press(const char* label) {
    QTest::mouseClick(child<QLabel>(label), Qt::LeftButton);
}

} // namespace

class TestWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

    // The wizard as New opens it: a fresh id, the description marker.
    void openNew() {
        CopyJob(EditedJob, JOBNODE());
        EditedJob.Prev = EditedJob.Next = nullptr;
        EditedJob.Id = 46000.5;
        EditedJob.CreatedTime = EditedJob.Id;
        EditedJob.Description = QStringLiteral("(!@#$%DefaultDescription)");
        auto* wizard = new TWizardForm;
        wizard->LoadTask();
        wizard->show();
    }
    // The wizard as Edit opens it: a copy of the listed node, links included.
    void openEdit(const JOBNODE* node) {
        EditedJob = *node;
        auto* wizard = new TWizardForm;
        wizard->LoadTask();
        wizard->show();
    }
    void next() { QTest::mouseClick(child<QLabel>("NextBtn"), Qt::LeftButton); }

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        probeWordings();
        appContext().RunSlotFree = true;
    }
    void cleanup() {
        delete WizardForm.data();
        closeRunWindows();
        f.reset();
    }

    void pageOneChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("box");
        QTest::newRow("blanks") << "   " << false << ""
                                << ""
                                << "132";
        QTest::newRow("colon") << "a:b" << false << ""
                               << ""
                               << "134\r\n(\\ / : * ? \" < > |)";
        QTest::newRow("dot dot") << ".." << false << ""
                                 << ""
                                 << "134\r\n(\\ / : * ? \" < > |)";
        QTest::newRow("dot") << "." << false << ""
                             << ""
                             << "134\r\n(\\ / : * ? \" < > |)";
        QTest::newRow("taken, other case") << "DOCS" << false << ""
                                           << ""
                                           << "133\r\n- DOCS";
        QTest::newRow("no password") << "New" << true << ""
                                     << "x"
                                     << "165";
        QTest::newRow("blank password") << "New" << true << "  "
                                        << "x"
                                        << "165";
        QTest::newRow("no confirmation") << "New" << true << "abc1"
                                         << ""
                                         << "166";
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
            press("CompressLabel");
            press("EncryptLabel");
            child<QLineEdit>("PasswordEdit")->setText(password);
            child<QLineEdit>("ConfirmEdit")->setText(confirm);
        }
        next();
        QCOMPARE(f->dialogs.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(WizardForm->CurrentStep, box.isEmpty() ? 2 : 1);
        if (box.isEmpty())
            QCOMPARE(child<QLineEdit>("JobNameEdit")->text(), QStringLiteral("New"));
    }

    void theTasksOwnNamePassesOnEdit() {
        const JOBNODE* docs = f->seedTask("Docs", {f->sourceRoot()});
        openEdit(docs);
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
        QTest::addColumn<QString>("state"); // realtime compress noSecurity encrypt password: E(nabled)/C(hecked)
        QTest::newRow("new task") << QStringList{} << "E- E- -C -- --";
        QTest::newRow("compress") << QStringList{"CompressLabel"} << "-- EC EC E- --";
        QTest::newRow("compress, encrypt") << QStringList{"CompressLabel", "EncryptLabel"} << "-- EC E- EC E-";
        QTest::newRow("compress, encrypt, plain")
            << QStringList{"CompressLabel", "EncryptLabel", "NoSecurityLabel"} << "-- EC EC E- --";
        QTest::newRow("compress, encrypt, compress off")
            << QStringList{"CompressLabel", "EncryptLabel", "CompressLabel"} << "E- E- -- -C --";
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
        QCOMPARE(child<QLabel>("CompressLabel")->isEnabled(), compress->isEnabled());
        QCOMPARE(child<QLabel>("EncryptLabel")->isEnabled(), encrypt->isEnabled());
    }

    void onlyTheNoDescriptionTextGoesAtAClick() {
        openNew();
        auto* memo = child<QPlainTextEdit>("JobDescriptionMemo");
        QCOMPARE(memo->toPlainText(), QStringLiteral("122"));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->toPlainText(), QString());
        memo->setPlainText("My holiday pictures");
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->toPlainText(), QStringLiteral("My holiday pictures"));
    }

    void scheduleChecks_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("days"); // how many boxes or buttons are down, from the first
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("typeAfter");
        QTest::newRow("weekly, no day") << 2 << 0 << "142" << 2;
        QTest::newRow("weekly, two days") << 2 << 2 << "" << 2;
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
        WizardForm->scheduleTypeChange(type);
        const char* const weekdays[] = {"mondayCheck", "tuesdayCheck",  "wednesdayCheck", "thursdayCheck",
                                        "fridayCheck", "saturdayCheck", "sundayCheck"};
        for (int i = 0; i < days; ++i) {
            if (type == 2)
                child<QCheckBox>(weekdays[i])->setChecked(true);
            else
                child<QToolButton>(QStringLiteral("SpeedButton%1").arg(i + 1).toLatin1().constData())->setChecked(true);
        }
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
        QCOMPARE(FindJobById(docs->Id)->Name, QStringLiteral("Docs"));
        QCOMPARE(RawRegistry().value(JobKeyPath(*docs), "Name").text, QStringLiteral("Docs"));
    }
};

QTEST_MAIN(TestWizard)
#include "TestWizard.moc"
