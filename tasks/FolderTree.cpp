/*
 * Shows the special folders and drives as a tree, reads folders from disk only as they are needed,
 * and creates, renames and deletes folders in it. InitDstTree builds the top levels; below them a
 * placeholder child stands for a folder not yet read, loadNode replaces it with the real children,
 * and probe removes it where there is nothing to list. ResolveNodePath turns a node into a path on
 * disk, while SelectDstPath goes the other way and leaves its result in m_search, which the
 * lookups share. Where followsDrives is set, follow takes watches and FolderChanged adds the
 * folders they report.
 */
#include "tasks/FolderTree.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/ChangedFiles.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/FileName.h"
#include "platform/FolderListing.h"
#include "tasks/DiskWatchService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qk {

namespace {

constexpr int KindRole = Qt::UserRole + 1;
// Null means no watch was taken. The path is kept because a rename changes what the node resolves
// to, while the watch must be given back under the old one.
constexpr int WatchedRole = Qt::UserRole + 2;  // the folder this node's watch was taken for
constexpr int UnprobedRole = Qt::UserRole + 3; // listed with an expander not yet checked against its folder
constexpr int NameRole = Qt::UserRole + 4;     // the name's bytes, where the caption cannot show them
constexpr int FavoritesFolder = 6;

const QString kNewFolder = QStringLiteral("New Folder");

QString joinPath(const QString& folder, const QString& name) {
    // An empty folder adds no slash, so a drive's mount point joined to the Computer node's empty
    // path stays as it is. "/" and "etc" give "/etc", not "//etc".
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A picture with its closed and open faces; the tree shows the open one while the node is expanded.
QIcon twoStateIcon(const QString& themeName, const QString& openThemeName, QStyle::StandardPixmap closed,
                   QStyle::StandardPixmap open) {
    const QIcon closedIcon = QIcon::fromTheme(themeName, QApplication::style()->standardIcon(closed));
    // Without an open name both faces show the closed picture and the open pixmap goes unused, as
    // for the drives.
    const QIcon openIcon = openThemeName.isEmpty()
                               ? closedIcon
                               : QIcon::fromTheme(openThemeName, QApplication::style()->standardIcon(open));
    QIcon icon;
    for (const int side : {16, 22, 32}) {
        icon.addPixmap(closedIcon.pixmap(side), QIcon::Normal, QIcon::Off);
        icon.addPixmap(openIcon.pixmap(side), QIcon::Normal, QIcon::On);
    }
    return icon;
}

// One of the skin's tree pictures beside the program, else the style's.
QIcon skinIcon(const QString& file, QStyle::StandardPixmap fallback) {
    // The install folder comes first; the folder of the running program stands in while no install
    // path is set.
    QString folder = appContext().InstallPath;
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    const QString path = folder + QStringLiteral("/icon/") + file;
    if (QFileInfo::exists(path)) {
        const QIcon icon(path);
        if (!icon.isNull())
            return icon;
    }
    return QApplication::style()->standardIcon(fallback);
}

struct TreeIcons {
    QIcon root = skinIcon(QStringLiteral("temp1.ico"), QStyle::SP_ComputerIcon);
    QIcon computer = skinIcon(QStringLiteral("temp2.ico"), QStyle::SP_DriveHDIcon);
    QIcon documents = skinIcon(QStringLiteral("temp3.ico"), QStyle::SP_DirHomeIcon);
    QIcon desktop =
        QIcon::fromTheme(QStringLiteral("user-desktop"), QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
    QIcon folder = twoStateIcon(QStringLiteral("folder"), QStringLiteral("folder-open"), QStyle::SP_DirClosedIcon,
                                QStyle::SP_DirOpenIcon);
    QIcon removable =
        twoStateIcon(QStringLiteral("drive-removable-media"), {}, QStyle::SP_DriveFDIcon, QStyle::SP_DriveFDIcon);
    QIcon fixed = twoStateIcon(QStringLiteral("drive-harddisk"), {}, QStyle::SP_DriveHDIcon, QStyle::SP_DriveHDIcon);
    QIcon cdRom = twoStateIcon(QStringLiteral("drive-optical"), {}, QStyle::SP_DriveCDIcon, QStyle::SP_DriveCDIcon);
    QIcon network = twoStateIcon(QStringLiteral("folder-remote"), {}, QStyle::SP_DriveNetIcon, QStyle::SP_DriveNetIcon);
};

const TreeIcons& icons() {
    // Built on the first call and not at program start, because icons and the style need a running
    // QApplication. The trees then share the one set.
    static const TreeIcons set;
    return set;
}

QIcon driveIcon(DriveKind kind) {
    switch (kind) {
    case DriveKind::Removable:
        return icons().removable;
    case DriveKind::CdRom:
        return icons().cdRom;
    case DriveKind::Network:
        return icons().network;
    // Fixed disks, RAM disks and whatever else has no case of its own look like a hard disk.
    default:
        return icons().fixed;
    }
}

// A node and everything below it.
QList<QTreeWidgetItem*> subtree(QTreeWidgetItem* node) {
    QList<QTreeWidgetItem*> items{node};
    // The list grows while it is walked, so it goes by index: an append may move the storage and
    // would leave an iterator dangling. A node comes before its children.
    for (qsizetype i = 0; i < items.size(); ++i)
        for (int c = 0; c < items.at(i)->childCount(); ++c)
            items.append(items.at(i)->child(c));
    return items;
}

bool isSpecial(FolderTree::NodeKind kind) {
    using K = FolderTree::NodeKind;
    // Drives are left out on purpose: deleteBtnClick refuses them too, but with a message of their
    // own.
    return kind == K::Root || kind == K::Favorites || kind == K::Desktop || kind == K::Documents || kind == K::Computer;
}

} // namespace

// In-place rename: the typed name goes to the tree's check, which renames the folder and only then the caption.
class FolderTreeRenameDelegate : public QStyledItemDelegate {
public:
    explicit FolderTreeRenameDelegate(FolderTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Each edit starts unconfirmed, even if the last one was closed with Escape after some
        // other key had set the flag.
        m_confirmed = false;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    bool eventFilter(QObject* editor, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Noted before the base class sees the key, because its handling of Enter commits the
            // editor and so leads to setModelData. An editor left by Tab or by a click elsewhere
            // stays unconfirmed.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                m_confirmed = true;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        // The base version is not called, so the typed text does not reach the caption here;
        // setName writes it once the folder has been renamed on disk.
        const bool confirmed = std::exchange(m_confirmed, false);
        const auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            return;
        // The check may show a box; it runs once the editor is closed, not inside its closing.
        const QPersistentModelIndex target(index);
        // The queued call runs after the editor is gone, so the text is copied out now. The
        // persistent index turns invalid if the row disappears in the meantime.
        const QString text = line->text();
        QPointer<FolderTree> tree = m_tree;
        QMetaObject::invokeMethod(
            m_tree,
            [tree, target, text, confirmed] {
                if (!tree || !target.isValid())
                    return;
                // An edit still pending when its window closes goes with the window: no rename, and no box over a
                // window that is going away.
                if (!tree->window()->isVisible())
                    return;
                QTreeWidgetItem* node = tree->itemFromIndex(target);
                // Leaving the editor without a change is no rename; only Enter confirms the name as it stands.
                if (!confirmed && node && text == node->text(0))
                    return;
                tree->dstTreeViewEdited(node, text);
            },
            Qt::QueuedConnection);
    }

private:
    FolderTree* m_tree;
    mutable bool m_confirmed = false;
};

FolderTree::Options FolderTree::optionsFor(Variant variant) {
    Options o;
    // What a variant leaves unset keeps the default from Options.
    switch (variant) {
    case Variant::WizardDestination:
        o.createAndDelete = o.rename = true;
        o.noticeRank = DiskWatchService::WizardRank;
        break;
    case Variant::RestoreDestination:
        o.createAndDelete = o.rename = true;
        o.noticeRank = DiskWatchService::RestoreRank;
        break;
    case Variant::WizardSource:
        o.favorites = o.cdRom = true;
        o.noticeRank = DiskWatchService::WizardRank;
        break;
    case Variant::EncryptSource:
        o.cdRom = true;
        o.filter = Filter::NoSystemFolders;
        o.noticeRank = DiskWatchService::EncryptRank;
        break;
    case Variant::SyncLeft:
    case Variant::SyncRight:
        // Keeps network drives out of these trees even when IncludeNetworkDrives is on;
        // driveKindListed needs both.
        o.networkOnceAccepted = false;
        // Of the two sync trees only the right one lets folders be renamed.
        o.rename = variant == Variant::SyncRight;
        o.noticeRank = DiskWatchService::SyncRank;
        break;
    case Variant::Dropbox:
    case Variant::GoogleDrive:
        o.networkOnceAccepted = false;
        o.filter = Filter::WritableOnly;
        // The Google Drive tree shares the Dropbox settings but takes no watches, so its rank has
        // no effect while followsDrives is off.
        o.followsDrives = variant == Variant::Dropbox;
        o.noticeRank = DiskWatchService::DropboxRank;
        break;
    }
    return o;
}

FolderTree::FolderTree(Variant variant, QWidget* parent) : FolderTree(optionsFor(variant), parent) {}

FolderTree::FolderTree(const Options& options, QWidget* parent) : QTreeWidget(parent), m_options(options) {
    setUp();
}

FolderTree::~FolderTree() {
    // Runs before the base classes are torn down, so no change reaches a half-destroyed tree. It
    // also gives back the watches, and does nothing for a tree that was never registered.
    DiskWatchService::instance().removeHost(this);
}

void FolderTree::setUp() {
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // These triggers only decide which input may start an edit; edit then refuses nodes that are
    // not plain folders.
    setEditTriggers(m_options.rename ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                                     : QAbstractItemView::NoEditTriggers);
    setItemDelegate(new FolderTreeRenameDelegate(this));
    // Expanding is what normally loads a node. New rows may have come into view, so they are
    // probed right after.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (isUnloaded(node))
            loadNode(node);
        probeShown();
    });
    if (m_options.followsDrives) {
        // Registered once for the life of the tree: rebuilding it in InitDstTree drops the watches
        // but keeps the registration. When changes were lost, the loaded nodes are reread, since
        // it is unknown which folders they concerned.
        DiskWatchService::instance().addHost(
            this, m_options.noticeRank, [this](const QString& path) { FolderChanged(path); },
            [this] {
                refreshLoadedNodes();
                emit rescanNoticed();
            });
    }
}

const QIcon& FolderTree::folderIcon() {
    return icons().folder;
}

const QString& FolderTree::placeholderCaption() {
    // The text plays no part in recognising a placeholder, which goes by its kind. A real folder
    // with this very name is therefore still a folder.
    static const QString caption = QStringLiteral("System Fake.Don't remove.");
    return caption;
}

FolderTree::NodeKind FolderTree::kindOf(const QTreeWidgetItem* node) {
    return node ? NodeKind(node->data(0, KindRole).toInt()) : NodeKind::None;
}

bool FolderTree::isUnloaded(const QTreeWidgetItem* node) {
    // The child count tells three states apart: one placeholder means not read yet, no child means
    // nothing to list, and anything else means the children are real. Code that adds or removes
    // children has to keep to this.
    return node && node->childCount() == 1 && kindOf(node->child(0)) == NodeKind::Placeholder;
}

QTreeWidgetItem* FolderTree::addNode(QTreeWidgetItem* parent, const QString& caption, NodeKind kind) {
    QTreeWidgetItem* node = makeNode(caption, kind);
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    return node;
}

void FolderTree::setName(QTreeWidgetItem* node, const QString& name) {
    // The caption is only for the eye. Paths and comparisons go through nameOf, or a folder whose
    // name holds raw bytes would not be found on disk.
    node->setText(0, FileName::shown(name));
    // The invalid QVariant matters on a rename: it wipes the bytes of the old name, which nameOf
    // would otherwise go on returning.
    node->setData(0, NameRole, FileName::holdsRawBytes(name) ? QVariant(name) : QVariant());
}

QString FolderTree::nameOf(const QTreeWidgetItem* node) {
    if (!node)
        return {};
    const QVariant name = node->data(0, NameRole);
    return name.isValid() ? name.toString() : node->text(0);
}

QTreeWidgetItem* FolderTree::makeNode(const QString& caption, NodeKind kind) const {
    // The node is left without a parent, so addSubFolders can build a whole list of them before
    // the tree hears of any.
    auto* node = new QTreeWidgetItem;
    setName(node, caption);
    node->setData(0, KindRole, int(kind));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only plain folders can be renamed; special folders and drives stay fixed even where the
    // option is on.
    if (kind == NodeKind::Folder && m_options.rename)
        flags |= Qt::ItemIsEditable;
    node->setFlags(flags);
    switch (kind) {
    case NodeKind::Root:
        node->setIcon(0, icons().root);
        break;
    case NodeKind::Desktop:
        node->setIcon(0, icons().desktop);
        break;
    case NodeKind::Documents:
        node->setIcon(0, icons().documents);
        break;
    case NodeKind::Computer:
        node->setIcon(0, icons().computer);
        break;
    case NodeKind::Favorites:
    case NodeKind::Folder:
        node->setIcon(0, icons().folder);
        break;
    // A drive gets its icon from addDriveNodes, which knows what kind of drive it is.
    default:
        break;
    }
    return node;
}

void FolderTree::addPlaceholder(QTreeWidgetItem* node) {
    auto* placeholder = new QTreeWidgetItem;
    placeholder->setText(0, placeholderCaption());
    placeholder->setData(0, KindRole, int(NodeKind::Placeholder));
    // Not selectable, so the placeholder cannot become the target of a folder operation through a
    // click.
    placeholder->setFlags(Qt::ItemIsEnabled);
    node->addChild(placeholder);
}

void FolderTree::InitDstTree() {
    // Must come before the nodes are deleted and new ones are watched: the paths in WatchedRole go
    // with the nodes, and a watch left behind would be counted again by the new tree.
    DiskWatchService::instance().unwatchAll(this);
    clear();
    // The items these pointed to were just deleted. m_favorites may stay null after the build, so
    // SelectDstPath tests each node.
    m_favorites = m_desktop = m_documents = m_computer = m_search = nullptr;
    // Looked up once per build: each lookup reads the user's folder settings.
    m_desktopPath = GetSpecialFolderPath(CSIDL_DESKTOP);
    // The paths have to be set before the first addSubFolders, because ResolveNodePath reads them
    // and answers with an empty path for a special folder that has none.
    m_documentsPath = GetSpecialFolderPath(CSIDL_PERSONAL);
    m_favoritesPath = m_options.favorites ? GetSpecialFolderPath(FavoritesFolder) : QString();
    const AppContext& ctx = appContext();
    m_root = addNode(nullptr, ctx.ComputerName, NodeKind::Root);
    if (m_options.favorites) {
        // Offered only where the computer has such a folder: an empty path would become an empty source.
        const QString& favorites = m_favoritesPath;
        if (!favorites.isEmpty() && QFileInfo(favorites).isDir()) {
            m_favorites = addNode(m_root, QFileInfo(favorites).fileName(), NodeKind::Favorites);
            addSubFolders(m_favorites);
        }
    }
    m_desktop = addNode(m_root, ctx.DesktopName, NodeKind::Desktop);
    addSubFolders(m_desktop);
    m_documents = addNode(m_root, ctx.MyDocumentsName, NodeKind::Documents);
    addSubFolders(m_documents);
    m_computer = addNode(m_root, ctx.MyComputerName, NodeKind::Computer);
    addDriveNodes();
    m_root->setExpanded(true);
    m_computer->setExpanded(true);
    setCurrentItem(m_computer);
    // Does nothing while the tree is hidden; the first paint then does the probing.
    probeShown();
    emit treeBuilt();
}

bool FolderTree::driveKindListed(int kind) const {
    switch (DriveKind(kind)) {
    case DriveKind::Removable:
    case DriveKind::Fixed:
    case DriveKind::RamDisk:
        return true;
    case DriveKind::CdRom:
        return m_options.cdRom;
    case DriveKind::Network:
        // Two switches in a row: the tree has to allow network drives and the program's setting
        // has to include them.
        return m_options.networkOnceAccepted && appContext().IncludeNetworkDrives;
    default:
        return false;
    }
}

void FolderTree::addDriveNodes() {
    for (const DriveInfo& drive : Drives::list()) {
        if (!driveKindListed(int(drive.kind)))
            continue;
        // The mount point itself is the node's name, because paths are put together from names;
        // the friendlier display name only goes into the tooltip.
        QTreeWidgetItem* node = addNode(m_computer, drive.mountPoint, NodeKind::Drive);
        node->setIcon(0, driveIcon(drive.kind));
        node->setToolTip(0, drive.displayName());
        // UnprobedRole is not set here, so a drive keeps its expander until it is expanded, even
        // if it turns out to hold no folders.
        addPlaceholder(node);
    }
}

bool FolderTree::listsFolder(const QString& folder, const QString& name, bool isFolder, quint64 device,
                             quint64 parentDevice) const {
    // Links are no folders here, and another filesystem mounted inside is a drive of its own.
    if (!isFolder || device != parentDevice)
        return false;
    // Reached only by real folders on the parent's filesystem. With "/" on device 1 and "/home" on
    // device 2, "home" is not listed below "/" but shows up as a drive, if its kind is listed.
    switch (m_options.filter) {
    case Filter::Standard:
        return true;
    case Filter::NoSystemFolders:
        return !SystemFolders::isSystemPath(joinPath(folder, name));
    case Filter::WritableOnly:
        // The encoded name keeps its original bytes, so a folder whose name is not valid UTF-8 is
        // tested under its true name.
        return ::access(FileName::encode(joinPath(folder, name)).constData(), W_OK) == 0;
    }
    return true;
}

bool FolderTree::hasListedSubFolder(const QString& folder) const {
    // Needed for its device number, against which listsFolder tells mounted filesystems from
    // ordinary sub-folders.
    const auto self = FolderListing::entry(folder);
    if (!self || self->kind != FolderEntry::Folder)
        return false;
    // Applies the same test as addSubFolders, so an expander stays exactly where expanding would
    // list something.
    return FolderListing::firstFolder(
               folder, [&](const FolderEntry& e) { return listsFolder(folder, e.name, true, e.device, self->device); })
        .has_value();
}

void FolderTree::addSubFolders(QTreeWidgetItem* node) {
    // Empty for the root, for Computer and for a special folder that does not exist; none of these
    // has a folder to list.
    const QString folder = ResolveNodePath(node);
    if (folder.isEmpty())
        return;
    const auto self = FolderListing::entry(folder);
    if (!self || self->kind != FolderEntry::Folder)
        return;
    QStringList names;
    for (const FolderEntry& e : FolderListing::folders(folder))
        if (listsFolder(folder, e.name, true, e.device, self->device))
            names.append(e.name);
    // Names in the order people read them, whatever their case; equal names by case after that.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // "apple", "Banana", "cherry" stay in that order, where a plain comparison would put
        // "Banana" first. "Docs" and "docs" compare as 0 here, and the second comparison then puts
        // "Docs" first, so the order does not depend on how the disk lists them.
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    // Each child gets an expander for now; whether it has sub-folders of its own is read when it is shown, so a
    // folder of thousands costs one listing, not one more per child.
    QList<QTreeWidgetItem*> children;
    children.reserve(names.size());
    for (const QString& name : names) {
        QTreeWidgetItem* child = makeNode(name, NodeKind::Folder);
        addPlaceholder(child);
        child->setData(0, UnprobedRole, true);
        children.append(child);
    }
    // Added in one go, so the view is told once and not once per name.
    node->addChildren(children);
    // Watched even when nothing was listed, so that a folder created here later is noticed.
    follow(node);
}

void FolderTree::probe(QTreeWidgetItem* node) {
    if (!node || !node->data(0, UnprobedRole).toBool())
        return;
    // Cleared before the check, so a node is read at most once however often it is painted.
    node->setData(0, UnprobedRole, QVariant());
    // The placeholder stays where there is something to list; the children themselves are read
    // only when the node is expanded.
    if (!isUnloaded(node) || hasListedSubFolder(ResolveNodePath(node)))
        return;
    // Without a child the node counts as read and empty, and addFolderUnder puts a placeholder
    // back when a folder appears in it.
    delete node->takeChild(0);
    // A folder made inside an empty one gives it an expander.
    follow(node);
}

void FolderTree::probeShown() {
    // A hidden tree has no rows in view, and probing would read folders nobody may ever look at.
    if (!isVisible())
        return;
    // The rows in view are gathered first: each expander that goes changes the layout, which the next look at the
    // rows would lay out anew.
    const int bottom = viewport()->height();
    QList<QTreeWidgetItem*> shown;
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
        // A row that is only partly visible still counts. With a viewport 300 high and rows of 20,
        // the row at 280 is taken and the one at 300 ends the loop.
        if (visualRect(index).top() >= bottom)
            break;
        shown.append(itemFromIndex(index));
    }
    for (QTreeWidgetItem* node : shown)
        probe(node);
}

