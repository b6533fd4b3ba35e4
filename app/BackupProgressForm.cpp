/*
 * Takes one queued task through its whole run and shows its progress. StartVisibleRun and
 * StartQueuedSilentRun get the task into RunningJob, have its sources recounted and leave a start
 * mode behind; OnRecountDone reads that mode and starts the worker thread. While the worker runs,
 * its reports reach the window through small setter methods, and OnBackupThreadTerminate handles
 * the end even when the window has gone. These steps share RunSlotFree, RunningBackupThread and
 * the BackupProgressForm pointer. Closing the window cancels a started run and then decides which
 * other window comes up.
 */
#include "app/BackupProgressForm.h"

#include "app/BackupRunView.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/stillMsgForm.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "engine/BackupThread.h"
#include "engine/DestinationSpace.h"
#include "engine/SizeCount.h"
#include "engine/SourceList.h"
#include "engine/delFileTd.h"
#include "engine/reCalThread.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

namespace qk {

// Becomes null by itself when the window is destroyed, so the thread callbacks test it instead of
// keeping a window pointer of their own.
QPointer<TBackupProgressForm> BackupProgressForm;
bool ShowMainAfterToast = false;
std::function<void()> TBackupProgressForm::RefreshTaskList;

namespace {

constexpr int kCaptionLeft = 60;
constexpr int kValueRight = 570;
constexpr int kNameRight = 320;
constexpr int kRowHeight = 22;
constexpr int kNoticeAlpha = 170;
constexpr int kFadeStep = 2;
constexpr int kFadeEndAlpha = 10;
constexpr int kFadeIntervalMs = 150;

// The two strings are object names that label() looks up later, and entry is the index of the
// caption's text in Wording.
struct Row {
    const char* caption;
    const char* value;
    int entry;
};

// The caption rows of the window, top to bottom, with their wording entries.
const Row kRows[] = {{"jobLbl", "jobNameLbl", 14},        {"totalLbl", "totalSizeLB", 17},
                     {"availLbl", "availableSizeLB", 81}, {"backupStatusLbl", "LBCopying", 83},
                     {"sizeLbl", "LBSize", 84},           {"timeElapsedLbl", "timeElapsedLB", 85},
                     {"proceedLbl", "processedLB", 86}};

QWidget* mainWindow() {
    return Forms::get(FormMain);
}

// The result of new is dropped on purpose: the constructor is relied on to put the new form into
// ScheduleMsgForm, which is what gets returned.
TScheduleMsgForm* notice() {
    if (!ScheduleMsgForm)
        new TScheduleMsgForm;
    return ScheduleMsgForm;
}

// Whether a window of the program other than `leaving` and the boxes it owns is on the screen, a minimized one too
// (the notice and the menus do not count).
bool showsAWindow(const QWidget* leaving) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window != leaving && window->parentWidget() != leaving && window->isVisible() &&
            (type == Qt::Window || type == Qt::Dialog))
            return true;
    }
    return false;
}

// The run's window has closed (`leaving`): gives back what the run took off the screen, once: the window that the
// start of a run the program made on its own took (TMainMenuForm::OneTouchHiddenForm), or the main window that the
// sync window hid for its run. Where no tray can bring the program back, the main window comes back whenever no
// window of the program would be left on the screen.
void giveWindowsBack(const QWidget* leaving) {
    QWidget* main = mainWindow();
    // Both markers are read and reset in one step, ahead of the early return below, so a later
    // close does not find them again.
    int index = MainMenuForm ? std::exchange(MainMenuForm->OneTouchHiddenForm, int(FormNone)) : int(FormNone);
    // This marker wins over an index taken from the menu form, and the main window is enabled here
    // because it may have been left disabled.
    if (std::exchange(ShowMainAfterToast, false)) {
        if (main)
            main->setEnabled(true);
        index = FormMain;
    }
    // Behind the PC lock nothing comes up: the lock shows what it hid when it ends.
    if (appContext().ShuttingDown || PCLockActive())
        return;
    QWidget* window = index == FormNone ? nullptr : Forms::get(HiddenFormIndex(index));
    // The window taken may have gone meanwhile: the main window is always there.
    if (index != FormNone && !window)
        window = main;
    // The fallback needs all three conditions: nothing to give back, no tray, and no other window
    // on the screen.
    if (!window && !(MainMenuForm && MainMenuForm->HasTray()) && !showsAWindow(leaving))
        window = main;
    if (!window)
        return;
    // As every window the program shows again, it comes back normal, in front, with the keyboard.
    window->show();
    window->raise();
    window->activateWindow();
}

