/*
 * Ties a folder tree, a file list and a hidden list of chosen entries to one SourceSelection,
 * which holds what is ticked. Mouse presses and the Space key are turned into calls on the
 * selection, and its signals then redraw the views, so no view changes a tick by itself. Each
 * selection change also queues a size request for a worker thread. calculationStarted and
 * CalculationDone keep this picker's count of running calculations in step with the shared one in
 * AppContext, which the destructor corrects if counts are still open.
 */
#include "tasks/SourcePicker.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidget>

namespace qk {

namespace {

QString caption(int entry, const char* fallback) {
    const QString text = Wording[entry];
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

// A row's picture by its type, looked up once per type.
QIcon rowIcon(const SourceSelection::FileRow& row) {
    // The cache lives as long as the program and has no lock, so call this from the GUI thread
    // only. An icon once stored is not looked up again if the theme changes.
    static QHash<QString, QIcon> cache;
    QStyle* style = QApplication::style();
    if (row.folder) {
        static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon));
        return folder;
    }
    auto it = cache.constFind(row.iconName);
    if (it == cache.cend())
        it = cache.insert(row.iconName, QIcon::fromTheme(row.iconName, style->standardIcon(QStyle::SP_FileIcon)));
    return *it;
}

} // namespace

SourcePicker::SourcePicker(FolderTree::Variant variant, QWidget* host)
    : SourcePicker(variant, SourceSelection::switchesFor(variant), host) {}

SourcePicker::SourcePicker(FolderTree::Variant variant, const SourceSelection::Switches& switches, QWidget* host)
    : QObject(host) {
    // The sync window's right side names its controls after the destination.
    const bool right = variant == FolderTree::Variant::SyncRight;
    m_tree = new FolderTree(variant, host);
    m_tree->setObjectName(right ? QStringLiteral("dstTreeView") : QStringLiteral("srcTreeView"));
    m_tree->setHeaderHidden(true);
    // Must exist before buildFileList, which connects the header's clicks to it.
    m_selection = new SourceSelection(m_tree, switches, this);
    m_slot = variant == FolderTree::Variant::SyncLeft || variant == FolderTree::Variant::SyncRight
                 ? SizeRequesterSlot::Sync
                 : SizeRequesterSlot::Wizard;
    buildFileList(host);
    m_fileList->setObjectName(right ? QStringLiteral("dstListView") : QStringLiteral("FileListView"));
    m_seqList = new QListWidget(host);
    m_seqList->setObjectName(right ? QStringLiteral("dstSeqListView") : QStringLiteral("SeqListView"));
    m_seqList->hide();

    // Mouse presses arrive at the viewport but key presses at the tree itself, so the filter is
    // needed on both.
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    // Stays set until treePressed reads and clears it.
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this] { m_collapseGuard = true; });
    connect(m_tree, &FolderTree::treeBuilt, this, [this] { showEntries(); });
    connect(m_selection, &SourceSelection::rowsReset, this, [this] { fillRows(); });
    connect(m_selection, &SourceSelection::rowMarksChanged, this, [this] { showRowMarks(); });
    connect(m_selection, &SourceSelection::selectionChanged, this, [this] {
        showEntries();
        QueueSizeCalculation();
    });
    ApplyWordings();
    // Comes last so that a signal sent while the tree is being filled finds its connections in
    // place.
    m_tree->InitDstTree();
}

SourcePicker::~SourcePicker() {
    // A picker that never queued a request leaves the slot and the stop flag alone, as they may be
    // serving another window.
    if (m_registered) {
        SetSizeRequester(m_slot, nullptr);
        appContext().StopCalculation = true;
    }
    // Counts still running end without this window: the wait box must not wait for them.
    appContext().RunningSizeCalculations -= m_pending;
    if (m_arranger) {
        if (m_arranger->Started())
            m_arranger->Terminate(); // it frees itself
        else
            delete m_arranger;
    }
}

