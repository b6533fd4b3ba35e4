#pragma once
// The real-time watcher of one task: the folders (or single files) whose changes are copied as they happen, one
// listen thread for each.
//
// Starting a watcher again first ends the threads it runs, and stopping takes the watcher's lock, so a watcher
// never runs two threads for one path nor loses track of one.

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qk {

class listenThread;

class FileSystemWatcher {
public:
    explicit FileSystemWatcher(double jobId);
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // A watcher lives until the program ends: tasks and listen threads may still hold it after its task is
    // deleted, so it is made here and owned by this module, never deleted by its users.
    static FileSystemWatcher* create(double jobId);
    // Tells every watcher's threads to end, without waiting (the program is closing); they are waited for when
    // the module goes down at the end of the process.
    static void TerminateAll();

    double JobId() const { return m_jobId; }

    void AddPath(const QString& path);
    QStringList Paths() const;

    // Ends the threads it runs, then starts one listen thread per path, 10 ms apart. False (and the watcher
    // stopped) when there is nothing to watch.
    bool StartWatching();
    // Ends every listen thread (waiting for each to finish the copy in hand) and forgets the paths.
    void StopWatching();
    bool IsWatching() const;
    // The listen threads that still run (a thread whose folder was missing from the start has ended; one whose
    // folder vanished later waits for its return).
    int RunningThreads() const;
    // Waits until every listen thread has its watch in place, so that no change made afterwards goes unseen (a
    // watch of a large tree takes a while to set up). False when that took longer than timeoutMs.
    bool WaitUntilWatching(int timeoutMs) const;

private:
    void stopThreads();

    const double m_jobId;
    mutable std::recursive_mutex m_lock;
    QStringList m_paths;
    std::vector<std::unique_ptr<listenThread>> m_threads;
    std::shared_ptr<std::atomic<int>> m_failingThreads;
    bool m_watching = false;
};

} // namespace qk
