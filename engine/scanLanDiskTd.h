#pragma once
// The network-drive search behind the "Searching LanDisk" window: it walks the 26 steps of the drive search at
// 100 ms each, reading only the mount table (a network mount that hangs is never asked), and ends at the next step
// once it is told to stop.

#include "platform/Thread.h"

#include <functional>

namespace qk {

class scanLanDiskTd : public TThread {
public:
    scanLanDiskTd() = default;

    // Runs on the GUI thread once the walk is over (not when it was stopped): the search window closes.
    std::function<void()> WalkDone;
    static constexpr int kSteps = 26;
    static constexpr int kStepMs = 100;

protected:
    void Execute() override;
};

} // namespace qk