void FolderTree::paintEvent(QPaintEvent* event) {
    // Rows scrolled or laid out into view are checked before they are drawn, so no expander is ever drawn wrong.
    probeShown();
    QTreeWidget::paintEvent(event);
}

void FolderTree::loadNode(QTreeWidgetItem* node) {
    // Makes the call free for a node already read, so callers need not check first.
    if (!isUnloaded(node))
        return;
    // Listing the folder answers what the probe would have asked.
    node->setData(0, UnprobedRole, QVariant());
    // Goes before the children are added: left in place, it would sit among them as a row of its
    // own.
    delete node->takeChild(0);
    addSubFolders(node);
    emit nodeLoaded(node);
}

void FolderTree::follow(QTreeWidgetItem* node) {
    // At most one watch per node. The service counts watches, so a second one would survive the
    // single unwatch done on rename or delete.
    if (!m_options.followsDrives || !node->data(0, WatchedRole).isNull())
        return;
    const QString folder = ResolveNodePath(node);
    if (folder.isEmpty())
        return;
    DiskWatchService::instance().watch(this, folder);
    node->setData(0, WatchedRole, folder);
}

// --- paths -----------------------------------------------------------------------------------------------------

QString FolderTree::ResolveNodePath(const QTreeWidgetItem* node) const {
    QStringList captions;
    const QTreeWidgetItem* level1 = node;
    // Climbs to level 1, the child of the root, and collects the names passed on the way. Level 1
    // itself is not collected, since it stands for a folder of its own or, for Computer, for
    // nothing.
    while (level1 && level1->parent() && level1->parent()->parent()) {
        captions.prepend(nameOf(level1));
        level1 = level1->parent();
    }
    if (!level1 || !level1->parent())
        return {}; // the root, or nothing
    QString path;
    switch (kindOf(level1)) {
    case NodeKind::Desktop:
        path = m_desktopPath;
        break;
    case NodeKind::Documents:
        path = m_documentsPath;
        break;
    case NodeKind::Favorites:
        path = m_favoritesPath;
        break;
    // Leaves the path empty, so the mount point below becomes its start: Computer, "/mnt/data",
    // "a" gives "/mnt/data/a". The Computer node alone resolves to an empty path.
    case NodeKind::Computer:
        break;
    default:
        path = nameOf(level1);
        break;
    }
    if (path.isEmpty() && kindOf(level1) != NodeKind::Computer)
        return {}; // a special folder the computer does not have: nothing lies below it
    for (const QString& caption : captions)
        path = joinPath(path, caption);
    return path;
}

