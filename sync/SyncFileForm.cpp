/*
 * Runs the folder sync window, from choosing two folders and a direction to starting or stopping
 * the sync task. The constructor builds the widgets, takes over a stored real-time task in
 * restoreActiveTask and lets FormCreate select its folders in the trees. SyncLabel1Click checks
 * the pair, makes and starts a task, queues it and closes the window; closeEvent then begins the
 * silent run if SyncStarted was set. chooseDirection keeps Direction, the global DualSyncSelected
 * and the look of the tiles in step. CancelBtnClick stops the sync tasks and leaves the window
 * open for a new choice.
 */
#include "sync/SyncFileForm.h"

#include "app/BackupProgressForm.h"
#include "app/FeatureWindow.h"
#include "app/FormRegistry.h"
#include "app/skin/ChoiceTab.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/Picture.h"
#include "app/skin/WindowDrag.h"
#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/BackupThread.h"
#include "engine/JobStore.h"
#include "engine/SizeCount.h"
#include "engine/SyncTask.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/FolderListing.h"
#include "platform/SpecialFolders.h"
#include "tasks/FolderTree.h"
#include "tasks/SourcePicker.h"
#include "tasks/SourceSelection.h"

#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QTreeWidget>

namespace qk {

QPointer<TSyncFileForm> SyncFileForm;
bool DualSyncSelected = false;
qint32 DualSyncFirstCount = -1;

namespace {

constexpr quint8 kOneWay = 0;
constexpr quint8 kTwoWay = 2;

QWidget* mainWindow() {
    return Forms::get(FormMain);
}

// The file system root already ends in a slash: "/" and "a" give "/a", not "//a".
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A folder the task stored (a real path) as the trees show it: below the desktop or the documents folder it is
// found under that node, as the user picked it.
QString displayPathOf(const QString& folder) {
    const AppContext& ctx = appContext();
    const struct {
        QString real;
        QString name;
    } specials[] = {{QDir::cleanPath(SpecialFolders::desktop()), ctx.DesktopName},
                    {QDir::cleanPath(SpecialFolders::documents()), ctx.MyDocumentsName}};
    // With the desktop at /home/me/Desktop, the folder /home/me/Desktop/work becomes DesktopName
    // followed by "/work". The slash in the second test keeps /home/me/Desktop2 from matching.
    for (const auto& special : specials) {
        if (folder == special.real)
            return special.name;
        if (folder.startsWith(special.real + QLatin1Char('/')))
            return special.name + folder.mid(special.real.size());
    }
    return folder;
}

// The Sync tile opens the window.
[[maybe_unused]] const bool kOpenerInstalled =
    Forms::setOpener(FormSync, [](QWidget* from) { TSyncFileForm::Open(from); });

// Says whether a node stands for a folder whose entries can be listed; no selection, the root, the
// computer node and placeholders do not.
bool isPickableFolder(const QTreeWidgetItem* node) {
    if (!node)
        return false;
    const FolderTree::NodeKind kind = FolderTree::kindOf(node);
    return kind != FolderTree::NodeKind::Root && kind != FolderTree::NodeKind::Computer &&
           kind != FolderTree::NodeKind::Placeholder;
}

} // namespace

TSyncFileForm::TSyncFileForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("SyncFileForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("Image10")) {
    SyncFileForm = this;
    Forms::set(FormSync, this);
    // Closing deletes the form, so values that must outlive it, such as DualSyncSelected, are
    // globals.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    buildWindow();
    // One way is the default and has to be set before restoreActiveTask, which changes it only for
    // a stored two-way task.
    chooseDirection(kOneWay);
    // The buttons start as for no active sync; restoreActiveTask swaps them when it finds a
    // real-time task.
    m_cancelBtn->setEnabled(false);
    m_syncBtn->setEnabled(true);
    m_syncBtn->setCaption(Wording[297]);
    m_description->setText(Wording[309]);
    restoreActiveTask();
    MinimizeHook::install(this);
    // Runs once the texts are in place, because it fits the description and the captions to the
    // room they have.
    ApplyWordings();
    BigFileCount = 0;
    FormCreate();
}

TSyncFileForm::~TSyncFileForm() = default;

void TSyncFileForm::Open(QWidget* opener) {
    OpenFeatureWindow(SyncFileForm, opener);
}

void TSyncFileForm::buildWindow() {
    // The header and the bottom bar drag the window like the page behind the trees does.
    QPixmap clear(800, 120);
    clear.fill(Qt::transparent);
    WindowDrag::install(addImage(QStringLiteral("Image6"), QRect(0, 0, 800, 120), clear));
    m_description = addLabel(QStringLiteral("DescriptionPanel"), QRect(103, 92, 594, 18), 9);
    m_description->setAlignment(Qt::AlignCenter);
    addTitle(AppName);

    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("WherePanel"));
    page->setGeometry(0, 120, 800, 346);
    WindowDrag::install(page);
    m_leftCaption = new QLabel(page);
    m_leftCaption->setObjectName(QStringLiteral("Panel1"));
    m_leftCaption->setGeometry(26, 2, 299, 20);
    m_rightCaption = new QLabel(page);
    m_rightCaption->setObjectName(QStringLiteral("Panel2"));
    m_rightCaption->setGeometry(472, 2, 299, 20);
    for (QLabel* caption : {m_leftCaption, m_rightCaption}) {
        caption->setFont(skin::uiFont(13, true));
        QPalette pal = caption->palette();
        pal.setColor(QPalette::WindowText, skin::palette().text);
        caption->setPalette(pal);
    }
    // Each side is a picker without boxes: the tree, and the hidden file and selection lists behind it.
    m_srcPicker = new SourcePicker(FolderTree::Variant::SyncLeft, page);
    m_srcPicker->tree()->setGeometry(27, 22, 298, 312);
    m_dstPicker = new SourcePicker(FolderTree::Variant::SyncRight, page);
    m_dstPicker->tree()->setGeometry(472, 22, 298, 312);

