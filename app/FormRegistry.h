#pragma once
// The program's windows by their index: the one place that knows which window is open. A window registers
// itself when it is created; the entry empties when the window is destroyed.

#include <QPointer>
#include <QWidget>
#include <functional>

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
    FormDecrypt = 14,
    FormCloud = 15,
    FormSync = 16,
    FormNone = 50
};

namespace Forms {

void set(HiddenFormIndex index, QWidget* window);
QWidget* get(HiddenFormIndex index);
bool isOpen(HiddenFormIndex index);

// How a window of another folder is opened from the main window (its tile): the folder that holds the window
// installs it when the program is built with that folder. `from` is the window it opens from.
using Opener = std::function<void(QWidget* from)>;
bool setOpener(HiddenFormIndex index, Opener opener);
// Opens the window; false when no opener is installed (the program was built without it).
bool open(HiddenFormIndex index, QWidget* from);

} // namespace Forms
} // namespace qk
