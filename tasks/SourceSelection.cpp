/*
 * Keeps a list of chosen paths in step with two views of the disk: the tick state stored on the
 * folder tree's nodes and the marks on the rows of the folder being listed. A press on a node runs
 * through ToggleSourceItem(), a press on a row through FileListViewMouseDown(); both change the
 * list, then carry the new state down the subtree, up the ancestors and over to the twin node,
 * since a folder may stand in the tree under a display name and under its real path. A folder
 * taken whole is one entry; unticking something inside splits it into what stays, and ticking the
 * last missing part can merge it again. Signals of the tree stamp new nodes, refill the rows and
 * drop pointers to nodes about to go. For counting, the list is filtered through the same
 * expansion a run uses.
 */
#include "tasks/SourceSelection.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "platform/Dialogs.h"
#include "platform/FolderListing.h"
#include "platform/Formatting.h"
#include "tasks/DiskWatchService.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QTreeWidgetItem>
#include <algorithm>
#include <ctime>
#include <optional>

namespace qk {

namespace {

// The node's own state is kept apart from Qt::CheckStateRole, so trees that draw no boxes still
// carry one.
constexpr int StateRole = Qt::UserRole + 10;
// Ends each entry in the texts given to SourceList::expand() and to the size counters.
const QString kLineEnd = QStringLiteral("\r\n");

// The test for a trailing slash matters for the root: "/" and "etc" give "/etc". Entries are
// compared as text, so "//etc" would match nothing.
QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare display name such as "Desktop" gives an empty
// text, which entryInside() takes as having no folder.
QString parentOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return {};
    return cut == 0 ? QStringLiteral("/") : path.left(cut);
}

// An entry as a path on disk: both forms of a twin give the same text.
QString onDisk(const QString& entry) {
    const QString path = SourceList::resolveSpecialName(entry);
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// Strict: a node is not below itself, so callers that also accept the node itself compare for
// equality separately. Null on either side gives false.
bool isBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor) {
    if (!node || !ancestor)
        return false;
    for (const QTreeWidgetItem* up = node->parent(); up; up = up->parent())
        if (up == ancestor)
            return true;
    return false;
}

bool isPlaceholder(const QTreeWidgetItem* node) {
    return FolderTree::kindOf(node) == FolderTree::NodeKind::Placeholder;
}

// What a folder shows in the file list: files and folders by lstat (links, FIFOs, sockets and devices never),
// nothing of another filesystem mounted inside, in the order people read names.
QList<FolderEntry> listedEntries(const QString& folder, bool systemEntries) {
    // The folder's own entry supplies the device number its contents are compared with. A path
    // that cannot be read, or is no folder, lists as empty.
    const auto self = FolderListing::entry(folder);
    if (!self || self->kind != FolderEntry::Folder)
        return {};
    QList<FolderEntry> listed = FolderListing::entries(folder);
    listed.removeIf([&](const FolderEntry& e) {
        return e.kind == FolderEntry::Other || e.device != self->device ||
               (!systemEntries && SystemFolders::isLeftOut(joinPath(folder, e.name)));
    });
    // Most names are plain ASCII: theirs compare without case by a lowered copy made once, which orders them as
    // the comparison without case does.
    struct Keyed {
        QByteArray lowered; // empty for a name beyond ASCII
        FolderEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(listed.size()));
    for (FolderEntry& e : listed) {
        QByteArray lowered;
        if (std::all_of(e.name.cbegin(), e.name.cend(), [](QChar c) { return c.unicode() < 0x80; }))
            lowered = e.name.toLatin1().toLower();
        keyed.push_back({std::move(lowered), std::move(e)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // The lowered copies serve only when both names have one; a single name beyond ASCII sends
        // the pair to the full comparison.
        const int c = !a.lowered.isEmpty() && !b.lowered.isEmpty()
                          ? a.lowered.compare(b.lowered)
                          : a.entry.name.compare(b.entry.name, Qt::CaseInsensitive);
        // Names equal but for case are ordered by their exact text, "Readme" before "readme".
        // std::sort does not keep equal items in place, so without this their order could change
        // from one listing to the next.
        return c != 0 ? c < 0 : a.entry.name < b.entry.name;
    });
    // The entries were moved out of listed above; this moves them back in sorted order, filling
    // the same number of places.
    for (qsizetype i = 0; i < listed.size(); ++i)
        listed[i] = std::move(keyed[size_t(i)].entry);
    return listed;
}

// The Type and Date texts of one listing. A folder holds few types and its files share few minutes: each type's
// description and icon name (reading a description walks the type's translated comments) and each minute's text
// are worked out once per listing.
class ListingTexts {
public:
    struct Type {
        QString text;
        QString iconName;
    };

    // The type is found from the name alone, without opening the file, and cached under the MIME
    // type's name.
    Type type(const FolderEntry& e) {
        const QMimeType mime = e.kind == FolderEntry::Folder
                                   ? m_mimes.mimeTypeForName(QStringLiteral("inode/directory"))
                                   : m_mimes.mimeTypeForFile(e.name, QMimeDatabase::MatchExtension);
        auto it = m_types.constFind(mime.name());
        if (it == m_types.cend())
            it = m_types.insert(mime.name(),
                                {mime.isValid() && !mime.isDefault() ? mime.comment() : QString(), mime.iconName()});
        // The cached text is empty for an invalid or default type, and the text must then come
        // from the file's own name. That result is built anew for each file, as two files of the
        // same unknown type may have different extensions.
        if (!it->text.isEmpty())
            return *it;
        // An unknown type reads as the name's extension.
        const qsizetype dot = e.name.lastIndexOf(QLatin1Char('.'));
        // "data.xyz" reads "xyz"; a name without a dot gets an empty text. The icon still comes
        // from the cached type.
        return {dot < 0 ? QString() : e.name.mid(dot + 1), it->iconName};
    }

    QString date(const FolderEntry& e) {
        const auto minute = localMinute(e.modified.tv_sec);
        // Without a minute there is no key to cache under, so the text is made directly.
        if (!minute)
            return SourceSelection::dateText(QDateTime::fromSecsSinceEpoch(e.modified.tv_sec));
        auto it = m_dates.constFind(*minute);
        if (it == m_dates.cend())
            it = m_dates.insert(*minute, SourceSelection::dateText(QDateTime::fromSecsSinceEpoch(e.modified.tv_sec)));
        return *it;
    }

private:
    // The minute of a time on the local clock, which is all the Date column shows of it; nullopt where the C
    // library cannot place the time.
    static std::optional<qint64> localMinute(time_t seconds) {
        tm local{};
        if (!::localtime_r(&seconds, &local))
            return std::nullopt;
        // Adding the offset from UTC turns the time into seconds as the local clock shows them, so
        // files with the same key have the same date text, also across a change of summer time.
        const qint64 onClock = qint64(seconds) + local.tm_gmtoff;
        // Rounds down on both sides of zero: -1 gives (-1 - 59) / 60 = -1, and -61 gives -2. Plain
        // division would put -30 and 30 both into minute 0, and they would share one text.
        return onClock >= 0 ? onClock / 60 : (onClock - 59) / 60;
    }

    const QMimeDatabase m_mimes;
    QHash<QString, Type> m_types;
    QHash<qint64, QString> m_dates;
};

QString rowColumnText(const SourceSelection::FileRow& row, int column) {
    switch (column) {
    case 1:
        return row.sizeText;
    case 2:
        return row.typeText;
    case 3:
        return row.dateText;
    default:
        return row.name;
    }
}

} // namespace

// Variants not named here keep the defaults of Switches. The two sync sides differ only in the
// Outlook notice.
SourceSelection::Switches SourceSelection::switchesFor(FolderTree::Variant variant) {
    Switches s;
    switch (variant) {
    case FolderTree::Variant::EncryptSource:
        s.sizeRequest = false;
        s.collapseGuard = false;
        s.singleRowEntersRow = true;
        s.systemEntries = false;
        s.outlookNotice = false;
        s.initialSortColumn = 0;
        s.initialSortAscending = false;
        break;
    case FolderTree::Variant::SyncLeft:
    case FolderTree::Variant::SyncRight:
        s.sizeRequest = false;
        s.collapseGuard = false;
        s.drawBoxes = false;
        s.listsFolderEntries = true;
        s.clearsOnSelectionMove = true;
        s.outlookNotice = variant == FolderTree::Variant::SyncLeft;
        break;
    default:
        break;
    }
    return s;
}

SourceSelection::SourceSelection(FolderTree* tree, const Switches& switches, QObject* parent)
    : QObject(parent ? parent : tree), m_tree(tree), m_switches(switches), m_sortColumn(switches.initialSortColumn),
      m_sortAscending(switches.initialSortAscending) {
    connect(tree, &FolderTree::treeBuilt, this, [this] {
        // With the path emptied, FillFileList() sets a new watch even when the same folder is
        // listed again; otherwise watchListedFolder() would see no change and return. Stamping
        // comes before the fill because the fill reads the node's state for the row marks.
        m_watchedFolder.clear(); // a rebuild gave up every watch of the tree
        m_entries.clear();
        stampTree();
        FillFileList(m_tree->currentItem());
    });
    connect(tree, &FolderTree::nodeLoaded, this, [this](QTreeWidgetItem* node) { stampLoaded(node); });
    // Unset looks like an empty box, but ToggleSourceItem() treats it differently: under a ticked
    // ancestor, such a folder gets past that ancestor's entry and can be entered by itself.
    connect(tree, &FolderTree::folderNodeAdded, this, [this](QTreeWidgetItem* node) { stamp(node, Unset); });
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { currentChanged(node); });
    connect(tree, &FolderTree::changeNoticed, this, [this](const QString& path) { changeNoticed(path); });
    connect(tree, &FolderTree::rescanNoticed, this, [this] { FillFileList(m_listedNode); });
    // The rows' node may go with a rebuild or a deleted folder; the rows must not keep pointing at it.
    connect(tree->model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_listedNode = nullptr; });
    connect(tree->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                // The listed node may lie deeper than the removed row, so the ancestors are tested
                // as well. The loop ends once the pointer is dropped.
                for (int r = first; m_listedNode && r <= last; ++r) {
                    const QTreeWidgetItem* gone = m_tree->itemFromIndex(m_tree->model()->index(r, 0, parent));
                    if (gone == m_listedNode || isBelow(m_listedNode, gone))
                        m_listedNode = nullptr;
                }
            });
    // A tree built before this object was connected has already sent treeBuilt, so its nodes are
    // stamped here.
    if (tree->rootNode())
        stampTree();
}

