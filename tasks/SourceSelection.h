#pragma once
// SourceSelection: what the user ticked in a folder-tree picker, kept as the selection list (the "SeqListView"
// entries that become a task's sources, an encryption's items or a sync side's paths), the check state of every
// tree node and the rows of the file list of the folder selected in the tree. No widget of its own: the picker's
// boxes, mouse and keyboard live in SourcePicker, which drives this model.
//
// Attaching it to a tree:
//   auto* tree = new FolderTree(FolderTree::Variant::WizardSource, page);
//   auto* selection = new SourceSelection(tree, SourceSelection::switchesFor(FolderTree::Variant::WizardSource));
//   tree->InitDstTree();                  // the model stamps the states of every node the tree builds or loads
//   selection->loadEntries(savedList);    // an edited task: its entries, their nodes ticked
// The model follows the tree by itself: a new current node refills rows() (and, for the sync trees, empties the
// entries); folders the watchers report and files that change in the shown folder refill the rows.
//
// Changing it (what SourcePicker calls for a press or Space; tests call them directly):
//   selection->pressNode(node);           // a press on a node's box
//   selection->pressFileRow(row);         // a press on a file-list row's box (flips its mark first)
//   selection->clearAll(); selection->selectAll();
//   selection->FileListViewColumnClick(column);
// Reading it:
//   selection->entries();                 // display paths, "/" between parts ("Desktop/Work", "/media/x/a.txt")
//   SourceSelection::stateOf(node);       // NoBox, Unset, Unchecked or Checked
//   selection->rows();                    // the file list, in its shown order, with each row's mark
//   selection->sizeRequestText();         // the entries that are counted, each followed by CR LF
// selectionChanged() follows every change that asks for new counts; rowsReset() and rowMarksChanged() tell a view
// to read rows() again.

#include "tasks/FolderTree.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDateTime;
class QTreeWidgetItem;

namespace qk {

class SourceSelection : public QObject {
    Q_OBJECT
public:
    enum State {
        NoBox = -1, // the root and Computer: never a box
        Unset = 0,  // a folder added for a watcher's notice and never pressed: shows an open box
        Unchecked = 1,
        Checked = 2,
    };

    // What differs between the windows that pick sources.
    struct Switches {
        bool sizeRequest = true;            // every change asks for new counts (the wizard)
        bool collapseGuard = true;          // the press that collapses a node toggles nothing
        bool drawBoxes = true;              // the tree shows its boxes (the sync trees keep states but draw none)
        bool listsFolderEntries = false;    // a press enters each entry of the folder instead of the folder (sync)
        bool clearsOnSelectionMove = false; // a new current node empties the entries (sync)
        bool singleRowEntersRow = false;    // ticking the only row of a folder enters that row, not the folder
        bool systemEntries = true;          // the file list shows system folders and volume housekeeping entries
        bool outlookNotice = true;          // a press that takes in the mail data folder says so
        int initialSortColumn = -1;
        bool initialSortAscending = true;
    };
    static Switches switchesFor(FolderTree::Variant variant);

    struct FileRow {
        QString name;
        bool folder = false;
        quint64 size = 0;
        QString sizeText; // empty for a folder
        QString typeText;
        QString iconName; // the theme icon of the file's type
        QString dateText;
        bool checked = false;
    };

    SourceSelection(FolderTree* tree, const Switches& switches, QObject* parent = nullptr);

    FolderTree* tree() const { return m_tree; }
    const Switches& switches() const { return m_switches; }

    // --- the selection list -----------------------------------------------------------------------------------
    const QStringList& entries() const { return m_entries; }
    // A saved list: the entries as they stand, and each one's node (and its twin) ticked.
    void loadEntries(const QStringList& entries);
    // No entries and no ticks (the encrypt window after a job).
    void clearEntries();

