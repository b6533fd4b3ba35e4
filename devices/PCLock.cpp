#include "devices/PCLock.h"

#include "app/FormRegistry.h"
#include "core/AppContext.h"
#include "devices/DriveLock.h"
#include "devices/ScreenSaver.h"
#include "devices/SetPCLock.h"
#include "platform/Dialogs.h"

#include <QLabel>

namespace qk {

QString PCLockPassword;
int PCLockFormLeft = 0;
int PCLockFormTop = 0;
int PCLockHiddenForm = 0;
int LockScreenCursorCount = 0;
int SlideIndex = 0;

namespace {

using InstallKeyHookFn = unsigned char (*)(unsigned long window);
using RemoveKeyHookFn = void (*)();

} // namespace

PCLockHook::~PCLockHook() {
    remove();
}

bool PCLockHook::install(quintptr window) {
    remove();
    if (!m_library.load(QStringLiteral("PCLOCK.so")))
        return false;
    auto installHook = reinterpret_cast<InstallKeyHookFn>(m_library.resolve("_InstallKeyHook"));
    if (!installHook || !m_library.resolve("_RemoveKeyHook") || installHook(static_cast<unsigned long>(window)) == 0) {
        m_library.unload();
        return false;
    }
    m_installed = true;
    return true;
}

void PCLockHook::remove() {
    if (m_installed) {
        if (auto removeHook = reinterpret_cast<RemoveKeyHookFn>(m_library.resolve("_RemoveKeyHook")))
            removeHook();
        m_installed = false;
    }
    m_library.unload();
}

bool PCLockActive() {
    return SetPCLockForm || ScreenSaverForm;
}

namespace {

// Whether the lock was under way when the program began to end: then nobody is there to answer.
bool g_holding = false;

Dialogs::Hold PCLockHoldRule(const QWidget* owner) {
    // Nobody answers behind the lock while the program ends: what still waits is let go unshown, also once the
    // lock screen has gone with the program.
    if (appContext().ShuttingDown)
        return g_holding ? Dialogs::Hold::Drop : Dialogs::Hold::Free;
    if (!PCLockActive())
        return Dialogs::Hold::Free;
    const QWidget* window = owner ? owner->window() : nullptr;
    if (window && (window == SetPCLockForm.data() || window == ScreenSaverForm.data()))
        return Dialogs::Hold::Free;
    return Dialogs::Hold::Wait;
}

} // namespace

void PCLockHoldChanged() {
    if (!appContext().ShuttingDown)
        g_holding = PCLockActive();
    Dialogs::setHoldRule(PCLockHoldRule);
    Dialogs::holdChanged();
}

void ShowPCLockHiddenForm() {
    QWidget* window = nullptr;
    if (PCLockHiddenForm >= FormBookmark && PCLockHiddenForm <= FormDecryptPassword)
        window = Forms::get(HiddenFormIndex(PCLockHiddenForm));
    // The remembered window may have closed meanwhile (a run that ended): the main window is always there.
    if (!window)
        window = Forms::get(FormMain);
    if (!window)
        return;
    window->setVisible(true);
    window->raise();
    window->activateWindow();
}

void PaintCaption(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

void FixPCLockFonts(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->font().pointSize() != 9)
            continue;
        QFont font = label->font();
        font.setPointSize(8);
        label->setFont(font);
    }
}

void ForgetPCLockPassword() {
    WipePassword(PCLockPassword);
    PCLockPassword.clear();
}

} // namespace qk
