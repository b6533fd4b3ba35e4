#pragma once
// A cloud window's download runs, for either service: the destination checks, the dated run folder, the progress
// dialog with Cancel and the stall watch, and what the window shows once a run is over. The window hands in what
// the service fetches and how it disables itself and goes back to the main window.

#include "cloud/CloudDownloadRun.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace qk {

class CloudLog;
class TDropboxProgressForm;

class CloudDownloadSession : public QObject {
    Q_OBJECT
public:
    using ProgressFactory = std::function<TDropboxProgressForm*(CloudDownloadRun* run, std::function<void()> cancel,
                                                                std::function<void()> stalled)>;
    struct Window {
        QWidget* form = nullptr;
        CloudLog* log = nullptr;
        std::function<void(bool enabled)> setEnabled; // the trees and buttons a run must not be started from
        std::function<void()> leave;                  // back to the main window; the cloud window closes
        ProgressFactory makeProgress;                 // the window's own progress dialog
    };

    CloudDownloadSession(Window window, QObject* parent = nullptr);
    ~CloudDownloadSession() override;

    // Checks the destination (315 none, 318 not there) and starts a run into
    // <destination>/<serviceFolder>/<account>/<yyyy-mm-dd_hh-nn-ss>; false when none started. Each file the run
    // passes over is named in the event log (tagged with the service folder's name) as it happens, and all of
    // them in one box once the run is over.
    bool start(const QString& destination, const QString& serviceFolder, const QString& account,
               std::unique_ptr<CloudService> service, const QList<QSslCertificate>& authorities, int files,
               bool skipRefusedFiles);
    void cancel();
    bool running() const { return m_run != nullptr; }
    CloudDownloadRun* run() const { return m_run; }
    TDropboxProgressForm* progressForm() const;

    // Tests shorten the run's inactivity limit and the stall watch.
    int inactivityLimitMs;
    int watchIntervalMs;
    // On the GUI thread once a run is over, while its service still exists.
    std::function<void(CloudDownloadRun::Outcome)> finished;

private:
    void runEnded();
    void onStall();
    void finishRun();
    void endRun();
    void tellPassedOver();

    Window m_window;
    CloudDownloadRun* m_run = nullptr;
    QPointer<TDropboxProgressForm> m_progress;
    bool m_leaveAfterRun = false;
    bool m_stallBoxShown = false;
    CloudDownloadRun::Outcome m_outcome = CloudDownloadRun::Outcome::Done;
    bool m_destroying = false;
    QString m_logTag;
    QString m_runFolder;
    QStringList m_passedOver; // "name (why)", for the box at the end of the run
};

} // namespace qk