QString resolvedDestination(const JOBNODE& job) {
    return QDir::cleanPath(SourceList::resolveSpecialName(job.DestinationFile));
}

// A pair of pictures as one close button: the mouse-over picture comes up while the mouse is on the plain one.
class ExitPictures : public QObject {
public:
    // The plain label is the parent, so this object is deleted together with it.
    ExitPictures(QLabel* plain, QLabel* hover, std::function<void()> click)
        : QObject(plain), m_plain(plain), m_hover(hover), m_click(std::move(click)) {
        plain->installEventFilter(this);
        hover->installEventFilter(this);
        hover->hide();
    }

protected:
    // Once shown, the hover picture covers the plain one and takes over the mouse, so leaving and
    // clicking are watched on the hover label. Returning false lets the labels still handle their
    // events.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter && watched == m_plain) {
            m_hover->show();
            m_hover->raise();
        } else if (event->type() == QEvent::Leave && watched == m_hover) {
            m_hover->hide();
        } else if (event->type() == QEvent::MouseButtonRelease && watched == m_hover &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_click();
        }
        return false;
    }

private:
    QLabel* m_plain;
    QLabel* m_hover;
    std::function<void()> m_click;
};

} // namespace

// The order matters: the labels must exist before ApplyWordings and ShowElapsedTime look them up
// by name, and the slot is marked free before the start caption is chosen from it. A task already
// in the queue is taken here, which is why starters push before they create the window.
TBackupProgressForm::TBackupProgressForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("BackupProgressForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("backgroundImg")) {
    BackupProgressForm = this;
    Forms::set(FormBackupProgress, this);
    // The deletion follows the close with a delay, and m_closing marks the window as finished
    // during that gap.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    MinimizeHook::install(this);
    buildWindow();
    ApplyWordings();
    ShowElapsedTime();
    appContext().RunSlotFree = true;
    setStartCaption();
    if (!appContext().RunQueue.empty()) {
        PopQueuedJob();
        m_countsChanged = 0;
        m_startMode = NoStartPending;
    }
    centreOnScreen();
}

TBackupProgressForm::~TBackupProgressForm() = default;

// The object names given here are the keys for label(), so renaming one means changing its lookups
// too.
void TBackupProgressForm::buildWindow() {
    addLabel(QStringLiteral("titleLbl"), QRect(24, 9, 500, 24), 12, true);
    QLabel* exitPlain = addImage(QStringLiteral("ExitImg"), QRect(766, 10, 20, 19), skin::windowButton(true, false));
    QLabel* exitHover =
        addImage(QStringLiteral("ExitMouseEnterImg"), QRect(766, 10, 20, 19), skin::windowButton(true, true));
    new ExitPictures(exitPlain, exitHover, [this] { ExitMouseEnterImgClick(); });

    int y = 80;
    // The rows land at y = 80, 116 and 152, then after the wider gap at 204, 240, 276 and 312,
    // which leaves y at 348.
    for (const Row& row : kRows) {
        addRow(row.caption, row.value, y);
        // The task rows and the run rows are two groups.
        y += QByteArray(row.caption) == "availLbl" ? 52 : 36;
    }
    label("LBCopying")->setFixedWidth(700);
    label("proceedLbl")->hide();
    label("processedLB")->hide();
    // The task's kind: a picture under its caption at the right of the task rows.
    QLabel* kind = addLabel(QStringLiteral("BackupTypeLbl"), QRect(560, 66, 200, 22), 9, true);
    kind->setAlignment(Qt::AlignCenter);
    // The three pictures lie on the same spot, and ShowJobInfo decides which one is visible.
    const QRect kindRect(610, 90, 100, 105);
    addImage(QStringLiteral("NormalTaskImg"), kindRect, skin::tile(skin::Tile::Backup, false));
    addImage(QStringLiteral("CompressTaskImg"), kindRect, skin::tile(skin::Tile::Backup, true))->hide();
    addImage(QStringLiteral("SecureTaskImg"), kindRect, skin::tile(skin::Tile::Crypto, false))->hide();

    // Takes y from 348 back to 312, the hidden row's own place, so the progress caption sits at
    // 320 and the bar at 346.
    y -= 36; // the processed counts are hidden
    addLabel(QStringLiteral("jobProgressLbl"), QRect(kCaptionLeft, y + 8, 300, 22), 9, true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("PBar"));
    m_bar->setGeometry(kCaptionLeft, y + 34, 680, 18);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    const skin::Palette& pal = skin::palette();
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: 1px solid %2; border-radius: 4px; }"
                                        "QProgressBar::chunk { background: %3; border-radius: 3px; }")
                             .arg(pal.panel.name(), pal.mutedText.name(), pal.accent.name()));

    m_startBtn = addButton(QStringLiteral("BackupStartBtn"), QRect(440, 468, 150, 36),
                           {QStringLiteral("startMouseEnterImage"), QStringLiteral("startPressedImage"),
                            QStringLiteral("startNormalImage")});
    // One button serves for start, pause and resume; editBtnClick tells them apart by the state of
    // the run.
    m_startBtn->onClick([this] { editBtnClick(); });
    m_cancelBtn = addButton(QStringLiteral("BackupCancelBtn"), QRect(610, 468, 150, 36),
                            {QStringLiteral("cancelMouseEnterImage"), QStringLiteral("cancelPressedImage"),
                             QStringLiteral("cancelNormalImage")});
    m_cancelBtn->onClick([this] { deleteBtnClick(); });

    // The event-log link is part of the design but stays hidden.
    addLabel(QStringLiteral("showEventLogLbl"), QRect(kCaptionLeft, 476, 200, 20))->hide();

    m_elapseTimer = new QTimer(this);
    m_elapseTimer->setObjectName(QStringLiteral("ElapseTimer"));
    m_elapseTimer->setInterval(1000);
    connect(m_elapseTimer, &QTimer::timeout, this, &TBackupProgressForm::ElapseTimerTimer);
    // No interval is set here, because OnBackupThreadTerminate passes it when it starts the fade.
    m_scheduleMsgTimer = new QTimer(this);
    m_scheduleMsgTimer->setObjectName(QStringLiteral("ScheduleMsgTimer"));
    connect(m_scheduleMsgTimer, &QTimer::timeout, this, &TBackupProgressForm::ScheduleMsgTimerTimer);
}