QString FolderTree::GetNodePath(const QTreeWidgetItem* node) const {
    if (!node)
        return {};
    // Builds the path as shown, not as found on disk: a folder "Work" under a desktop node named
    // "Desktop" gives "Desktop/Work", while below a drive it is the real path. SelectDstPath reads
    // the same form.
    QString path = nameOf(node);
    // Up to level 1; the Computer node itself is never part of a drive's path.
    for (const QTreeWidgetItem* up = node->parent(); up && up->parent(); up = up->parent()) {
        if (kindOf(up) == NodeKind::Computer)
            break;
        path = joinPath(nameOf(up), path);
    }
    return path;
}

QString FolderTree::realPath(const QString& displayPath) {
    return SourceList::resolveSpecialName(displayPath);
}

QTreeWidgetItem* FolderTree::childWithCaption(QTreeWidgetItem* parent, const QString& caption) const {
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        // Compares true names, case included, and passes over the placeholder, whose text is no
        // folder's name.
        if (kindOf(child) != NodeKind::Placeholder && nameOf(child) == caption)
            return child;
    }
    return nullptr;
}

bool FolderTree::FindDstChildNode(const QString& caption) {
    QTreeWidgetItem* node = m_search;
    // A node without children has no child of any name (not even one named like itself).
    if (!node || node->childCount() == 0)
        return false;
    // A lookup may go deeper than the user has expanded, so an unread node is read here.
    loadNode(node);
    QTreeWidgetItem* child = childWithCaption(node, caption);
    if (!child)
        return false;
    // Moves only on success. After a failed search m_search stands on the deepest node that
    // matched.
    m_search = child;
    return true;
}

