/*
 * Turns the size requests queued by open windows into counting threads, one at a time. The polling
 * thread only looks whether something waits; choosing and starting a request happens on the GUI
 * thread through Synchronize, where CalcSlot is read and set. A count still running is told to
 * stop, and the waiting request starts on a later poll.
 */
#include "engine/arThread.h"

#include "engine/calThread.h"

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

namespace qk {

namespace {

std::mutex g_arLock;
std::mutex g_requestersLock;
std::array<SizeRequester*, 2> g_requesters{nullptr, nullptr};

// The lock is held across the queue checks, so SetSizeRequester cannot take a window out of its
// slot while its queue is being read.
bool anyRequestWaiting() {
    std::lock_guard lock(g_requestersLock);
    for (SizeRequester* requester : g_requesters)
        if (requester && !requester->SizeRequestQueue.empty())
            return true;
    return false;
}

SizeRequester* requesterAt(SizeRequesterSlot slot) {
    std::lock_guard lock(g_requestersLock);
    return g_requesters[size_t(slot)];
}

} // namespace

void SetSizeRequester(SizeRequesterSlot slot, SizeRequester* requester) {
    std::lock_guard lock(g_requestersLock);
    g_requesters[size_t(slot)] = requester;
}

QList<SizeRequester*> SizeRequesters() {
    std::lock_guard lock(g_requestersLock);
    QList<SizeRequester*> open;
    for (SizeRequester* requester : g_requesters)
        if (requester)
            open.append(requester);
    return open;
}

arrangeThread::arrangeThread() {
    FreeOnTerminate = true;
}

void arrangeThread::Execute() {
    while (!Terminated()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        if (Terminated() || !anyRequestWaiting())
            continue;
        std::lock_guard lock(g_arLock);
        if (!Synchronize([this] { StartNextCalculation(); }))
            return;
    }
}

void arrangeThread::StartNextCalculation() {
    AppContext& ctx = appContext();
    if (CalcSlot) {
        // The request stays in its queue; it is popped at a later poll, 500 ms or more from now,
        // that finds CalcSlot null.
        ctx.StopCalculation = true;
        return;
    }
    for (SizeRequesterSlot slot : {SizeRequesterSlot::Wizard, SizeRequesterSlot::Sync}) {
        SizeRequester* requester = requesterAt(slot);
        if (!requester)
            continue;
        const std::optional<CALSTURCT*> request = requester->SizeRequestQueue.pop();
        if (!request)
            continue;
        // Cleared before the new count starts, or the flag that stopped the last count would stop
        // this one too.
        ctx.StopCalculation = false;
        auto* thread = new calculatingThread;
        CalcSlot = thread;
        requester->calculationStarted();
        thread->SourceList = *request ? (*request)->SourceList : QString();
        // The window may have closed by the time the count ends: it is looked up again then.
        thread->OnTerminate = [slot, requester] {
            if (requesterAt(slot) == requester)
                requester->CalculationDone();
        };
        thread->Start();
        return;
    }
}

} // namespace qk