// The value's position is provisional: ApplyWordings moves it next to the caption once the text's
// width is known. A null value gives a caption alone.
void TBackupProgressForm::addRow(const char* caption, const char* value, int y) {
    addLabel(QLatin1String(caption), QRect(kCaptionLeft, y, 200, kRowHeight), 9, true)->setAlignment(Qt::AlignVCenter);
    if (value)
        addLabel(QLatin1String(value), QRect(kCaptionLeft + 200, y, kValueRight - kCaptionLeft - 200, kRowHeight), 9)
            ->setAlignment(Qt::AlignVCenter);
}

// Gives null for a name that no label has, and callers use the result unchecked, so the name must
// be one that buildWindow created.
QLabel* TBackupProgressForm::label(const char* name) const {
    return findChild<QLabel*>(QLatin1String(name));
}

// Stretches the value from 3 pixels after its caption to the given right edge. A caption at x = 60
// that is 100 wide puts the value at 163, and with a right edge of 320 it is 157 wide. A caption
// reaching past the edge gives width 0, not a negative one.
void TBackupProgressForm::placeValue(const char* caption, const char* value, int right) {
    QLabel* c = label(caption);
    QLabel* v = label(value);
    const int left = c->x() + c->width() + 3;
    v->setGeometry(left, v->y(), std::max(right - left, 0), v->height());
}

// A long name is shown smaller, else ends in "…" with the whole name as the tip: never cut inside a word.
void TBackupProgressForm::showTaskName(const QString& name) {
    QLabel* value = label("jobNameLbl");
    skin::FitRule oneLine;
    oneLine.maxLines = 1;
    skin::fitText(value, name, value->size(), oneLine);
}

void TBackupProgressForm::ApplyWordings() {
    // The font is applied first because the caption widths below are measured with it.
    ApplyFormFont(this, appContext().FontSizeFlag);
    label("titleLbl")->setText(Wording[80] + QStringLiteral(" : "));
    for (const Row& row : kRows) {
        QLabel* caption = label(row.caption);
        caption->setText(Wording[row.entry] + QStringLiteral(" : "));
        caption->resize(caption->sizeHint().width(), kRowHeight);
        if (row.value) {
            QLabel* value = label(row.value);
            value->move(caption->x() + caption->width() + 3, value->y());
        }
    }
    label("BackupTypeLbl")->setText(Wording[296] + QStringLiteral(" : "));
    label("jobProgressLbl")->setText(Wording[87]);
    label("showEventLogLbl")->setText(Wording[88]);
    m_cancelBtn->setCaption(Wording[45]);
    setStartCaption();
}

