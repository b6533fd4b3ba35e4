#pragma once
// The real-time watch of one folder (or of one file, through its folder) of a task: waits for changes, lets them
// settle for a second, hands each batch to the copy rules and then stores the task's new copy threshold.
//
// The threshold stored is the moment the batch's handling began, and only when every copy of every thread of the
// task's watcher went through: a file written during the handling, or one whose copy failed, is therefore still
// newer than the threshold at the next look. Failed copies are logged once and tried again with the next batch or
// after half a minute.
//
// A watched folder that is deleted or moved away is waited for, and watched and checked as a whole again once a
// folder is back under its name; the event log tells both.

#include "platform/Inotify.h"
#include "platform/Thread.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qk {

class RealTimeCopy;

class listenThread : public TThread {
public:
    // failingThreads is shared by the threads of one watcher: the times of their task move only while it is 0.
    listenThread(double jobId, const QString& watchPath, std::shared_ptr<std::atomic<int>> failingThreads);
    ~listenThread() override;

    const double JobId;
    QString WatchPath;       // the watched folder
    QString WatchedFileName; // set in single-file mode (the given path was a file)

    // Ends the wait at once; a copy in hand stops at its next chunk. Any thread.
    void Stop();
    // Waits until the watch is in place (or could not be set up), so that no change made afterwards goes unseen.
    // False when that took longer than timeoutMs.
    bool WaitUntilWatching(int timeoutMs);

    static constexpr int kSettleMs = 1000;
    static constexpr int kRetryMs = 30000;
    static constexpr int kUnwatchedRescanMs = 60000;
    // A vanished folder's return is also looked for this often, should no change above it be heard.
    static constexpr int kReturnCheckMs = 60000;

protected:
    void Execute() override;

private:
    struct Plan;
    // Copies the folder's changes until the watch is stopped (false) or the folder is gone (true).
    bool watch(Inotify& watcher);
    // Waits until a folder is at WatchPath again; false when the thread is told to end first.
    bool waitForReturn();
    void rescanWithoutWatch(Inotify& watcher);
    bool attach(Inotify* watcher);
    void setReady();
    void handleBatch(const QList<Inotify::Event>& events);
    static bool inWorkItem(const Inotify::Event& event);
    void plan(const QList<Inotify::Event>& events, Plan& plan, const QString& taskName);
    void carryOut(RealTimeCopy& copy, const Plan& plan);
    void noteFailures(const RealTimeCopy& copy, const QString& taskName);
    void logUnwatched(const QList<Inotify::Event>& events, const QString& taskName);
    void setFailing(bool failing);
    // A copy failed and waits for its retry, or a file written to is not yet taken: the times must wait.
    bool owesCopies() const { return !m_retries.isEmpty() || !m_modified.isEmpty(); }
    // How long the next wait may last: until a retry or a written file is due, or without limit.
    int nextLookMs() const;

    std::shared_ptr<std::atomic<int>> m_failingThreads;
    bool m_failing = false;
    std::mutex m_watchLock;
    Inotify* m_watcher = nullptr;
    bool m_stopRequested = false;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    QSet<QString> m_created;                                          // files created and not yet closed
    QHash<QString, std::chrono::steady_clock::time_point> m_modified; // written to while open -> last seen
    QHash<QString, QSet<QString>> m_retries;                          // folder -> names whose copy failed
    QSet<QString> m_logged;                                           // failed sources already in the log
};

} // namespace qk
