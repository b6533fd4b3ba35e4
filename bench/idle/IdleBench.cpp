// Start-up and idle footprint of the real program: with a real-time task whose source holds `folders` folders
// (each one watched), the time from starting the program to its main window answering, and then, after it has sat
// idle, its resident memory, threads and change watches. The same figures for a minimal Qt Widgets window stand
// beside them.
//
//   idle_bench [folders] [idle-seconds] [rounds]
//
// Runs in a private temporary HOME; nothing of the user's is touched.

#include "bench/PrivateHome.h"
#include "core/AppContext.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "engine/JobStore.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/WindowMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace qk;

namespace {

// Each round fills one Footprint. The measured process is started and polled until it shows that
// its window is up, then left idle and read through /proc, and ended before the next round begins.
// The real program gives its sign through the registry, where its window handle appears, and the
// minimal window prints a word on standard output. main points HOME at the temporary folder before
// seed writes the settings and the task there, because the started programs inherit that
// environment.
struct Footprint {
    // Stays at -1 when the window did not come up in time; the other figures are then left at zero
    // and print says so instead of showing them.
    double startSeconds = -1;
    double rssMb = 0;
    int threads = 0;
    int watches = 0;
};

// Returns the text after "name:" with the blanks trimmed, or an empty array when the process is
// gone or has no such field. Callers turn an empty array into 0.
QByteArray statusField(qint64 pid, const QByteArray& name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// The kernel writes one "inotify wd:" line per watch into the fdinfo entry of an inotify
// descriptor, so counting those lines over all descriptors gives the watches of the whole process.
// A descriptor closed between the listing and the open is skipped.
int inotifyWatches(qint64 pid) {
    int count = 0;
    const QString folder = QStringLiteral("/proc/%1/fdinfo").arg(pid);
    for (const QString& fd : QDir(folder).entryList(QDir::Files)) {
        QFile info(folder + QLatin1Char('/') + fd);
        if (info.open(QIODevice::ReadOnly))
            count += int(info.readAll().count("inotify wd:"));
    }
    return count;
}

void measureIdle(qint64 pid, int idleSeconds, Footprint& out) {
    QThread::sleep(idleSeconds);
    // VmRSS reads like "51200 kB": the first word over 1024 gives 50 MB.
    out.rssMb = statusField(pid, "VmRSS").split(' ').value(0).toDouble() / 1024.0;
    out.threads = statusField(pid, "Threads").toInt();
    out.watches = inotifyWatches(pid);
}

void end(QProcess& process) {
    ::kill(pid_t(process.processId()), SIGTERM);
    // SIGTERM gets 20 seconds for an orderly exit, then the process is killed outright. Waiting
    // here keeps one round's process from running into the next measurement.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Polled while the program is starting, so a missing key, a value of another type and a registry
// error all count as "no window yet" and give 0.
quint32 storedHandle() {
    try {
        Registry reg;
        if (reg.openKeyReadOnly(ProductKey) && reg.valueType(QStringLiteral("Handle")) == RegType::DWord)
            return quint32(reg.readInteger(QStringLiteral("Handle")));
    } catch (const RegistryError&) {
    }
    return 0;
}

void clearHandle() {
    Registry reg;
    if (reg.openKey(ProductKey, true) && reg.valueExists(QStringLiteral("Handle")))
        reg.deleteValue(QStringLiteral("Handle"));
}

Footprint measureProgram(const QString& program, int idleSeconds) {
    Footprint out;
    // A handle left by an earlier round would otherwise be taken for the new window's, so it has
    // to go before the program starts.
    clearHandle();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the process, so that the cost of launching it is part of the figure.
    clock.start();
    process.start(program, {});
    // The window answers a message once the program's event loop runs with it up.
    while (clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        const quint32 handle = storedHandle();
        bool ok = false;
        if (handle != 0)
            SendMessage(handle, WM_NULL, 0, 0, {}, 2000, &ok);
        if (ok) {
            out.startSeconds = double(clock.nsecsElapsed()) / 1e9;
            break;
        }
        // The pause between two looks keeps the polling from taking a core away from the program
        // being timed, and adds about 2 ms to the result at most.
        QThread::msleep(2);
    }
    if (out.startSeconds >= 0)
        measureIdle(process.processId(), idleSeconds, out);
    end(process);
    return out;
}

Footprint measureMinimal(const QString& program, int idleSeconds) {
    Footprint out;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    while (clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        // Standard output stays a pipe here, as it carries the signal. The wait returns as soon as
        // output arrives, and after 5 ms without any the loop checks its time limit again.
        if (process.waitForReadyRead(5) && process.readAll().contains("shown")) {
            out.startSeconds = double(clock.nsecsElapsed()) / 1e9;
            break;
        }
    }
    if (out.startSeconds >= 0)
        measureIdle(process.processId(), idleSeconds, out);
    end(process);
    return out;
}

// The round with the median start time stands for all.
Footprint median(std::vector<Footprint> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Footprint& a, const Footprint& b) { return a.startSeconds < b.startSeconds; });
    // Needs at least one round. Three rounds give index 1, the middle one; four give index 2, the
    // slower of the middle two.
    return rounds[rounds.size() / 2];
}

void seed(const QString& root, int folders) {
    Registry reg;
    reg.openKey(QStringLiteral("\\Software\\Quillmere\\Kavra"), true);
    reg.writeInteger(QStringLiteral("License"), 2);
    reg.openKey(ProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.closeKey();

    appContext().AppDataPath = SpecialFolders::appData();
    appContext().UserName = QStringLiteral("bench");
    const QString source = root + QStringLiteral("/src");
    // Spreads the folders over at most 100 parents: number 1234 becomes src/d34/e1234.
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(source + QStringLiteral("/d%1/e%2").arg(i % 100).arg(i));
    JOBNODE task;
    task.Id = 45000.5;
    task.Name = QStringLiteral("Bench");
    task.Incremental = true;
    task.SourceFile = source + QStringLiteral("\r\n");
    task.DestinationFile = root + QStringLiteral("/dest");
    // Times count in days, so this is a full backup one day ago, and 60.0 / 86400 below is an
    // incremental run one minute ago.
    task.LastBackupTime = Clock::Now() - 1;
    task.LastIncrementalTime = task.LastSyncTime = Clock::Now() - 60.0 / 86400;
    // The run folder's path is derived from the task's name and last backup time, so it must be
    // made from the same values the task is saved with.
    QDir().mkpath(PlainRunItemPath(RunFolderPath(task.DestinationFile, task.Name, task.LastBackupTime), source));
    AppendJobNode(task);
    SaveCurrentJob(task);
}

void print(const char* name, const Footprint& f) {
    if (f.startSeconds < 0) {
        std::printf("%-22s did not come up\n", name);
        return;
    }
    // The widths add up to those of the heading in main: 8 digits and " s" fill its 10 columns, 10
    // digits and " MB" its 13.
    std::printf("%-22s %8.3f s %10.1f MB %8d %10d\n", name, f.startSeconds, f.rssMb, f.threads, f.watches);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "en_US.UTF-8");
    // LC_ALL would override the LANG set above.
    qunsetenv("LC_ALL");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int folders = args.value(1, QStringLiteral("10000")).toInt();
    const int idleSeconds = args.value(2, QStringLiteral("5")).toInt();
    // median indexes into the rounds, so zero or unreadable input still has to give one.
    const int rounds = std::max(1, args.value(3, QStringLiteral("3")).toInt());
    const QString program = qEnvironmentVariable("QK_PROGRAM", QStringLiteral(QK_BIN_DIR "/QuillmereKavra"));
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/minimal_window");

    seed(home.path(), folders);
    // A first start does the real-time task's catch-up copy; the rounds measure starts as they happen every day.
    measureProgram(program, 1);
    std::vector<Footprint> kavra;
    std::vector<Footprint> plain;
    // The two programs take turns, so a change in the machine's load during the run falls on both
    // alike.
    for (int i = 0; i < rounds; ++i) {
        kavra.push_back(measureProgram(program, idleSeconds));
        plain.push_back(measureMinimal(minimal, idleSeconds));
    }
    std::printf("%d folders in a real-time task's source, idle %d s, median of %d starts\n", folders, idleSeconds,
                rounds);
    std::printf("%-22s %10s %13s %8s %10s\n", "", "to window", "idle RSS", "threads", "watches");
    print("QuillmereKavra", median(kavra));
    print("minimal Qt Widgets", median(plain));
    // Printed for the reader to compare; the exit code does not depend on it.
    std::printf("goal: idle RSS <= 60 MB, start to window <= 0.5 s\n");
    return 0;
}
