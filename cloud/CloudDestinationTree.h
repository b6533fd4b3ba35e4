#pragma once
// The local tree beside a cloud tree, in which the user picks the folder a download goes to. The chosen folder
// follows the current node however it was reached (mouse or keyboard); the root and Computer are no folders, so
// choosing them keeps the earlier choice.

#include "tasks/FolderTree.h"

namespace qk {

class CloudDestinationTree : public FolderTree {
    Q_OBJECT
public:
    // `variant` is FolderTree::Variant::Dropbox or FolderTree::Variant::GoogleDrive.
    CloudDestinationTree(Variant variant, QWidget* parent);

    // Builds the tree once the sign-in has succeeded; Computer is then the current node.
    void dstTreeViewInitial();

    // The folder chosen last; "" until the first choice.
    const QString& DestinationPath() const { return m_destination; }

    // Whether a download may start into the chosen folder: 0, or the wording entry of the warning to show
    // (315 no folder chosen, or the root or Computer is current; 318 the folder's drive is not ready).
    int destinationRefusal() const;

signals:
    void destinationChanged(const QString& path);

private:
    void dstTreeViewMouseDown(QTreeWidgetItem* node);

    QString m_destination;
};

} // namespace qk
