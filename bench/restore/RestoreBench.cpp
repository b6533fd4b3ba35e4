// Makes a recorded run of a folder, or restores a recorded run into a folder, and prints the time and this
// process's peak memory.
//
//   restore_bench backup <source folder> <destination folder> plain|compressed   prints record=<history file>
//   restore_bench restore <history file> <target folder>
//
// Runs in whatever HOME it is given: the registry, the event log and the history record go there.

#include "core/AppContext.h"
#include "engine/BackupThread.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "engine/RestoreThread.h"
#include "engine/SizeCount.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <sys/resource.h>

namespace {

// One fixed moment stands for the whole run: backup() makes the clock return it and builds the
// printed history path from the same value, so the two agree.
const qk::TDateTime kRunTime = 45276.4381249769;

// On Linux ru_maxrss is in kilobytes. It is the peak since the process started, so it includes the
// setup before the timed part.
long peakMemoryKb() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
}

// Returns 0 when the run ends as JobSucceeded and 1 otherwise. The printed path is what the
// restore command takes as its first argument.
int backup(const QString& source, const QString& destination, bool compressed) {
    qk::JOBNODE job;
    job.Id = 45276.25;
    job.Name = QStringLiteral("Bench");
    job.SourceFile = source + QStringLiteral("\r\n");
    job.DestinationFile = destination;
    job.Compress = compressed;
    qk::AppendJobNode(job);
    // Counted before the thread exists, then put into its Task after CopyJob and before Start.
    const qk::SourceTotals totals = qk::SourceCounter().CountRun(job, false);
    qk::Clock::setSource([] { return kRunTime; });

    auto* thread = new qk::backupThread(nullptr);
    qk::CopyJob(thread->Task, job);
    thread->Task.FileCount = totals.files;
    thread->Task.TotalSize = qint64(totals.size);
    QEventLoop loop;
    int result = 0;
    // The result is read inside the callback; nothing touches the thread object once the loop has
    // ended.
    thread->OnTerminate = [&, thread] {
        result = thread->LastResult();
        loop.quit();
    };
    thread->Start();
    loop.exec();
    if (result != qk::JobSucceeded)
        return 1;
    std::printf("record=%s\n", qPrintable(qk::HistoryFilePath(job.Id, kRunTime, compressed, false)));
    return 0;
}

// Returns 2 when the record can't be read, 1 when the restore does not end as Done, and 0
// otherwise.
int restore(const QString& recordFile, const QString& target) {
    const std::optional<qk::BackupHistoryRecord> record = qk::ReadHistoryRecord(recordFile);
    if (!record) {
        std::fprintf(stderr, "no record in %s\n", qPrintable(recordFile));
        return 2;
    }
    qk::restoreThread thread(nullptr);
    thread.ChosenCopyRecord = *record;
    thread.ToOriginalPlace = false;
    thread.TargetFolder = target;
    thread.DuplicateMode = qk::restoreThread::Overwrite;
    thread.TaskName = record->TaskName;
    QEventLoop loop;
    thread.OnTerminate = [&] { loop.quit(); };
    // Started after the record is read and the thread is set up, so the time covers Start to
    // WaitFor only.
    QElapsedTimer timer;
    timer.start();
    thread.Start();
    loop.exec();
    // The thread object lives on this stack, so it must have finished before its counts are read
    // and before it is destroyed.
    thread.WaitFor();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("restore_seconds=%.3f processed=%d failed=%d done=%d maxrss_kb=%ld\n", seconds, thread.ProcessedCount(),
                thread.FailedCount(), int(thread.Result() == qk::restoreThread::Outcome::Done), peakMemoryKb());
    // Failed files are printed but do not change the exit code; only the outcome does.
    return thread.Result() == qk::restoreThread::Outcome::Done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    // The program's name is dropped, so the sizes 4 and 3 below count the command word and its
    // arguments.
    const QStringList args = app.arguments().mid(1);
    qk::AppContext& ctx = qk::appContext();
    ctx.AppDataPath = qk::SpecialFolders::appData();
    ctx.ComputerName = QStringLiteral("bench");
    ctx.UserName = QStringLiteral("bench");
    // Any last word other than "compressed" gives a plain run.
    if (args.size() == 4 && args.at(0) == QLatin1String("backup"))
        return backup(args.at(1), args.at(2), args.at(3) == QLatin1String("compressed"));
    if (args.size() == 3 && args.at(0) == QLatin1String("restore"))
        return restore(args.at(1), args.at(2));
    std::fprintf(stderr, "usage: restore_bench backup <source> <destination> plain|compressed\n"
                         "       restore_bench restore <history file> <target folder>\n");
    return 2;
}
