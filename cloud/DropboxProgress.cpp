/*
 * Shows how a cloud download run is getting on and notices when its transfer stands still. File
 * names and counts are pushed in from outside, while a timer reads the received byte count from
 * the run itself and calls the stall action after three equal readings. The dialog only borrows
 * the run, so runFinished must come before the run is freed, or the next tick would read a dead
 * object.
 */
#include "cloud/DropboxProgress.h"

#include "app/skin/ImageButton.h"
#include "app/skin/OwnedWindow.h"
#include "cloud/CloudDownloadRun.h"
#include "core/Wording.h"

#include <QProgressBar>
#include <QTimer>

namespace qk {

TDropboxProgressForm::TDropboxProgressForm(QWidget* owner, CloudDownloadRun* run, std::function<void()> cancel,
                                           std::function<void()> stalled, const QString& objectName)
    : SkinForm(nullptr, objectName, skin::Background::Dialog, QSize(400, 233)), m_run(run), m_cancel(std::move(cancel)),
      m_stalled(std::move(stalled)) {
    // Above its cloud window and minimized with it; the window behind stays as the run leaves it.
    keepAboveOwner(this, owner);
    if (owner)
        move(owner->pos() + QPoint(200, 150));
    addLabel(QStringLiteral("Label1"), QRect(23, 55, 100, 20), 9, true)->setText(QStringLiteral("Download :"));
    m_fileName = addLabel(QStringLiteral("FileNameLabel"), QRect(125, 69, 260, 18), 9);
    m_fileBar = new QProgressBar(this);
    m_fileBar->setObjectName(QStringLiteral("AFileProgressBar"));
    m_fileBar->setGeometry(119, 88, 178, 17);
    m_fileBar->setRange(0, 100);
    m_fileBar->setValue(0);
    m_progress = addLabel(QStringLiteral("ProgressLabel"), QRect(30, 113, 200, 20), 9);
    m_runBar = new QProgressBar(this);
    m_runBar->setObjectName(QStringLiteral("DBProgressBar"));
    m_runBar->setGeometry(23, 144, 365, 18);
    m_runBar->setRange(0, 100);
    m_runBar->setValue(0);
    m_cancelBtn = addButton(QStringLiteral("CancelBtn"), QRect(142, 185, 119, 40));
    m_cancelBtn->onClick([this] { CancelBtnClick(); });
    // Once the run has ended the dialog closes by itself with its cloud window.
    closeByWindowManagerAs({m_cancelBtn});
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(kWatchIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &TDropboxProgressForm::Timer1Timer);
    m_timer->start();
    ApplyWordings();
}

void TDropboxProgressForm::ApplyWordings() {
    m_cancelBtn->setCaption(Wording[45]);
}

void TDropboxProgressForm::setWatchInterval(int ms) {
    m_timer->setInterval(ms);
}

void TDropboxProgressForm::runFinished() {
    m_run = nullptr;
    m_timer->stop();
    m_cancelBtn->setEnabled(false);
}

void TDropboxProgressForm::showFiles(int done, int total) {
    m_progress->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
    // The share is cut to a whole percent: 1 of 3 files gives 33. A run of no files shows 0
    // instead of dividing by zero.
    m_runBar->setValue(total > 0 ? done * 100 / total : 0);
}

void TDropboxProgressForm::showFile(const QString& name, int percent) {
    m_fileName->setText(name);
    m_fileBar->setValue(percent);
}

void TDropboxProgressForm::Timer1Timer() {
    // Only a transfer in flight can stall; the samples are this run's own byte count.
    if (!m_run || m_tripped || !m_run->inFlight()) {
        // Three differing negative values stand for "no reading yet", so readings from before a
        // pause cannot join later ones to make a stall.
        m_samples[0] = -1;
        m_samples[1] = -2;
        m_samples[2] = -3;
        return;
    }
    m_samples[0] = m_samples[1];
    m_samples[1] = m_samples[2];
    m_samples[2] = m_run->bytesReceived();
    // Three equal readings span two whole intervals without a byte, 16 seconds at 8000 ms.
    // Readings of 500, 700, 700 do not trip the watch; one more 700 does.
    if (m_samples[0] == m_samples[1] && m_samples[1] == m_samples[2]) {
        m_tripped = true;
        m_timer->stop();
        if (m_stalled)
            m_stalled();
    }
}

void TDropboxProgressForm::CancelBtnClick() {
    // Disabled before the action runs, so a second press cannot ask for the same cancel again.
    m_cancelBtn->setEnabled(false);
    if (m_cancel)
        m_cancel();
}

} // namespace qk
