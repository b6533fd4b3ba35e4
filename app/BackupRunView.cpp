/*
 * Carries the reports of a running backup to the progress window and, for a silent run, to the
 * schedule notice. The report methods merge their values into one pending record under a lock, and
 * the first of them schedules a delayed flush on the GUI thread; those that follow before it only
 * overwrite values. The free-space check and the end of the run use Synchronize instead. The
 * object must be owned by a shared_ptr, because scheduled flushes hold a reference to it.
 */
#include "app/BackupRunView.h"

#include "app/BackupProgressForm.h"
#include "app/ScheduleMsg.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QTimer>

namespace qk {

BackupRunView::BackupRunView(bool silent, int silentKind, bool syncRun)
    : m_silent(silent), m_kind(silentKind), m_syncRun(syncRun) {}

// At 42 percent a sync run of a kind other than 1 reads "Sync : ( 42% )".
QString BackupRunView::silentProgressText(int percent, int silentKind, bool syncRun) {
    QString prefix;
    if (silentKind == 1)
        prefix = Wording[243] + QStringLiteral(": ( ");
    else
        prefix = syncRun ? QStringLiteral("Sync : ( ") : Wording[235] + QStringLiteral(": ( ");
    return prefix + QString::number(percent) + QStringLiteral("% )");
}

template <typename Change> void BackupRunView::update(Change change) {
    bool post = false;
    {
        std::lock_guard lock(m_lock);
        change(m_pending);
        post = !m_posted;
        m_posted = true;
    }
    if (!post)
        return;
    // The captured self keeps the view alive until the timer has fired, even if the thread has
    // dropped it.
    TThread::Queue([self = shared_from_this()] { QTimer::singleShot(kFlushMs, qApp, [self] { self->flush(); }); });
}

void BackupRunView::flush() {
    Pending pending;
    {
        std::lock_guard lock(m_lock);
        pending = std::move(m_pending);
        // Moving leaves plain flags and numbers as they were, so the record is reset explicitly.
        // Applying happens after the lock is released, so reporters do not wait for the widgets.
        m_pending = Pending();
        m_posted = false;
    }
    apply(pending);
}

void BackupRunView::apply(const Pending& pending) {
    // The window may be gone; the notice below is updated independently of it.
    TBackupProgressForm* form = BackupProgressForm;
    if (form) {
        if (pending.copying)
            form->SetStatusText(pending.copyingText);
        if (pending.size)
            form->SetFileSizeText(FormatByteSize(pending.sizeUnit, pending.fileSize));
        // With 5 of 20 copied and 1 failed this starts "5 / 20", followed by the wording, then the
        // 1.
        if (pending.counts)
            form->SetProcessedText(QStringLiteral("%1 / %2 %3, %4 %5")
                                       .arg(pending.copied)
                                       .arg(pending.total)
                                       .arg(Wording[23])
                                       .arg(pending.failed)
                                       .arg(Wording[33]));
        if (pending.processed)
            form->SetProcessedText(pending.processedText);
        if (pending.percent >= 0)
            form->SetPercent(pending.percent);
        if (pending.taskEnded)
            form->StopElapsedTime();
        if (pending.nextTask && !m_silent)
            form->ShowJobInfo();
        if (pending.runEnded)
            form->ShowRunEnded(!m_silent);
    }
    if (m_silent && pending.percent >= 0 && pending.percent != m_shownPercent && ScheduleMsgForm) {
        ScheduleMsgForm->SetMessage(silentProgressText(pending.percent, m_kind, m_syncRun));
        m_shownPercent = pending.percent;
    }
}

void BackupRunView::freeSpaceChecked(const QString& taskName, quint64 totalSize, bool known, quint64 freeBytes,
                                     bool enough) {
    // Capturing by reference relies on Synchronize returning only after the lambda has run.
    TThread::Synchronize([&] {
        TBackupProgressForm* form = BackupProgressForm;
        if (!form)
            return;
        form->ShowFreeSpace(taskName, totalSize, known, freeBytes, enough);
        if (!enough)
            Dialogs::messageBox(form, Wording[242], QStringLiteral("Error"), Dialogs::Icon::Error);
    });
}

void BackupRunView::showStatus(const QString& text) {
    update([&](Pending& p) {
        p.copying = true;
        p.copyingText = text;
    });
}

void BackupRunView::showFile(const QString& path, quint64 size, quint64 unit) {
    // Path and size change under one lock, so a flush cannot pair a path with another file's size.
    update([&](Pending& p) {
        p.copying = true;
        p.copyingText = path;
        p.size = true;
        p.fileSize = size;
        p.sizeUnit = unit;
    });
}

void BackupRunView::showCounts(int copied, int total, int failed) {
    update([&](Pending& p) {
        p.counts = true;
        // Counts and archive messages share one label, so each clears the other's flag and the
        // latest wins.
        p.processed = false;
        p.copied = copied;
        p.total = total;
        p.failed = failed;
    });
}

void BackupRunView::showArchiveMessage(const QString& text) {
    update([&](Pending& p) {
        p.counts = false;
        p.processed = true;
        p.processedText = text;
    });
}

void BackupRunView::showPercent(int percent) {
    // If 41, 42 and 43 arrive before a flush, only 43 is shown.
    update([&](Pending& p) { p.percent = percent; });
}

void BackupRunView::taskEnded() {
    update([](Pending& p) { p.taskEnded = true; });
}

void BackupRunView::nextTaskStarted() {
    update([](Pending& p) { p.nextTask = true; });
}

void BackupRunView::runEnded() {
    // The closing text replaces a file path still waiting to be shown.
    update([](Pending& p) {
        p.runEnded = true;
        p.copying = true;
        p.copyingText = Wording[79];
    });
    // Everything is shown before the run's end is handled.
    TThread::Synchronize([self = shared_from_this()] { self->flush(); });
}

} // namespace qk
