/*
 * Keeps the chosen download folder in step with the tree's current node. Each change of the
 * current item runs through one handler, which stores and announces a path only when the node
 * stands for a folder and the path is new. The refusal check then weighs the live node and the
 * stored path together.
 */
#include "cloud/CloudDestinationTree.h"

#include "platform/Drives.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

namespace qk {

namespace {

bool isFolderNode(const QTreeWidgetItem* node) {
    using K = FolderTree::NodeKind;
    const K kind = FolderTree::kindOf(node);
    return kind != K::None && kind != K::Root && kind != K::Computer && kind != K::Placeholder;
}

} // namespace

CloudDestinationTree::CloudDestinationTree(Variant variant, QWidget* parent) : FolderTree(variant, parent) {
    setIndentation(19);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { dstTreeViewMouseDown(node); });
}

void CloudDestinationTree::dstTreeViewInitial() {
    InitDstTree();
}

void CloudDestinationTree::dstTreeViewMouseDown(QTreeWidgetItem* node) {
    if (!isFolderNode(node))
        return;
    const QString path = ResolveNodePath(node);
    if (path.isEmpty() || path == m_destination)
        return;
    m_destination = path;
    emit destinationChanged(path);
}

int CloudDestinationTree::destinationRefusal() const {
    // The stored folder outlives a move to Computer, so the current node is tested too: with
    // /home/a stored and Computer current, the answer is 315.
    if (!isFolderNode(currentItem()) || m_destination.isEmpty())
        return 315;
    quint64 freeBytes = 0;
    // A folder that has gone, or a drive that no longer answers, is a drive that is not ready.
    if (!FileTree::isFolder(FileName::encode(m_destination)) || !Drives::freeSpace(m_destination, freeBytes))
        return 318;
    return 0;
}

} // namespace qk
