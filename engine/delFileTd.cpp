#include "engine/delFileTd.h"

#include "platform/Trash.h"

#include <chrono>
#include <thread>

namespace qk {

delFileThread::delFileThread() {
    FreeOnTerminate = true;
}

void delFileThread::Execute() {
    // A failed move is not reported: the windows are given back all the same.
    for (const QString& path : PathList)
        Trash::moveToTrash(path);
    runDown();
    if (GiveBack)
        Synchronize(GiveBack);
}

void delFileThread::runDown() {
    if (!StepDown)
        return;
    bool more = true;
    while (more) {
        if (!Synchronize([&] { more = StepDown(); }))
            return;
        if (more)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

} // namespace qk
