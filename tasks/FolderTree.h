#pragma once
// The folder-tree picker: the computer's special folders, drives and folders in one tree, written once for every
// window that picks folders (task wizard, restore wizard, sync, encrypt, Dropbox, Google Drive).
//
// Usage:
//   auto* tree = new FolderTree(FolderTree::Variant::WizardDestination, this); // the switches of that window
//   tree->setObjectName(QStringLiteral("dstTreeView"));
//   tree->InitDstTree();                       // builds it (again, for a rebuild); Computer selected and expanded
//   tree->selectPath(savedDisplayPath);        // a remembered "Desktop/Work" or "/media/ann/STICK/backup"
//   tree->GetNodePath(tree->currentItem());    // display path to store ("Desktop/Work", "/home/ann/x")
//   tree->ResolveNodePath(tree->currentItem()); // the real folder on disk ("/home/ann/Desktop/Work")
//   connect(newBtn, ..., tree, &FolderTree::newBtnClick);   // likewise renameBtnClick, deleteBtnClick
//   connect(tree, &FolderTree::changeNoticed, this, ...);   // every change the drive watchers saw (file lists)
// Display paths use "/" and start with the desktop's or the documents folder's display name, or are absolute.
// The tree follows the disk while it exists: new folders appear under loaded folders by themselves.

#include <QString>
#include <QTreeWidget>

namespace qk {

class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    enum class Variant {
        WizardDestination,  // New, Rename, Delete; network drives once accepted
        RestoreDestination, // as the wizard's, its buttons work only while the tree is enabled
        WizardSource,       // My Favorites first when that folder exists; CD-ROM drives too
        EncryptSource,      // CD-ROM drives too; no system folders
        SyncLeft,           // removable, fixed and RAM drives only
        SyncRight,          // as the left one, and folders can be renamed in place
        Dropbox,            // writable folders only; new folders on the drives are added
        GoogleDrive,        // writable folders only; does not follow the drives
    };
    enum class NodeKind { None, Root, Favorites, Desktop, Documents, Computer, Drive, Folder, Placeholder };
    enum class Filter { Standard, NoSystemFolders, WritableOnly };

    // The switches of a variant; a window may adjust them before InitDstTree.
    struct Options {
        bool favorites = false;           // "My Favorites" first on level 1 (only when that folder exists)
        bool cdRom = false;               // CD-ROM drives are listed
        bool networkOnceAccepted = true;  // network drives while the user has accepted them
        Filter filter = Filter::Standard; // which sub-folders are listed
        bool createAndDelete = false;     // New and Delete
        bool rename = false;              // in-place rename
        bool followsDrives = true;        // new folders on the drives are added while the tree exists
        int noticeRank = 0;               // DiskWatchService::Rank
    };
    static Options optionsFor(Variant variant);

    explicit FolderTree(Variant variant, QWidget* parent = nullptr);
    FolderTree(const Options& options, QWidget* parent = nullptr);
    ~FolderTree() override;

    const Options& options() const { return m_options; }
    using QTreeWidget::edit;

    // Builds the tree anew: root, the level-1 nodes with Desktop and Documents listed, the drives; Computer ends
    // selected and expanded.
    void InitDstTree();

    static NodeKind kindOf(const QTreeWidgetItem* node);
    // A node's folder name as it is on disk; its caption shows it decoded (FileName::shown).
    static QString nameOf(const QTreeWidgetItem* node);
    static const QString& placeholderCaption();
    // The folder picture of the trees (closed, and open while expanded), for other trees of folders to match.
    static const QIcon& folderIcon();
    QTreeWidgetItem* rootNode() const { return m_root; }
    QTreeWidgetItem* favoritesNode() const { return m_favorites; }
    QTreeWidgetItem* desktopNode() const { return m_desktop; }
    QTreeWidgetItem* documentsNode() const { return m_documents; }
    QTreeWidgetItem* computerNode() const { return m_computer; }
    // The node where the last SelectDstPath or FindDstChildNode stopped.
    QTreeWidgetItem* searchNode() const { return m_search; }

