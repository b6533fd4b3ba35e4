#pragma once
// The real-time watcher of one task: the folders (or single files) whose changes are copied as they happen.
//
// This is the one class the real-time watch builds on. For now it only keeps its path list and its started
// state; the listen threads that act on changes are added here later, behind the same interface.

#include <QString>
#include <QStringList>
#include <mutex>

namespace qk {

class FileSystemWatcher {
public:
    explicit FileSystemWatcher(double jobId);
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // A watcher lives until the program ends: tasks and listen threads may still hold it after its task is
    // deleted, so it is made here and owned by this module, never deleted by its users.
    static FileSystemWatcher* create(double jobId);

    double JobId() const { return m_jobId; }

    void AddPath(const QString& path);
    QStringList Paths() const;

    // False (and the watcher stopped) when there is nothing to watch.
    bool StartWatching();
    // Ends the watching and forgets the paths.
    void StopWatching();
    bool IsWatching() const;

private:
    const double m_jobId;
    mutable std::mutex m_lock;
    QStringList m_paths;
    bool m_watching = false;
};

} // namespace qk
