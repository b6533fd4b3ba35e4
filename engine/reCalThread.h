#pragma once
// The recount of a run's sources before it starts, so that the run's counts, its free-space check and its history
// record are those of what it copies. The progress window receives the result.

#include "engine/Job.h"
#include "engine/SizeCount.h"
#include "platform/Thread.h"

#include <functional>

namespace qk {

class reCalculatingThread : public TThread {
public:
    reCalculatingThread();

    // A copy of the task to count, taken when the recount starts.
    JOBNODE Task;
    bool SyncRun = false;

    // Both run on the GUI thread: the wait box is closed when the count is done; then, unless the thread was
    // terminated, the counts are reported.
    std::function<void()> CloseWaitBox;
    std::function<void(int fileCount, int folderCount, quint64 totalSize)> ReportRecount;

protected:
    void Execute() override;
};

} // namespace qk