void TBackupProgressForm::setStartCaption() {
    // The free slot is tested first, so a leftover m_paused has no effect on the caption while no
    // run holds the slot.
    m_startBtn->setCaption(appContext().RunSlotFree ? Wording[89] : (m_paused ? Wording[91] : Wording[90]));
    m_startBtn->label()->repaint();
}

// Copies the task, so RunningJob does not change with the queued node afterwards. An empty queue
// or a null entry leaves RunningJob as it was.
void TBackupProgressForm::PopQueuedJob() {
    const std::optional<JOBNODE*> next = appContext().RunQueue.pop();
    if (next && *next)
        CopyJob(RunningJob, **next);
}

void TBackupProgressForm::ShowJobInfo() {
    for (const Row& row : kRows)
        if (row.value)
            placeValue(row.caption, row.value, QByteArray(row.value) == "jobNameLbl" ? kNameRight : kValueRight);
    // The loop has just ended this value at 570 like the others; the status line, which also shows
    // file paths, is widened to reach x = 740.
    label("LBCopying")->setFixedWidth(740 - label("LBCopying")->x());
    // Must follow the placing above, since the name is fitted to the label's current size.
    showTaskName(RunningJob.Name);
    label("totalSizeLB")->setText(FormatByteSize(0, m_totalSize));
    quint64 free = 0;
    const QString destination = resolvedDestination(RunningJob);
    // The folder is tested first, and free is read only when both calls succeed. Otherwise the
    // label shows dashes and the start button is disabled.
    const bool known =
        FileTree::isFolder(FileName::encode(destination)) && DestinationSpace::freeBytes(destination, free);
    label("availableSizeLB")->setText(known ? FormatByteSize(0, free) : QStringLiteral("---"));
    m_startBtn->setEnabled(known);
    // Exactly one picture ends up visible: compressed alone, compressed and encrypted, or normal
    // for anything not compressed, even if Encrypt is set.
    const bool secure = RunningJob.Encrypt && RunningJob.Compress;
    label("CompressTaskImg")->setVisible(RunningJob.Compress && !RunningJob.Encrypt);
    label("SecureTaskImg")->setVisible(secure);
    label("NormalTaskImg")->setVisible(!RunningJob.Compress);
}

// Keeps a copy of the task in m_recountedJob with its stored counts, so that OnRecountDone can
// compare against them even if RunningJob has been replaced by then. The window takes no input
// until the report arrives.
void TBackupProgressForm::StartRecount() {
    m_recountDone = false;
    m_recounting = true;
    m_recountedJob = JOBNODE();
    CopyJob(m_recountedJob, RunningJob);
    setEnabled(false);
    auto* thread = new reCalculatingThread;
    CopyJob(thread->Task, RunningJob);
    thread->SyncRun = IsSyncConditionName(RunningJob.Name);
    thread->CloseWaitBox = [] { CloseWaitMessage(); };
    // Captures nothing and goes through the global pointer, because the window can be closed while
    // the counting goes on.
    thread->ReportRecount = [](int files, int folders, quint64 size) {
        // A window already closed (its deletion may still be pending) starts nothing any more.
        if (!BackupProgressForm || BackupProgressForm->m_closing)
            return;
        BackupProgressForm->setEnabled(true);
        BackupProgressForm->OnRecountDone(files, folders, size);
    };
    thread->Start();
}

