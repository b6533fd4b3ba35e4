#include "engine/listenThread.h"

#include "core/ShellHelpers.h"
#include "engine/ChangedFiles.h"
#include "engine/Job.h"
#include "engine/RealTimeCopy.h"
#include "engine/SystemFolders.h"
#include "engine/WorkLeftovers.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/FolderListing.h"

#include <QMap>
#include <cerrno>

namespace qk {

using namespace ChangedFiles;

// What one batch of changes asks for, in the order the changes came.
struct listenThread::Plan {
    QStringList trees;                     // folders whose changes went unseen
    QStringList folders;                   // folders to rescan, in order
    QHash<QString, QSet<QString>> written; // folder -> names written in this batch
    QStringList items;                     // names (relative to the watched folder) to copy one by one
    bool anything = false;

    void rescan(const QString& folder, const QString& name = QString()) {
        if (!written.contains(folder))
            folders.append(folder);
        QSet<QString>& names = written[folder];
        if (!name.isEmpty())
            names.insert(name);
        anything = true;
    }
    void copyItem(const QString& name) {
        if (!items.contains(name))
            items.append(name);
        anything = true;
    }
};

listenThread::listenThread(double jobId, const QString& watchPath, std::shared_ptr<std::atomic<int>> failingThreads)
    : JobId(jobId), WatchPath(watchPath), m_failingThreads(std::move(failingThreads)) {}

listenThread::~listenThread() {
    Stop();
    WaitFor();
    setFailing(false);
}

void listenThread::Stop() {
    Terminate();
    std::lock_guard guard(m_watchLock);
    m_stopRequested = true;
    if (m_watcher)
        m_watcher->stop();
}

void listenThread::setReady() {
    std::lock_guard guard(m_watchLock);
    m_ready = true;
    m_readyChanged.notify_all();
}

bool listenThread::WaitUntilWatching(int timeoutMs) {
    std::unique_lock guard(m_watchLock);
    return m_readyChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_ready; });
}

bool listenThread::attach(Inotify* watcher) {
    std::lock_guard guard(m_watchLock);
    // A watch made after Stop is never handed out: Stop would reach it after it is gone.
    if (watcher && m_stopRequested) {
        m_watcher = nullptr;
        return false;
    }
    m_watcher = watcher;
    return true;
}

void listenThread::Execute() {
    JOBNODE task;
    const bool known = CopyJobById(JobId, task);
    if (SystemFolders::isLeftOut(WatchPath)) {
        ReportError(LogTag(task.Name), SystemFolders::skippedText(WatchPath), ReportWriteLog);
        setReady();
        return;
    }
    const auto given = FolderListing::entry(WatchPath);
    if (given && given->kind == FolderEntry::File) {
        WatchedFileName = NameOf(WatchPath);
        WatchPath = FolderOf(WatchPath);
    }
    Inotify::Options options;
    options.recursive = WatchedFileName.isEmpty();
    options.unwatchedRetryMs = kUnwatchedRescanMs;
    options.excluded = SystemFolders::leftOutBelow(WatchPath);
    if (known)
        options.excluded.append(RealTimeCopy::OwnCopiesFolder(task, WatchPath));
    for (bool returned = false;; returned = true) {
        Inotify watcher(WatchPath, options);
        if (!attach(&watcher)) {
            setReady();
            return;
        }
        const bool opened = watcher.open();
        setReady();
        bool gone = returned; // it went again before it could be watched
        if (opened) {
            // What the folder holds on its return was made while nothing watched it.
            if (returned)
                handleBatch({{Inotify::Change::Rescan, QString(), true, true, 0}});
            gone = watch(watcher);
        } else if (watcher.error() == ENOSPC || watcher.error() == EMFILE || watcher.error() == ENOMEM) {
            ReportError(LogTag(task.Name),
                        WatchPath + QStringLiteral(" cannot be watched for changes (the system's limit of inotify "
                                                   "watches or instances is reached); it is checked every minute "
                                                   "instead"),
                        ReportSystemError | ReportWriteLog, watcher.error());
            rescanWithoutWatch(watcher);
            gone = false;
        }
        attach(nullptr);
        // A folder missing from the start has nothing to follow. One that was deleted or moved away is followed
        // again once a folder is there under its name (made anew, or moved back).
        if (!gone)
            return;
        ReportError(LogTag(task.Name),
                    WatchPath + QStringLiteral(" was removed or moved away; its changes are copied again when it is "
                                               "back"),
                    ReportWriteLog);
        if (!waitForReturn())
            return;
        ReportError(LogTag(task.Name), WatchPath + QStringLiteral(" is back; its changes are copied again"),
                    ReportWriteLog);
    }
}

