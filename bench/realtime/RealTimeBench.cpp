// Real-time copying as the program runs it: a real-time backup task is watched, files are written into its source
// one after another, and each file's time from its close to its complete copy in the run folder is measured (the
// one-second settle of every batch included). Then nothing changes for a while, and the CPU time the process
// uses meanwhile is measured: the watch must not poll.
//
//   realtime_bench [files] [interval-ms] [idle-seconds] [folders]
//
// Runs in a private temporary HOME; nothing of the user's is touched.

#include "bench/PrivateHome.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "engine/FileSystemWatcher.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "engine/JobStore.h"
#include "engine/incNSCT.h"
#include "platform/Clock.h"
#include "platform/Inotify.h"
#include "platform/SpecialFolders.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qk;
using bench::usePrivateHome;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Runs the watcher and the copier inside this process and times them from outside, through a
// second inotify watch on the folder the copies arrive in. main saves a task, waits until its
// source is watched, starts the copy thread and then writes files at a fixed pace. The time of
// each close is kept by file name until the matching arrival turns it into a latency. Once every
// file has arrived, the process clock is read before and after a sleep to get the idle cost.
JOBNODE makeTask(const QString& source, const QString& destination) {
    JOBNODE task;
    task.Id = 45000.5;
    task.Name = QStringLiteral("Bench");
    task.Incremental = true;
    task.SourceFile = source + QStringLiteral("\r\n");
    task.DestinationFile = destination;
    task.LastBackupTime = Clock::Now() - 1;
    task.LastIncrementalTime = task.LastSyncTime = Clock::Now() - 60.0 / 86400;
    return task;
}

// Counts the CPU time of all threads of the process, so the work of the watcher and the copier is
// included although main is asleep.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Picks the nearest rank without interpolating, from a sorted copy. With 200 values and p = 0.95,
// 0.95 * 199 + 0.5 = 189.55 gives index 189, the 190th smallest. The values must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The file is closed before this returns, so the caller can take the time right afterwards as the
// moment of the close.
void writeFile(const QString& path) {
    static const QByteArray data(4096, 'b');
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    [[maybe_unused]] const ssize_t written = ::write(fd, data.constData(), size_t(data.size()));
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    usePrivateHome(home.path());
    qk::UseQtEventLoop(); // as the program runs
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.value(1, QStringLiteral("200")).toInt();
    const int intervalMs = args.value(2, QStringLiteral("50")).toInt();
    const int idleSeconds = args.value(3, QStringLiteral("10")).toInt();
    const int folders = args.value(4, QStringLiteral("1000")).toInt();

    appContext().AppDataPath = SpecialFolders::appData();
    appContext().UserName = QStringLiteral("bench");
    const QString source = home.path() + QStringLiteral("/src");
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(source + QStringLiteral("/tree/d%1/e").arg(i % 100) + QString::number(i));
    const JOBNODE task = makeTask(source, home.path() + QStringLiteral("/dest"));
    // Derived from the task's own name and last backup time, so that the folder watched for
    // arrivals is the one the copies of this task go to.
    const QString run = RunFolderPath(task.DestinationFile, task.Name, task.LastBackupTime);
    const QString copies = PlainRunItemPath(run, source);
    // Has to exist before the arrivals watch is opened on it.
    QDir().mkpath(copies);
    AppendJobNode(task);
    SaveCurrentJob(task);

    FileSystemWatcher* watcher = FileSystemWatcher::create(task.Id);
    watcher->AddPath(source);
    // Files are written only after the watches are in place; one written earlier could go
    // unnoticed and would then be waited for in vain.
    if (!watcher->StartWatching() || !watcher->WaitUntilWatching(60000)) {
        std::fprintf(stderr, "the watch did not start\n");
        return 1;
    }
    StartCopyThread();

    // The copies are renamed into place when complete: their arrival is what is timed.
    Inotify arrivals(copies, [] {
        Inotify::Options options;
        // The test files lie directly in the source, so their copies land directly in this folder
        // and its sub-folders need no watch.
        options.recursive = false;
        return options;
    }());
    arrivals.open();
    // Files written whose copy has not arrived yet; an empty table means that all are done.
    QHash<QString, SteadyClock::time_point> closed;
    std::vector<double> latencies;
    auto collect = [&](int timeoutMs) {
        QList<Inotify::Event> events;
        arrivals.wait(events, timeoutMs);
        // Taken once per wake-up, so all events delivered together share one arrival time.
        const auto now = SteadyClock::now();
        for (const Inotify::Event& event : events) {
            // Other names moved into the folder are ignored, and take removes the entry, so a file
            // is counted once.
            if (event.change == Inotify::Change::MovedTo && closed.contains(event.name))
                latencies.push_back(std::chrono::duration<double>(now - closed.take(event.name)).count());
        }
    };
    const auto start = SteadyClock::now();
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i);
        writeFile(source + QLatin1Char('/') + name);
        // Arrivals are read only by collect, on this same thread, so a copy cannot be looked up
        // before its entry is in the table.
        closed.insert(name, SteadyClock::now());
        // Due times are reckoned from the common start, not from the previous file, so a slow
        // write does not shift the later ones. At 50 ms, the wait after the fourth file (i = 3)
        // ends 200 ms after the start.
        const auto next = start + std::chrono::milliseconds(intervalMs) * (i + 1);
        // The pause between files is spent collecting arrivals. The cast cuts to whole
        // milliseconds, and the added one keeps the last fraction from becoming a wait of zero
        // that spins.
        while (SteadyClock::now() < next)
            collect(int(std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now()).count()) + 1);
    }
    // The minute counts from the last write, not from the start of the run.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (!closed.isEmpty() && SteadyClock::now() < deadline)
        collect(200);
    if (!closed.isEmpty()) {
        std::fprintf(stderr, "%lld files were not copied within a minute\n", qlonglong(closed.size()));
        return 1;
    }
    std::printf("close-to-copy latency over %d files written %d ms apart (1 s settle included): "
                "median %.3f s, p95 %.3f s, max %.3f s\n",
                files, intervalMs, percentile(latencies, 0.5), percentile(latencies, 0.95),
                *std::max_element(latencies.begin(), latencies.end()));

    // Let the last batch's store finish, then measure a quiet period.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuBefore = cpuSeconds();
    const auto idleStart = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    // The measured time is used, not the requested one, as a sleep may run over.
    const double wall = std::chrono::duration<double>(SteadyClock::now() - idleStart).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // The folder count is the source, its "tree" folder, d0 to d99 and the e folders: 1000 + 2 +
    // 100 = 1102 by default. As for the share, 2 ms of CPU over 10 s would print as 0.02 %.
    std::printf("idle CPU over %.1f s (one listen thread watching %d folders, plus the copier's 200 ms look at "
                "its queue): %.3f ms CPU, %.4f %% of one core\n",
                wall, folders + 2 + 100, cpu * 1000, 100.0 * cpu / wall);

    TerminateCopyThread();
    watcher->StopWatching();
    return 0;
}
