#pragma once
// Sends files or folders to the trash in the background, then gives the waiting windows back on the GUI thread.
//
// The paths travel as a list, never joined into one text, so a name with a comma in it goes to the trash whole.

#include "platform/Thread.h"

#include <QStringList>
#include <functional>

namespace qk {

class delFileThread : public TThread {
public:
    delFileThread();

    QStringList PathList;
    // The trash never asks, so there is nothing to confirm; kept for the callers that say whether they would.
    bool AskUser = false;

    // Window steps, each run on the GUI thread after the deletion. StepDown is called again every 15 ms while it
    // returns true (the progress bar running down); GiveBack then enables and shows the waiting windows.
    std::function<bool()> StepDown;
    std::function<void()> GiveBack;

protected:
    void Execute() override;

private:
    void runDown();
};

} // namespace qk
