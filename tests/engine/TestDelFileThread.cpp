/*
 * Checks that a deletion thread moves paths into the trash of a temporary home and then hands
 * control back. Each test builds real files, starts the thread through Run and waits in
 * QTRY_VERIFY, which keeps the event loop turning until GiveBack has set the flag. Only then does
 * it look at the disk.
 */
#include "engine/delFileTd.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

void makeFile(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data");
}

// Runs a deletion thread to its end; the thread frees itself.
struct Run {
    bool givenBack = false;
    int steps = 0;

    void start(const QStringList& paths, int stepsToRun) {
        auto* thread = new delFileThread;
        thread->PathList = paths;
        // StepDown is counted and answers true until call number stepsToRun: with 3 it gives true,
        // true, false. Both callbacks hold this, so the Run must outlive the thread's last call.
        thread->StepDown = [this, stepsToRun] { return ++steps < stepsToRun; };
        thread->GiveBack = [this] { givenBack = true; };
        thread->Start();
    }
};

} // namespace

class TestDelFileThread : public QObject {
    Q_OBJECT

private slots:
    void namesWithCommasGoToTheTrashWhole() {
        TempHome home;
        // The commas would break both names apart if the paths were ever joined into one
        // comma-separated list.
        const QString file = home.path() + "/report, final.txt";
        const QString folder = home.path() + "/run,2015";
        makeFile(file);
        QVERIFY(QDir().mkpath(folder + "/inner"));
        makeFile(folder + "/inner/a.txt");

        Run run;
        run.start({file, folder}, 3);
        QTRY_VERIFY(run.givenBack);

        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
        const QString trash = home.dataHome() + "/Trash/files/";
        QVERIFY(QFileInfo::exists(trash + "report, final.txt"));
        QVERIFY(QFileInfo::exists(trash + "run,2015/inner/a.txt"));
        QCOMPARE(run.steps, 3);
    }

    void aMissingPathStillGivesTheWindowsBack() {
        TempHome home;
        const QString kept = home.path() + "/kept.txt";
        makeFile(kept);
        Run run;
        run.start({home.path() + "/gone"}, 1);
        QTRY_VERIFY(run.givenBack);
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(home.dataHome() + "/Trash/files/gone"));
    }
};

QTEST_GUILESS_MAIN(TestDelFileThread)
#include "TestDelFileThread.moc"
