/*
 * Counts one request's sources on a worker thread, then finishes on the GUI thread: the totals go
 * into EditedJob, from there to the open windows, and last CalcSlot is released.
 */
#include "engine/calThread.h"

#include "core/AppContext.h"
#include "engine/Job.h"
#include "engine/arThread.h"

#include <mutex>

namespace qk {

calculatingThread* CalcSlot = nullptr;

namespace {
std::mutex g_calLock;
} // namespace

calculatingThread::calculatingThread() {
    FreeOnTerminate = true;
}

void calculatingThread::Execute() {
    std::lock_guard lock(g_calLock);
    SourceCounter counter([] { return appContext().StopCalculation.load(); });
    m_totals = counter.CountSources(SourceList);
    if (!Terminated()) {
        Synchronize([this] {
            StoreTotals();
            ShowTotals();
        });
    }
    // Runs even when the totals were skipped: while CalcSlot stays set, StartNextCalculation only
    // asks for a stop and starts no further count.
    Synchronize([this] { ReleaseCalcSlot(); });
}

void calculatingThread::StoreTotals() {
    EditedJob.FolderCount = m_totals.folders;
    EditedJob.FileCount = m_totals.files;
    EditedJob.TotalSize = qint64(m_totals.size);
}

void calculatingThread::ShowTotals() {
    for (SizeRequester* requester : SizeRequesters())
        requester->showTotals(EditedJob.FileCount, quint64(EditedJob.TotalSize));
}

void calculatingThread::ReleaseCalcSlot() {
    if (CalcSlot == this)
        CalcSlot = nullptr;
}

} // namespace qk
