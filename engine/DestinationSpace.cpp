/*
 * Answers how many bytes are free at a folder, from the probe if one is set and otherwise from the
 * drive.
 */
#include "engine/DestinationSpace.h"

#include "platform/Drives.h"

#include <mutex>

namespace qk::DestinationSpace {

namespace {

std::mutex g_mutex;
Probe g_probe;

} // namespace

bool freeBytes(const QString& folder, quint64& bytes) {
    Probe probe;
    {
        std::lock_guard lock(g_mutex);
        // Copied out, so the probe runs without the lock and may call setProbe.
        probe = g_probe;
    }
    if (probe)
        return probe(folder, bytes);
    return Drives::freeSpace(folder, bytes);
}

void setProbe(Probe probe) {
    std::lock_guard lock(g_mutex);
    g_probe = std::move(probe);
}

} // namespace qk::DestinationSpace