QTreeWidgetItem* FolderTree::findPath(QTreeWidgetItem* start, const QString& rest) {
    m_search = start;
    if (!start)
        return nullptr;
    // A trailing "/" leaves an empty last name, which no folder has.
    for (const QString& name : rest.split(QLatin1Char('/')))
        if (!FindDstChildNode(name))
            return nullptr;
    return m_search;
}

bool FolderTree::SelectDstPath(const QString& displayPath) {
    // Only m_search moves and nodes on the way are loaded; the current item stays as it is until
    // selectPath sets it.
    const AppContext& ctx = appContext();
    const QString slash = QStringLiteral("/");
    struct Special {
        QTreeWidgetItem* node;
        QString name;
    };
    for (const Special& special :
         {Special{m_desktop, ctx.DesktopName}, Special{m_documents, ctx.MyDocumentsName},
          Special{m_computer, ctx.MyComputerName}, Special{m_favorites, nameOf(m_favorites)}}) {
        if (!special.node || special.name.isEmpty())
            continue;
        if (displayPath == special.name) {
            m_search = special.node;
            return true;
        }
        // Computer is left out because paths below it begin with a mount point, not with its name.
        // The slash in the test keeps "Desktop2" from passing as something below "Desktop".
        if (special.node != m_computer && displayPath.startsWith(special.name + slash))
            return findPath(special.node, displayPath.mid(special.name.size() + 1)) != nullptr;
    }
    // A path that no drive holds leaves the search on Computer.
    m_search = m_computer;
    if (!m_computer || !displayPath.startsWith(slash))
        return false;
    // The drive with the longest mount point that holds the path.
    QTreeWidgetItem* drive = nullptr;
    for (int i = 0; i < m_computer->childCount(); ++i) {
        QTreeWidgetItem* candidate = m_computer->child(i);
        const QString mount = nameOf(candidate);
        // The slash after the mount point matters: without it "/mnt/a" would claim "/mnt/ab".
        // Among "/", "/home" and "/home/data", the path "/home/data/x" fits all three and the
        // longest wins.
        const bool holds =
            displayPath == mount || displayPath.startsWith(mount.endsWith(QLatin1Char('/')) ? mount : mount + slash);
        if (holds && (!drive || mount.size() > nameOf(drive).size()))
            drive = candidate;
    }
    if (!drive)
        return false;
    m_search = drive;
    const QString mount = nameOf(drive);
    if (displayPath == mount)
        return true;
    // Skips the slash unless the mount point already ends in one: "/home/u" on "/home" is cut at 6
    // and "/etc" on "/" at 1, leaving "u" and "etc".
    const QString rest = displayPath.mid(mount.size() + (mount.endsWith(QLatin1Char('/')) ? 0 : 1));
    return findPath(drive, rest) != nullptr;
}