// Takes over the new figures, notes which of them differ from the stored ones, and then carries
// out the start that was waiting. Differences add up as bits: a changed size and a changed file
// count give 4 + 2 = 6, which storeChangedCounts later finds to be non-zero.
void TBackupProgressForm::OnRecountDone(int fileCount, int folderCount, quint64 totalSize) {
    m_recounting = false;
    m_totalSize = totalSize;
    m_fileCount = fileCount;
    m_folderCount = folderCount;
    ShowJobInfo();
    // A sync run sets no bits, so the user is not asked to store counts for it.
    if (!IsSyncConditionName(m_recountedJob.Name)) {
        if (qint64(totalSize) != m_recountedJob.TotalSize)
            m_countsChanged |= SizeChanged;
        if (fileCount != m_recountedJob.FileCount)
            m_countsChanged |= FilesChanged;
        if (folderCount != m_recountedJob.FolderCount)
            m_countsChanged |= FoldersChanged;
    }
    // From here on StartAfterRecount starts the run itself instead of leaving a start mode.
    m_recountDone = true;
    warnAboutBigFiles();
    if (m_startMode == StartVisibleWhenCounted) {
        // Cleared before the run starts, so that one recount can trigger one start at most.
        m_startMode = NoStartPending;
        if (QWidget* main = mainWindow())
            main->hide();
        if (appContext().RunSlotFree)
            startVisibleRun();
    } else if (m_startMode == ResumeSilentWhenCounted) {
        m_startMode = NoStartPending;
        if (backupThread* thread = RunningBackupThread; thread && !thread->Started()) {
            // StartSilentBackup created this thread before the recount, so its task still carries
            // the earlier figures and needs the new ones before it starts.
            thread->Task.FileCount = m_fileCount;
            thread->Task.TotalSize = qint64(m_totalSize);
            thread->Start();
            notice()->show();
        }
    }
}

// FAT32 cannot hold a file of 4 GiB or more, so big files matter only on such a destination.
void TBackupProgressForm::warnAboutBigFiles() {
    if (BigFileCount <= 0 || !Drives::driveOf(resolvedDestination(RunningJob)).isFat32())
        return;
    // The two buttons are Yes and No under other captions, so the answer No means that
    // "Information" was pressed and opens the support page.
    const int answer = Dialogs::messageBox(this, Wording[234], AppName, Dialogs::Icon::Error, Dialogs::YesNo,
                                           {QStringLiteral("OK"), QStringLiteral("Information")});
    if (answer == Dialogs::No)
        OpenSupportFaq();
    m_startBtn->setEnabled(false);
}

// Starts at once if the count is in, otherwise leaves the start to OnRecountDone. Either way a
// slot taken in the meantime prevents the start.
void TBackupProgressForm::StartAfterRecount() {
    if (!m_recountDone) {
        m_startMode = StartVisibleWhenCounted;
        return;
    }
    m_startMode = NoStartPending;
    if (appContext().RunSlotFree)
        startVisibleRun();
}

// Prepares the worker and registers it in RunningBackupThread but does not start it. The thread
// gets its own copy of the task, so the changes made here do not touch RunningJob.
backupThread* TBackupProgressForm::createThread(bool silent, int kind) {
    auto view = std::make_shared<BackupRunView>(silent, kind, IsSyncConditionName(RunningJob.Name));
    auto* thread = new backupThread(view);
    CopyJob(thread->Task, RunningJob);
    thread->Task.FileCount = m_fileCount;
    thread->Task.TotalSize = qint64(m_totalSize);
    thread->Task.LastIncrementalTime = 0;
    thread->Task.LastSyncTime = 0;
    // Only a silent run keeps the second destination.
    if (!silent)
        thread->Task.SecondDestination.clear();
    thread->Silent = silent;
    thread->SilentKind = kind;
    // Captures the thread and not the window, since the run may outlive the window.
    thread->OnTerminate = [thread] { OnBackupThreadTerminate(thread); };
    RunningBackupThread = thread;
    return thread;
}

// The slot is taken and the pause flag cleared before setStartCaption, so the button offers to
// pause.
void TBackupProgressForm::startVisibleRun() {
    m_elapseTimer->start();
    appContext().RunSlotFree = false;
    m_bar->setValue(0);
    label("showEventLogLbl")->setEnabled(false);
    backupThread* thread = createThread(false, 0);
    m_paused = false;
    setStartCaption();
    thread->Start();
}

// Takes the slot and prepares the thread and the notice, but neither starts nor shows them:
// OnRecountDone does both once the figures are known. The caller must therefore go on to
// StartRecount. With the slot taken it does nothing.
void TBackupProgressForm::StartSilentBackup(int kind) {
    AppContext& ctx = appContext();
    if (!ctx.RunSlotFree)
        return;
    ctx.RunSlotFree = false;
    createThread(true, kind);
    TScheduleMsgForm* msg = notice();
    msg->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    msg->SetMessage(kind == 1 ? Wording[243]
                              : (IsSyncConditionName(RunningJob.Name) ? QStringLiteral("Sync") : Wording[235]));
    msg->setAlpha(kNoticeAlpha);
    m_startMode = ResumeSilentWhenCounted;
}

