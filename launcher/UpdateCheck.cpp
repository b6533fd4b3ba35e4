#include "launcher/UpdateCheck.h"

#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace qk {

TKavraForm* KavraForm = nullptr;

namespace {

const QString kCompanionExeName = QStringLiteral("QuillmereKavraZip");
const QString kAppName = QStringLiteral("Quillmere Kavra");
// A program that runs answers at once; one that is busy starting (its agreement, its task list) gets a moment.
constexpr int kAnswerWaitMs = 3000;

} // namespace

TKavraForm::TKavraForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    KavraForm = this;
    setObjectName(QStringLiteral("KavraForm"));
    setFixedSize(27, 28);
    hide();
    if (IsMainProgramRunning())
        PostMessage(MainWindow, WM_BRINGTOFRONT, 0, 0);
    else
        StartCompanion();
}

bool TKavraForm::IsMainProgramRunning() {
    MainWindow = 0;
    try {
        Registry reg;
        // A first use leaves the product key behind, empty, as the program's own first start expects it.
        if (!reg.openKey(QStringLiteral("Software\\") + kAppName, true) || !reg.valueExists(QStringLiteral("Handle")))
            return false;
        MainWindow = quint32(reg.readInteger(QStringLiteral("Handle")));
    } catch (const RegistryError&) {
        return false;
    }
    // Only an answer counts: a stale handle names no window, and the program's instance lock is never touched, so
    // a program starting at this moment never takes the launcher for a running instance.
    bool answered = false;
    SendMessage(MainWindow, WM_NULL, 0, 0, {}, kAnswerWaitMs, &answered);
    return answered;
}

bool TKavraForm::StartCompanion() {
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(kCompanionExeName);
    const QFileInfo info(file);
    if (info.isFile() && info.isExecutable() && QProcess::startDetached(file, {}, info.absolutePath()))
        return true;
    Dialogs::messageBox(nullptr, QStringLiteral("QuillmereKavra.exe is not existed."), kAppName, Dialogs::Icon::None);
    return false;
}

} // namespace qk
