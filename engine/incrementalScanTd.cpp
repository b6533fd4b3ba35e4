#include "engine/incrementalScanTd.h"

#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "engine/HistoryRecord.h"
#include "engine/JobStore.h"
#include "engine/RealTimeCopy.h"
#include "engine/SystemFolders.h"
#include "engine/TreeWalker.h"
#include "engine/WatchFolders.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/FolderListing.h"

#include <QFile>
#include <memory>
#include <mutex>

namespace qk {

using namespace ChangedFiles;

namespace {

// The scan outlives no one: whoever ends the process waits for it to stop.
struct ScanSlot {
    std::mutex lock;
    std::unique_ptr<incrementalScanThread> thread;
    ~ScanSlot() {
        if (thread)
            thread->Terminate();
    }
};

ScanSlot& slot() {
    static ScanSlot instance;
    return instance;
}

// The expanded sources; an entry in the desktop or documents folder is left out when it, the folder, or a folder
// between them is listed already (the display name and the real path of one folder are often both sources).
QStringList workList(const QString& sources) {
    const QString desktop = GetSpecialFolderPath(CSIDL_DESKTOP);
    const QString documents = GetSpecialFolderPath(CSIDL_PERSONAL);
    QStringList work;
    for (const QString& entry : ExpandSourceList(sources)) {
        bool covered = false;
        for (const QString& special : {desktop, documents}) {
            if (!special.isEmpty() && IsBelowOrSame(entry, special)) {
                covered = std::any_of(work.cbegin(), work.cend(), [&](const QString& listed) {
                    return IsBelowOrSame(entry, listed) && IsBelowOrSame(listed, special);
                });
            }
            if (covered)
                break;
        }
        if (!covered)
            work.append(entry);
    }
    return work;
}

} // namespace

void incrementalScanThread::Execute() {
    for (const JOBNODE& task : JobListSnapshot()) {
        if (Terminated())
            return;
        if (!task.Incremental)
            continue;
        const TDateTime began = Clock::Now();
        const bool complete = ScanTask(task);
        for (const Failure& failure : m_failures)
            LogFailure(task.Name, failure);
        if (complete && !Terminated())
            StoreCopyTimes(task.Id, began);
    }
}

bool incrementalScanThread::ScanTask(const JOBNODE& task) {
    m_failures.clear();
    m_taskName = task.Name;
    if (IsSyncConditionName(task.Name))
        return ScanSyncTask(task);
    // Never run, moved, or a sync task: there is no run to complete.
    m_runFolder = RunFolderForChanges(task);
    if (m_runFolder.isEmpty())
        return false;
    m_ownCopies = TranslatePath(task.DestinationFile) + QLatin1Char('/') + task.Name;
    // The times were stored as the last look began: a file written in those same two seconds is newer.
    m_threshold = PackedThresholdWithMargin(task.LastSyncTime);
    ScanSources(task.SourceFile);
    return m_failures.isEmpty() && !Terminated();
}

// The sync pair that is watched catches up along the directions it is watched in, each item only over an older
// copy; a stopped pair, or one whose folder is away, is left for a later start.
bool incrementalScanThread::ScanSyncTask(const JOBNODE& task) {
    if (!task.Watcher)
        return false;
    for (const QString& folder : SyncWatchFolders(task)) {
        RealTimeCopy copy(task, TranslatePath(folder), {}, [this] { return Terminated(); });
        if (!copy.TargetReady())
            return false;
        copy.RescanTree(TranslatePath(folder), copy.Threshold(true));
        m_failures += copy.Failures();
    }
    return m_failures.isEmpty() && !Terminated();
}

QString incrementalScanThread::targetOf(const QString& path) const {
    return PlainRunItemPath(m_runFolder, path);
}

bool incrementalScanThread::isOwnCopy(const QString& path) const {
    return IsBelowOrSame(path, m_ownCopies);
}

void incrementalScanThread::ScanSources(const QString& sources) {
    for (const QString& entry : workList(sources)) {
        if (Terminated())
            return;
        if (SystemFolders::isLeftOut(entry)) {
            ReportError(m_taskName, SystemFolders::skippedText(entry), ReportWriteLog);
            continue;
        }
        const auto item = FolderListing::entry(entry);
        if (item && item->kind == FolderEntry::File) {
            if (PackedTime(item->modified) > m_threshold)
                CopyChangedFile(entry);
        } else if (item && item->kind == FolderEntry::Folder && !isOwnCopy(entry)) {
            ScanFolder(entry);
        }
    }
}

// The walk of one source folder: the run mirrors the tree, changed or not, and takes the files changed since the
// threshold.
class incrementalScanThread::FolderScan : public TreeWalker::Visitor {
public:
    explicit FolderScan(incrementalScanThread& scan) : m_scan(scan) {}
    bool enterFolder(const TreeWalker::Item& folder) override {
        if (m_top) {
            m_top = false;
            return true;
        }
        const QString path = FileName::decode(folder.path);
        const QString target = m_scan.targetOf(path);
        if (const int error = MakePath(target)) {
            m_scan.m_failures.append({path, target, error});
            return false;
        }
        return true;
    }
    bool file(const TreeWalker::Item& item) override {
        if (!IsOwnerFile(FileName::decode(item.name)) &&
            (PackedTime(item.st.st_mtim) > m_scan.m_threshold || PackedTime(item.st.st_ctim) > m_scan.m_threshold))
            m_scan.CopyChangedFile(FileName::decode(item.path));
        return true;
    }
    void systemFolder(const QString& path) override {
        ReportError(m_scan.m_taskName, SystemFolders::skippedText(path), ReportWriteLog);
    }
    bool stopRequested() override { return m_scan.Terminated(); }

private:
    incrementalScanThread& m_scan;
    bool m_top = true;
};

void incrementalScanThread::ScanFolder(const QString& folder) {
    TreeWalker walker;
    walker.exclude(m_ownCopies);
    FolderScan scan(*this);
    walker.walk(folder, scan);
}

void incrementalScanThread::CopyChangedFile(const QString& source) {
    const QString target = targetOf(source);
    const int error = CopyBesideEarlier(source, target, [this] { return Terminated(); });
    // A file that went away meanwhile has nothing left to copy.
    if (error && error != ECANCELED && error != ENOENT)
        m_failures.append({source, target, error});
}

void StartIncrementalScan() {
    ScanSlot& s = slot();
    std::lock_guard guard(s.lock);
    if (s.thread && !s.thread->Finished() && !s.thread->Terminated())
        return;
    s.thread = std::make_unique<incrementalScanThread>();
    s.thread->Start();
}

void TerminateIncrementalScan() {
    ScanSlot& s = slot();
    std::lock_guard guard(s.lock);
    if (s.thread)
        s.thread->Terminate();
}

} // namespace qk