// Looks at the recount and the pending start only; whether a backup is running is told by
// RunSlotFree.
bool TBackupProgressForm::IsIdle() const {
    return !m_recounting && m_startMode == NoStartPending;
}

void TBackupProgressForm::editBtnClick() {
    if (appContext().RunSlotFree) {
        startVisibleRun();
    } else if (backupThread* thread = RunningBackupThread) {
        m_paused = !m_paused;
        thread->Pause(m_paused);
    }
    setStartCaption();
}

// Moves the window that may come up next to this one's place, then closes. The cancelling itself
// happens in FormClose, so the exit picture has the same effect on the run.
void TBackupProgressForm::deleteBtnClick() {
    QWidget* back = Forms::get(FormTaskList);
    if (!back)
        back = mainWindow();
    if (back)
        back->move(pos());
    close();
}

void TBackupProgressForm::ExitMouseEnterImgClick() {
    close();
}

void TBackupProgressForm::showEventLogLblClick() {
    OpenEventLog();
}

// Called once a second; 0:59:59 carries over both limits to 1:00:00.
void TBackupProgressForm::ElapseTimerTimer() {
    if (++m_seconds > 59) {
        m_seconds = 0;
        if (++m_minutes > 59) {
            m_minutes = 0;
            ++m_hours;
        }
    }
    ShowElapsedTime();
}

void TBackupProgressForm::ShowElapsedTime() {
    // The width of 2 pads with blanks, which are then turned into zeros: 1, 5 and 9 come out as
    // 01:05:09.
    label("timeElapsedLB")
        ->setText(QString::asprintf("%2d:%2d:%2d", m_hours, m_minutes, m_seconds).replace(QLatin1Char(' '), '0'));
}

void TBackupProgressForm::ScheduleMsgTimerTimer() {
    TScheduleMsgForm* msg = notice();
    // The end text fades only where it can be seen: behind the PC lock it waits for the lock's end.
    if (Dialogs::holdsBack(msg, true))
        return;
    // The fade starts at 170 and loses 2 per tick, so after 81 steps it stands at 8 and the 82nd
    // tick ends it, about 12 seconds at 150 ms each. Closing the notice by hand ends it at the
    // next tick.
    if (msg->alpha() < kFadeEndAlpha || ScheduleMsgClosed) {
        msg->hide();
        m_scheduleMsgTimer->stop();
        // The close gives back what the run took off the screen.
        close();
        return;
    }
    msg->setAlpha(msg->alpha() - kFadeStep);
    msg->show();
}

void TBackupProgressForm::ShowFreeSpace(const QString& taskName, quint64 totalSize, bool known, quint64 freeBytes,
                                        bool enough) {
    showTaskName(taskName);
    label("totalSizeLB")->setText(FormatByteSize(0, totalSize));
    // Without enough room the shown free space stays as it was and only the start button changes.
    if (!enough) {
        m_startBtn->setEnabled(false);
        return;
    }
    label("availableSizeLB")->setText(known ? FormatByteSize(0, freeBytes) : QStringLiteral("---"));
    m_startBtn->setEnabled(true);
}

void TBackupProgressForm::SetStatusText(const QString& text) {
    label("LBCopying")->setText(text);
}

void TBackupProgressForm::SetFileSizeText(const QString& text) {
    label("LBSize")->setText(text);
}

void TBackupProgressForm::SetProcessedText(const QString& text) {
    label("processedLB")->setText(text);
}

void TBackupProgressForm::SetPercent(int percent) {
    if (m_bar->value() != percent)
        m_bar->setValue(percent);
}

void TBackupProgressForm::StopElapsedTime() {
    m_elapseTimer->stop();
}

// The cancel button gets a new caption but keeps its handler, so after the run it simply closes
// the window.
void TBackupProgressForm::ShowRunEnded(bool visibleRun) {
    if (visibleRun) {
        m_startBtn->setCaption(Wording[89]);
        m_startBtn->setEnabled(false);
        m_cancelBtn->setCaption(Wording[92]);
    }
}

void TBackupProgressForm::closeEvent(QCloseEvent* event) {
    // The flag is set before FormClose runs, so a second close event during or after it does not
    // repeat the cancelling and the giving back of windows.
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    event->accept();
    SkinForm::closeEvent(event);
}

