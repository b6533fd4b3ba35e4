#include "devices/OTBThread.h"

#include <cstdio>

namespace qk {

namespace {

constexpr int kPollMs = 100;
constexpr int kPassesPerCycle = 100;
constexpr int kAfterPressMs = 3000;

} // namespace

OTBThread::OTBThread(QString libraryPath) : m_libraryPath(std::move(libraryPath)) {}

OTBThread::~OTBThread() {
    StopAndWait();
}

void OTBThread::StopAndWait() {
    Stop();
    WaitFor();
}

void OTBThread::RequestRescan() {
    {
        std::lock_guard guard(RescanLock);
        NeedRescan = 1;
    }
    // Wakes a thread that sleeps with no device until the device list changes.
    std::lock_guard guard(m_sleepLock);
    m_wake.notify_all();
}

void OTBThread::Stop() {
    Terminate();
    std::lock_guard guard(m_sleepLock);
    m_stopping = true;
    m_wake.notify_all();
}

bool OTBThread::Pause(int ms) {
    std::unique_lock lock(m_sleepLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    return !m_stopping && !Terminated();
}

bool OTBThread::WaitForRescan() {
    std::unique_lock lock(m_sleepLock);
    m_wake.wait(lock, [this] { return m_stopping || rescanPending(); });
    return !m_stopping && !Terminated();
}

bool OTBThread::takeRescan() {
    std::lock_guard guard(RescanLock);
    const bool wanted = NeedRescan == 1;
    // Cleared before the enumeration, so a device change during it asks for one more.
    NeedRescan = 0;
    return wanted;
}

bool OTBThread::rescanPending() {
    std::lock_guard guard(RescanLock);
    return NeedRescan == 1;
}

void OTBThread::NotifyButtonPressed() {
    if (OnButtonPressed)
        TThread::Synchronize(OnButtonPressed);
}

void OTBThread::Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void OTBThread::Execute() {
    if (!Load())
        return;
    while (Pause(kPollMs)) {
        if (takeRescan()) {
            Enumerate();
            if (!DevicesKnown())
                Say("No Available Device!!\n");
        }
        // With no device there is nothing to poll: sleep until a device comes or goes rather than waking ten
        // times a second for the life of the program.
        if (!DevicesKnown()) {
            if (!WaitForRescan())
                break;
            continue;
        }
        BeginCycle();
        // A device change ends the cycle early, so a drive plugged in is polled from the next pass on.
        for (int pass = 0; pass < kPassesPerCycle && DevicesKnown() && !rescanPending(); ++pass) {
            if (!Pause(kPollMs))
                break;
            for (int i = 0; i < PolledCount() && !Terminated(); ++i) {
                if (!Poll(i))
                    continue;
                NotifyButtonPressed();
                if (!Pause(kAfterPressMs))
                    break;
            }
        }
    }
    Release();
}

} // namespace qk