    // Gives both tiles the look that Direction calls for: RestoreAllTab resets the one not chosen,
    // HighLightChoosedLabel redraws the chosen one.
    const auto leave = [this] {
        RestoreAllTab();
        HighLightChoosedLabel();
    };
    // The tiles lie on the window itself, so a press on them never drags it.
    const QPoint pageOrigin = page->pos();
    // The tile positions are counted from the page, whose origin is (0, 120), and shifted to
    // window coordinates: (335, 102) lands at (335, 222).
    m_oneWay = new ChoiceTab(
        this, QStringLiteral("LeftLbl"), QRect(pageOrigin + QPoint(335, 102), QSize(126, 37)), QStringLiteral("Left"),
        [this] { LeftNormalClick(); }, leave);
    m_twoWay = new ChoiceTab(
        this, QStringLiteral("DualLbl"), QRect(pageOrigin + QPoint(335, 208), QSize(126, 37)), QStringLiteral("Dual"),
        [this] { DualNormalClick(); }, leave);
    for (ChoiceTab* tile : {m_oneWay, m_twoWay}) {
        tile->setChosenIsInert(true);
        tile->caption()->setFont(skin::uiFont(13, true));
    }

    QPixmap bar(800, 67);
    bar.fill(Qt::transparent);
    QLabel* bottom = addImage(QStringLiteral("Image2"), QRect(0, 466, 800, 67), bar);
    WindowDrag::install(bottom);
    m_backBtn = addButton(QStringLiteral("BackBtn"), QRect(331, 477, 140, 37));
    m_backBtn->onClick([this] { BackBtnClick(); });
    m_cancelBtn = addButton(QStringLiteral("CancelBtn"), QRect(482, 477, 140, 37));
    m_cancelBtn->onClick([this] { CancelBtnClick(); });
    m_syncBtn = addButton(QStringLiteral("SyncLabel1"), QRect(630, 477, 140, 37));
    m_syncBtn->onClick([this] { SyncLabel1Click(); });
}

void TSyncFileForm::ApplyWordings() {
    // The font has to be set before the fitting below, which depends on how wide the text is.
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_backBtn->setCaption(Wording[24]);
    m_cancelBtn->setCaption(Wording[310]);
    m_oneWay->caption()->setText(Wording[298]);
    m_twoWay->caption()->setText(Wording[299]);
    // The directions keep to their faces, on two lines where one is too narrow.
    for (ChoiceTab* direction : {m_oneWay, m_twoWay})
        skin::fitInPlace(direction->caption());
    // The description may take a second line above the trees' captions.
    skin::fitText(m_description, skin::fullText(m_description), QSize(m_description->width(), 32));
}

