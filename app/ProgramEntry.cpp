#include "app/ProgramEntry.h"

#include "core/AppContext.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/skin/SkinPainter.h"
#include "app/skin/SkinStyle.h"
#include "platform/Dialogs.h"
#include "platform/Formatting.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/TerminationSignal.h"
#include "platform/Thread.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

namespace qk {

namespace {

// The first-run test names the product key with a lower-case k; key names compare without case.
const QString kFirstRunKey = QStringLiteral("\\Software\\Quillmere kavra");
const QString kLegacyKey = QStringLiteral("\\Software\\Quillmere Zorplink kavra");
// A second start gives the running instance this long to take the task id.
constexpr int kForwardTimeoutMs = 20000;

int forwardToRunningInstance(const QString& idText) {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        throw RegistryError("The program's settings cannot be opened.");
    const quint32 handle = quint32(reg.readInteger(QStringLiteral("Handle")));
    qint64 wParam = 0;
    qint64 lParam = 0;
    if (!SplitJobIdText(idText, wParam, lParam))
        throw ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(idText).toStdString());
    bool ok = false;
    SendMessage(handle, WM_USER, wParam, lParam, idText, kForwardTimeoutMs, &ok);
    if (!ok)
        std::fprintf(stderr, "%s: the running instance did not take the task.\n", qPrintable(AppName));
    return 0;
}

} // namespace

void InitRegistryDefaults() {
    const QString installPath = SystemInfo::executableDir();
    try {
        Registry reg;
        if (reg.keyExists(kFirstRunKey)) {
            if (reg.openKey(kFirstRunKey, true))
                reg.writeString(QStringLiteral("InstallPath"), installPath);
        } else {
            QString userLanguage;
            if (reg.openKey(QStringLiteral("\\Control Panel\\International"), true))
                userLanguage = reg.readString(QStringLiteral("sLanguage"));
            reg.closeKey();
            if (reg.openKey(kFirstRunKey, true)) {
                reg.writeInteger(QStringLiteral("Language"), userLanguage == QLatin1String("CHT") ? 1 : 0);
                reg.writeString(QStringLiteral("InstallPath"), installPath);
                reg.writeBool(QStringLiteral("BackupDateSchedule"), false);
                reg.writeBool(QStringLiteral("StartWithWindows"), false);
                reg.writeBool(QStringLiteral("MinimizeAtStart"), false);
                reg.writeBool(QStringLiteral("PCLock"), false);
                reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), 0.0);
            }
        }
        reg.closeKey();
        if (reg.keyExists(kLegacyKey) && reg.openKey(kLegacyKey, true))
            reg.writeString(QStringLiteral("InstallPath"), installPath);
    } catch (const RegistryError&) {
        // Nothing to report here: the settings loader tells the user when the key cannot be used.
    }
}

bool SplitJobIdText(const QString& idText, qint64& wParam, qint64& lParam) {
    double check = 0;
    if (!TryStrToFloat(idText, check))
        return false;
    const qsizetype point = idText.indexOf(QLatin1Char('.'));
    QString first = idText;
    QString rest;
    if (point >= 0) {
        first = idText.left(point) + idText.mid(point + 1, 1);
        rest = idText.mid(point + 2);
    }
    bool okFirst = false;
    bool okRest = true;
    wParam = first.toLongLong(&okFirst);
    lParam = rest.isEmpty() ? 0 : rest.toLongLong(&okRest);
    return okFirst && okRest;
}

int ProgramMain(int argc, char** argv) {
    InitRegistryDefaults();
    QApplication app(argc, argv);
    const QString idText = argc > 1 ? QString::fromLocal8Bit(argv[1]).trimmed() : QString();
    NamedMutex instance(QString::number(kInstanceHandle));
    try {
        if (instance.alreadyExists())
            return idText.isEmpty() ? 0 : forwardToRunningInstance(idText);

        QApplication::setQuitOnLastWindowClosed(false);
        skin::applyApplicationStyle(app);
        QApplication::setWindowIcon(QIcon(SystemInfo::executableDir() + QStringLiteral("/icon/kavra.ico")));
        auto* mainForm = new TMainMenuForm;
        if (appContext().Terminating) {
            delete mainForm;
            return 0;
        }
        QObject::connect(mainForm, &QObject::destroyed, &app, &QApplication::quit);
        TerminationSignal::install(&app, [] {
            if (MainMenuForm)
                MainMenuForm->close();
        });
        new TScheduleMsgForm;
        // The window is set up before a task named on the command line runs, so that the run's window is the
        // one on top and the main window stays hidden behind it.
        mainForm->FormCreate();
        if (!idText.isEmpty())
            RunJobById(StrToFloat(idText));
        const int result = QApplication::exec();
        TThread::SetShuttingDown();
        Q_UNUSED(result);
    } catch (const std::exception& error) {
        Dialogs::errorBox(nullptr, QString::fromLocal8Bit(error.what()), AppName);
    }
    instance.release();
    return 0;
}

} // namespace qk
