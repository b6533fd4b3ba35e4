#include "app/ProgramEntry.h"

#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/eulaForm.h"
#include "app/skin/SkinPainter.h"
#include "app/skin/SkinStyle.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "engine/WorkLeftovers.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Formatting.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/TerminationSignal.h"
#include "platform/Thread.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace qk {

namespace {

// The first-run test names the product key with a lower-case k; key names compare without case.
const QString kFirstRunKey = QStringLiteral("\\Software\\Quillmere kavra");
const QString kLegacyKey = QStringLiteral("\\Software\\Quillmere Zorplink kavra");
// A second start gives the running instance this long to appear and take the task id.
constexpr int kForwardTimeoutMs = 20000;
// How often a second start looks again for a window that answers.
constexpr int kForwardRetryMs = 100;
// Workers that still go once the message loop has ended get this long to notice the end.
constexpr int kLastWaitMs = 2000;

// The running instance's main window, when it is there and answers: the one recorded in the runtime folder, which
// every start of the user shares, else the one stored as "Handle" in the settings that this start sees. A first
// instance that is still starting has not recorded it yet, or the record is still the last run's: neither is an
// error here.
std::optional<quint32> answeringWindow() {
    if (const quint32 recorded = RecordedProgramWindow(); recorded != 0 && IsWindow(recorded))
        return recorded;
    try {
        Registry reg;
        if (!reg.openKeyReadOnly(ProductKey) || reg.valueType(QStringLiteral("Handle")) != RegType::DWord)
            return std::nullopt;
        const quint32 handle = quint32(reg.readInteger(QStringLiteral("Handle")));
        if (handle != 0 && IsWindow(handle))
            return handle;
    } catch (const RegistryError&) {
    }
    return std::nullopt;
}

void forwardToRunningInstance(const QString& idText) {
    qint64 wParam = 0;
    qint64 lParam = 0;
    if (!SplitJobIdText(idText, wParam, lParam))
        throw ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(idText).toStdString());
    const QDeadlineTimer deadline(kForwardTimeoutMs);
    do {
        if (const std::optional<quint32> handle = answeringWindow()) {
            bool ok = false;
            SendMessage(*handle, WM_USER, wParam, lParam, idText, int(std::max<qint64>(deadline.remainingTime(), 1)),
                        &ok);
            if (ok)
                return;
        }
        QThread::msleep(kForwardRetryMs);
    } while (!deadline.hasExpired());
    std::fprintf(stderr, "%s: the running instance did not answer; task %s was not started.\n", qPrintable(AppName),
                 qPrintable(idText));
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

namespace {

// The first instance: the windows, the task named on the command line, the message loop.
void runFirstInstance(QApplication& app, const QString& idText) {
    QApplication::setQuitOnLastWindowClosed(false);
    skin::applyApplicationStyle(app);
    QApplication::setWindowIcon(QIcon(SystemInfo::executableDir() + QStringLiteral("/icon/kavra.ico")));
    // While the agreement is still asked for, the end declines it: nothing has started yet that a close would have
    // to end. Otherwise every event loop ends, a message box's too (it returns unanswered), and boxes asked for
    // afterwards return at once. The main window closes only once those loops have unwound: closing it from inside
    // one would delete it, and the box it owns, while its own code still waits for that box.
    static bool endAsked = false;
    endAsked = false;
    TerminationSignal::install(&app, [] {
        endAsked = true;
        if (MainMenuForm && MainMenuForm->EulaDialog && MainMenuForm->EulaDialog->isVisible()) {
            MainMenuForm->EulaDialog->DisagreeBtnClick();
            return;
        }
        // exit, not quit: quit does nothing before the main loop runs, and a box may be open before it does.
        QApplication::exit(0);
    });
    // Closing the main window is the way out, as with Exit.
    const auto closeMainWindow = [] {
        if (MainMenuForm) {
            MainMenuForm->close();
            delete MainMenuForm.data();
        }
    };
    auto* mainForm = new TMainMenuForm;
    if (appContext().Terminating) {
        delete mainForm;
        return;
    }
    if (endAsked) {
        closeMainWindow();
        return;
    }
    QObject::connect(mainForm, &QObject::destroyed, &app, &QApplication::quit);
    // Work files and folders of jobs that ended with the program last time.
    StartWorkLeftoversRemoval();
    new TScheduleMsgForm;
    // The window is set up before a task named on the command line runs, so that the run's window is the
    // one on top and the main window stays hidden behind it.
    mainForm->FormCreate();
    if (!idText.isEmpty())
        RunJobById(StrToFloat(idText));
    if (!endAsked)
        QApplication::exec();
    if (endAsked)
        closeMainWindow();
}

// A second start hands its task id to the running instance and ends. It needs no display: a start from cron or ssh
// has none. Only a refused id is told in a box, where a display is there to show it.
int handOver(int argc, char** argv, const QString& idText) {
    QString failure;
    {
        QCoreApplication core(argc, argv);
        try {
            if (!idText.isEmpty())
                forwardToRunningInstance(idText);
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
    }
    if (failure.isEmpty())
        return 0;
    std::fprintf(stderr, "%s: %s\n", qPrintable(AppName), qPrintable(failure));
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QApplication app(argc, argv);
        LoadEnglishWordings();
        Dialogs::errorBox(nullptr, failure, AppName);
    }
    return 0;
}

// The program's last steps, whichever way it ran.
int endProgram(NamedMutex& instance, int exitCode) {
    // From here no worker gets GUI work any more; those still going get a moment to notice.
    TThread::SetShuttingDown();
    const bool workersEnded = TThread::WaitForAll(kLastWaitMs);
    const bool settingsSaved = Registry::waitForKeptChanges(kLastWaitMs);
    if (!settingsSaved)
        std::fprintf(stderr, "%s: some settings were not saved: another program kept the settings file locked.\n",
                     qPrintable(AppName));
    instance.release();
    if (!workersEnded || !settingsSaved) {
        // A worker stuck in a system call, or the settings writer, must not meet the program's objects being torn
        // down under it.
        std::fflush(nullptr);
        std::quick_exit(exitCode);
    }
    return exitCode;
}

} // namespace

int ProgramMain(int argc, char** argv) {
    Clock::fixTimeZone();
    InitRegistryDefaults();
    UseQtEventLoop();
    const QString idText = argc > 1 ? QString::fromLocal8Bit(argv[1]).trimmed() : QString();
    NamedMutex instance(QString::number(kInstanceHandle));
    if (instance.isValid() && instance.alreadyExists())
        return endProgram(instance, handOver(argc, argv, idText));
    QApplication app(argc, argv);
    // Whatever goes wrong from here on is told in words, also before the chosen language is loaded.
    LoadEnglishWordings();
    int exitCode = 0;
    try {
        if (!instance.isValid()) {
            // Without the lock a second start could not tell that one runs already: two instances would run the
            // same tasks into the same folders.
            const QString text =
                QStringLiteral("%1 cannot start: it cannot make sure that only one copy of it runs.\n%2")
                    .arg(AppName, instance.errorString());
            std::fprintf(stderr, "%s\n", qPrintable(text));
            Dialogs::errorBox(nullptr, text, AppName);
            exitCode = 1;
        } else {
            runFirstInstance(app, idText);
        }
    } catch (const std::exception& error) {
        Dialogs::errorBox(nullptr, QString::fromLocal8Bit(error.what()), AppName);
    }
    return endProgram(instance, exitCode);
}

} // namespace qk