bool FolderTree::selectPath(const QString& displayPath) {
    // On failure the current item is unchanged, though m_search may have moved.
    if (!SelectDstPath(displayPath))
        return false;
    setCurrentItem(m_search);
    scrollToItem(m_search);
    return true;
}

void FolderTree::collapseToComputer() {
    collapseAll();
    SelectDstPath(appContext().MyComputerName);
}

// --- folder operations -------------------------------------------------------------------------------------------

bool FolderTree::canOperate() const {
    // Disabling the tree stops its own mouse and keyboard input, but the button methods can still
    // be called, so they ask here.
    return isEnabled();
}

bool FolderTree::dstTreeViewEditing(const QTreeWidgetItem* node) const {
    // Asked before an editor opens and again when its queued result arrives, since the tree may
    // have been disabled in between. A null node has the kind None and is refused.
    return m_options.rename && canOperate() && kindOf(node) == NodeKind::Folder;
}

bool FolderTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // editItem passes through here as well, so it meets the same rule. A call with NoEditTriggers
    // only offers the event to the delegate and opens no editor, so it is let through.
    if (trigger != NoEditTriggers && !dstTreeViewEditing(itemFromIndex(index)))
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

void FolderTree::renameBtnClick() {
    QTreeWidgetItem* node = currentItem();
    if (!dstTreeViewEditing(node))
        return;
    setFocus();
    editItem(node);
}

