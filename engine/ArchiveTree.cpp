/*
 * Builds a tree of folders and files from item paths, collects the item numbers below a node, and
 * frees the nodes. The root is itself the first top-level entry and the others are its siblings,
 * so there is no node above them. Each parent finds its children by name through a hash, and the
 * root does the same for the top level. The root also remembers the folder last added to, which
 * shortens the way for the next item.
 */
#include "engine/ArchiveTree.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace qk {

namespace {

constexpr qint64 kFolder = 16;

// Works through a list of its own instead of recursing, so that deep folders or long sibling
// chains cannot exhaust the stack.
void deleteChains(ArchiveNode* first) {
    std::vector<ArchiveNode*> pending;
    if (first)
        pending.push_back(first);
    while (!pending.empty()) {
        ArchiveNode* node = pending.back();
        pending.pop_back();
        if (node->FirstChild)
            pending.push_back(node->FirstChild);
        if (node->NextSibling)
            pending.push_back(node->NextSibling);
        // Unlinked first, because the node's destructor would otherwise free the same chains
        // again.
        node->FirstChild = node->NextSibling = nullptr;
        delete node;
    }
}

// Finds the node named name through the chain's index, or appends one after last; *created tells which.
ArchiveNode* findOrAppend(QHash<QString, ArchiveNode*>& index, ArchiveNode*& last, ArchiveNode* parent,
                          const QString& name, bool* created) {
    if (ArchiveNode* found = index.value(name)) {
        *created = false;
        return found;
    }
    auto* fresh = new ArchiveNode;
    fresh->Name = name;
    fresh->Parent = parent;
    if (last)
        last->NextSibling = fresh;
    else if (parent)
        parent->FirstChild = fresh;
    last = fresh;
    index.insert(name, fresh);
    *created = true;
    return fresh;
}

} // namespace

ArchiveNode::~ArchiveNode() {
    reset();
}

void ArchiveNode::reset() {
    deleteChains(FirstChild);
    deleteChains(NextSibling);
    FirstChild = NextSibling = nullptr;
    Name.clear();
    Index = 0;
    Attributes = 0;
    Items.clear();
    // The hashes and the remembered nodes point into the chains just freed, so they must be
    // cleared with them.
    m_children.clear();
    m_lastChild = nullptr;
    m_topLevel.clear();
    m_lastTop = nullptr;
    m_lastFolder = nullptr;
    m_lastFolderPath.clear();
}

ArchiveNode* ArchiveNode::child(const QString& name) const {
    return m_children.value(name);
}

ArchiveNode* ArchiveNode::topLevel(const QString& name) const {
    return m_topLevel.value(name);
}

QList<qint64> ArchiveNode::subtreeItems() const {
    QList<qint64> items = Items;
    std::vector<const ArchiveNode*> pending;
    // Starts at the first child, so this node's own siblings stay out, while those of the nodes
    // below are followed.
    if (FirstChild)
        pending.push_back(FirstChild);
    while (!pending.empty()) {
        const ArchiveNode* node = pending.back();
        pending.pop_back();
        items += node->Items;
        if (node->FirstChild)
            pending.push_back(node->FirstChild);
        if (node->NextSibling)
            pending.push_back(node->NextSibling);
    }
    // The walk does not follow archive order; sorting gives the numbers in ascending order.
    std::sort(items.begin(), items.end());
    return items;
}

void AddItemToArchiveTree(ArchiveNode& root, const QString& path, qint64 index, qint64 attributes) {
    const qint64 lastAttributes = (attributes & kFolder) ? kFolder : attributes;
    const auto take = [&](ArchiveNode* node, bool created, bool last) {
        // A node met again keeps its first values. With "d" known, item 5 as "d/a/b.txt" makes "a"
        // a folder with Index 5 too, but only "b.txt" lists 5 in Items.
        if (created) {
            node->Index = index;
            node->Attributes = last ? lastAttributes : kFolder;
        }
    };
    // Items come folder by folder: the folder of the last one is found again without walking the path.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // After "a/b/x", the path "a/b/y" has the same folder part "a/b" and needs just one lookup,
    // for "y".
    if (slash >= 0 && root.m_lastFolder && QStringView(path).left(slash) == root.m_lastFolderPath) {
        ArchiveNode* folder = root.m_lastFolder;
        bool created = false;
        ArchiveNode* leaf =
            findOrAppend(folder->m_children, folder->m_lastChild, folder, path.mid(slash + 1), &created);
        take(leaf, created, true);
        leaf->Items.append(index);
        return;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    if (root.Name.isEmpty() && !root.m_lastTop) {
        root.Name = parts.first();
        root.Index = 0;
        root.Attributes = kFolder;
        root.m_topLevel.insert(root.Name, &root);
        root.m_lastTop = &root;
    }
    ArchiveNode* current = nullptr;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        bool created = false;
        // The root's siblings form the top level; they have no parent.
        current = k == 0 ? findOrAppend(root.m_topLevel, root.m_lastTop, nullptr, parts[0], &created)
                         : findOrAppend(current->m_children, current->m_lastChild, current, parts[k], &created);
        take(current, created, k + 1 == parts.size());
        // The last component but one is the item's folder. A path without a slash has none and
        // leaves the remembered folder as it was.
        if (k + 2 == parts.size()) {
            root.m_lastFolder = current;
            root.m_lastFolderPath = path.left(slash);
        }
    }
    // A path that occurs twice ends at the same node, which then holds both numbers.
    current->Items.append(index);
}

} // namespace qk