// --- states ------------------------------------------------------------------------------------------------------

int SourceSelection::stateOf(const QTreeWidgetItem* node) {
    if (!node)
        return NoBox;
    // A stored state wins. A node not stamped yet is judged by its kind: one that can have a box
    // counts as Unchecked.
    const QVariant state = node->data(0, StateRole);
    if (state.isValid())
        return state.toInt();
    using K = FolderTree::NodeKind;
    const K kind = FolderTree::kindOf(node);
    return kind == K::Root || kind == K::Computer || kind == K::Placeholder || kind == K::None ? NoBox : Unchecked;
}

// Null counts as boxless, so the callers use this one test both for "nothing listed" and for nodes
// that cannot be ticked.
bool SourceSelection::isBoxless(const QTreeWidgetItem* node) const {
    using K = FolderTree::NodeKind;
    const K kind = FolderTree::kindOf(node);
    return !node || kind == K::Root || kind == K::Computer || kind == K::Placeholder || kind == K::None;
}

// The one place that writes a node's state. Whatever the caller asks for, a boxless node gets
// NoBox, which lets stampTree() pass Unchecked for the whole tree.
void SourceSelection::stamp(QTreeWidgetItem* node, int state) {
    if (!node || isPlaceholder(node))
        return;
    if (isBoxless(node))
        state = NoBox;
    node->setData(0, StateRole, state);
    // An invalid value for the check state role makes the view draw no box at all, whereas
    // Qt::Unchecked would draw an empty one. The state itself is already stored above.
    if (!m_switches.drawBoxes || state == NoBox)
        node->setData(0, Qt::CheckStateRole, QVariant());
    else
        node->setData(0, Qt::CheckStateRole, state == Checked ? Qt::Checked : Qt::Unchecked);
}