void TSyncFileForm::restoreActiveTask() {
    // The job list is rebuilt first so that the snapshot below shows the stored tasks as they are
    // now.
    RebuildJobList();
    // "0" stands for no folder; FormCreate tests for it before it selects anything.
    ActiveSourceFolder = ActiveDestinationFolder = QStringLiteral("0");
    // The sync task read last decides; after any Sync or Stop Sync only the newest can be real-time.
    for (const JOBNODE& job : JobListSnapshot()) {
        if (!IsSyncConditionName(job.Name))
            continue;
        if (job.Incremental) {
            // A real-time task leaves only stopping open: its pair is kept for the trees, Stop
            // Sync is enabled and Sync is disabled.
            ActiveSourceFolder = job.SourceSync;
            ActiveDestinationFolder = job.DestinationFile;
            m_cancelBtn->setEnabled(true);
            m_syncBtn->setEnabled(false);
            // One way is already set by the constructor, so only a two-way task needs a change
            // here.
            if (job.Name == kDualSyncNameCondition)
                chooseDirection(kTwoWay);
        } else {
            m_cancelBtn->setEnabled(false);
            m_syncBtn->setEnabled(true);
        }
    }
}

// Depends on restoreActiveTask having filled the two folders. The window takes the main window's
// place on the screen.
void TSyncFileForm::FormCreate() {
    if (QWidget* main = mainWindow())
        move(main->pos());
    // The pickers built their trees already, left first.
    if (ActiveSourceFolder != QLatin1String("0"))
        selectFolder(sourceTree(), ActiveSourceFolder);
    if (ActiveDestinationFolder != QLatin1String("0"))
        selectFolder(destinationTree(), ActiveDestinationFolder);
}

FolderTree* TSyncFileForm::sourceTree() const {
    return m_srcPicker->tree();
}

FolderTree* TSyncFileForm::destinationTree() const {
    return m_dstPicker->tree();
}

void TSyncFileForm::selectFolder(FolderTree* tree, const QString& folder) {
    const QString shown = displayPathOf(folder);
    // The real path is a second try for a folder not found under the desktop or documents node.
    // When both texts are equal the same search would only be repeated.
    if (!tree->selectPath(shown) && shown != folder)
        tree->selectPath(folder);
}

void TSyncFileForm::chooseDirection(quint8 direction) {
    // Direction and this global are set before the tiles are redrawn, because both redraw methods
    // read Direction.
    DualSyncSelected = direction == kTwoWay;
    Direction = direction;
    RestoreAllTab();
    HighLightChoosedLabel();
    m_leftCaption->setText(Wording[300]);
    m_rightCaption->setText(Wording[301]);
}

void TSyncFileForm::LeftNormalClick() {
    chooseDirection(kOneWay);
}

void TSyncFileForm::DualNormalClick() {
    chooseDirection(kTwoWay);
}

void TSyncFileForm::RestoreAllTab() {
    // Skips the chosen tile, so it does not lose its highlighted face when the other one is reset.
    if (Direction != kOneWay)
        m_oneWay->showNormal();
    if (Direction != kTwoWay)
        m_twoWay->showNormal();
}

void TSyncFileForm::HighLightChoosedLabel() {
    // A Direction other than kTwoWay is shown as one way.
    ChoiceTab* chosen = Direction == kTwoWay ? m_twoWay : m_oneWay;
    chosen->showChosen();
    chosen->setCaptionColour(skin::palette().accentText);
    ChoiceTab* other = chosen == m_oneWay ? m_twoWay : m_oneWay;
    other->setCaptionColour(skin::palette().text);
}

QStringList TSyncFileForm::SelectionList(bool right) const {
    SourceSelection* side = (right ? m_dstPicker : m_srcPicker)->selection();
    QTreeWidgetItem* node = side->tree()->currentItem();
    QStringList entries;
    // Without a pickable folder the list stays empty, and the side is not read.
    if (!isPickableFolder(node))
        return entries;
    // Read anew: a folder picked with the arrow keys, or changed since, counts as it is now.
    side->FillFileList(node);
    // The rows hold bare names from the fill just done. Joined to the folder's path as the tree
    // shows it, a folder a/b with the rows c and d gives a/b/c and a/b/d.
    const QString shown = side->entryPath(node);
    for (const SourceSelection::FileRow& row : side->rows())
        entries << joined(shown, row.name);
    return entries;
}