void FolderTree::dstTreeViewEdited(QTreeWidgetItem* node, const QString& text) {
    if (!dstTreeViewEditing(node) || !node->parent())
        return;
    // A name is one path component: anything that would move the folder elsewhere is no name.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..") ||
        text.contains(QLatin1Char('/')) || text.contains(QChar(0))) {
        Dialogs::errorBox(this, Wording[239]);
        return;
    }
    // The caption as it stands names the folder itself, whose name may hold bytes the caption cannot show.
    if (text == node->text(0) || childWithCaption(node->parent(), text.trimmed())) {
        Dialogs::errorBox(this, Wording[150]);
        return;
    }
    // Both paths are worked out while the node still has its old name, because ResolveNodePath
    // reads the names in the tree.
    const QString from = ResolveNodePath(node);
    const QString to = joinPath(ResolveNodePath(node->parent()), text);
    // Never onto something that exists: a file of that name stays what it is.
    if (::renameat2(AT_FDCWD, FileName::encode(from).constData(), AT_FDCWD, FileName::encode(to).constData(),
                    RENAME_NOREPLACE) != 0) {
        // Saved at once, before any further call can overwrite it. The caption has not been
        // touched yet, so a failed rename leaves the node as it was.
        const int error = errno;
        ReportError(QString(), to, ReportSystemError | ReportShowBox, error);
        return;
    }
    // The watches below the folder were taken under its old path.
    QList<QTreeWidgetItem*> watched;
    for (QTreeWidgetItem* item : subtree(node)) {
        if (item->data(0, WatchedRole).isNull())
            continue;
        // Given back under the stored path, which is the one the service counted. Clearing the
        // role then lets follow take a new watch.
        DiskWatchService::instance().unwatch(this, item->data(0, WatchedRole).toString());
        item->setData(0, WatchedRole, QVariant());
        watched.append(item);
    }
    // Has to stand between the two loops: follow resolves each path from the names in the tree and
    // must find the new one.
    setName(node, text);
    for (QTreeWidgetItem* item : watched)
        follow(item);
    setFocus();
}

