#include "engine/ArchiveTree.h"

#include <QStringList>
#include <vector>

namespace qk {

namespace {

constexpr qint64 kFolder = 16;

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
        node->FirstChild = node->NextSibling = nullptr;
        delete node;
    }
}

// Finds the node named name in the chain starting at first, or appends one; *created tells which.
ArchiveNode* findOrAppend(ArchiveNode* first, ArchiveNode* parent, const QString& name, bool* created) {
    ArchiveNode* node = first;
    ArchiveNode* last = nullptr;
    for (; node; last = node, node = node->NextSibling) {
        if (node->Name == name) {
            *created = false;
            return node;
        }
    }
    auto* fresh = new ArchiveNode;
    fresh->Name = name;
    fresh->Parent = parent;
    if (last)
        last->NextSibling = fresh;
    else
        parent->FirstChild = fresh;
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
}

void AddItemToArchiveTree(ArchiveNode& root, const QString& path, qint64 index, qint64 attributes) {
    const QStringList parts = path.split(QLatin1Char('/'));
    if (root.Name.isEmpty()) {
        root.Name = parts.first();
        root.Index = 0;
        root.Attributes = kFolder;
    }
    const qint64 lastAttributes = (attributes & kFolder) ? kFolder : attributes;
    ArchiveNode* current = &root;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        bool created = false;
        // The root's siblings form the top level; they have no parent.
        current = k == 0 ? findOrAppend(&root, nullptr, parts[0], &created)
                         : findOrAppend(current->FirstChild, current, parts[k], &created);
        if (created) {
            current->Index = index;
            current->Attributes = k + 1 == parts.size() ? lastAttributes : kFolder;
        }
    }
}

} // namespace qk
