/*
 * Copies queued items one after another on a background thread, each to a name that is still free,
 * and logs the error of a copy that fails. The thread sits in a single slot with a lock of its
 * own, through which starting and stopping go; the slot's destructor tells a remaining thread to
 * terminate.
 */
#include "engine/incNSCT.h"

#include "core/AppContext.h"
#include "engine/ChangedFiles.h"
#include "platform/FolderListing.h"

#include <QThread>
#include <cerrno>
#include <memory>
#include <mutex>

namespace qk {

using namespace ChangedFiles;

namespace {

std::mutex& unitLock() {
    static std::mutex lock;
    return lock;
}

struct CopierSlot {
    std::mutex lock;
    std::unique_ptr<incNewSelectCopyThread> thread;
    ~CopierSlot() {
        if (thread)
            thread->Terminate();
    }
};

CopierSlot& slot() {
    static CopierSlot instance;
    return instance;
}

} // namespace

QString incNewSelectCopyThread::FreeName(const QString& destination) {
    const auto taken = FolderListing::entry(destination);
    if (!taken)
        return destination;
    const QString folder = FolderOf(destination);
    // A folder's name has no extension to keep.
    const auto [stem, extension] = taken->kind == FolderEntry::Folder
                                       ? std::pair<QString, QString>{NameOf(destination), QString()}
                                       : SplitExtension(NameOf(destination));
    // With a.txt taken, the loop tries a (2).txt, then a (3).txt; a taken folder v1.2 gives v1.2
    // (2), since its dot is not split off.
    for (int n = 2;; ++n) {
        const QString candidate = folder + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + extension;
        if (!FolderListing::entry(candidate))
            return candidate;
    }
}

int incNewSelectCopyThread::CopyItem(const QString& source, const QString& destination) {
    const auto item = FolderListing::entry(source);
    if (!item)
        return ENOENT;
    const QString target = FreeName(destination);
    if (item->kind == FolderEntry::File)
        return CopyAsNew(source, target);
    if (item->kind != FolderEntry::Folder)
        return EINVAL;
    QList<Failure> failures;
    // The run may lie inside the folder being copied: the copy is never copied into itself.
    CopyFolder(source, target, &CopyAsNew, {target}, {}, failures);
    // Items in a folder can fail one by one; only the first error reaches the caller, and so the
    // log.
    return failures.isEmpty() ? 0 : failures.first().error;
}

void incNewSelectCopyThread::Execute() {
    SafeQueue<CopyRequest*>& queue = appContext().CopyQueue;
    while (!Terminated()) {
        if (!queue.empty()) {
            std::lock_guard guard(unitLock());
            // The empty() check ran before the lock was taken, so the pop can still find nothing.
            if (const auto popped = queue.pop()) {
                // Owns the request from here on, so it is freed whether the copy succeeds or
                // fails.
                const std::unique_ptr<CopyRequest> request(*popped);
                if (request) {
                    const int error = CopyItem(request->Source, request->Destination);
                    if (error)
                        LogFailure(QStringLiteral("Copy"), {request->Source, request->Destination, error});
                }
            }
        }
        QThread::msleep(kPauseMs);
    }
}

void StartCopyThread() {
    CopierSlot& s = slot();
    std::lock_guard guard(s.lock);
    // A thread told to stop counts as gone even while it finishes an item, so a start right after
    // a stop puts a new thread in the slot.
    if (s.thread && !s.thread->Finished() && !s.thread->Terminated())
        return;
    s.thread = std::make_unique<incNewSelectCopyThread>();
    s.thread->Start();
}

void TerminateCopyThread() {
    CopierSlot& s = slot();
    std::lock_guard guard(s.lock);
    if (s.thread)
        s.thread->Terminate();
}

} // namespace qk