void SourceSelection::stampTree() {
    // Walks the loaded nodes with a list of its own instead of recursion; the order does not
    // matter, as each node is stamped independently of the others.
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        pending.append(m_tree->topLevelItem(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem* node = pending.takeLast();
        stamp(node, Unchecked);
        for (int c = 0; c < node->childCount(); ++c)
            pending.append(node->child(c));
    }
}

void SourceSelection::stampLoaded(QTreeWidgetItem* node) {
    // Folders loaded under a ticked folder are part of its entry.
    const int state = stateOf(node) == Checked ? Checked : Unchecked;
    for (int c = 0; c < node->childCount(); ++c)
        stamp(node->child(c), state);
}

void SourceSelection::setState(QTreeWidgetItem* node, int state) {
    if (!isBoxless(node))
        stamp(node, state);
}

void SourceSelection::SetSubtreeStateIndex(QTreeWidgetItem* node, int state) {
    // A placeholder as first child means the subfolders are not loaded yet. They need no state
    // now: stampLoaded() gives them their parent's when they appear.
    if (!node || node->childCount() == 0 || isPlaceholder(node->child(0)))
        return;
    for (int c = 0; c < node->childCount(); ++c) {
        setState(node->child(c), state);
        SetSubtreeStateIndex(node->child(c), state);
    }
}

void SourceSelection::setWithSubtree(QTreeWidgetItem* node, int state) {
    setState(node, state);
    SetSubtreeStateIndex(node, state);
}

// Settles the node's own branch first, then repeats the same for its twin, so ticking "Desktop/x"
// also ticks the node of the real folder. Both upward walks may rewrite m_entries, so a caller
// must not hold an index into the list across this call.
void SourceSelection::applyState(QTreeWidgetItem* node, int state) {
    setWithSubtree(node, state);
    UpdateAncestorChecks(node, state);
    QTreeWidgetItem* twin = LocateSourceNode(entryPath(node));
    if (twin && twin != node) {
        setWithSubtree(twin, state);
        UpdateAncestorChecks(twin, state);
    }
}

// --- paths -------------------------------------------------------------------------------------------------------

QString SourceSelection::entryPath(const QTreeWidgetItem* node) const {
    // Climbs to the node just under a top-level item, or stops at the top-level item itself. That
    // node decides which form of path the whole branch uses.
    const QTreeWidgetItem* level1 = node;
    while (level1 && level1->parent() && level1->parent()->parent())
        level1 = level1->parent();
    // The favorites folder has no display name the runs resolve: it is entered by its real path.
    if (FolderTree::kindOf(level1) == FolderTree::NodeKind::Favorites)
        return m_tree->ResolveNodePath(node);
    return m_tree->GetNodePath(node);
}

QTreeWidgetItem* SourceSelection::nodeOf(const QString& entry) const {
    QString display = entry;
    // The reverse of entryPath(): an entry at or below the real favorites folder is turned back
    // into the name shown in the tree plus the rest of the path, because the lookup below goes by
    // shown names.
    if (QTreeWidgetItem* favorites = m_tree->favoritesNode()) {
        const QString real = m_tree->ResolveNodePath(favorites);
        if (SourceList::isAtOrBelow(entry, real))
            display = FolderTree::nameOf(favorites) + entry.mid(real.size());
    }
    if (!m_tree->SelectDstPath(display))
        return nullptr;
    // The lookup leaves its result in the tree's searchNode(), so it is read at once, before
    // another lookup can replace it.
    QTreeWidgetItem* node = m_tree->searchNode();
    // The computer's display name stands for its drives, not for a node that can be ticked.
    return isBoxless(node) ? nullptr : node;
}

// Finds the same folder under its other name. With "Desktop" standing for "/home/me/Desktop",
// "Desktop/x" leads to the node of "/home/me/Desktop/x" and the reverse. The slash in the prefix
// test keeps "Desktop2" from matching. Null means that the path lies in neither special folder or
// that the other form has no node.
QTreeWidgetItem* SourceSelection::LocateSourceNode(const QString& path) const {
    const AppContext& ctx = appContext();
    const QString slash = QStringLiteral("/");
    struct Form {
        QString name;
        QString real;
    };
    for (const Form& form : {Form{ctx.DesktopName, GetSpecialFolderPath(CSIDL_DESKTOP)},
                             Form{ctx.MyDocumentsName, GetSpecialFolderPath(CSIDL_PERSONAL)}}) {
        if (form.name.isEmpty() || form.real.isEmpty())
            continue;
        QString twin;
        if (path == form.name)
            twin = form.real;
        else if (path == form.real)
            twin = form.name;
        else if (path.startsWith(form.name + slash))
            twin = form.real + path.mid(form.name.size());
        else if (path.startsWith(form.real + slash))
            twin = form.name + path.mid(form.real.size());
        if (!twin.isEmpty())
            return nodeOf(twin);
    }
    return nullptr;
}

// Whether the node of an entry, in either form, lies below ancestor.
bool SourceSelection::relatedBelow(const QString& entry, const QTreeWidgetItem* ancestor) const {
    const QTreeWidgetItem* node = nodeOf(entry);
    if (node && (node == ancestor || isBelow(node, ancestor)))
        return true;
    const QTreeWidgetItem* twin = LocateSourceNode(entry);
    return twin && (twin == ancestor || isBelow(twin, ancestor));
}

// An entry without a node of its own (a file, or a folder the tree does not list) lies inside path, whose node
// is node, when its folder is path or lies below node.
bool SourceSelection::entryInside(const QString& entry, const QString& path, const QTreeWidgetItem* node) const {
    const QString folder = parentOf(entry);
    if (folder.isEmpty())
        return false;
    // Comparing the paths on disk settles the plain case without a tree lookup and matches both
    // forms of a twin.
    if (onDisk(folder) == onDisk(path))
        return true;
    return relatedBelow(folder, node);
}

// --- the selection list ------------------------------------------------------------------------------------------

void SourceSelection::removeAll(const QString& entry) {
    m_entries.removeAll(entry);
}

void SourceSelection::appendOnce(const QString& entry) {
    if (!m_entries.contains(entry))
        m_entries.append(entry);
}

void SourceSelection::loadEntries(const QStringList& entries) {
    // The list is taken as given. An entry without a node, such as a single file, ticks nothing in
    // the tree but stays in the list.
    m_entries = entries;
    for (const QString& entry : entries) {
        QTreeWidgetItem* node = nodeOf(entry);
        if (!node)
            continue;
        setWithSubtree(node, Checked);
        if (QTreeWidgetItem* twin = LocateSourceNode(entry))
            setWithSubtree(twin, Checked);
    }
    // The row marks are worked out from the list and the node states, so the refill has to come
    // after both are set.
    FillFileList(m_listedNode);
    emit selectionChanged();
}

void SourceSelection::clearEntries() {
    m_entries.clear();
    stampTree();
    setAllRowMarks(false);
    emit selectionChanged();
}

bool SourceSelection::ToggleSourceItem(const QString& path) {
    // Works on the tree's current item, so path must be that item's entryPath(); pressNode() makes
    // the node current first. Returns true when the item ended up unticked or has no box, false
    // when it was ticked.
    QTreeWidgetItem* selected = m_tree->currentItem();
    if (isBoxless(selected))
        return true;
    const QString pathOnDisk = onDisk(path);
    // The index moves on only when the entry stays; after a removal the next entry has taken its
    // place.
    for (int i = 0; i < m_entries.size();) {
        const QString entry = m_entries.at(i);
        // The same folder in either form: "Desktop/x" unticks "<desktop folder>/x" and the reverse.
        if (entry == path || onDisk(entry) == pathOnDisk) {
            m_entries.removeAt(i);
            setWithSubtree(selected, Unchecked);
            if (QTreeWidgetItem* twin = LocateSourceNode(path))
                setWithSubtree(twin, Unchecked);
            return true;
        }
        const QTreeWidgetItem* node = nodeOf(entry);
        // A file has no node to compare by position in the tree, so its folder is looked at
        // instead. Inside the pressed folder it is dropped, as the new entry will cover it.
        if (!node) {
            if (entryInside(entry, path, selected))
                m_entries.removeAt(i);
            else
                ++i;
            continue;
        }
        const QTreeWidgetItem* twin = LocateSourceNode(entry);
        if (isBelow(node, selected) || (twin && isBelow(twin, selected))) {
            m_entries.removeAt(i); // the new entry covers it
            continue;
        }
        // The pressed folder lies inside one that is entered whole. With "/d" entered and "/d/a"
        // ticked, the press unticks "/d/a", and the upward walk replaces "/d" by what stays ticked
        // in it.
        if (isBelow(selected, node) || (twin && isBelow(selected, twin))) {
            const int state = stateOf(selected);
            if (state == Unset) {
                ++i;
                continue;
            }
            const bool untick = state == Checked;
            // This may rewrite m_entries, so the loop cannot go on with its index and returns
            // right after.
            applyState(selected, untick ? Unchecked : Checked);
            return untick;
        }
        ++i;
    }
    // Entered before applyState(): its upward walk looks for this path in m_entries when it
    // decides whether the parent is now complete.
    m_entries.append(path);
    applyState(selected, Checked);
    const QString outlook = appContext().OutlookFolder;
    if (m_switches.outlookNotice && !outlook.isEmpty() && outlook.contains(path))
        Dialogs::messageBox(m_tree, Wording[248], AppName, Dialogs::Icon::Question);
    return false;
}

void SourceSelection::UpdateAncestorChecks(QTreeWidgetItem* node, int state) {
    // Climbs from the parent to the first boxless ancestor. Unticking splits each ticked folder on
    // the way; ticking merges complete ones and stops at the first that is not complete.
    for (QTreeWidgetItem* ancestor = node ? node->parent() : nullptr; ancestor && !isBoxless(ancestor);
         ancestor = ancestor->parent()) {
        const QString path = entryPath(ancestor);
        if (state == Unchecked) {
            if (stateOf(ancestor) != Checked)
                continue;
            // Unticked before the next ancestor is looked at, so that one leaves this folder out
            // of its split. With "/a" entered and "/a/b/c" unticked, "/a/b" first gives its other
            // ticked subfolders and its files, then "/a" gives way to its own, without "/a/b".
            setState(ancestor, Unchecked);
            // A folder ticked only as the twin of an entry written in the other form has no entry of its own to
            // split: its entries come from the other form's walk, and writing them twice would count them twice.
            if (std::none_of(m_entries.cbegin(), m_entries.cend(),
                             [&](const QString& e) { return SourceList::isAtOrBelow(path, e); }))
                continue;
            // What stays ticked inside the folder takes its entry's place.
            removeAll(path);
            for (int c = 0; c < ancestor->childCount(); ++c) {
                QTreeWidgetItem* child = ancestor->child(c);
                if (!isPlaceholder(child) && stateOf(child) == Checked)
                    appendOnce(entryPath(child));
            }
            // Files have no nodes, so they are read from the disk; the subfolders were taken from
            // the child nodes above.
            for (const FolderEntry& e : listedEntries(m_tree->ResolveNodePath(ancestor), m_switches.systemEntries))
                if (e.kind == FolderEntry::File)
                    appendOnce(joinPath(path, e.name));
            continue;
        }
        // The child nodes are tested first because they are in memory; the folder is read from the
        // disk only when they are all ticked. An incomplete folder ends the walk, since nothing
        // above it can be complete either.
        for (int c = 0; c < ancestor->childCount(); ++c) {
            const QTreeWidgetItem* child = ancestor->child(c);
            if (!isPlaceholder(child) && stateOf(child) != Checked)
                return;
        }
        if (!IsFolderFullyChecked(ancestor))
            return;
        setState(ancestor, Checked);
        // Runs backwards so that a removal does not shift the entries still to be tested. The
        // folder's single entry replaces those inside it, and the next ancestor then finds that
        // entry in the list: "/a/b/x" and "/a/b/y" become "/a/b", which may in turn complete "/a".
        for (int i = m_entries.size() - 1; i >= 0; --i) {
            const QString& entry = m_entries.at(i);
            if (entry != path && SourceList::isAtOrBelow(entry, path))
                m_entries.removeAt(i);
        }
        appendOnce(path);
    }
}

bool SourceSelection::IsFolderFullyChecked(const QTreeWidgetItem* node) const {
    if (m_entries.isEmpty())
        return true;
    const QString path = entryPath(node);
    // Every entry counts, also those the tree and the file list never show (links, FIFOs, other mounts,
    // left-out folders): a folder holding one is never taken whole.
    for (const FolderEntry& e : FolderListing::entries(m_tree->ResolveNodePath(node)))
        if (!m_entries.contains(joinPath(path, e.name)))
            return false;
    return true;
}

// --- presses -----------------------------------------------------------------------------------------------------

void SourceSelection::pressNode(QTreeWidgetItem* node) {
    if (!node || isPlaceholder(node))
        return;
    if (isBoxless(node)) {
        stamp(node, NoBox);
        return;
    }
    // Making the node current also refills the rows through currentChanged(), so the marks set
    // below belong to this folder. If the tree does not move to the node, nothing is toggled.
    m_tree->setCurrentItem(node);
    if (m_tree->currentItem() != node)
        return;
    const QString path = entryPath(node);
    const bool unticked = ToggleSourceItem(path);
    setAllRowMarks(!unticked);
    if (m_switches.listsFolderEntries) {
        // The side's list names what the folder holds, not the folder.
        setAllRowMarks(true);
        // The folder's entry gives way to one per row. A second press gives the same list again,
        // because ToggleSourceItem() first drops the entries lying inside the folder.
        removeAll(path);
        for (const FileRow& row : m_rows)
            m_entries.append(joinPath(path, row.name));
    }
    emit selectionChanged();
}

// The mark is flipped before FileListViewMouseDown() runs, which reads the new mark to learn
// whether the row was ticked or unticked.
void SourceSelection::pressFileRow(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].checked = !m_rows[row].checked;
    emit rowMarksChanged();
    FileListViewMouseDown(row);
}

