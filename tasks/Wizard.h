#pragma once
// The task wizard: creates a backup task or edits one in four pages (name and options, what to back up, where to,
// when), checks each page before it moves on, and stores the task at the end. It works on EditedJob, which the
// task list fills before it opens the wizard.

#include "app/skin/SkinForm.h"
#include "platform/Formatting.h"

#include <QPointer>
#include <QString>
#include <QTime>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTimeEdit;
class QToolButton;

namespace qk {

class FolderTree;
class ImageButton;
class SourcePicker;
class WizardFrame;
struct JOBNODE;

class TWizardForm : public SkinForm {
    Q_OBJECT
public:
    explicit TWizardForm(QWidget* parent = nullptr);
    ~TWizardForm() override;

    void ApplyWordings() override;
    // Fills the pages from EditedJob.
    void LoadTask();
    void ShowStepPanel(int step);
    void ShowSchedulePanel(int type);
    // Page 4's check; it may turn a schedule of every weekday or every day of the month into a daily one.
    bool CheckSchedule();
    static bool HasForbiddenNameChar(const QString& text);
    // Hands the copier one request per source that a real-time task gains in this commit: each is copied into
    // the stored task's latest run. `stored` is the task as it was stored before the commit.
    void QueueNewSourceCopies(const QString& sources, const JOBNODE& stored);

    // The last running size count has ended: a commit that waited for it runs now.
    void CalculationDone();
    // Size counts that still run; a commit waits for them.
    int PendingCalculations() const;

    // The handlers.
    void BackBtnClick();
    void NextBtnClick();
    void CancelBtnClick();
    void scheduleTypeChange(int index);
    void CompressCheckBoxClick();
    void incBackupCheckBoxClick();
    void EncryptRBClick();
    void NoSecurityRBClick();
    void CompressLabelClick();
    void EncryptLabelClick();
    void NoSecurityLabelClick();
    void JobDescriptionMemoClick();

    FolderTree* destinationTree() const { return m_dstTree; }
    SourcePicker* sourcePicker() const { return m_picker; }

    int CurrentStep = 1;
    bool CommitPending = false;
    bool FirstRunPending = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildPage1(QWidget* page);
    void buildPage2(QWidget* page);
    void buildPage3(QWidget* page);
    void buildPage4(QWidget* page);
    QWidget* addPage(const char* name, const char* background);
    QLabel* addPageLabel(QWidget* page, const char* name, const QRect& rect, int pointSize = 9, bool bold = false);
    QLabel* addOption(QWidget* page, QAbstractButton* box, const char* labelName, int x, int y);
    void placeStepTitles();
    void setPasswordFields(bool shown, bool enabled);
    void setEnabledWithLabel(QWidget* control, bool enabled);
    void showDescriptionMarker();
    bool checkPage1();
    bool checkPage2();
    bool checkPage3();
    void waitForCounts();
    // Stores the pages as the task; false when nothing could be stored (the wizard stays open).
    bool commitTask();
    TDateTime pickedScheduleTime() const;
    QString sourceListText() const;
    bool editingExistingTask() const;
    QStringList sourceEntries() const;
    void release();
    QLabel* label(const char* name) const;

    ImageButton* m_backBtn = nullptr;
    ImageButton* m_nextBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    std::unique_ptr<WizardFrame> m_frame;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_description = nullptr;
    bool m_descriptionIsMarker = false;
    QCheckBox* m_shortcut = nullptr;
    QCheckBox* m_realTime = nullptr;
    QCheckBox* m_compress = nullptr;
    QRadioButton* m_noSecurity = nullptr;
    QRadioButton* m_encrypt = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    // The source tree and file list of page 2; its size requests end with the window.
    SourcePicker* m_picker = nullptr;
    FolderTree* m_dstTree = nullptr;
    QCheckBox* m_removeOld = nullptr;
    QComboBox* m_scheduleType = nullptr;
    QTimeEdit* m_time = nullptr;
    QWidget* m_noScheduleFrame = nullptr;
    QWidget* m_weeklyFrame = nullptr;
    QWidget* m_monthlyFrame = nullptr;
    QList<QCheckBox*> m_days;
    QList<QToolButton*> m_dayButtons;
    QTime m_loadedTime;
    bool m_editing = false;
    bool m_waitShown = false;
    bool m_closing = false;
};

extern QPointer<TWizardForm> WizardForm;

} // namespace qk
