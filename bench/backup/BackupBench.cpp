// Runs one plain backup of a folder through the backup run, as the progress window starts it (recounted first, its
// reports going through the window's own report path), and prints the time of the run and this process's peak
// memory.
//
//   backup_bench <source folder> <destination folder>
//
// Runs in whatever HOME it is given: the registry, the event log and the history record go there.

#include "core/AppContext.h"
#include "app/BackupRunView.h"
#include "engine/BackupThread.h"
#include "engine/Job.h"
#include "engine/SizeCount.h"
#include "platform/SpecialFolders.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: backup_bench <source folder> <destination folder>\n");
        return 2;
    }
    qk::AppContext& ctx = qk::appContext();
    ctx.AppDataPath = qk::SpecialFolders::appData();
    ctx.ComputerName = QStringLiteral("bench");
    ctx.UserName = QStringLiteral("bench");

    qk::JOBNODE job;
    job.Id = 45276.4381249769;
    job.Name = QStringLiteral("Bench");
    job.SourceFile = args.at(0) + QStringLiteral("\r\n");
    job.DestinationFile = args.at(1);
    qk::AppendJobNode(job);

    QElapsedTimer timer;
    timer.start();
    const qk::SourceTotals totals = qk::SourceCounter().CountRun(job, false);
    const double countSeconds = timer.nsecsElapsed() / 1e9;

    auto* thread = new qk::backupThread(std::make_shared<qk::BackupRunView>(false, 0, false));
    qk::CopyJob(thread->Task, job);
    thread->Task.FileCount = totals.files;
    thread->Task.TotalSize = qint64(totals.size);
    QEventLoop loop;
    int result = 0;
    int copied = 0;
    thread->OnTerminate = [&, thread] {
        result = thread->LastResult();
        copied = thread->Counters().copiedFiles;
        loop.quit();
    };
    timer.restart();
    thread->Start();
    loop.exec();
    const double runSeconds = timer.nsecsElapsed() / 1e9;

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("run_seconds=%.3f count_seconds=%.3f result=%d files=%d maxrss_kb=%ld\n", runSeconds, countSeconds,
                result, copied, self.ru_maxrss);
    return result == qk::JobSucceeded ? 0 : 1;
}