// Brings the entries and nodes in line with a row whose mark has already changed. The cases are
// tried in order: a lone row, a ticked file, a ticked folder, an unticked folder with a node, then
// any other unticked row, with its folder taken whole or not.
void SourceSelection::FileListViewMouseDown(int index) {
    QTreeWidgetItem* selected = m_listedNode;
    if (index < 0 || index >= m_rows.size() || isBoxless(selected))
        return;
    const FileRow row = m_rows.at(index);
    const QString folderPath = entryPath(selected);
    const QString path = joinPath(folderPath, row.name);
    const bool everyRowTicked = std::all_of(m_rows.cbegin(), m_rows.cend(), [](const FileRow& r) { return r.checked; });

    if (row.checked && m_switches.singleRowEntersRow && m_rows.size() == 1) {
        // The only item of a folder is taken as itself; the folder shows ticked.
        if (row.folder)
            if (QTreeWidgetItem* node = nodeOf(path))
                applyState(node, Checked);
        // applyState() may have merged the item into its folder on the way up, so the folder's
        // entry is taken out again before the item is entered.
        removeAll(folderPath);
        appendOnce(path);
        setState(selected, Checked);
    } else if (row.checked && !row.folder) {
        if (!everyRowTicked) {
            if (m_entries.contains(path))
                return;
            m_entries.append(path);
        } else {
            // The last missing row was ticked, so the folder replaces its parts: with "a" and "b"
            // entered, ticking "c" drops both and enters the folder.
            for (const FileRow& r : m_rows)
                removeAll(rowEntry(r));
            appendOnce(folderPath);
            applyState(selected, Checked);
        }
    } else if (row.checked) {
        // In a folder taken whole the row is covered already and needs no entry of its own.
        if (stateOf(selected) != Checked)
            appendOnce(path);
        if (QTreeWidgetItem* node = nodeOf(path))
            applyState(node, Checked);
    } else if (row.folder && nodeOf(path)) {
        QTreeWidgetItem* node = nodeOf(path);
        applyState(node, Unchecked);
        // applyState() has by now split a ticked parent into entries for what stays, so what is
        // left to drop here is an entry of the folder's own.
        if (stateOf(node->parent()) != Checked)
            removeAll(path);
    } else if (stateOf(selected) == Checked) {
        // The folder is no longer taken whole: what stays ticked in it takes its place.
        setState(selected, Unchecked);
        // The folder is marked unticked before the walk, so a ticked ancestor that is split here
        // does not enter it whole again; its remaining rows are added below.
        UpdateAncestorChecks(selected, Unchecked);
        if (QTreeWidgetItem* twin = LocateSourceNode(folderPath)) {
            setState(twin, Unchecked);
            UpdateAncestorChecks(twin, Unchecked);
        }
        const QString folderOnDisk = onDisk(folderPath);
        // Both forms of the folder's entry go. With rows "a", "b" and "c" and "b" unticked, "/d"
        // is replaced by "/d/a" and "/d/c".
        m_entries.removeIf([&](const QString& e) { return e == folderPath || onDisk(e) == folderOnDisk; });
        for (const FileRow& r : m_rows)
            if (r.checked)
                appendOnce(rowEntry(r));
    } else {
        const qsizetype at = m_entries.indexOf(path);
        if (at < 0)
            return; // nothing changed: no new count
        m_entries.removeAt(at);
    }
    emit selectionChanged();
}

