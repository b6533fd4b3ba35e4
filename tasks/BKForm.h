#pragma once
// The task list window: every backup task with its last run and result, the details of the selected one, and the
// place where a task is run at once, deleted, chosen for the drive's one-touch button, or handed to the restore
// wizard. It opens in backup mode from the Backup tile and in restore mode from the Restore tile.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <QString>

class QComboBox;
class QListWidget;

namespace qk {

class ImageButton;
class JobRowDelegate;

// What one row of the list shows.
struct TaskRowLook {
    QString name;
    bool found = false;  // the row's task exists; a row without one shows its name only
    QString description; // the selected row only: the description, cut to the column
    QString lastBackup;  // "Last backup: <time>" or "Not backed up yet"
    QString result;      // empty while the task never ran
    bool resultFailed = false;
    bool oneTouch = false; // the task is the one-touch button's task
};

class TBackupForm : public SkinForm {
    Q_OBJECT
public:
    explicit TBackupForm(QWidget* parent = nullptr);
    ~TBackupForm() override;

    void ApplyWordings() override;
    // Fills the details panel for the row at index; a negative index empties it.
    void ShowJobDetails(int index);
    int FirstSelectedIndex() const;
    // The sort key the list is built with.
    int SortIndex() const;
    QListWidget* jobList() const { return m_list; }
    bool isBackupMode() const { return m_backupMode; }

    // The handlers.
    void JobListLBClick();
    void JobListLBMouseDown(const QPoint& pos);
    void JobListLBKeyDown(int key);
    void JobListSortByComboBoxChange();
    void newBtn_newClick();
    void editBtn_newClick();
    void deleteBtn_newClick();
    void backupBtnClick();
    void restoreBtn1Click();
    void backBtnClick();

    // Selects the row of the task named `name` and shows its details (the wizard, as it closes).
    void SelectTask(const QString& name);

    // What row `index` shows, as it is painted.
    TaskRowLook RowLook(int index) const;
    // The description as the selected row shows it within `limit` pixels of `metrics`.
    static QString FittedDescription(const QString& description, const QFontMetrics& metrics, int limit);

    int SelectedIndex = -1;
    int NameColumnX = 0;
    int ResultColumnX = 0;
    bool EditingExistingTask = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildDetailsPanel();
    void placeColumns();
    void fillList(const QStringList& names);
    void refreshList();
    void selectRow(int index);
    // Chooses the task for the one-touch button (0: none); the setting and the autostart entry change with it.
    void setOneTouchTask(double id);
    // Where the restore wizard opens for the selected task.
    void OpenRestoreWizard();
    void openWizard();
    QLabel* label(const char* name) const;

    bool m_backupMode = true;
    bool m_filling = false;
    bool m_closing = false;
    QListWidget* m_list = nullptr;
    JobRowDelegate* m_delegate = nullptr;
    QComboBox* m_sortBox = nullptr;
    ImageButton* m_backBtn = nullptr;
    ImageButton* m_backupBtn = nullptr;
    ImageButton* m_restoreBtn = nullptr;
    ImageButton* m_newBtn = nullptr;
    ImageButton* m_deleteBtn = nullptr;
    ImageButton* m_editBtn = nullptr;
};

extern QPointer<TBackupForm> BackupForm;

} // namespace qk