// Ends or drops the run first, then hides this window, then brings up others. Cancelling does not
// finish the run here: its end still comes through OnBackupThreadTerminate.
void TBackupProgressForm::FormClose() {
    AppContext& ctx = appContext();
    QWidget* taskList = Forms::get(FormTaskList);
    // A run the program started on its own gives back the windows its start took off the screen, and only those.
    const bool startedOnItsOwn = ctx.ExternalJobRun.exchange(false);
    if (backupThread* thread = RunningBackupThread) {
        if (thread->Started()) {
            thread->CancelRun();
        } else {
            // A silent run prepared for a recount that never reported: it never ran, so it simply goes.
            RunningBackupThread = nullptr;
            // The global pointer is cleared first so that it does not point at a deleted thread,
            // and the slot is freed here because a thread that was not started has no termination
            // to do it.
            delete thread;
            ctx.RunSlotFree = true;
        }
        if (!taskList && !startedOnItsOwn && mainWindow() && !ctx.ShuttingDown)
            mainWindow()->show();
    }
    hide();
    if (m_startMode != StartVisibleWhenCounted && taskList && !ctx.ShuttingDown) {
        // While a cancelled run is still ending, the list is shown but cannot be used; the
        // GiveBack step of the removal can enable it later.
        taskList->setEnabled(RunningBackupThread == nullptr);
        taskList->show();
        if (mainWindow())
            mainWindow()->hide();
    }
    // Comes last, so that a task list shown above counts as a window on the screen and the main
    // window is not brought up as well.
    giveWindowsBack(this);
}

void TBackupProgressForm::storeChangedCounts() {
    // Nobody is there to answer while the program ends.
    if (m_countsChanged == 0 || appContext().ShuttingDown)
        return;
    // Cleared before the question, so that a further call does not ask about the same difference
    // again.
    m_countsChanged = 0;
    if (Dialogs::question(this, Wording[240], Wording[99], Wording[103], Wording[104])) {
        m_recountedJob.TotalSize = qint64(m_totalSize);
        m_recountedJob.FileCount = m_fileCount;
        m_recountedJob.FolderCount = m_folderCount;
        // RunningJob may hold another task by now, so it takes the figures only if the ids match.
        if (SameJobId(RunningJob.Id, m_recountedJob.Id)) {
            RunningJob.TotalSize = m_recountedJob.TotalSize;
            RunningJob.FileCount = m_recountedJob.FileCount;
            RunningJob.FolderCount = m_recountedJob.FolderCount;
        }
        UpdateJobCounts(m_recountedJob);
    }
    WriteEventLog(m_recountedJob.Name, QStringLiteral("Update file/folder count and total size."));
}

bool TBackupProgressForm::StepBarDown() {
    m_bar->setValue(std::max(m_bar->value() - 1, 0));
    return m_bar->value() > 0;
}

// With a window given, it is disabled behind the wait box until GiveBack; with null the removal
// goes on without holding up the screen.
void TBackupProgressForm::removeIncompleteRun(const QString& folder, TBackupProgressForm* waiting) {
    if (waiting) {
        ShowWaitMessage(Wording[244], waiting);
        waiting->setEnabled(false);
    }
    auto* remover = new delFileThread;
    remover->PathList = {folder};
    // Reports false when the window has gone, just as when the bar has reached 0.
    remover->StepDown = [] { return BackupProgressForm && BackupProgressForm->StepBarDown(); };
    // Looks the window up again at the end, since it may have closed meanwhile; the task list is
    // then enabled and shown in its place.
    remover->GiveBack = [] {
        if (BackupProgressForm) {
            BackupProgressForm->setEnabled(true);
        } else if (QWidget* taskList = Forms::get(FormTaskList)) {
            taskList->setEnabled(true);
            taskList->show();
        }
        CloseWaitMessage();
    };
    remover->Start();
}