void SourceSelection::clearAll() {
    QTreeWidgetItem* selected = m_listedNode;
    for (FileRow& row : m_rows) {
        row.checked = false;
        if (!isBoxless(selected))
            removeAll(rowEntry(row));
    }
    if (!isBoxless(selected)) {
        if (stateOf(selected) == Checked) {
            ToggleSourceItem(entryPath(selected));
        } else {
            // The rows' entries are gone by now, so just the boxes of the child nodes are left to
            // clear.
            for (int c = 0; c < selected->childCount(); ++c)
                setState(selected->child(c), Unchecked);
        }
    }
    emit rowMarksChanged();
    emit selectionChanged();
}

void SourceSelection::selectAll() {
    QTreeWidgetItem* selected = m_listedNode;
    for (FileRow& row : m_rows)
        row.checked = true;
    // A folder already ticked is left alone, as a toggle would untick it.
    if (!isBoxless(selected) && stateOf(selected) != Checked)
        ToggleSourceItem(entryPath(selected));
    emit rowMarksChanged();
    emit selectionChanged();
}

// --- the file list -----------------------------------------------------------------------------------------------

QString SourceSelection::rowEntry(const FileRow& row) const {
    return joinPath(entryPath(m_listedNode), row.name);
}

void SourceSelection::setAllRowMarks(bool checked) {
    for (FileRow& row : m_rows)
        row.checked = checked;
    emit rowMarksChanged();
}

