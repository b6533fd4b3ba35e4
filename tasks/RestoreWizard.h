#pragma once
// The restore wizard: page 1 lists the recorded runs of one task, page 2 asks where they go (back to where each item
// came from, or below a folder picked in the folder tree) and what happens to files that exist there, page 3 runs
// the restore and shows its progress. An encrypted run is released only after the task's password was typed.

#include "app/skin/SkinForm.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"

#include <QPointer>
#include <QString>
#include <memory>

class QGroupBox;
class QListWidget;
class QProgressBar;
class QRadioButton;

namespace qk {

class FolderTree;
class ImageButton;
class TdecryptPasswordDlg;
class WizardFrame;
class restoreThread;

class TrestoreWizardForm : public SkinForm {
    Q_OBJECT
public:
    // The wizard of the task named taskName; it lists the task's runs at once and sets NoCopyFound (after telling
    // the user) when there is none to restore.
    explicit TrestoreWizardForm(const QString& taskName, QWidget* parent = nullptr);
    ~TrestoreWizardForm() override;

    void ApplyWordings() override;
    // The details group from ChosenCopyRecord (empty until a run was chosen).
    void ShowCopyDetails();
    // The password dialog's OK: true when the typed password is the run's, and the wizard moved to page 2.
    bool CheckRestorePassword(const QString& typed);
    void ListBackupCopies(double taskId);
    void ListCopiesOfJob();
    void ShowPage(int step);
    // Reads the record of the run chosen on page 1 into ChosenCopyRecord; false (after a box) when it cannot.
    bool LoadCopyRecord();
    void OnRestoreThreadTerminate();

    // The handlers.
    void BackBtnClick();
    void NextBtnClick();
    void CancelBtnClick();
    void restoreItemListViewClick();
    void DefaultRBClick();
    void OthersRBClick();
    void DefaultLabelClick();
    void OthersLabelClick();

    int step = 1;
    BackupHistoryRecord ChosenCopyRecord;
    bool RestorePaused = false;
    bool NoCopyFound = false;
    JOBNODE RestoreJob;

    FolderTree* dstTree() const { return m_tree; }
    // The restore started on page 3, while it runs; null before and after.
    restoreThread* runningRestore() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class View;
    void buildPage1(QWidget* page);
    void buildPage2(QWidget* page);
    void buildPage3(QWidget* page);
    void placeCaptions();
    // The record file of the selected row; empty when no row is selected.
    QString selectedRecordFile() const;
    bool readRecord(const QString& path);
    bool checkTarget(QString& target);
    void startRestore(const QString& target);
    void stopRestore();
    void setTreeEnabled(bool enabled);
    QLabel* label(const char* name) const;

    std::unique_ptr<WizardFrame> m_frame;
    ImageButton* m_backBtn = nullptr;
    ImageButton* m_nextBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    QListWidget* m_copies = nullptr;
    QGroupBox* m_details = nullptr;
    QRadioButton* m_default = nullptr;
    QRadioButton* m_others = nullptr;
    FolderTree* m_tree = nullptr;
    ImageButton* m_renameBtn = nullptr;
    ImageButton* m_deleteBtn = nullptr;
    ImageButton* m_newBtn = nullptr;
    QRadioButton* m_keep = nullptr;
    QRadioButton* m_overwrite = nullptr;
    QRadioButton* m_skip = nullptr;
    QProgressBar* m_bar = nullptr;
    QString m_chosenFile;      // the record file of the run chosen on page 1
    bool m_recordRead = false; // ChosenCopyRecord holds a record
    std::unique_ptr<restoreThread> m_thread;
    std::shared_ptr<View> m_view;
    bool m_restoreEnded = false;
    QPointer<TdecryptPasswordDlg> m_passwordDlg;
    bool m_closing = false;
};

extern QPointer<TrestoreWizardForm> restoreWizardForm;

} // namespace qk
