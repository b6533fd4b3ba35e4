/*
 * Cancels, pauses and resumes a running archiver by signals, sent under the mutex that guards the
 * process pointer, so that none goes to a process already detached.
 */
#include "engine/ArchiveJob.h"

#include "platform/SevenZipProcess.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace qk {

void ArchiveJob::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancel = true;
    m_paused = false;
    if (m_process) {
        m_process->signal(SIGINT);
        // A stopped process would never see the interrupt.
        m_process->signal(SIGCONT);
    }
}

void ArchiveJob::pause(bool paused) {
    std::lock_guard lock(m_mutex);
    // A stop sent after the cancel would freeze the archiver before it could act on the interrupt.
    if (m_cancel)
        return;
    m_paused = paused;
    applyPauseLocked();
}

void ArchiveJob::applyPauseLocked() {
    if (m_process)
        m_process->signal(m_paused ? SIGSTOP : SIGCONT);
}

bool ArchiveJob::waitWhilePaused() const {
    while (m_paused && !m_cancel)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !m_cancel;
}

void ArchiveJob::detachChild() {
    std::lock_guard lock(m_mutex);
    m_process = nullptr;
}

} // namespace qk
