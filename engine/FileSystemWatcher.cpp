#include "engine/FileSystemWatcher.h"

#include <memory>
#include <vector>

namespace qk {

namespace {

struct WatcherPool {
    std::mutex lock;
    std::vector<std::unique_ptr<FileSystemWatcher>> watchers;
};

WatcherPool& pool() {
    static WatcherPool instance;
    return instance;
}

} // namespace

FileSystemWatcher::FileSystemWatcher(double jobId) : m_jobId(jobId) {}

FileSystemWatcher::~FileSystemWatcher() {
    StopWatching();
}

FileSystemWatcher* FileSystemWatcher::create(double jobId) {
    WatcherPool& p = pool();
    std::lock_guard guard(p.lock);
    p.watchers.push_back(std::make_unique<FileSystemWatcher>(jobId));
    return p.watchers.back().get();
}

void FileSystemWatcher::AddPath(const QString& path) {
    std::lock_guard guard(m_lock);
    m_paths.append(path);
}

QStringList FileSystemWatcher::Paths() const {
    std::lock_guard guard(m_lock);
    return m_paths;
}

bool FileSystemWatcher::StartWatching() {
    bool empty = false;
    {
        std::lock_guard guard(m_lock);
        empty = m_paths.isEmpty();
        if (!empty)
            m_watching = true;
    }
    if (empty)
        StopWatching();
    return !empty;
}

void FileSystemWatcher::StopWatching() {
    std::lock_guard guard(m_lock);
    m_watching = false;
    m_paths.clear();
}

bool FileSystemWatcher::IsWatching() const {
    std::lock_guard guard(m_lock);
    return m_watching;
}

} // namespace qk
