/*
 * Runs 7z jobs one at a time and turns their result codes into the answers that callers get. Each
 * public call wraps its work in a lambda for runJob, which waits for the single EngineSlot, runs
 * the work on the caller's own thread and records the code. Inside the slot a fresh
 * SevenZipArchiver is set up for the job, so no archiver settings carry over from one job to the
 * next. Cancel and pause bypass the slot and act on the job itself, which is how they reach one
 * that is still waiting.
 */
#include "engine/Crypto.h"

#include "core/Log.h"
#include "engine/SevenZipArchiver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qk {

namespace {

std::atomic<int> g_lastError{0};

// The engine's one job slot. A caller waiting for it still sees its own cancel.
class EngineSlot {
public:
    // Returns without the slot when the job is cancelled while waiting, so callers must ask held()
    // before they work.
    explicit EngineSlot(const ArchiveJob& job) {
        std::unique_lock lock(s_mutex);
        while (s_busy) {
            if (job.cancelRequested())
                return;
            // A cancel does not signal s_free, so the wait is cut into pieces of 100 ms to look at
            // the job again.
            s_free.wait_for(lock, std::chrono::milliseconds(100));
        }
        // The flag, not the mutex, marks the slot as taken: the mutex is free during the work, so
        // others can wait and still see their cancel.
        s_busy = true;
        m_held = true;
        g_lastError = SevenZipCode::Success;
    }
    ~EngineSlot() {
        if (!m_held)
            return;
        {
            std::lock_guard lock(s_mutex);
            s_busy = false;
        }
        // Told after the mutex is released, so the woken thread can take it at once. One is
        // enough, as only one can have the slot.
        s_free.notify_one();
    }
    EngineSlot(const EngineSlot&) = delete;
    EngineSlot& operator=(const EngineSlot&) = delete;

    bool held() const { return m_held; }

private:
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_free;
    static inline bool s_busy = false;
    bool m_held = false;
};

// Runs one job in the slot: a job cancelled while it waited never runs.
template <typename Work> int runJob(ArchiveJob& job, Work work) {
    int code;
    {
        EngineSlot slot(job);
        if (slot.held()) {
            code = work();
        } else {
            // The work would have reported its own end; here the result and the message have to be
            // given in its place.
            code = SevenZipCode::Cancelled;
            job.setResult(code);
            if (job.sink())
                job.sink()->sZipMessage(code, SevenZipCodeText(code), {});
        }
        // Written while the slot is still held, so a finished job cannot overwrite the Success
        // that the next one sets on entry.
        g_lastError = code;
    }
    return code;
}

// The sources one a line, with the log's own line ends: no carriage return is left at the end of a source.
QString sourceListLogText(const QStringList& sources) {
    return sources.join(QStringLiteral("\r\n"));
}

void finishReports(ArchiveJob& job) {
    if (job.sink())
        job.sink()->updateFinishMessage();
}

} // namespace

// The start and end lines are written inside the slot: a job cancelled while waiting leaves
// neither, and the end line appears whatever the result was.
bool SevenZipCompress(const QStringList& sources, const QString& archivePath, const QString& password, int fileCount,
                      ArchiveJob& job) {
    Q_UNUSED(fileCount);
    const int code = runJob(job, [&] {
        if (job.kind() == ArchiveJob::Kind::Backup) {
            WriteEventLog({}, QStringLiteral("Backup and Compress Start"));
            WriteEventLog({}, sourceListLogText(sources));
        } else if (job.kind() == ArchiveJob::Kind::Encrypt) {
            WriteEventLog({}, QStringLiteral("Encryption Start"));
        }
        SevenZipArchiver archiver(job);
        archiver.SZFileName = archivePath;
        archiver.Password = password;
        // A backup goes on without what it cannot read, as a plain copy does, and stores links as links: the run
        // resolved the sources the user named.
        archiver.SkipUnreadable = job.kind() == ArchiveJob::Kind::Backup;
        archiver.KeepSourceLinks = job.kind() == ArchiveJob::Kind::Backup;
        const int result = archiver.add(sources);
        finishReports(job);
        if (job.kind() == ArchiveJob::Kind::Backup)
            WriteEventLog({}, QStringLiteral("Backup and Compress End"));
        else if (job.kind() == ArchiveJob::Kind::Encrypt)
            WriteEventLog({}, QStringLiteral("Encryption End"));
        return result;
    });
    return code == SevenZipCode::Success;
}

namespace {

// "0" gives the root, so stored names such as home/a.txt land at their own paths. Otherwise /data
// gives /data/Restored Files QM for a whole archive and /data for chosen items.
QString extractionBase(const QString& targetFolder, bool restoredFilesFolder) {
    if (targetFolder == QLatin1String("0"))
        return QStringLiteral("/");
    return restoredFilesFolder ? targetFolder + QStringLiteral("/Restored Files QM") : targetFolder;
}

} // namespace

bool SevenZipExtract(const QString& archivePath, const QString& targetFolder, const QString& password,
                     ArchiveJob& job) {
    const int code = runJob(job, [&] {
        SevenZipArchiver archiver(job);
        archiver.SZFileName = archivePath;
        archiver.Password = password;
        const int result = archiver.extract(extractionBase(targetFolder, true));
        finishReports(job);
        return result;
    });
    return code == SevenZipCode::Success;
}

int SevenZipList(const QString& archivePath, ArchiveJob& job, KeptListing* keep) {
    int count = 0;
    const int code = runJob(job, [&] {
        SevenZipArchiver archiver(job);
        archiver.SZFileName = archivePath;
        archiver.Keep = keep;
        count = archiver.list();
        // The archiver returns a failure as a negative count: -5 becomes code 5 for runJob and -5
        // again for the caller. A job that never ran leaves count at 0, so the result must come
        // from code.
        return count < 0 ? -count : SevenZipCode::Success;
    });
    return code == SevenZipCode::Success ? count : -code;
}

bool SevenZipExtractItems(const QList<int>& indices, const QString& archivePath, const QString& targetFolder,
                          const QString& password, ArchiveJob& job, const KeptListing* listed) {
    const int code = runJob(job, [&] {
        SevenZipArchiver archiver(job);
        archiver.SZFileName = archivePath;
        archiver.Password = password;
        archiver.Listed = listed;
        const int result = archiver.extractItems(indices, extractionBase(targetFolder, false));
        finishReports(job);
        return result;
    });
    return code == SevenZipCode::Success;
}

void SevenZipCancel(ArchiveJob& job) {
    job.cancel();
}

void SevenZipPause(ArchiveJob& job, bool paused) {
    job.pause(paused);
}

int LastSevenZipError() {
    return g_lastError;
}

} // namespace qk
