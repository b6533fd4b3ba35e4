/*
 * Counts a task's sources on a worker thread, one recount at a time: the shared lock is held until
 * both callbacks return, so a second count starts only afterwards.
 */
#include "engine/reCalThread.h"

#include <mutex>

namespace qk {

namespace {
std::mutex g_reCalLock;
} // namespace

reCalculatingThread::reCalculatingThread() {
    FreeOnTerminate = true;
}

void reCalculatingThread::Execute() {
    std::lock_guard lock(g_reCalLock);
    SourceCounter counter;
    const SourceTotals totals = counter.CountRun(Task, SyncRun);
    if (CloseWaitBox)
        Synchronize(CloseWaitBox);
    if (!Terminated() && ReportRecount)
        Synchronize([&] { ReportRecount(totals.files, totals.folders, totals.size); });
}

} // namespace qk
