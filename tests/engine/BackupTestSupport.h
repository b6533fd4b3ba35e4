#pragma once
// Shared set-up of the backup run tests: a private HOME with a source tree and a destination folder, tasks seeded
// in the list and the registry, a sink that records what a run reports, and a way to run a backup thread to its
// end as the progress window does.

#include "engine/BackupSink.h"
#include "engine/BackupThread.h"
#include "engine/DestinationSpace.h"
#include "engine/HistoryRecord.h"
#include "engine/JobStore.h"
#include "platform/Clock.h"
#include "platform/FileCopy.h"
#include "tests/engine/JobTestSupport.h"
#include "tests/support/EventLogFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace qk::test {

inline void writeFile(const QString& path, const QByteArray& data, qint64 mtimeSecs = 1400000000) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    const struct timespec times[2] = {{mtimeSecs - 100, 0}, {mtimeSecs, 123456789}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Every regular file below the folder, as paths relative to it.
inline QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The work files of copies below the folder (none is left by a finished or stopped copy).
inline QStringList workFilesBelow(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (FileCopy::isWorkFileName(it.fileName()))
            found << it.filePath();
    }
    return found;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline struct timespec mtimeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

inline bool sameMtime(const QString& a, const QString& b) {
    const struct timespec x = mtimeOf(a);
    const struct timespec y = mtimeOf(b);
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

// Free space as the filesystem says, but a run's own check (off the GUI thread) waits until the test lets it go
// on: the run is held before it writes anything.
class SpaceCheckHold {
public:
    ~SpaceCheckHold() {
        release();
        DestinationSpace::setProbe({});
    }
    void hold() {
        m_release = false;
        DestinationSpace::setProbe([this](const QString&, quint64& bytes) {
            if (QThread::currentThread() != qApp->thread())
                while (!m_release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bytes = 1ULL << 40;
            return true;
        });
    }
    void release() { m_release = true; }

private:
    std::atomic<bool> m_release{true};
};

// What a run told its window.
class RecordingSink : public BackupSink {
public:
    void freeSpaceChecked(const QString& name, quint64 total, bool known, quint64 free, bool enough) override {
        std::lock_guard lock(m_mutex);
        freeChecks << QStringLiteral("%1 %2 %3 %4").arg(name).arg(total).arg(known).arg(enough);
        Q_UNUSED(free);
    }
    void showStatus(const QString& text) override {
        std::lock_guard lock(m_mutex);
        statuses << text;
    }
    void showFile(const QString& path, quint64, quint64) override {
        std::lock_guard lock(m_mutex);
        files << path;
    }
    void showPercent(int percent) override {
        std::lock_guard lock(m_mutex);
        percents << percent;
    }
    void nextTaskStarted() override {
        std::lock_guard lock(m_mutex);
        ++nextTasks;
    }
    void runEnded() override {
        std::lock_guard lock(m_mutex);
        ended = true;
    }

    std::mutex m_mutex;
    QStringList freeChecks;
    QStringList statuses;
    QStringList files;
    QList<int> percents;
    int nextTasks = 0;
    bool ended = false;
};

struct FinishedRun {
    int result = -1;
    QString summary;
    bool summaryPending = false;
    QString incomplete;
    bool terminated = false;
    TreeCopy::Counters counters;
};

class BackupFixture : public JobFixture {
public:
    BackupFixture() {
        AppContext& ctx = appContext();
        ctx.DesktopName = QStringLiteral("Desktop");
        ctx.MyDocumentsName = QStringLiteral("Documents");
        ctx.MyComputerName = QStringLiteral("Computer");
        ctx.IncludeNetworkDrives = false;
        ctx.RunQueue.clear();
        useEventLogOf(QStringLiteral("desk"), QStringLiteral("ann"));
        ScheduleMsgClosed = false;
        QDir().mkpath(sourceRoot());
        QDir().mkpath(destination());
    }
    ~BackupFixture() {
        Clock::setSource({});
        appContext().RunQueue.clear();
        appContext().SyncRunActive = false;
    }

    QString sourceRoot() const { return home.path() + QStringLiteral("/src"); }
    QString destination() const { return home.path() + QStringLiteral("/dest"); }

    // A task in the list and the registry, with one source entry per path.
    JOBNODE* seedTask(const QString& name, const QStringList& sources, double id = 45276.4381249769) {
        JOBNODE job;
        job.Id = id;
        job.CreatedTime = id;
        job.Name = name;
        for (const QString& s : sources)
            job.SourceFile += s + QStringLiteral("\r\n");
        job.DestinationFile = destination();
        JOBNODE* node = AppendJobNode(job);
        SaveCurrentJob(*node);
        return node;
    }

    // Starts a backup thread for the task as the progress window does, and waits for its termination handler.
    static FinishedRun run(const JOBNODE& task, std::shared_ptr<BackupSink> sink = {},
                           const std::function<void(backupThread*)>& beforeStart = {}, int timeoutMs = 60000) {
        auto* thread = new backupThread(std::move(sink));
        CopyJob(thread->Task, task);
        thread->Task.LastSyncTime = 0;
        thread->Task.LastIncrementalTime = 0;
        FinishedRun finished;
        bool done = false;
        thread->OnTerminate = [&, thread] {
            finished.result = thread->LastResult();
            finished.summary = thread->Summary();
            finished.summaryPending = thread->SummaryPending();
            finished.incomplete = thread->IncompleteRunFolder();
            finished.terminated = thread->Terminated();
            finished.counters = thread->Counters();
            done = true;
        };
        if (beforeStart)
            beforeStart(thread);
        thread->Start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, timeoutMs); }();
        return finished;
    }

    static QString runFolderAt(const QString& destination, const QString& name, TDateTime time) {
        return RunFolderPath(destination, name, time);
    }
};

} // namespace qk::test