void FolderTree::newBtnClick() {
    QTreeWidgetItem* node = currentItem();
    if (!m_options.createAndDelete || !canOperate() || !node)
        return;
    const NodeKind kind = kindOf(node);
    // Neither node stands for a folder, so there is nowhere to create one.
    if (kind == NodeKind::Root || kind == NodeKind::Computer) {
        Dialogs::messageBox(this, Wording[146], AppName, Dialogs::Icon::Warning);
        return;
    }
    // The children must be read before the name is chosen, or names already in use would go
    // unseen.
    loadNode(node);
    node->setExpanded(true);
    QString name = kNewFolder;
    // With "New Folder" and "New Folder (2)" present the result is "New Folder (3)". Only listed
    // folders are compared; a file of that name makes mkdir fail, and the error is reported.
    for (int n = 2; childWithCaption(node, name); ++n)
        name = kNewFolder + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    const QString folder = ResolveNodePath(node);
    const QString path = joinPath(folder, name);
    // By the bytes of the folder's name: a name that is not UTF-8 never gets a look-alike folder made beside it.
    ChangedFiles::MakePath(folder);
    if (folder.isEmpty() || ::mkdir(FileName::encode(path).constData(), 0777) != 0) {
        // With an empty folder mkdir was never called and errno would be left over from something
        // else, so the missing folder is reported as ENOENT.
        const int error = folder.isEmpty() ? ENOENT : errno;
        ReportError(QStringLiteral("0"), path, ReportSystemError | ReportShowBox | ReportWriteLog, error);
        return;
    }
    QTreeWidgetItem* child = addNode(node, name, NodeKind::Folder);
    // A new folder is empty, so it gets a watch and no expander. When its own creation is reported
    // by the service, addFolderUnder finds the name already there and adds nothing.
    follow(child);
    setCurrentItem(child);
    setFocus();
    // Opens the editor on the suggested name, so the folder can be named straight away.
    if (m_options.rename)
        editItem(child);
}

void FolderTree::deleteBtnClick() {
    QTreeWidgetItem* node = currentItem();
    if (!m_options.createAndDelete || !canOperate() || !node)
        return;
    const NodeKind kind = kindOf(node);
    if (isSpecial(kind)) {
        Dialogs::messageBox(this, Wording[148] + QStringLiteral("\r\n- ") + node->text(0), AppName,
                            Dialogs::Icon::Warning);
        return;
    }
    if (kind == NodeKind::Drive) {
        Dialogs::errorBox(this, Wording[147]);
        return;
    }
    const QString path = ResolveNodePath(node);
    if (!Dialogs::question(this, Wording[149] + QStringLiteral("\r\n- ") + path, Wording[99], Wording[103],
                           Wording[104], Dialogs::No))
        return;
    // The question above is the confirmation; the path goes whole, so a comma stays part of its name.
    if (DeleteFilesToRecycleBin({path}, false) != 0) {
        // The call may fail without setting errno; EIO then keeps the report from naming error 0.
        const int error = errno != 0 ? errno : EIO;
        ReportError(QStringLiteral("0"), path, ReportSystemError | ReportShowBox | ReportWriteLog, error);
    } else if (!FolderListing::entry(path)) {
        // Reached only when nothing exists at the path any more; otherwise the node stays. The
        // watches go first, because their paths are stored in the nodes about to be deleted.
        for (QTreeWidgetItem* item : subtree(node))
            if (!item->data(0, WatchedRole).isNull())
                DiskWatchService::instance().unwatch(this, item->data(0, WatchedRole).toString());
        delete node;
    }
    setFocus();
}