void TSyncFileForm::SyncLabel1Click() {
    AppContext& ctx = appContext();
    // A backup that is running, or whose progress window still exists, blocks a new sync before
    // anything is stored or changed.
    if (RunningBackupThread || BackupProgressForm) {
        Dialogs::messageBox(this, Wording[245], AppName, Dialogs::Icon::Information);
        return;
    }
    // These are resolved paths for the task's two folders, while SelectionList below returns the
    // paths as the trees show them.
    const QString left = sourceTree()->ResolveNodePath(sourceTree()->currentItem());
    const QString right = destinationTree()->ResolveNodePath(destinationTree()->currentItem());
    // The refusal is an index into Wording, so the number itself picks the message; 0 means the
    // pair is accepted.
    if (const int refusal = SyncTask::PairRefusal(left, right)) {
        Dialogs::messageBox(this, Wording[refusal], AppName, Dialogs::Icon::Information);
        return;
    }
    // Both sides are listed only after the pair is accepted, so a refused pair costs no folder
    // reading.
    const QStringList leftEntries = SelectionList(false);
    const QStringList rightEntries = SelectionList(true);

    ctx.SyncRunActive = true;
    EditedJob = SyncTask::Make(Clock::Now(), left, right, DualSyncSelected, leftEntries, rightEntries);
    // The global copy is updated for a two-way pair only; a one-way sync leaves the previous
    // value.
    if (DualSyncSelected)
        DualSyncFirstCount = EditedJob.DualSyncFirstCount;
    const SyncTask::Started started = SyncTask::Start(EditedJob);
    if (!started.node)
        return; // the store said why; every stored task is as it was and the window stays open
    // A failed watcher does not end the start: the user is told, and the first run is still
    // queued.
    if (!started.watching)
        Dialogs::errorBox(this, Wording[199]);
    checkBigFiles(right);

    ctx.RunQueue.push(started.node);
    // With the run slot taken, the task just waits in the queue. SyncStarted then stays as it was,
    // and closeEvent shows the main window instead of starting a run.
    if (ctx.RunSlotFree)
        SyncStarted = true;
    if (QWidget* main = mainWindow()) {
        // The main window moves to this window's place, so it appears there when it is shown
        // again.
        main->move(pos());
        main->setEnabled(true);
    }
    // Has to come last: closeEvent decides by SyncStarted what happens next.
    close();
}

void TSyncFileForm::checkBigFiles(const QString& right) {
    // A zero count skips the drive look-up altogether.
    if (BigFileCount <= 0)
        return;
    // FAT32 cannot hold a file of 4 GiB or more, so the message depends on the drive of the right
    // folder.
    if (Drives::driveOf(right).isFat32()) {
        Dialogs::messageBox(this, Wording[234], AppName, Dialogs::Icon::Error, Dialogs::YesNo,
                            {QStringLiteral("OK"), QStringLiteral("Information")});
        OpenSupportFaq();
    }
    // Reset after the check, so one count does not lead to a second message.
    BigFileCount = 0;
}

void TSyncFileForm::CancelBtnClick() {
    AppContext& ctx = appContext();
    // Raised before the trees change and lowered only after StopAll, so code that runs in between
    // can tell a stop from a user's own selection.
    ctx.SyncStopping = true;
    for (FolderTree* tree : {sourceTree(), destinationTree()}) {
        tree->collapseToComputer();
        // The computer node is not a pickable folder, so after a stop neither side has entries for
        // SelectionList until the user picks a folder again.
        tree->setCurrentItem(tree->computerNode());
        tree->expandItem(tree->computerNode());
    }
    // Also clears DualSyncSelected, so the next Sync is one way unless the user picks otherwise.
    chooseDirection(kOneWay);
    SyncTask::StopAll();
    // The reverse of the state restoreActiveTask sets for a real-time task: nothing is left to
    // stop and Sync is available again.
    m_cancelBtn->setEnabled(false);
    m_syncBtn->setEnabled(true);
    ctx.SyncStopping = false;
}

// Leaves without creating a task. Since SyncStarted is not set here, closeEvent brings the main
// window back at this window's place.
void TSyncFileForm::BackBtnClick() {
    if (QWidget* main = mainWindow())
        main->move(pos());
    close();
}

void TSyncFileForm::closeEvent(QCloseEvent* event) {
    // The guard lets the hand-over to the main window or to the run happen once, even if a second
    // close event arrives.
    if (!m_closing) {
        m_closing = true;
        AppContext& ctx = appContext();
        // Cleared at once instead of at deletion, so Open no longer finds this form while it is
        // going away.
        SyncFileForm = nullptr;
        ctx.StopCalculation = true;
        hide();
        QWidget* main = mainWindow();
        // During shutdown neither branch is taken: no run starts and the main window is not shown
        // again.
        if (SyncStarted && !ctx.ShuttingDown) {
            if (main) {
                // The main window is made usable but kept hidden, because the silent run goes
                // first.
                main->setEnabled(true);
                main->hide();
            }
            // Set before the run starts, so the request is already in place however soon the run
            // ends.
            ShowMainAfterToast = true;
            TBackupProgressForm::StartQueuedSilentRun(2);
        } else if (main && !ctx.ShuttingDown) {
            main->setEnabled(true);
            main->show();
        }
        SyncStarted = false;
    }
    event->accept();
    SkinForm::closeEvent(event);
}

} // namespace qk