QString SourceSelection::dateText(const QDateTime& modified) {
    // Showing seconds here would break ListingTexts, which hands one text to all files of the same
    // minute.
    return FormatDateTime(QStringLiteral("yyyy/mm/dd AM/PM hh:nn"), toDateTime(modified.toLocalTime()));
}

// The one place that fills the rows. A null node or one without a path on disk gives an empty
// list, and rowsReset is sent in that case too, so the view clears.
void SourceSelection::FillFileList(QTreeWidgetItem* node) {
    m_rows.clear();
    m_listedNode = node;
    m_listedFolder = node ? m_tree->ResolveNodePath(node) : QString();
    // The watch is set before the folder is read, so a change made during the read can still be
    // noticed and lead to a refill.
    watchListedFolder();
    if (!m_listedFolder.isEmpty()) {
        ListingTexts texts;
        const bool wholeFolder = stateOf(node) == Checked;
        const QString display = entryPath(node);
        const QSet<QString> entries(m_entries.cbegin(), m_entries.cend());
        const QList<FolderEntry> listed = listedEntries(m_listedFolder, m_switches.systemEntries);
        m_rows.reserve(listed.size());
        for (const FolderEntry& e : listed) {
            FileRow row;
            row.name = e.name;
            row.folder = e.kind == FolderEntry::Folder;
            // A folder keeps an empty size text. CompareListItems() ranks sizes by text length
            // first, which puts folders ahead of files in an ascending sort by size.
            if (!row.folder) {
                row.size = quint64(e.size);
                row.sizeText = FormatByteSize(1024, row.size);
            }
            ListingTexts::Type type = texts.type(e);
            row.typeText = std::move(type.text);
            row.iconName = std::move(type.iconName);
            row.dateText = texts.date(e);
            // An entry may be written in either form, so a row under the desktop is looked up both
            // as "/home/me/Desktop/x" and as "Desktop/x".
            row.checked = wholeFolder || (!entries.isEmpty() && (entries.contains(joinPath(m_listedFolder, e.name)) ||
                                                                 entries.contains(joinPath(display, e.name))));
            m_rows.append(std::move(row));
        }
    }
    emit rowsReset();
}

