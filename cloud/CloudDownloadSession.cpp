#include "cloud/CloudDownloadSession.h"

#include "cloud/CloudLog.h"
#include "cloud/CloudPaths.h"
#include "cloud/DropboxProgress.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/Wording.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/Formatting.h"

#include <QTimer>

namespace qk {

namespace {

// How long the full bars of a finished run stay before the dialog closes, so that a short run is seen to end.
constexpr int kFinishedRunShownMs = 1000;
// A box lists no more files than fit on a screen; the event log names every one.
constexpr int kPassedOverShown = 20;

} // namespace

CloudDownloadSession::CloudDownloadSession(Window window, QObject* parent)
    : QObject(parent), inactivityLimitMs(CloudHttp::kInactivityLimitMs),
      watchIntervalMs(TDropboxProgressForm::kWatchIntervalMs), m_window(std::move(window)) {}

CloudDownloadSession::~CloudDownloadSession() {
    m_destroying = true;
    if (m_run) {
        // The run reports to the window: it must be over before the window goes.
        m_run->Cancel();
        m_run->WaitFor();
        delete m_run;
    }
    delete m_progress.data();
}

TDropboxProgressForm* CloudDownloadSession::progressForm() const {
    return m_progress.data();
}

bool CloudDownloadSession::start(const QString& destination, const QString& serviceFolder, const QString& account,
                                 std::unique_ptr<CloudService> service, const QList<QSslCertificate>& authorities,
                                 int files, bool skipRefusedFiles) {
    if (m_run)
        return false;
    if (destination.isEmpty()) {
        Dialogs::messageBox(m_window.form, Wording[315], AppName, Dialogs::Icon::Warning);
        return false;
    }
    if (!FileTree::isFolder(FileName::encode(destination))) {
        Dialogs::messageBox(m_window.form, Wording[318], AppName, Dialogs::Icon::Warning);
        return false;
    }
    const QString runFolder = destination + QLatin1Char('/') + serviceFolder + QLatin1Char('/') + safeName(account) +
                              QLatin1Char('/') + FormatDateTime(QStringLiteral("yyyy-mm-dd_hh-nn-ss"), Clock::Now());
    CloudDownloadRun::Sink sink;
    sink.files = [this](int done, int total) {
        if (m_progress)
            m_progress->showFiles(done, total);
    };
    sink.file = [this](const QString& name, int percent) {
        if (m_progress)
            m_progress->showFile(name, percent);
    };
    m_logTag = serviceFolder;
    m_runFolder = runFolder;
    m_passedOver.clear();
    sink.skipped = [this](const QString& name, const QString& why) {
        if (m_window.log)
            m_window.log->AddLog(QStringLiteral("Passed over ") + name + QStringLiteral(": ") + why);
        // The same line as the backup run writes for a file it passes over.
        WriteEventLog(m_logTag, why + QStringLiteral(" -- ") + m_runFolder + QLatin1Char('/') + name);
        m_passedOver.append(name + QStringLiteral(" (") + why + QLatin1Char(')'));
    };
    m_run = new CloudDownloadRun(std::move(service), authorities, destination, runFolder, sink);
    m_run->inactivityLimitMs = inactivityLimitMs;
    m_run->skipRefusedFiles = skipRefusedFiles;
    m_run->OnTerminate = [this] { runEnded(); };
    m_progress = m_window.makeProgress(
        m_run, [this] { cancel(); },
        // The box is shown outside the dialog's own timer call: the dialog goes when the run ends.
        [this] { QTimer::singleShot(0, this, &CloudDownloadSession::onStall); });
    m_progress->setWatchInterval(watchIntervalMs);
    // A folder's count is known once it is listed.
    if (files > 0)
        m_progress->showFiles(0, files);
    m_progress->show();
    m_window.setEnabled(false);
    if (m_window.log)
        m_window.log->AddLog(QStringLiteral("Download run into ") + runFolder);
    m_run->Start();
    return true;
}

void CloudDownloadSession::cancel() {
    if (m_run)
        m_run->Cancel();
}

void CloudDownloadSession::runEnded() {
    if (m_destroying)
        return;
    CloudDownloadRun* run = m_run;
    m_run = nullptr;
    m_outcome = run->outcome();
    if (finished)
        finished(m_outcome);
    // The run's thread is still inside this call: it is joined and freed once the call has returned.
    QTimer::singleShot(0, [run] {
        run->WaitFor();
        delete run;
    });
    if (m_progress)
        m_progress->runFinished();
    if (!m_stallBoxShown)
        finishRun();
}

void CloudDownloadSession::onStall() {
    if (!m_run || m_stallBoxShown)
        return;
    // A transfer that stopped moving: the run ends, and the window with it.
    m_leaveAfterRun = true;
    m_stallBoxShown = true;
    cancel();
    Dialogs::errorBox(m_window.form, Wording[316]);
    m_stallBoxShown = false;
    if (!m_run)
        finishRun();
}

void CloudDownloadSession::endRun() {
    if (m_progress)
        m_progress->close();
    delete m_progress.data();
    m_window.setEnabled(true);
    tellPassedOver();
}

void CloudDownloadSession::tellPassedOver() {
    if (m_passedOver.isEmpty())
        return;
    QStringList lines = m_passedOver.mid(0, kPassedOverShown);
    if (m_passedOver.size() > kPassedOverShown)
        lines.append(QStringLiteral("..."));
    m_passedOver.clear();
    Dialogs::messageBox(m_window.form, Wording[322] + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')), AppName,
                        Dialogs::Icon::Warning);
}

void CloudDownloadSession::finishRun() {
    auto log = [this](const QString& line) {
        if (m_window.log)
            m_window.log->AddLog(line);
    };
    using Outcome = CloudDownloadRun::Outcome;
    if (m_outcome == Outcome::Done && !m_leaveAfterRun) {
        log(QStringLiteral("Download OK"));
        QTimer::singleShot(kFinishedRunShownMs, this, &CloudDownloadSession::endRun);
        return;
    }
    endRun();
    if (m_leaveAfterRun) {
        m_window.leave();
        return;
    }
    switch (m_outcome) {
    case Outcome::Done:
        break;
    case Outcome::Cancelled:
        log(QStringLiteral("Download Canceled."));
        break;
    case Outcome::NoRoom:
        Dialogs::messageBox(m_window.form, Wording[319], AppName, Dialogs::Icon::Warning);
        break;
    case Outcome::NotReady:
        Dialogs::messageBox(m_window.form, Wording[318], AppName, Dialogs::Icon::Warning);
        break;
    case Outcome::NoNetwork:
    case Outcome::WriteFailed:
        Dialogs::errorBox(m_window.form, Wording[316]);
        m_window.leave();
        break;
    }
}

} // namespace qk
