#pragma once
// The progress dialog of a cloud download run, for either service: the file in transfer with its bar, "n / N"
// with the run's bar, Cancel, and the stall watch that ends a run whose transfer has stopped moving.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <functional>

class QProgressBar;
class QTimer;

namespace qk {

class CloudDownloadRun;
class ImageButton;

class TDropboxProgressForm : public SkinForm {
    Q_OBJECT
public:
    // `cancel` is Cancel's action; `stalled` runs once the watch trips.
    TDropboxProgressForm(QWidget* owner, CloudDownloadRun* run, std::function<void()> cancel,
                         std::function<void()> stalled);

    void ApplyWordings() override;
    // The run is over (and about to be freed): nothing more to watch or cancel.
    void runFinished();
    void showFiles(int done, int total);
    void showFile(const QString& name, int percent);
    void Timer1Timer();
    void CancelBtnClick();

    static constexpr int kWatchIntervalMs = 8000;
    // Tests shorten the watch.
    void setWatchInterval(int ms);

private:
    CloudDownloadRun* m_run;
    std::function<void()> m_cancel;
    std::function<void()> m_stalled;
    QLabel* m_fileName;
    QLabel* m_progress;
    QProgressBar* m_fileBar;
    QProgressBar* m_runBar;
    ImageButton* m_cancelBtn;
    QTimer* m_timer;
    qint64 m_samples[3] = {-1, -2, -3};
    bool m_tripped = false;
};

} // namespace qk