    // --- check states -----------------------------------------------------------------------------------------
    static int stateOf(const QTreeWidgetItem* node);
    // The path a node stands for in the entries: its display path.
    QString entryPath(const QTreeWidgetItem* node) const;
    // The node of an entry (loading nodes on the way), or null when the tree does not list it.
    QTreeWidgetItem* nodeOf(const QString& entry) const;
    // The node of the same folder in the other form ("Desktop/x" and "<desktop folder>/x"), or null.
    QTreeWidgetItem* LocateSourceNode(const QString& path) const;
    void SetSubtreeStateIndex(QTreeWidgetItem* node, int state);
    // Splits ticked ancestors (Unchecked) or promotes complete ones (Checked), from node's parent upwards.
    void UpdateAncestorChecks(QTreeWidgetItem* node, int state);
    // Every entry of the node's folder stands in the entries as the node's path, "/" and its name.
    bool IsFolderFullyChecked(const QTreeWidgetItem* node) const;

    // --- presses ----------------------------------------------------------------------------------------------
    // A press on a node's box: the node becomes current, its path is toggled and the rows follow. The root and
    // Computer change nothing.
    void pressNode(QTreeWidgetItem* node);
    // Ticks or unticks the current node's path; true when the node ends unticked.
    bool ToggleSourceItem(const QString& path);
    // A press on a row's box: flips the row's mark, then FileListViewMouseDown.
    void pressFileRow(int row);
    // The entries after a row's mark was flipped.
    void FileListViewMouseDown(int row);
    void clearAll();
    void selectAll();

    // --- the file list ----------------------------------------------------------------------------------------
    const QList<FileRow>& rows() const { return m_rows; }
    // The folder the rows list ("" for the root, Computer or nothing).
    QString listedFolder() const { return m_listedFolder; }
    void FillFileList(QTreeWidgetItem* node);
    void FileListViewColumnClick(int column);
    int sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    // Names, types and dates as locale text without case; sizes by the length of their text first; negated for
    // a descending direction.
    static int CompareListItems(const FileRow& a, const FileRow& b, int column, bool ascending);
    // The Date column's text of a modification time.
    static QString dateText(const QDateTime& modified);

    // --- counts -----------------------------------------------------------------------------------------------
    // Whether the entry at position (from 1) is counted: it is, unless an entry that a run copies in its place
    // covers it, so the counts equal what the run copies.
    bool IsCoveredBySelection(const QString& entry, int position) const;
    // The counted entries, each followed by CR LF ("" when nothing is ticked).
    QString sizeRequestText() const;

signals:
    void selectionChanged();
    void rowsReset();
    void rowMarksChanged();

private:
    void stamp(QTreeWidgetItem* node, int state);
    void stampLoaded(QTreeWidgetItem* node);
    void stampTree();
    void setState(QTreeWidgetItem* node, int state);
    void setWithSubtree(QTreeWidgetItem* node, int state);
    void applyState(QTreeWidgetItem* node, int state);
    bool relatedBelow(const QString& entry, const QTreeWidgetItem* ancestor) const;
    bool entryInside(const QString& entry, const QString& path, const QTreeWidgetItem* node) const;
    QString rowEntry(const FileRow& row) const;
    int rowIndexOf(const QString& name) const;
    void setAllRowMarks(bool checked);
    void currentChanged(QTreeWidgetItem* node);
    void changeNoticed(const QString& path);
    void sortRows();
    void removeAll(const QString& entry);
    void appendOnce(const QString& entry);
    bool isBoxless(const QTreeWidgetItem* node) const;
    QStringList runWorkList() const;
    QList<bool> countedEntries() const;
    void watchListedFolder();

    FolderTree* m_tree;
    Switches m_switches;
    QStringList m_entries;
    QList<FileRow> m_rows;
    QTreeWidgetItem* m_listedNode = nullptr;
    QString m_listedFolder;
    QString m_watchedFolder;
    int m_sortColumn = -1;
    bool m_sortAscending = true;
};

} // namespace qk
