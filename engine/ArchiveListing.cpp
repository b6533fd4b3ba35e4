/*
 * Turns the archiver's text output, fed in chunks of any size, into items, and keeps a reduced
 * copy of a listing for reuse. Chunks are cut into lines, lines into key and value, and the values
 * gather in one current item until an empty line, a new path or the end passes it to the callback.
 * finish must follow the last chunk, as the last item may still be open. A kept listing goes
 * through begin, add and finish before describes can accept it.
 */
#include "engine/ArchiveListing.h"

#include <charconv>
#include <sys/stat.h>
#include <utility>

namespace qk {

namespace {

// "RHA -r--r--r--": Windows attribute letters, then the Unix mode when the archive stores one.
void readAttributes(std::string_view value, ArchiveItem& item) {
    // Without a space the whole value counts as letters. "RA -rw-r--r--" gives 1 + 32 = 33 and no
    // link.
    const size_t space = value.find(' ');
    const std::string_view letters = value.substr(0, space);
    for (const auto& [letter, bit] : {std::pair{'R', 1}, {'H', 2}, {'S', 4}, {'D', 16}, {'A', 32}})
        if (letters.find(letter) != std::string_view::npos)
            item.attributes |= bit;
    const std::string_view mode = space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
    if (mode.starts_with('l'))
        item.isLink = true;
    else if (mode.starts_with('d'))
        item.attributes |= 16;
}

// Text that is not a number, or does not fit the type, gives 0; parsing stops at the first foreign
// character, so "12x" gives 12.
template <typename T> T number(std::string_view text, int base = 10) {
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

// A listing runs to megabytes of short lines: they are read where they lie, without a copy each.
void ArchiveListing::feed(const QByteArray& bytes) {
    std::string_view rest(bytes.constData(), size_t(bytes.size()));
    // The start of a line cut off by the last chunk waits here: "Pa" and then "th = a\n" are
    // joined to "Path = a" before the rest is read in place.
    if (!m_buffer.isEmpty()) {
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            m_buffer += bytes;
            return;
        }
        m_buffer.append(rest.data(), qsizetype(newline));
        line(std::string_view(m_buffer.constData(), size_t(m_buffer.size())));
        m_buffer.clear();
        rest.remove_prefix(newline + 1);
    }
    for (size_t newline; (newline = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(newline + 1))
        line(rest.substr(0, newline));
    m_buffer.append(rest.data(), qsizetype(rest.size()));
}

void ArchiveListing::finish() {
    if (!m_buffer.isEmpty()) {
        const QByteArray last = std::exchange(m_buffer, {});
        line(std::string_view(last.constData(), size_t(last.size())));
    }
    endItem();
}

void ArchiveListing::line(std::string_view text) {
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    // Lines before the dashes describe the archive itself; a "Path" among them must not become an
    // item.
    if (!m_inItems) {
        m_inItems = text == "----------";
        return;
    }
    if (text.empty()) {
        endItem();
        return;
    }
    // The first " = " splits, so a name may contain another: "Path = a = b" gives the name "a =
    // b".
    const size_t eq = text.find(" = ");
    if (eq != std::string_view::npos && eq > 0)
        field(text.substr(0, eq), text.substr(eq + 3));
    else if (text.ends_with(" =")) // an empty value: "CRC = " loses its blank to trimming elsewhere
        field(text.substr(0, text.size() - 2), {});
}

void ArchiveListing::field(std::string_view key, std::string_view value) {
    if (key == "Path") {
        endItem();
        m_item.rawName = bytes(value);
        m_item.name = QString::fromUtf8(m_item.rawName);
        m_hasPath = true;
    } else if (!m_hasPath) {
        // Without a path there is no open item these values could belong to.
        return;
    } else if (key == "Size") {
        m_item.size = number<qint64>(value);
    } else if (key == "Packed Size") {
        m_item.packedSize = number<qint64>(value);
    } else if (key == "Attributes") {
        readAttributes(value, m_item);
    } else if (key == "Folder") {
        // Only adds the bit: a "-" does not take back what Attributes has set.
        if (value == "+")
            m_item.attributes |= 16;
    } else if (key == "CRC") {
        m_item.crc = number<quint32>(value, 16);
    } else if (key == "Encrypted") {
        m_item.encrypted = value == "+";
    } else if (key == "Method") {
        if (!value.empty())
            m_item.method = QString::fromUtf8(value.data(), qsizetype(value.size()));
    } else if (key == "Modified") {
        m_item.modifiedText = bytes(value);
    }
}

void ArchiveListing::endItem() {
    if (!m_hasPath)
        return;
    m_item.index = m_count++;
    if (m_onItem)
        m_onItem(m_item);
    // Keys missing from the next block would otherwise keep this item's values.
    m_item = ArchiveItem{};
    m_hasPath = false;
}

// A trailing slash leaves an empty last part, so "a/" is refused, while "a..b" passes.
bool ArchiveListing::isSafeName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    // "a/./b" and "a//b" would reach the same place as "a/b" by another spelling, past the checks made on it.
    for (const QByteArray& part : name.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

QByteArray KeptListing::stateOf(const QByteArray& archive) {
    struct stat st;
    if (::stat(archive.constData(), &st) != 0)
        return {};
    // With every value widened to the same type the array has no padding, so two states can be
    // compared byte by byte.
    const qint64 fields[] = {qint64(st.st_dev),         qint64(st.st_ino),          qint64(st.st_size),
                             qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_sec),
                             qint64(st.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

void KeptListing::begin(const QByteArray& archive) {
    m_items.clear();
    m_complete = false;
    m_state = stateOf(archive);
}

void KeptListing::add(const ArchiveItem& item) {
    // The position in this vector becomes the index in replay, so items must be added in archive
    // order.
    m_items.push_back({item.rawName, item.size, item.attributes, item.isLink});
}

void KeptListing::finish(const QByteArray& archive) {
    // Two failed reads would give equal empty states, so an empty one is ruled out first.
    m_complete = !m_state.isEmpty() && stateOf(archive) == m_state;
    if (!m_complete)
        m_items.clear();
}

bool KeptListing::describes(const QByteArray& archive) const {
    // The state matches from begin on, before the items are all there, so completeness is asked
    // too.
    return m_complete && stateOf(archive) == m_state;
}

void KeptListing::replay(const std::function<void(const ArchiveItem&)>& onItem) const {
    // Fields that were not kept, such as crc, method and encrypted, stay at their defaults in the
    // replayed items.
    ArchiveItem item;
    for (size_t i = 0; i < m_items.size(); ++i) {
        item.index = qint64(i);
        item.rawName = m_items[i].rawName;
        item.name = QString::fromUtf8(item.rawName);
        item.size = m_items[i].size;
        item.attributes = m_items[i].attributes;
        item.isLink = m_items[i].isLink;
        onItem(item);
    }
}

} // namespace qk
