// The one-touch button on the main window: a press hides the open windows and runs the chosen task visibly,
// and the real program runs it on a simulated press.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "core/AppContext.h"
#include "engine/HistoryRecord.h"
#include "platform/Registry.h"
#include "tests/app/RunWindows.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ProgramProcess.h"

#include <QProcess>
#include <csignal>

using namespace qk;
using namespace qk::test;

namespace {

// Checks what a button press does to the main window and to the chosen task, first by calling
// OnOneTouchButton in this process, then by starting the real program with a pressed button on a
// simulated bus. Every test works on the one task that init seeds, known by m_id. In-process tests
// put that id straight into appContext(), while the separate program can only learn it from the
// registry, so it is written there before the start. Finished runs are judged from disk, by the
// folders under the task's destination and the files in its history folder.
void chooseOneTouchTask(double id) {
    Registry reg;
    reg.openKey(QStringLiteral("\\") + JobFixture::productKey(), true);
    reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), id);
}

// Each run leaves one folder. A folder that does not exist yet counts as 0, so this can be polled
// before the first run.
int runCount(const QString& taskFolder) { return QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

} // namespace

class TestOneTouch : public QObject {
    Q_OBJECT
    std::unique_ptr<BackupFixture> f;
    double m_id = 0;

    TMainMenuForm* mainWindow() {
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        main->show();
        return main;
    }

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        writeFile(f->sourceRoot() + "/docs/a.txt", "alpha");
        m_id = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038)->Id;
    }
    void cleanup() {
        closeRunWindows();
        // The context outlives each test, so a value left here would change what a press does in
        // the next one.
        appContext().LanScanRunning = 0;
        appContext().OneTouchJobId = 0;
        f.reset();
    }

    void aPressHidesTheOpenWindowsAndRunsTheTask() {
        TMainMenuForm* main = mainWindow();
        appContext().OneTouchJobId = m_id;
        QWidget taskList;
        QWidget restoreWizard;
        Forms::set(FormTaskList, &taskList);
        Forms::set(FormRestoreWizard, &restoreWizard);
        taskList.show();
        restoreWizard.show();
        main->OnOneTouchButton();
        QVERIFY(!taskList.isVisible());
        QVERIFY(!restoreWizard.isVisible());
        QVERIFY(!main->isVisible());
        // Both windows were hidden, but only one is remembered, and that is the one shown again
        // when the progress window closes.
        QCOMPARE(main->OneTouchHiddenForm, int(FormRestoreWizard));
        QVERIFY(BackupProgressForm && BackupProgressForm->isVisible());

        // Another press while the run is going changes nothing.
        taskList.show();
        main->OnOneTouchButton();
        QVERIFY(taskList.isVisible());
        QCOMPARE(main->OneTouchHiddenForm, int(FormRestoreWizard));

        // The folder may appear while files are still being copied, so the end of the thread is
        // awaited as well.
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr && runCount(f->destination() + "/Docs") == 1, 30000);
        QCOMPARE(QDir(HistoryFolder(m_id)).entryList(QDir::Files).size(), 1);
        BackupProgressForm->close();
        QTRY_VERIFY(!BackupProgressForm);
        QVERIFY(restoreWizard.isVisible());
        // Counted again after closing, to show the second press did not leave a run waiting.
        QCOMPARE(runCount(f->destination() + "/Docs"), 1);
        // The registered widgets live on this stack, so their entries must go before the function
        // returns.
        Forms::set(FormTaskList, nullptr);
        Forms::set(FormRestoreWizard, nullptr);
    }

    void pressesThatDoNothing_data() {
        QTest::addColumn<int>("situation");
        QTest::newRow("no task chosen") << 0;
        QTest::newRow("a deleted task") << 1;
        QTest::newRow("network-drive search open") << 2;
    }
    void pressesThatDoNothing() {
        QFETCH(int, situation);
        TMainMenuForm* main = mainWindow();
        // The last situation uses the valid id, so only the running search can be what stops the
        // press.
        appContext().OneTouchJobId = situation == 0 ? 0.0 : situation == 1 ? 12345.5 : m_id;
        appContext().LanScanRunning = situation == 2 ? 1 : 0;
        main->OnOneTouchButton();
        QVERIFY(main->isVisible());
        QVERIFY(!BackupProgressForm);
    }

    void theProgramRunsTheTaskOnASimulatedPress() {
        UsbSimFixture usb;
        FakeUsbDevice drive{QStringLiteral("1-2")};
        drive.vendor = QStringLiteral("05e3");
        usb.addDevice(drive);
        usb.setDevice(drive.name, {{QStringLiteral("genesys"), QStringLiteral("47454E45AAAA")}});
        // Bus and registry are both set before the program starts.
        chooseOneTouchTask(m_id);
        acceptAgreement();
        QProcess program;
        QVERIFY(startProgram(program));
        QTRY_VERIFY_WITH_TIMEOUT(runCount(f->destination() + "/Docs") == 1, 40000);
        // Let go only once the run's folder exists, so the button was down while the run began.
        usb.update(drive.name, {{QStringLiteral("genesys"), QStringLiteral("47454E4500AA")}});
        const QString history = HistoryFolder(m_id);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(history).entryList(QDir::Files).size() == 1, 40000);
        // The button held on during the run started nothing more.
        QTest::qWait(1000);
        ::kill(pid_t(program.processId()), SIGKILL);
        // Waits for the killed process to be gone, so the folders counted next can no longer
        // change.
        program.waitForFinished(5000);
        QCOMPARE(runCount(f->destination() + "/Docs"), 1);
        QCOMPARE(QDir(history).entryInfoList(QDir::Files).first().size(), 696);
    }
};

QTEST_MAIN(TestOneTouch)
#include "TestOneTouch.moc"
