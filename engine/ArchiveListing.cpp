#include "engine/ArchiveListing.h"

namespace qk {

namespace {

// "RHA -r--r--r--": Windows attribute letters, then the Unix mode when the archive stores one.
void readAttributes(const QByteArray& value, ArchiveItem& item) {
    const QList<QByteArray> parts = value.split(' ');
    const QByteArray letters = parts.value(0);
    for (const auto& [letter, bit] : {std::pair{'R', 1}, {'H', 2}, {'S', 4}, {'D', 16}, {'A', 32}})
        if (letters.contains(letter))
            item.attributes |= bit;
    const QByteArray mode = parts.value(1);
    if (mode.startsWith('l'))
        item.isLink = true;
    else if (mode.startsWith('d'))
        item.attributes |= 16;
}

} // namespace

void ArchiveListing::feed(const QByteArray& bytes) {
    m_buffer += bytes;
    qsizetype start = 0, newline;
    while ((newline = m_buffer.indexOf('\n', start)) >= 0) {
        line(m_buffer.mid(start, newline - start));
        start = newline + 1;
    }
    m_buffer.remove(0, start);
}

void ArchiveListing::finish() {
    if (!m_buffer.isEmpty())
        line(m_buffer);
    m_buffer.clear();
    endItem();
}

void ArchiveListing::line(const QByteArray& raw) {
    const QByteArray text = raw.endsWith('\r') ? raw.chopped(1) : raw;
    if (!m_inItems) {
        m_inItems = text == "----------";
        return;
    }
    if (text.isEmpty()) {
        endItem();
        return;
    }
    const qsizetype eq = text.indexOf(" = ");
    if (eq > 0)
        field(text.left(eq), text.mid(eq + 3));
    else if (text.endsWith(" =")) // an empty value: "CRC = " loses its blank to trimming elsewhere
        field(text.chopped(2), {});
}

void ArchiveListing::field(const QByteArray& key, const QByteArray& value) {
    if (key == "Path") {
        endItem();
        m_item.rawName = value;
        m_item.name = QString::fromUtf8(value);
        m_hasPath = true;
    } else if (!m_hasPath) {
        return;
    } else if (key == "Size") {
        m_item.size = value.toLongLong();
    } else if (key == "Packed Size") {
        m_item.packedSize = value.toLongLong();
    } else if (key == "Attributes") {
        readAttributes(value, m_item);
    } else if (key == "Folder") {
        if (value == "+")
            m_item.attributes |= 16;
    } else if (key == "CRC") {
        m_item.crc = value.toUInt(nullptr, 16);
    } else if (key == "Encrypted") {
        m_item.encrypted = value == "+";
    } else if (key == "Method") {
        m_item.method = QString::fromUtf8(value);
    } else if (key == "Modified") {
        m_item.modifiedText = value;
    }
}

void ArchiveListing::endItem() {
    if (!m_hasPath)
        return;
    m_item.index = m_count++;
    if (m_onItem)
        m_onItem(m_item);
    m_item = ArchiveItem{};
    m_hasPath = false;
}

bool ArchiveListing::isSafeName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    // "a/./b" and "a//b" would reach the same place as "a/b" by another spelling, past the checks made on it.
    for (const QByteArray& part : name.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

} // namespace qk
