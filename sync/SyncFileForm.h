#pragma once
// The folder sync window: the user picks a folder in each tree and a direction, one way (left to right) or both
// ways, and Sync turns the pair into the one real-time sync task. Its first run is silent (the notice shows
// "Sync"); afterwards the task's watcher keeps the pair current, also after restarts, until Stop Sync.

#include "app/skin/SkinForm.h"
#include "engine/Job.h"

#include <QPointer>
#include <QStringList>

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class ChoiceTab;
class FolderTree;
class ImageButton;

// The two-way direction is chosen in the open (or last) sync window.
extern bool DualSyncSelected;
// The last pair's index of its last left entry in the source list (-1: none); the run reads it from its task.
extern qint32 DualSyncFirstCount;

class TSyncFileForm : public SkinForm {
    Q_OBJECT
public:
    explicit TSyncFileForm(QWidget* parent = nullptr);
    ~TSyncFileForm() override;

    // The Sync tile: opens the one sync window at the opener's place and hides the opener.
    static void Open(QWidget* opener);

    void ApplyWordings() override;
    void FormCreate();
    void LeftNormalClick();
    void DualNormalClick();
    void RestoreAllTab();
    void HighLightChoosedLabel();
    void SyncLabel1Click();
    void CancelBtnClick();
    void BackBtnClick();

    // The hidden file list of a side refilled for the side's selected folder.
    void FillFileList();
    void FillDestinationFileList();
    // A change the drive watchers saw: a side whose selected folder holds the item directly reads its list again.
    void FolderChanged(const QString& path);

    FolderTree* sourceTree() const { return m_srcTree; }
    FolderTree* destinationTree() const { return m_dstTree; }
    // The display paths of every entry directly inside a side's selected folder, in listing order.
    QStringList SelectionList(bool right) const;

    QString ActiveSourceFolder = QStringLiteral("0");
    QString ActiveDestinationFolder = QStringLiteral("0");
    quint8 Direction = 0;
    bool SyncStarted = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void restoreActiveTask();
    void chooseDirection(quint8 direction);
    void selectFolder(FolderTree* tree, const QString& folder);
    void fillList(FolderTree* tree, QTreeWidget* list, QListWidget* selection);
    void clickFolder(FolderTree* tree, QTreeWidgetItem* node);
    QListWidget* selectionOf(const FolderTree* tree) const;
    void checkBigFiles(const QString& right);

    FolderTree* m_srcTree = nullptr;
    FolderTree* m_dstTree = nullptr;
    QTreeWidget* m_fileList = nullptr;
    QTreeWidget* m_dstFileList = nullptr;
    QListWidget* m_seqList = nullptr;
    QListWidget* m_dstSeqList = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_leftCaption = nullptr;
    QLabel* m_rightCaption = nullptr;
    ChoiceTab* m_oneWay = nullptr;
    ChoiceTab* m_twoWay = nullptr;
    ImageButton* m_backBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    ImageButton* m_syncBtn = nullptr;
    bool m_closing = false;
};

extern QPointer<TSyncFileForm> SyncFileForm;

} // namespace qk