bool listenThread::waitForReturn() {
    const auto isFolder = [](const QString& path) {
        const auto entry = FolderListing::entry(path);
        return entry && entry->kind == FolderEntry::Folder;
    };
    Inotify::Options options;
    options.recursive = false;
    for (;;) {
        if (Terminated())
            return false;
        if (isFolder(WatchPath))
            return true;
        // The nearest folder above that exists hears of the folder's return, or of a step towards it.
        QString parent = FolderOf(WatchPath);
        while (!isFolder(parent) && parent != FolderOf(parent))
            parent = FolderOf(parent);
        Inotify above(parent, options);
        if (!attach(&above))
            return false;
        const bool opened = above.open();
        // It may have come back while the watch was set up.
        if (isFolder(WatchPath)) {
            attach(nullptr);
            return true;
        }
        QList<Inotify::Event> events;
        const bool stopped =
            opened ? above.wait(events, kReturnCheckMs) == Inotify::WaitResult::Stopped : !above.sleep(kReturnCheckMs);
        attach(nullptr);
        if (stopped)
            return false;
    }
}

int listenThread::nextLookMs() const {
    int ms = m_retries.isEmpty() ? -1 : kRetryMs;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& written : m_modified) {
        const auto due =
            std::chrono::duration_cast<std::chrono::milliseconds>(written + std::chrono::milliseconds(kSettleMs) - now)
                .count();
        const int left = int(std::max<qint64>(due, 0));
        ms = ms < 0 ? left : std::min(ms, left);
    }
    return ms;
}

bool listenThread::watch(Inotify& watcher) {
    for (;;) {
        QList<Inotify::Event> events;
        Inotify::WaitResult result = watcher.wait(events, nextLookMs());
        if (result == Inotify::WaitResult::Stopped)
            return false;
        if (result == Inotify::WaitResult::Changes) {
            // The writers get a moment to finish; what they did meanwhile joins the batch.
            if (!watcher.sleep(kSettleMs))
                return false;
            result = watcher.wait(events, 0);
            if (result == Inotify::WaitResult::Stopped)
                return false;
        }
        handleBatch(events);
        if (Terminated())
            return false;
        if (result == Inotify::WaitResult::RootGone)
            return true;
    }
}

void listenThread::rescanWithoutWatch(Inotify& watcher) {
    while (watcher.sleep(kUnwatchedRescanMs) && !Terminated())
        handleBatch({{Inotify::Change::Rescan, QString(), true, false, 0}});
}

void listenThread::setFailing(bool failing) {
    if (failing == m_failing || !m_failingThreads)
        return;
    m_failing = failing;
    *m_failingThreads += failing ? 1 : -1;
}

// The item is a work item of the program, or lies inside one (the half-made archive of a running compressed run).
bool listenThread::inWorkItem(const Inotify::Event& event) {
    const QList<QByteArray> parts = FileName::encode(event.name).split('/');
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (IsWorkItem(parts.at(i), i + 1 < parts.size() || event.folder ? S_IFDIR : S_IFREG))
            return true;
    return false;
}

void listenThread::plan(const QList<Inotify::Event>& events, Plan& plan, const QString& taskName) {
    using Change = Inotify::Change;
    for (const Inotify::Event& event : events) {
        const QString full = event.name.isEmpty() ? WatchPath : WatchPath + QLatin1Char('/') + event.name;
        if (inWorkItem(event))
            continue;
        if (event.change == Change::Rescan) {
            if (event.name.isEmpty() && !event.found)
                ReportError(LogTag(taskName),
                            QStringLiteral("Changes in ") + WatchPath +
                                QStringLiteral(" came faster than they could be read; the folder is checked again "
                                               "as a whole"),
                            ReportWriteLog);
            if (!plan.trees.contains(full))
                plan.trees.append(full);
            plan.anything = true;
            continue;
        }
        if (event.change == Change::Unwatched)
            continue;
        if (!WatchedFileName.isEmpty() && event.name != WatchedFileName)
            continue;
        bool added = false;
        switch (event.change) {
        case Change::Added:
            // A file is taken when its writer closes it; one found in a new folder is there already.
            if (!event.folder && !event.found) {
                m_created.insert(event.name);
                continue;
            }
            added = true;
            break;
        case Change::Modified:
            // Written to while its writer holds it open: taken once the writing has paused for the settle time, so
            // a file being written is copied once per pause, not once per write.
            m_modified.insert(event.name, std::chrono::steady_clock::now());
            continue;
        case Change::Written:
            m_modified.remove(event.name);
            added = m_created.remove(event.name);
            plan.rescan(FolderOf(full), NameOf(full));
            break;
        case Change::Removed:
            m_modified.remove(event.name);
            m_created.remove(event.name);
            plan.copyItem(event.name);
            break;
        case Change::MovedFrom:
            m_modified.remove(event.name);
            m_created.remove(event.name);
            break;
        case Change::MovedTo:
            // Editors save through a work file renamed over the document: the new name is a change like any.
            added = true;
            break;
        default:
            break;
        }
        if (added) {
            plan.rescan(FolderOf(full), NameOf(full));
            plan.copyItem(event.name);
        }
    }
    const auto settled = std::chrono::steady_clock::now() - std::chrono::milliseconds(kSettleMs);
    for (auto it = m_modified.begin(); it != m_modified.end();) {
        if (it.value() > settled) {
            ++it;
            continue;
        }
        const QString full = WatchPath + QLatin1Char('/') + it.key();
        plan.rescan(FolderOf(full), NameOf(full));
        it = m_modified.erase(it);
    }
    for (auto it = m_retries.cbegin(); it != m_retries.cend(); ++it)
        for (const QString& name : it.value())
            plan.rescan(it.key(), name);
    m_retries.clear();
}