// --- following the drives ----------------------------------------------------------------------------------------

void FolderTree::addFolderUnder(QTreeWidgetItem* parent, const QString& name) {
    if (isUnloaded(parent))
        return; // listed when it is expanded
    const QString folder = ResolveNodePath(parent);
    const QString path = joinPath(folder, name);
    // Both are read afresh, since the folder may have vanished again or been replaced by a file
    // before the notice arrived.
    const auto self = FolderListing::entry(folder);
    const auto entry = FolderListing::entry(path);
    if (!self || !entry || !listsFolder(folder, name, entry->kind == FolderEntry::Folder, entry->device, self->device))
        return;
    if (parent->childCount() == 0) {
        // The node was read and empty. It gets an expander only, and the new folder is listed when
        // it is expanded, so folderNodeAdded is not emitted here.
        addPlaceholder(parent);
        return;
    }
    // The same folder can be reported more than once, and refreshLoadedNodes offers those already
    // shown.
    if (childWithCaption(parent, name))
        return;
    QTreeWidgetItem* child = addNode(parent, name, NodeKind::Folder);
    // Checked right here, so the child needs no UnprobedRole. Without sub-folders it is watched
    // instead, so that one made later brings the expander.
    if (hasListedSubFolder(path))
        addPlaceholder(child);
    else
        follow(child);
    emit folderNodeAdded(child);
}

void FolderTree::AddDstFolderOnChange(const QString& path) {
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 || cut == path.size() - 1)
        return;
    // "/a/b" gives the parent "/a" and the name "b". For "/a" the cut is at 0 and the parent is
    // "/", where left(0) would be empty.
    const QString parent = cut == 0 ? QStringLiteral("/") : path.left(cut);
    const QString name = path.mid(cut + 1);
    // A folder on the desktop or in the documents shows under those nodes as well as under its drive.
    QStringList parents{parent};
    const AppContext& ctx = appContext();
    for (const auto& [folder, displayName] :
         {std::pair{m_desktopPath, ctx.DesktopName}, std::pair{m_documentsPath, ctx.MyDocumentsName}}) {
        // With the desktop at "/home/u/Desktop" and named "Desktop", the parent
        // "/home/u/Desktop/A" loses its first 15 characters and becomes "Desktop/A".
        if (!displayName.isEmpty() && SourceList::isAtOrBelow(parent, folder))
            parents.prepend(displayName + parent.mid(folder.size()));
    }
    for (const QString& display : parents) {
        // Each place is looked up on its own, and one that is not in the tree is passed over. The
        // search moves m_search but not the user's selection.
        if (SelectDstPath(display))
            addFolderUnder(m_search, name);
    }
}

void FolderTree::FolderChanged(const QString& path) {
    if (!m_ignoredChange.isEmpty() && path.contains(m_ignoredChange))
        return;
    // Before InitDstTree has run there are no nodes to add to, but the notice still goes out
    // below.
    if (m_root) {
        const auto entry = FolderListing::entry(path);
        // A path that is gone or is a file adds no node. Listeners hear of it all the same through
        // changeNoticed.
        if (entry && entry->kind == FolderEntry::Folder)
            AddDstFolderOnChange(path);
    }
    emit changeNoticed(path);
}

void FolderTree::refreshLoadedNodes() {
    // Collected before anything is added, so the walk does not run over nodes that it causes
    // itself. Unread nodes are left out, as expanding them reads the disk anyway.
    QList<QTreeWidgetItem*> loaded;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        const NodeKind kind = kindOf(*it);
        if ((kind == NodeKind::Folder || kind == NodeKind::Drive || kind == NodeKind::Desktop ||
             kind == NodeKind::Documents || kind == NodeKind::Favorites) &&
            !isUnloaded(*it))
            loaded.append(*it);
    }
    for (QTreeWidgetItem* node : loaded) {
        const QString folder = ResolveNodePath(node);
        // Folders already shown are skipped by name. For a node without children the first listed
        // folder brings a placeholder, after which the node counts as unread and the rest return
        // early.
        for (const FolderEntry& e : FolderListing::entries(folder))
            if (e.kind == FolderEntry::Folder)
                addFolderUnder(node, e.name);
    }
}

} // namespace qk