    // The folder on disk ("" for the root and Computer).
    QString ResolveNodePath(const QTreeWidgetItem* node) const;
    // The path shown and stored: the captions from level 1 down, "/" between them ("Desktop/Work", "/media/x/a").
    QString GetNodePath(const QTreeWidgetItem* node) const;
    // A stored display path with a leading desktop or documents display name replaced by the real folder.
    static QString realPath(const QString& displayPath);
    QString selectedPath() const { return ResolveNodePath(currentItem()); }
    QString selectedDisplayPath() const { return GetNodePath(currentItem()); }

    // Moves the search cursor to the node of a display path, loading unloaded nodes on the way (not expanding
    // them); true when the whole path was found.
    bool SelectDstPath(const QString& displayPath);
    // One step of a path search from the search cursor: to its child of that caption (loaded first if need be).
    bool FindDstChildNode(const QString& caption);
    // SelectDstPath, and the node found becomes the current one.
    bool selectPath(const QString& displayPath);
    // Every node collapsed, the search cursor back on Computer.
    void collapseToComputer();

    // A node is unloaded while its only child is the placeholder; loadNode lists its folder then.
    static bool isUnloaded(const QTreeWidgetItem* node);
    void loadNode(QTreeWidgetItem* node);

    // The folder buttons; each does nothing in a tree without that operation (or while the tree is disabled).
    void newBtnClick();
    void renameBtnClick();
    void deleteBtnClick();
    // Whether in-place renaming may start on node.
    bool dstTreeViewEditing(const QTreeWidgetItem* node) const;
    // The end of an in-place edit: checks the name, renames the folder on disk, and only then the caption.
    void dstTreeViewEdited(QTreeWidgetItem* node, const QString& text);

    // A folder that appeared on the disk (a change the watchers saw), added under its parent's node when that
    // node is loaded.
    void AddDstFolderOnChange(const QString& path);
    // The tree's reaction to one change on the drives: existing folders are added; every change is then passed on
    // through changeNoticed.
    void FolderChanged(const QString& path);
    // Changes whose path holds this text are ignored (the task's own desktop shortcut while it is saved).
    void setIgnoredChangeText(const QString& text) { m_ignoredChange = text; }

signals:
    // A change the drive watchers reported for this tree's window (after the tree's own handling).
    void changeNoticed(const QString& path);
    // Changes may have been lost: lists shown beside the tree should be read again.
    void rescanNoticed();
    // The tree was built anew (InitDstTree).
    void treeBuilt();
    // An unloaded node has just listed its sub-folders (expanded, or walked through by a path search).
    void nodeLoaded(QTreeWidgetItem* node);
    // A node added under a loaded folder for a folder the drive watchers reported.
    void folderNodeAdded(QTreeWidgetItem* node);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class FolderTreeRenameDelegate;
    void setUp();
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const QString& caption, NodeKind kind);
    QTreeWidgetItem* makeNode(const QString& caption, NodeKind kind) const;
    static void setName(QTreeWidgetItem* node, const QString& name);
    void addPlaceholder(QTreeWidgetItem* node);
    void addDriveNodes();
    void addSubFolders(QTreeWidgetItem* node);
    // A listed folder's expander checked against the disk: it goes when the folder has no sub-folder to list, and
    // the folder is then watched so that one made later brings it back.
    void probe(QTreeWidgetItem* node);
    // probe for every row in view.
    void probeShown();
    bool listsFolder(const QString& folder, const QString& name, bool isFolder, quint64 device,
                     quint64 parentDevice) const;
    bool hasListedSubFolder(const QString& folder) const;
    bool driveKindListed(int kind) const;
    bool canOperate() const;
    void follow(QTreeWidgetItem* node);
    void refreshLoadedNodes();
    void addFolderUnder(QTreeWidgetItem* parent, const QString& name);
    QTreeWidgetItem* childWithCaption(QTreeWidgetItem* parent, const QString& caption) const;
    QTreeWidgetItem* findPath(QTreeWidgetItem* start, const QString& rest);

    Options m_options;
    QTreeWidgetItem* m_root = nullptr;
    QTreeWidgetItem* m_favorites = nullptr;
    QTreeWidgetItem* m_desktop = nullptr;
    QTreeWidgetItem* m_documents = nullptr;
    QTreeWidgetItem* m_computer = nullptr;
    QTreeWidgetItem* m_search = nullptr;
    QString m_ignoredChange;
    // The special folders as the tree was built.
    QString m_desktopPath;
    QString m_documentsPath;
    QString m_favoritesPath;
};

} // namespace qk