void listenThread::carryOut(RealTimeCopy& copy, const Plan& plan) {
    for (const QString& tree : plan.trees)
        copy.RescanTree(tree, copy.Threshold(true));
    for (const QString& folder : plan.folders)
        copy.Rescan(folder, plan.written.value(folder), copy.Threshold());
    for (const QString& name : plan.items)
        copy.CopyFile(name);
}

void listenThread::noteFailures(const RealTimeCopy& copy, const QString& taskName) {
    QSet<QString> failing;
    for (const Failure& failure : copy.Failures()) {
        m_retries[FolderOf(failure.source)].insert(NameOf(failure.source));
        if (!m_logged.contains(failure.source) && !failing.contains(failure.source))
            LogFailure(taskName, failure);
        failing.insert(failure.source);
    }
    // A copy that went through is logged again should it fail later.
    m_logged = failing;
}

void listenThread::logUnwatched(const QList<Inotify::Event>& events, const QString& taskName) {
    QMap<int, QStringList> byError;
    for (const Inotify::Event& event : events)
        if (event.change == Inotify::Change::Unwatched)
            byError[event.error].append(WatchPath + QLatin1Char('/') + event.name);
    for (auto it = byError.cbegin(); it != byError.cend(); ++it) {
        const QString why = it.key() == ENOSPC ? QStringLiteral(" (the limit of inotify watches is reached: see "
                                                                "fs.inotify.max_user_watches)")
                                               : QString();
        ReportError(LogTag(taskName),
                    QString::number(it.value().size()) + QStringLiteral(" folder(s) cannot be watched for changes") +
                        why + QStringLiteral(", the first ") + it.value().first() +
                        QStringLiteral("; they are checked every minute instead"),
                    ReportSystemError | ReportWriteLog, it.key());
    }
}

void listenThread::handleBatch(const QList<Inotify::Event>& events) {
    JOBNODE task;
    if (!CopyJobById(JobId, task) || !task.Incremental) {
        // A task that is gone or no longer copies in real time ignores its changes, and forgets its debts.
        m_created.clear();
        m_modified.clear();
        m_retries.clear();
        setFailing(false);
        return;
    }
    logUnwatched(events, task.Name);
    Plan todo;
    plan(events, todo, task.Name);
    if (!todo.anything) {
        setFailing(owesCopies());
        return;
    }
    const TDateTime began = Clock::Now();
    RealTimeCopy copy(task, WatchPath, WatchedFileName, [this] { return Terminated(); });
    // The task may have come into the list (or got a new destination) after the watch was set up.
    const QString own = RealTimeCopy::OwnCopiesFolder(task, WatchPath);
    if (!own.isEmpty() && m_watcher)
        m_watcher->exclude(own);
    if (!copy.TargetReady()) {
        // The destination is away: what was written is taken when it is back, so the times stay.
        for (auto it = todo.written.cbegin(); it != todo.written.cend(); ++it)
            for (const QString& name : it.value())
                m_retries[it.key()].insert(name);
        setFailing(owesCopies());
        return;
    }
    carryOut(copy, todo);
    noteFailures(copy, task.Name);
    setFailing(owesCopies());
    if (Terminated() || (m_failingThreads && *m_failingThreads > 0))
        return;
    StoreCopyTimes(JobId, began);
}

} // namespace qk
