#pragma once
// Ends a test's run and closes the windows it left: the progress window (which cancels a run still going), the
// main window and the wait box.

#include "app/BackupProgressForm.h"
#include "app/MainForm.h"
#include "app/stillMsgForm.h"
#include "engine/BackupThread.h"

#include <QtTest>

namespace qk::test {

inline void closeRunWindows() {
    if (BackupProgressForm)
        BackupProgressForm->close();
    QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
    QTRY_VERIFY(!BackupProgressForm);
    delete MainMenuForm.data();
    delete StillMessageForm.data();
}

} // namespace qk::test
