#pragma once
// The program's windows by their index: the one place that knows which window is open. A window registers
// itself when it is created; the entry empties when the window is destroyed.

#include <QPointer>
#include <QWidget>

namespace qk {

// Indexes of the windows that the main window hides and shows again.
enum HiddenFormIndex {
    FormMain = 0,
    FormBookmark = 1,
    FormEncrypt = 2,
    FormAbout = 3,
    FormBackupProgress = 4,
    FormSettings = 5,
    FormTaskList = 6,
    FormRestoreWizard = 7,
    FormTaskWizard = 8,
    FormWait = 9,
    FormLockPassword = 10,
    FormLockSetting = 11,
    FormLockMain = 12,
    FormDecryptPassword = 13,
    FormNone = 50
};

namespace Forms {

void set(HiddenFormIndex index, QWidget* window);
QWidget* get(HiddenFormIndex index);
bool isOpen(HiddenFormIndex index);

} // namespace Forms
} // namespace qk
