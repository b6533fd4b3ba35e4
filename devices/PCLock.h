#pragma once
// What the three PC-lock windows share: the password of the lock under way, where its unlock panel sits, the
// keyboard grab library, and the window that comes back when the lock ends.

#include "platform/SharedLibrary.h"

#include <QString>
#include <memory>

class QColor;
class QLabel;
class QWidget;

namespace qk {

// The password of the lock under way, as typed; empty while no lock is set.
extern QString PCLockPassword;
// Where the set-password window stood when the lock started: the unlock panel appears there.
extern int PCLockFormLeft;
extern int PCLockFormTop;
// The window the lock hid (a HiddenFormIndex of the main window's table); it comes back when the lock ends.
extern int PCLockHiddenForm;
// -1 while the lock screen hides the pointer, 0 while it shows.
extern int LockScreenCursorCount;
// The picture of the slide show on show.
extern int SlideIndex;

// The grab of keyboard and pointer that keeps other programs from the input while the screen is locked.
// PCLOCK.so does the grabbing; a window that holds the library keeps it loaded until the grab is released.
class PCLockHook {
public:
    PCLockHook() = default;
    ~PCLockHook(); // releases a grab still held
    PCLockHook(const PCLockHook&) = delete;
    PCLockHook& operator=(const PCLockHook&) = delete;

    // Loads the library and grabs the input for window (its native id). False when the library or its entry is
    // missing or the grab cannot be had (no X11, or another program holds a grab).
    bool install(quintptr window);
    void remove();
    bool installed() const { return m_installed; }

private:
    SharedLibrary m_library;
    bool m_installed = false;
};

// The PC lock is under way: the set-password window, the lock screen or the unlock panel is open.
bool PCLockActive();
// While the PC lock is under way, nothing of the program but the lock's own windows comes up: boxes, the run's
// notice and the wait box wait for the end of the lock (Dialogs' hold). Called as the lock begins and ends.
void PCLockHoldChanged();
// Shows the window the lock hid, or the main window when that one is gone or was none.
void ShowPCLockHiddenForm();
// Overwrites and forgets the lock's password.
void ForgetPCLockPassword();
// Gives a caption of the password windows its own colour (the white title, the red error).
void PaintCaption(QLabel* label, const QColor& colour);
// The password windows' own font fix-up: every label and button caption of 9 points gets 8.
void FixPCLockFonts(QWidget* form);

} // namespace qk
