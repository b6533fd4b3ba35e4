#pragma once
// SourcePicker: the folder tree and the file list with check boxes, as one component that a window puts on its
// page. It creates the controls as children of the host window and drives a SourceSelection with the mouse and
// the keyboard; for the wizard it also asks the size counters for the totals of what is ticked.
//
//   auto* picker = new SourcePicker(FolderTree::Variant::WizardSource, page);
//   picker->tree()->setGeometry(...);          // "srcTreeView" ("dstTreeView" on the sync window's right)
//   picker->fileList()->setGeometry(...);      // "FileListView" ("dstListView"); the hidden "SeqListView"
//                                              // ("dstSeqListView") mirrors the entries
//   picker->setCountLabels(calculatingLbl, WhatPanelFileCountsLB, WhatPanelTotalSizeLB); // wizard only
//   picker->setSizeRequestsEnabled(CurrentStep == 2);
//   picker->selection()->entries();            // what is ticked
// A press or Space on a box toggles it; the press that follows a collapse is ignored where the variant guards
// it. The sync trees draw no boxes: a press anywhere on a node's picture or caption counts.

#include "engine/arThread.h"
#include "tasks/SourceSelection.h"

#include <QObject>
#include <QPersistentModelIndex>
#include <functional>

class QLabel;
class QListWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class SourcePicker : public QObject, public SizeRequester {
    Q_OBJECT
public:
    SourcePicker(FolderTree::Variant variant, QWidget* host);
    // A window whose picker differs from its variant's usual one (the sync window asking for counts).
    SourcePicker(FolderTree::Variant variant, const SourceSelection::Switches& switches, QWidget* host);
    ~SourcePicker() override;

    FolderTree* tree() const { return m_tree; }
    SourceSelection* selection() const { return m_selection; }
    QTreeWidget* fileList() const { return m_fileList; }
    QListWidget* seqList() const { return m_seqList; }

    // The column captions in the current language.
    void ApplyWordings();

    // The wizard's labels: "Calculating..." (blinks while a count runs), the file count and the total size.
    void setCountLabels(QLabel* calculating, QLabel* fileCount, QLabel* totalSize);
    // Counts are asked for only while the page that shows them is up.
    void setSizeRequestsEnabled(bool enabled) { m_sizeRequestsEnabled = enabled; }
    // Sends the counted entries to the size counters.
    void QueueSizeCalculation();
    // Runs when the last running count has ended (a commit waiting for fresh counts).
    std::function<void()> calculationsDone;
    int PendingCalculations() const { return m_pending; }

    // Where a row's or a node's box is drawn, in the view's viewport (empty when it has none).
    static QRect checkBoxRect(const QTreeWidget* view, const QModelIndex& index);

    void clearAllBtnClick();
    void selectAllBtnClick();

    // SizeRequester
    void calculationStarted() override;
    void CalculationDone() override;
    void showTotals(int fileCount, quint64 totalSize) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFileList(QWidget* host);
    void treePressed(const QPersistentModelIndex& index);
    bool onCheckBox(const QTreeWidget* view, const QModelIndex& index, const QPoint& pos) const;
    void fillRows();
    void showRowMarks();
    void showEntries();
    int currentRow() const;

    FolderTree* m_tree = nullptr;
    SourceSelection* m_selection = nullptr;
    QTreeWidget* m_fileList = nullptr;
    QListWidget* m_seqList = nullptr;
    QLabel* m_calculating = nullptr;
    QLabel* m_fileCount = nullptr;
    QLabel* m_totalSize = nullptr;
    QTimer* m_calTimer = nullptr;
    arrangeThread* m_arranger = nullptr;
    CALSTURCT m_request;
    SizeRequesterSlot m_slot = SizeRequesterSlot::Wizard;
    bool m_registered = false;
    bool m_sizeRequestsEnabled = true;
    bool m_collapseGuard = false;
    int m_pending = 0;
};

} // namespace qk
