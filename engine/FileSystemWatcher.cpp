/*
 * Keeps one listenThread for each path of a job and starts, stops and counts them together.
 * Watchers made by create belong to a pool and are not removed from it while the program runs, so
 * the plain pointers handed out stay valid. Paths are added first and take effect with
 * StartWatching; StopWatching ends the threads and forgets the paths.
 */
#include "engine/FileSystemWatcher.h"

#include "engine/listenThread.h"

#include <chrono>
#include <thread>

namespace qk {

namespace {

// Starting the threads of many paths at once would make them all walk their trees at the same moment.
constexpr auto kStartPacing = std::chrono::milliseconds(10);

struct WatcherPool {
    std::mutex lock;
    std::vector<std::unique_ptr<FileSystemWatcher>> watchers;
};

WatcherPool& pool() {
    static WatcherPool instance;
    return instance;
}

} // namespace

FileSystemWatcher::FileSystemWatcher(double jobId)
    : m_jobId(jobId), m_failingThreads(std::make_shared<std::atomic<int>>(0)) {}

FileSystemWatcher::~FileSystemWatcher() {
    StopWatching();
}

FileSystemWatcher* FileSystemWatcher::create(double jobId) {
    WatcherPool& p = pool();
    std::lock_guard guard(p.lock);
    p.watchers.push_back(std::make_unique<FileSystemWatcher>(jobId));
    return p.watchers.back().get();
}

// Only tells the threads to stop and does not wait for them. The pool's lock is taken before a
// watcher's; other code must keep that order.
void FileSystemWatcher::TerminateAll() {
    WatcherPool& p = pool();
    std::lock_guard guard(p.lock);
    for (const auto& watcher : p.watchers) {
        std::lock_guard watcherGuard(watcher->m_lock);
        for (const auto& thread : watcher->m_threads)
            thread->Stop();
    }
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
    std::lock_guard guard(m_lock);
    if (m_paths.isEmpty()) {
        // StopWatching takes m_lock again while it is held here, so that lock must be recursive.
        StopWatching();
        return false;
    }
    // A second start replaces the running threads instead of doubling them; the paths are kept.
    stopThreads();
    m_watching = true;
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kStartPacing);
        m_threads.push_back(std::make_unique<listenThread>(m_jobId, m_paths[i], m_failingThreads));
        m_threads.back()->Start();
    }
    return true;
}

void FileSystemWatcher::stopThreads() {
    // Taken out first: waiting keeps the GUI's events going, and a handler may come back to this watcher.
    std::vector<std::unique_ptr<listenThread>> ending;
    ending.swap(m_threads);
    // All are told first, so they end side by side rather than one after another.
    for (const auto& thread : ending)
        thread->Stop();
    for (const auto& thread : ending)
        thread->WaitFor();
}

void FileSystemWatcher::StopWatching() {
    std::lock_guard guard(m_lock);
    stopThreads();
    m_paths.clear();
    m_watching = false;
}

bool FileSystemWatcher::IsWatching() const {
    std::lock_guard guard(m_lock);
    return m_watching;
}

// All threads share one deadline: of 1000 ms, a first thread that takes 300 leaves 700 for the
// next. Once it has passed, the rest are asked with a wait of 0. Without threads the answer is
// true.
bool FileSystemWatcher::WaitUntilWatching(int timeoutMs) const {
    std::lock_guard guard(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto& thread : m_threads) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!thread->WaitUntilWatching(int(std::max<qint64>(0, left.count()))))
            return false;
    }
    return true;
}

int FileSystemWatcher::RunningThreads() const {
    std::lock_guard guard(m_lock);
    int running = 0;
    for (const auto& thread : m_threads)
        running += thread->Finished() ? 0 : 1;
    return running;
}

} // namespace qk
