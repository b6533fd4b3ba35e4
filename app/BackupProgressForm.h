#pragma once
// The backup progress window: it owns the start, pause, resume, cancel and end of every backup run. A starter
// pushes a task onto the run queue and creates this window (or uses the open one); the window takes the task,
// has its sources recounted, warns about big files on a FAT32 destination and starts the run. A visible run shows
// this window; a silent run keeps it hidden and shows the schedule notice instead.

#include "app/skin/SkinForm.h"
#include "engine/Job.h"

#include <QPointer>
#include <functional>

class QProgressBar;
class QTimer;

namespace qk {

class ImageButton;
class backupThread;

// Set by the sync window: the main window comes back once the notice of its run has faded.
extern bool ShowMainAfterToast;

class TBackupProgressForm : public SkinForm {
    Q_OBJECT
public:
    explicit TBackupProgressForm(QWidget* parent = nullptr);
    ~TBackupProgressForm() override;

    void ApplyWordings() override;
    void PopQueuedJob();
    void ShowJobInfo();
    void StartRecount();
    void OnRecountDone(int fileCount, int folderCount, quint64 totalSize);
    void StartAfterRecount();
    void StartSilentBackup(int kind);

    // The labels' handlers.
    void editBtnClick();
    void deleteBtnClick();
    void ExitMouseEnterImgClick();
    void showEventLogLblClick();
    void ElapseTimerTimer();
    void ShowElapsedTime();
    void ScheduleMsgTimerTimer();

    // The run's termination handler, on the GUI thread; also when this window has been closed.
    static void OnBackupThreadTerminate(backupThread* thread);

    // How runs are started. Backup Now of the task list and a run by id: the task runs visibly once its sources
    // are recounted; the window opens where placeAt is (or centred) and the main window is hidden. Behind the PC
    // lock the task runs silently instead, as a scheduled one does, and nothing of it shows before the lock ends;
    // false then.
    static bool StartVisibleRun(JOBNODE* job, QWidget* placeAt);
    // The schedule (kind 1) and the sync window or a new real-time task's first run (kind 2): the next queued
    // task runs silently once its sources are recounted.
    static void StartQueuedSilentRun(int kind);
    // Exit and the end of the session: the run going, visible or silent, is cancelled as Cancel does; the caller
    // then waits for the worker and the removal of the run's incomplete folder.
    static void CancelRunForShutDown();

    // Neither a run nor a start waits in this window.
    bool IsIdle() const;
    bool IsPaused() const { return m_paused; }

    // Reports of the run (GUI thread).
    void ShowFreeSpace(const QString& taskName, quint64 totalSize, bool known, quint64 freeBytes, bool enough);
    void SetStatusText(const QString& text);
    void SetFileSizeText(const QString& text);
    void SetProcessedText(const QString& text);
    void SetPercent(int percent);
    void StopElapsedTime();
    void ShowRunEnded(bool visibleRun);
    // Lowers the bar by one step; false once it stands at 0.
    bool StepBarDown();

    // The task list window installs how it is refreshed after a run (selection kept); empty while it is closed.
    static std::function<void()> RefreshTaskList;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum StartMode { NoStartPending = 0, StartVisibleWhenCounted = 1, ResumeSilentWhenCounted = 2 };
    enum CountsChanged { SizeChanged = 4, FilesChanged = 2, FoldersChanged = 1 };

    void buildWindow();
    void addRow(const char* caption, const char* value, int y);
    QLabel* label(const char* name) const;
    void showTaskName(const QString& name);
    void placeValue(const char* caption, const char* value, int right);
    void startVisibleRun();
    backupThread* createThread(bool silent, int kind);
    void warnAboutBigFiles();
    void FormClose();
    void storeChangedCounts();
    // Sends the folder to the trash in the background; a window given waits behind the wait box meanwhile.
    static void removeIncompleteRun(const QString& folder, TBackupProgressForm* waiting);
    void setStartCaption();

    ImageButton* m_startBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    QProgressBar* m_bar = nullptr;
    QTimer* m_elapseTimer = nullptr;
    QTimer* m_scheduleMsgTimer = nullptr;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    bool m_paused = false;
    quint64 m_totalSize = 0;
    int m_fileCount = 0;
    int m_folderCount = 0;
    int m_countsChanged = 0;
    bool m_recountDone = false;
    bool m_recounting = false;
    int m_startMode = NoStartPending;
    JOBNODE m_recountedJob; // the task whose sources were recounted
    bool m_closing = false;
};

extern QPointer<TBackupProgressForm> BackupProgressForm;

} // namespace qk
