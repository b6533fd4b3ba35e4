#pragma once
// The backup run: the worker that runs the task the progress window prepared, then every task waiting in the run
// queue, one after the other. Each run makes a dated run folder on the task's destination holding a plain copy of
// the sources or one 7z archive, stores the result in the task, writes the event log, removes older copies when
// the task asks for it, and leaves the history record and the latest-task values.
//
// The run never creates the destination folder itself: a destination that is not there (an unplugged drive) fails
// the run. Cancel and failure can remove only the run folder this run created (IncompleteRunFolder).

#include "engine/BackupSink.h"
#include "engine/Job.h"
#include "engine/TreeCopy.h"
#include "platform/Thread.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

namespace qk {

class ArchiveJob;

// The notice window was closed by the user (written on the GUI thread, read by sync runs).
extern std::atomic<bool> ScheduleMsgClosed;

class backupThread : public TThread, private TreeCopy::Hooks {
public:
    explicit backupThread(std::shared_ptr<BackupSink> sink);
    ~backupThread() override;

    // The first task, filled in by the creator before Start: its name, sources, destination (and for a silent
    // run the second destination), id, counts (the recounted ones), remove-old, previous last-backup time and
    // result, compress, encrypt and digest.
    JOBNODE Task;
    bool Silent = false;
    int SilentKind = 0; // 1 scheduled, 2 sync or first real-time run
    // The calls that write to the destination; the system's when null (tests put in a failing one).
    FileCopy::DataIo* Io = nullptr;

    // Any thread: stops or resumes the run at its next chunk or file (and the archiver at once).
    void Pause(bool paused);
    bool Paused() const { return m_paused; }
    // Any thread: cancels the archive job of the running task.
    void CancelCompression();
    // Any thread: resumes, cancels the archive job and terminates the run.
    void CancelRun();

    // Read by the termination handler on the GUI thread, once Execute has ended.
    int LastResult() const { return m_lastResult; }
    // A visible run's summary: one line per task; shown after the run when SummaryPending.
    QString Summary() const { return m_summary; }
    bool SummaryPending() const { return m_summaryPending; }
    // The folder (under its work name) that this run created for its last task when that task did not complete;
    // empty otherwise.
    QString IncompleteRunFolder() const { return m_incompleteFolder; }
    const TreeCopy::Counters& Counters() const { return m_counters; }

    // A task name is used as one folder name and as a log field: not empty, not "." or "..", without a slash or a
    // control character.
    static bool IsSafeTaskName(const QString& name);

protected:
    void Execute() override;

private:
    void runTask();
    void CheckFreeSpace();
    void RunCurrentJob();
    void RunBackup();
    bool runArchive(const QStringList& work, const QString& runFolder, const QString& excludedRoot);
    bool runPlainCopy(const QStringList& work, const QString& runFolder, const QString& destination,
                      const QString& excludedRoot);
    bool makeRunFolder(const QString& runFolder);
    void removeLeftovers(const QString& taskFolder);
    bool completeRunFolder(const QString& workFolder, const QString& runFolder);
    bool WriteHistoryRecord();
    void WriteLatestTask();
    bool takeQueuedTask();
    bool isTwoWayRun() const;
    QStringList workList();

    // TreeCopy::Hooks
    bool stopRequested() override;
    void waitWhilePaused() override;
    bool forceClosed() override;
    void fileStarted(const QString& source, quint64 size) override;
    void bytesCopied(quint64 bytes) override;
    void fileEnded() override;

    void setPercent(int percent);

    std::shared_ptr<BackupSink> m_sink;
    QString m_summary;
    std::atomic<bool> m_summaryPending{false};
    int m_percent = -1;
    bool m_noSpace = false;
    bool m_destinationMissing = false;
    bool m_ran = false;
    bool m_syncRun = false;
    int m_firstOfSecond = 0; // two-way sync runs: the first work entry that goes to the second destination
    TDateTime m_runTime = 0;
    QString m_destination; // the task's destination with the display names resolved
    QString m_incompleteFolder;
    QString m_recordError; // the summary line of a record that could not be written
    std::atomic<int> m_lastResult{0};
    TreeCopy::Counters m_counters;
    std::atomic<bool> m_paused{false};
    std::mutex m_archiveLock;
    ArchiveJob* m_archive = nullptr;
};

// The run that is going, from its creation until its termination handler ran. GUI thread only.
extern backupThread* RunningBackupThread;

} // namespace qk
