#pragma once
// The context of one archive job: which kind of job it is, the sink its reports go to, and the switches another
// thread uses to cancel or pause it. The caller creates one per job and keeps it until the engine call returns;
// cancel and pause reach only this job's archiver, never another caller's.

#include <atomic>
#include <mutex>

namespace qk {

class SevenZipProcess;
class TProgressCallback;

class ArchiveJob {
public:
    // The kind decides the event-log lines; reports always go to the job's own sink.
    enum class Kind { Other, Backup, Restore, Encrypt, Decrypt };

    explicit ArchiveJob(Kind kind = Kind::Other, TProgressCallback* sink = nullptr) : m_kind(kind), m_sink(sink) {}
    ArchiveJob(const ArchiveJob&) = delete;
    ArchiveJob& operator=(const ArchiveJob&) = delete;

    Kind kind() const { return m_kind; }
    TProgressCallback* sink() const { return m_sink; }

    // What unpacking does with a file already at an item's place; set before the job starts. A file left as it
    // was is told to the sink (sZipPlaced). Trash: the item takes its place once the file there is in the trash;
    // when it cannot go there, the job fails and the file stays.
    enum class Existing { Overwrite, Skip, KeepNewer, Trash };
    Existing existing() const { return m_existing; }
    void setExisting(Existing existing) { m_existing = existing; }

    // Any thread, at any time: a job not started yet ends as cancelled as soon as it starts; a running archiver
    // is interrupted (7zz then ends and its job reports code 6).
    void cancel();
    // Any thread: stops or resumes the running archiver; a job started while paused starts stopped.
    void pause(bool paused);
    bool cancelRequested() const { return m_cancel; }
    bool paused() const { return m_paused; }
    // Blocks while the job is paused; false once it is cancelled.
    bool waitWhilePaused() const;

    // The result code of the last operation run with this job.
    int result() const { return m_result; }
    void setResult(int code) { m_result = code; }
    // The items the last extraction could not put at their place (each told to the sink); the rest are placed.
    int notPlaced() const { return m_notPlaced; }
    void setNotPlaced(int count) { m_notPlaced = count; }

    // Used by the archiver: starts process under the job's lock so that a cancel arriving at the same moment is
    // either seen before the start or delivered to the started process. False when cancelled or not started.
    template <typename StartFn> bool startChild(SevenZipProcess& process, StartFn start) {
        std::lock_guard lock(m_mutex);
        if (m_cancel || !start())
            return false;
        m_process = &process;
        if (m_paused)
            applyPauseLocked();
        return true;
    }
    void detachChild();

private:
    void applyPauseLocked();

    const Kind m_kind;
    TProgressCallback* const m_sink;
    Existing m_existing = Existing::Overwrite;
    mutable std::mutex m_mutex;
    SevenZipProcess* m_process = nullptr;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_result{0};
    std::atomic<int> m_notPlaced{0};
};

} // namespace qk
