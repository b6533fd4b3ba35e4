#include "engine/scanLanDiskTd.h"

#include "platform/Drives.h"

#include <chrono>
#include <thread>

namespace qk {

void scanLanDiskTd::Execute() {
    constexpr int kSliceMs = 10;
    for (int step = 0; step < kSteps; ++step) {
        // A stop is seen within a slice of the wait, not only between steps.
        for (int waited = 0; waited < kStepMs; waited += kSliceMs) {
            if (Terminated())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        }
        // Each step looks at the drives as the table has them now; nothing is kept.
        Drives::list(false);
    }
    if (!Terminated() && WalkDone)
        Synchronize(WalkDone);
}

} // namespace qk
