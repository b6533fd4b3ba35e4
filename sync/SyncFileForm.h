#pragma once
// The folder sync window: the user picks a folder in each tree and a direction, one way (left to right) or both
// ways, and Sync turns the pair into the one real-time sync task. Its first run is silent (the notice shows
// "Sync"); afterwards the task's watcher keeps the pair current, also after restarts, until Stop Sync.

#include "app/skin/SkinForm.h"
#include "engine/Job.h"

#include <QPointer>
#include <QStringList>

namespace qk {

class ChoiceTab;
class FolderTree;
class ImageButton;
class SourcePicker;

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

    FolderTree* sourceTree() const;
    FolderTree* destinationTree() const;
    // What Sync takes from a side: the display path of every entry directly inside its selected folder, read anew,
    // in the order the side lists them. The hidden selection lists of the trees are not read: they name the
    // folder's parent for a folder's only child, list a second click twice and empty on arrow keys.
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
    void checkBigFiles(const QString& right);

    SourcePicker* m_srcPicker = nullptr;
    SourcePicker* m_dstPicker = nullptr;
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