// The steps run in a fixed order: the user's answers, the freed slot, the stored counts, the
// refreshed lists, the removal, the silent notice, and last the cleared RunningBackupThread. The
// thread is still read up to the notice.
void TBackupProgressForm::OnBackupThreadTerminate(backupThread* thread) {
    AppContext& ctx = appContext();
    TBackupProgressForm* form = BackupProgressForm;
    const bool failed = thread->LastResult() == JobFailed;
    const QString incomplete = thread->IncompleteRunFolder();
    bool deleteIncomplete = false;
    // A silent or cancelled run shows no box. A failed run whose folder exists asks whether to
    // delete it, with No as the default; otherwise the summary is shown.
    if (!thread->Silent && !thread->Terminated() && thread->SummaryPending()) {
        if (failed && FileTree::isFolder(FileName::encode(incomplete)))
            deleteIncomplete =
                Dialogs::question(form, Wording[274], Wording[99], Wording[103], Wording[104], Dialogs::No);
        else
            Dialogs::messageBox(form, thread->Summary(), AppName, Dialogs::Icon::Information);
    }
    ctx.RunSlotFree = true;
    if (form)
        form->storeChangedCounts();
    if (RefreshTaskList && Forms::get(FormTaskList))
        RefreshTaskList();
    if (MainMenuForm)
        MainMenuForm->ShowLatestTask();
    // A cancelled run leaves nothing behind; a failed one only when the user asks.
    if (!incomplete.isEmpty() && (thread->Terminated() || (failed && deleteIncomplete))) {
        // A cancelled run is cleaned up without blocking the window; only a removal the user has
        // just agreed to makes a visible window wait.
        const bool wait = form && form->isVisible() && !thread->Terminated();
        removeIncompleteRun(incomplete, wait ? form : nullptr);
    } else if (failed) {
        if (QWidget* taskList = Forms::get(FormTaskList))
            taskList->setEnabled(true);
    }
    if (thread->Silent && !ctx.ShuttingDown) {
        TScheduleMsgForm* msg = notice();
        // The run's own task tells a sync run: a backup queued behind one ends with its own words.
        const bool syncRun = IsSyncConditionName(thread->Task.Name);
        if (failed)
            msg->SetMessage(syncRun ? QStringLiteral("Errors encountered. Sync not complete!") : Wording[159]);
        else
            msg->SetMessage(syncRun ? QStringLiteral("Sync Completed") : Wording[158]);
        // Back to full strength before the timer starts, as the fade counts down from this value
        // and closes the window at its end.
        msg->setAlpha(kNoticeAlpha);
        if (form) {
            msg->show();
            form->m_scheduleMsgTimer->start(kFadeIntervalMs);
        }
    }
    RunningBackupThread = nullptr;
    ctx.SyncRunActive = false;
    // The main window stays behind the run's window while that is on the screen. A silent run, and a run whose
    // window has closed (and given its windows back), leave the screen as the user has it.
    if (form && form->isVisible()) {
        form->label("showEventLogLbl")->setEnabled(true);
        if (QWidget* main = mainWindow())
            main->hide();
    }
}

// Returns true when the window is shown and the recount is under way, not when the backup has
// started.
bool TBackupProgressForm::StartVisibleRun(JOBNODE* job, QWidget* placeAt) {
    appContext().RunQueue.push(job);
    if (PCLockActive()) {
        StartQueuedSilentRun(1);
        return false;
    }
    TBackupProgressForm* form = BackupProgressForm;
    if (form && appContext().RunSlotFree) {
        form->PopQueuedJob();
        form->ShowJobInfo();
    } else if (!form) {
        // The constructor takes the pushed task from the queue, so no PopQueuedJob call is needed
        // on this path.
        form = new TBackupProgressForm;
    }
    if (placeAt)
        form->move(placeAt->pos());
    if (QWidget* main = mainWindow())
        main->hide();
    form->show();
    ShowWaitMessage(Wording[140], form);
    form->setEnabled(false);
    // Must come before StartAfterRecount: it resets m_recountDone, which may still be true from an
    // earlier task and would start the run with that task's figures.
    form->StartRecount();
    form->StartAfterRecount();
    return true;
}

// Closing the window cancels through FormClose; the thread is cancelled directly only when no
// window is left.
void TBackupProgressForm::CancelRunForShutDown() {
    if (BackupProgressForm)
        BackupProgressForm->close();
    else if (backupThread* thread = RunningBackupThread; thread && thread->Started())
        thread->CancelRun();
    CloseWaitMessage();
    if (ScheduleMsgForm)
        ScheduleMsgForm->hide();
}

// The task must already be in the queue. A new window takes it in its constructor, an open one
// through PopQueuedJob, and this method does not show the window.
void TBackupProgressForm::StartQueuedSilentRun(int kind) {
    TBackupProgressForm* form = BackupProgressForm;
    if (form)
        form->PopQueuedJob();
    else
        form = new TBackupProgressForm;
    // Sets the start mode before the recount begins, so the report finds it in place.
    form->StartSilentBackup(kind);
    ShowWaitMessage(Wording[140]);
    form->setEnabled(false);
    form->StartRecount();
}

} // namespace qk
