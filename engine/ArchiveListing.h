#pragma once
// Reads a technical listing (7zz l -slt): one "Key = Value" block per item after the "----------" line, blocks
// separated by empty lines. Items come out one at a time, in archive order, numbered from 0.

#include "engine/ArchiveItem.h"

#include <QByteArray>
#include <functional>
#include <string_view>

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

} // namespace qk