void SourcePicker::buildFileList(QWidget* host) {
    m_fileList = new QTreeWidget(host);
    m_fileList->setRootIsDecorated(false);
    m_fileList->setUniformRowHeights(true);
    m_fileList->setColumnCount(4);
    const int widths[] = {150, 80, 100, 120};
    for (int c = 0; c < 4; ++c)
        m_fileList->setColumnWidth(c, widths[c]);
    m_fileList->header()->setSectionsClickable(true);
    m_fileList->header()->setSortIndicatorShown(false);
    // The selection handles the sorting, not the widget. Row i of the list must stay row i of
    // m_selection->rows(), because presses and marks are matched by index alone.
    connect(m_fileList->header(), &QHeaderView::sectionClicked, m_selection, &SourceSelection::FileListViewColumnClick);
    m_fileList->viewport()->installEventFilter(this);
    m_fileList->installEventFilter(this);
    // The sync window keeps its file list hidden; its rows still steer what a press enters.
    if (!m_selection->switches().drawBoxes)
        m_fileList->hide();
}

void SourcePicker::ApplyWordings() {
    m_fileList->setHeaderLabels({caption(28, "Name"), caption(49, "Size"), caption(50, "Type"), caption(51, "Date")});
}

void SourcePicker::setCountLabels(QLabel* calculating, QLabel* fileCount, QLabel* totalSize) {
    m_calculating = calculating;
    m_fileCount = fileCount;
    m_totalSize = totalSize;
    // A second call only swaps the labels; the timer is made once. While it runs, the calculating
    // label is shown for a second and hidden for a second. Without this call there is no timer, so
    // the other methods test for it.
    if (!m_calTimer) {
        m_calTimer = new QTimer(this);
        m_calTimer->setObjectName(QStringLiteral("calTimer"));
        m_calTimer->setInterval(1000);
        connect(m_calTimer, &QTimer::timeout, this, [this] {
            if (m_calculating)
                m_calculating->setVisible(!m_calculating->isVisible());
        });
    }
}

// --- rows --------------------------------------------------------------------------------------------------------

void SourcePicker::fillRows() {
    m_fileList->setUpdatesEnabled(false);
    m_fileList->clear();
    const bool boxes = m_selection->switches().drawBoxes;
    QList<QTreeWidgetItem*> items;
    items.reserve(m_selection->rows().size());
    for (const SourceSelection::FileRow& row : m_selection->rows()) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, FileName::shown(row.name)); // the row's name keeps its bytes
        item->setText(1, row.sizeText);
        item->setText(2, row.typeText);
        item->setText(3, row.dateText);
        item->setIcon(0, rowIcon(row));
        // ItemIsUserCheckable is left out so that Qt does not toggle the box itself; the tick
        // changes only through the selection.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Setting a check state is what makes a box appear, and checkBoxRect relies on its absence
        // to tell that a row has none.
        if (boxes)
            item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        items.append(item);
    }
    m_fileList->addTopLevelItems(items);
    m_fileList->setUpdatesEnabled(true);
}

// Updates the boxes in place, so the scroll position and current row survive, unlike in fillRows.
// The loop stops at the shorter of the two lists.
void SourcePicker::showRowMarks() {
    if (!m_selection->switches().drawBoxes)
        return;
    const QList<SourceSelection::FileRow>& rows = m_selection->rows();
    for (int i = 0; i < rows.size() && i < m_fileList->topLevelItemCount(); ++i)
        m_fileList->topLevelItem(i)->setCheckState(0, rows.at(i).checked ? Qt::Checked : Qt::Unchecked);
}

void SourcePicker::showEntries() {
    m_seqList->clear();
    m_seqList->addItems(m_selection->entries());
}

int SourcePicker::currentRow() const {
    QTreeWidgetItem* item = m_fileList->currentItem();
    return item ? m_fileList->indexOfTopLevelItem(item) : -1;
}

// --- presses -----------------------------------------------------------------------------------------------------

QRect SourcePicker::checkBoxRect(const QTreeWidget* view, const QModelIndex& index) {
    if (!index.isValid() || !index.data(Qt::CheckStateRole).isValid())
        return {};
    // Describes the item to the style much as the view does when painting, so the returned
    // rectangle matches the drawn box. The icon and text are included because they can affect the
    // layout.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = view->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    if (!index.data(Qt::DecorationRole).isNull())
        option.features |= QStyleOptionViewItem::HasDecoration;
    option.text = index.data().toString();
    return view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
}

bool SourcePicker::onCheckBox(const QTreeWidget* view, const QModelIndex& index, const QPoint& pos) const {
    const QRect box = checkBoxRect(view, index);
    // A margin of one pixel makes a 13 pixel box accept 15. Validity is tested before widening: an
    // empty QRect grown this way would become a valid one around (0,0) and accept a press there.
    return box.isValid() && box.adjusted(-1, -1, 1, 1).contains(pos);
}

