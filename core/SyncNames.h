#pragma once
// The names of the sync window's internal tasks. They are reserved: no user task may carry them, their runs leave
// no log lines, and a task with one of them is saved under "Sync" and runs as a sync run.

#include <QString>

namespace qk {

inline const QString kSyncNameCondition = QStringLiteral("SyncNameCondition");
inline const QString kReverseSyncNameCondition = QStringLiteral("ReverseSyncNameCondition");
inline const QString kDualSyncNameCondition = QStringLiteral("DualSyncNameCondition");

inline bool IsSyncConditionName(const QString& name) {
    return name == kSyncNameCondition || name == kReverseSyncNameCondition || name == kDualSyncNameCondition;
}

} // namespace qk
