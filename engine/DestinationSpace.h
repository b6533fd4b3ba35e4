#pragma once
// How much room the destination of a run has: the free bytes for the user on the filesystem that holds the
// destination folder itself. The answer comes from a probe that a test can replace with one of its own.

#include <QString>
#include <functional>

namespace qk::DestinationSpace {

// Fills freeBytes and returns true, or returns false when the filesystem cannot be asked.
using Probe = std::function<bool(const QString& folder, quint64& freeBytes)>;

bool freeBytes(const QString& folder, quint64& bytes);
// An empty probe restores the filesystem's own answer.
void setProbe(Probe probe);

} // namespace qk::DestinationSpace