void SourcePicker::treePressed(const QPersistentModelIndex& index) {
    // The press that came with a collapse is the collapse's, not a tick.
    const bool guarded = m_collapseGuard;
    // Cleared even when the press does not count, so one collapse swallows at most one press.
    // After a press on the arrow folds a branch, the next press on a box ticks as usual.
    m_collapseGuard = false;
    if ((guarded && m_selection->switches().collapseGuard) || !index.isValid())
        return;
    m_selection->pressNode(m_tree->itemFromIndex(index));
}

bool SourcePicker::eventFilter(QObject* watched, QEvent* event) {
    const bool boxes = m_selection->switches().drawBoxes;
    if (event->type() == QEvent::MouseButtonPress && watched == m_tree->viewport()) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_tree->indexAt(pos).siblingAtColumn(0);
        // With boxes only the box itself counts; without them the whole item does.
        const bool counts =
            boxes ? onCheckBox(m_tree, index, pos) : index.isValid() && m_tree->visualRect(index).contains(pos);
        // After the tree has handled the press itself: a collapse it causes is seen first.
        const QPersistentModelIndex target(counts ? QPersistentModelIndex(index) : QPersistentModelIndex());
        // Queued even for a press that missed, since treePressed must still clear the guard. The
        // persistent index turns invalid if its row is removed before the call runs.
        QMetaObject::invokeMethod(
            this, [this, target] { treePressed(target); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::MouseButtonPress && watched == m_fileList->viewport()) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_fileList->indexAt(pos).siblingAtColumn(0);
        if (boxes && onCheckBox(m_fileList, index, pos)) {
            // Returning true keeps the press from the list, so the current row has to be set by
            // hand. Presses beside the box go through and select normally.
            m_fileList->setCurrentIndex(index);
            m_selection->pressFileRow(index.row());
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && boxes && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Space ticks as a press does, so the list and the boxes never disagree.
        if (watched == m_tree) {
            m_selection->pressNode(m_tree->currentItem());
            return true;
        }
        if (watched == m_fileList) {
            m_selection->pressFileRow(currentRow());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SourcePicker::clearAllBtnClick() {
    m_selection->clearAll();
}

void SourcePicker::selectAllBtnClick() {
    m_selection->selectAll();
}

// --- counts ------------------------------------------------------------------------------------------------------

void SourcePicker::QueueSizeCalculation() {
    if (!m_selection->switches().sizeRequest || !m_sizeRequestsEnabled)
        return;
    AppContext& ctx = appContext();
    // Reset before the push, because a picker closed earlier may have left the flag set.
    ctx.StopCalculation = false;
    if (!m_registered) {
        SetSizeRequester(m_slot, this);
        m_registered = true;
    }
    if (m_calTimer)
        m_calTimer->start();
    // The same member is refilled for each request and handed over by address.
    m_request.SourceList = m_selection->sizeRequestText();
    SizeRequestQueue.push(&m_request);
    if (!m_arranger)
        m_arranger = new arrangeThread;
    // One thread serves this picker's requests; while it is running, pushing to the queue is
    // enough.
    if (!m_arranger->Started())
        m_arranger->Start();
}

void SourcePicker::calculationStarted() {
    ++m_pending;
    ++appContext().RunningSizeCalculations;
    if (m_calTimer)
        m_calTimer->start();
}

void SourcePicker::CalculationDone() {
    // The test keeps an unmatched call from lowering the shared count. With two calculations
    // running, the first call goes from 2 to 1 and returns below; the second reaches 0 and ends
    // the display.
    if (m_pending > 0) {
        --m_pending;
        --appContext().RunningSizeCalculations;
    }
    if (m_pending > 0)
        return;
    // Hiding the label alone would not last, as the next tick would show it again.
    if (m_calTimer)
        m_calTimer->stop();
    if (m_calculating)
        m_calculating->hide();
    if (calculationsDone)
        calculationsDone();
}

void SourcePicker::showTotals(int fileCount, quint64 totalSize) {
    if (m_fileCount)
        m_fileCount->setText(QString::number(fileCount) + QStringLiteral(" file(s)"));
    if (m_totalSize)
        m_totalSize->setText(FormatByteSize(0, totalSize));
}

} // namespace qk