// The shown folder's changes refill the list, also where its node is not loaded (and so not watched) yet.
void SourceSelection::watchListedFolder() {
    // Returning early for the same folder keeps watch and unwatch calls in pairs: this object
    // holds at most one watch, and the old one is given up before the new one is set.
    if (m_watchedFolder == m_listedFolder)
        return;
    DiskWatchService& watches = DiskWatchService::instance();
    if (!m_watchedFolder.isEmpty())
        watches.unwatch(m_tree, m_watchedFolder);
    m_watchedFolder = m_listedFolder;
    if (!m_watchedFolder.isEmpty())
        watches.watch(m_tree, m_watchedFolder);
}

void SourceSelection::FileListViewColumnClick(int column) {
    // A second click on a column turns the order round; a new column keeps the current direction.
    // Encrypt sources start with column 0 and descending, so their first click on the name column
    // sorts ascending. A later refill brings back the order of listedEntries().
    if (column == m_sortColumn)
        m_sortAscending = !m_sortAscending;
    else
        m_sortColumn = column;
    sortRows();
    emit rowsReset();
}

int SourceSelection::CompareListItems(const FileRow& a, const FileRow& b, int column, bool ascending) {
    const QString x = rowColumnText(a, column);
    const QString y = rowColumnText(b, column);
    int result;
    // "9 KB" before "10 KB": a longer size text is a larger size.
    if (column == 1 && x.size() != y.size())
        result = x.size() < y.size() ? -1 : 1;
    else
        result = QString::localeAwareCompare(x.toLower(), y.toLower());
    // Reduced to -1, 0 or 1, so turning the sign for a descending sort is exact whatever number
    // the comparison returned.
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return ascending ? result : -result;
}

