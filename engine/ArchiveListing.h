#pragma once
// Reads a technical listing (7zz l -slt): one "Key = Value" block per item after the "----------" line, blocks
// separated by empty lines. Items come out one at a time, in archive order, numbered from 0.

#include "engine/ArchiveItem.h"

#include <QByteArray>
#include <functional>
#include <string_view>
#include <vector>

namespace qk {

class ArchiveListing {
public:
    explicit ArchiveListing(std::function<void(const ArchiveItem&)> onItem) : m_onItem(std::move(onItem)) {}

    void feed(const QByteArray& bytes);
    void finish();
    qint64 count() const { return m_count; }

    // A stored name that stays inside the folder it is extracted to: relative, no "..", "." or empty component.
    static bool isSafeName(const QByteArray& name);

private:
    void line(std::string_view text);
    void field(std::string_view key, std::string_view value);
    void endItem();

    std::function<void(const ArchiveItem&)> m_onItem;
    QByteArray m_buffer;
    ArchiveItem m_item;
    bool m_inItems = false;
    bool m_hasPath = false;
    qint64 m_count = 0;
};

// A listing kept for later, with the state of the archive's file when it was listed: while the file shows the same
// state, the listing still describes it, and unpacking chosen items need not list the archive again.
class KeptListing {
public:
    // Before the listing: the file's state as it starts.
    void begin(const QByteArray& archive);
    void add(const ArchiveItem& item);
    // After a complete listing: kept only when the file did not change while it was listed.
    void finish(const QByteArray& archive);
    // Whether the listing is complete and the file is still as it was listed.
    bool describes(const QByteArray& archive) const;
    // The items in archive order, numbered from 0, as the listing gave them.
    void replay(const std::function<void(const ArchiveItem&)>& onItem) const;
    qint64 count() const { return qint64(m_items.size()); }

private:
    // What an unpacking needs of an item.
    struct Item {
        QByteArray rawName;
        qint64 size = 0;
        qint64 attributes = 0;
        bool isLink = false;
    };
    // Device, inode, size, modification and change times; empty when the file could not be read.
    static QByteArray stateOf(const QByteArray& archive);

    std::vector<Item> m_items;
    QByteArray m_state;
    bool m_complete = false;
};

} // namespace qk
