#pragma once
// The decrypt window's tree of listed archive items and its list of {stored name, index}. The listing fills them
// through AddItemToArchiveTree; the window owns the root node.

#include <QHash>
#include <QList>
#include <QString>

namespace qk {

struct ItemIndex {
    QString Path; // the stored name
    qint64 Index = 0;
};

// One path component. A node owns its first child and its next sibling; a destructor that walks the tree
// iteratively keeps very wide or deep trees from exhausting the stack.
struct ArchiveNode {
    QString Name;
    qint64 Index = 0;
    qint64 Attributes = 0; // 16 = folder
    ArchiveNode* NextSibling = nullptr;
    ArchiveNode* Parent = nullptr;
    ArchiveNode* FirstChild = nullptr;
    // The archive indices of the items stored under exactly this node's path (a folder made on the way to a
    // deeper item has none of its own).
    QList<qint64> Items;

    ArchiveNode() = default;
    ~ArchiveNode();
    ArchiveNode(const ArchiveNode&) = delete;
    ArchiveNode& operator=(const ArchiveNode&) = delete;

    // Drops every node below and beside this one and empties the name, so the next listing sets the root afresh.
    void reset();

    // The child named name, found through the folder's name index; null when there is none.
    ArchiveNode* child(const QString& name) const;
    // The root only: the node named name at the top level (the root itself or a node beside it).
    ArchiveNode* topLevel(const QString& name) const;
    // The archive indices of every item at or below this node, in archive order.
    QList<qint64> subtreeItems() const;

private:
    friend void AddItemToArchiveTree(ArchiveNode&, const QString&, qint64, qint64);
    // Each folder indexes its children by name, so a wide folder is filled in linear time.
    QHash<QString, ArchiveNode*> m_children;
    ArchiveNode* m_lastChild = nullptr;
    // The root only: the top level beside it.
    QHash<QString, ArchiveNode*> m_topLevel;
    ArchiveNode* m_lastTop = nullptr;
    // The root only: the folder of the last item inserted, and its path.
    ArchiveNode* m_lastFolder = nullptr;
    QString m_lastFolderPath;
};

// Inserts one listed item, its stored name split at '/' (empty components kept). The root takes the first
// component when its name is empty; a first component that differs from the root's name goes beside the root.
// New nodes keep listing order; a folder made on the way to an item takes that item's index and the attributes 16;
// the last component takes the item's attributes (16 for a folder item). A path that ends at an existing node adds
// nothing.
void AddItemToArchiveTree(ArchiveNode& root, const QString& path, qint64 index, qint64 attributes);

} // namespace qk