void SourceSelection::sortRows() {
    // A negative column means that no sort has been chosen.
    if (m_sortColumn < 0)
        return;
    // Rows that compare equal keep their order, so sorting by type after sorting by name leaves
    // the names in order within each type.
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](const FileRow& a, const FileRow& b) {
        return CompareListItems(a, b, m_sortColumn, m_sortAscending) < 0;
    });
}

void SourceSelection::currentChanged(QTreeWidgetItem* node) {
    if (m_switches.clearsOnSelectionMove && !m_entries.isEmpty()) {
        // Cleared before the fill, which would otherwise mark rows from the entries of the folder
        // just left.
        m_entries.clear();
        emit selectionChanged();
    }
    FillFileList(node);
}

void SourceSelection::changeNoticed(const QString& path) {
    // Only a change directly inside the listed folder touches its rows: for "/d", a change of
    // "/d/x" refills and one of "/d/x/y" does not. Cleaning both paths makes a trailing slash
    // irrelevant.
    if (!m_listedFolder.isEmpty() && parentOf(QDir::cleanPath(path)) == QDir::cleanPath(m_listedFolder))
        FillFileList(m_listedNode);
}

// --- counts ------------------------------------------------------------------------------------------------------

QStringList SourceSelection::runWorkList() const {
    QString list;
    for (const QString& e : m_entries)
        list += e + kLineEnd;
    // The expanded list is searched by path on disk, which is why countedEntries() converts each
    // entry with onDisk() first.
    return SourceList::expand(list, false);
}

QList<bool> SourceSelection::countedEntries() const {
    const QStringList work = runWorkList();
    const QString computer = appContext().MyComputerName;
    const QStringList roots = SourceList::computerRoots();
    // The computer's display name has no path of its own: it counts when at least one of its roots
    // is in the work list.
    const bool anyRoot = std::any_of(roots.cbegin(), roots.cend(), [&](const QString& r) { return work.contains(r); });
    QList<bool> counted;
    QSet<QString> seen;
    for (const QString& entry : m_entries) {
        // The first entry of each path is the one a run copies, where the run copies it at all.
        const QString path = entry == computer ? entry : onDisk(entry);
        const bool first = !seen.contains(path);
        seen.insert(path);
        // One answer per entry, in the order of m_entries, so callers can use the same index for
        // both. "Desktop/x" followed by "/home/me/Desktop/x" gives true, then false, as both are
        // one path on disk.
        counted.append(first && (entry == computer ? anyRoot : work.contains(path)));
    }
    return counted;
}

// The position counts from 1. An entry that no longer stands at that position gives false, which
// covers a list that changed since the caller read it. True means the entry is one to count.
bool SourceSelection::IsCoveredBySelection(const QString& entry, int position) const {
    if (position < 1 || position > m_entries.size() || m_entries.at(position - 1) != entry)
        return false;
    // The run's own rule decides which entry is copied where two overlap, so the counts are the run's.
    return countedEntries().at(position - 1);
}

// The entries keep the form they were entered in, each ended by a line end, the last one too. With
// nothing to count the text is empty.
QString SourceSelection::sizeRequestText() const {
    const QList<bool> counted = countedEntries();
    QString text;
    for (int i = 0; i < m_entries.size(); ++i)
        if (counted.at(i))
            text += m_entries.at(i) + kLineEnd;
    return text;
}

} // namespace qk
