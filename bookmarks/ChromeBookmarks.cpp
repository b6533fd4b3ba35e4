#include "bookmarks/ChromeBookmarks.h"

#include "bookmarks/Bookmarkfunction.h"
#include "core/Log.h"
#include "platform/Dialogs.h"
#include "platform/FileCopy.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qk {

namespace {

// Any 32 hexadecimal digits: the browser recomputes the value of a file it did not write itself.
const char kChecksum[] = "00000000000000000000000000000000";

std::string textOf(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}
std::string typeOf(const Json::Value& node) {
    return node.isObject() ? textOf(node["type"]) : std::string();
}
std::string nameOf(const Json::Value& node) {
    return node.isObject() ? textOf(node["name"]) : std::string();
}

void appendUnit(std::string& out, char16_t unit) {
    switch (unit) {
    case u'"':
        out += "\\\"";
        break;
    case u'\\':
        out += "\\\\";
        break;
    case u'\b':
        out += "\\b";
        break;
    case u'\f':
        out += "\\f";
        break;
    case u'\n':
        out += "\\n";
        break;
    case u'\r':
        out += "\\r";
        break;
    case u'\t':
        out += "\\t";
        break;
    default:
        if (unit < 0x20 || unit >= 0x80) {
            // A character past the basic plane arrives as its two surrogates, each escaped.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(unit));
            out += escape;
        } else {
            out += char(unit);
        }
    }
}

void appendQuoted(std::string& out, const char* begin, const char* end) {
    out += '"';
    // Plain ASCII, nearly every name and address, needs no decoding: each byte is its own code unit.
    if (std::all_of(begin, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char* c = begin; c != end; ++c)
            appendUnit(out, char16_t(*c));
    } else {
        for (const QChar c : QString::fromUtf8(begin, qsizetype(end - begin)))
            appendUnit(out, c.unicode());
    }
    out += '"';
}

void appendValue(std::string& out, const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue:
        out += "null";
        break;
    case Json::intValue:
        out += std::to_string(value.asLargestInt());
        break;
    case Json::uintValue:
        out += std::to_string(value.asLargestUInt());
        break;
    case Json::realValue:
        out += Json::valueToString(value.asDouble());
        break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        appendQuoted(out, begin, end);
        break;
    }
    case Json::booleanValue:
        out += value.asBool() ? "true" : "false";
        break;
    case Json::arrayValue: {
        out += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i)
                out += ',';
            appendValue(out, value[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        out += '{';
        bool first = true;
        // Members in the order of their names, as the object keeps them.
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!first)
                out += ',';
            first = false;
            const char* end = nullptr;
            const char* begin = member.memberName(&end);
            appendQuoted(out, begin, end);
            out += ':';
            appendValue(out, *member);
        }
        out += '}';
        break;
    }
    }
}

// The longest line the laid-out form of value could have, whatever its escapes: three spaces for each level of
// nesting, a name and a text each escaped at most six bytes for one, the separators, and short lists and numbers.
size_t longestLineBound(const Json::Value& value, size_t indent = 0) {
    size_t bound = indent + 80;
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        bound = std::max(bound, indent + 6 * size_t(end - begin) + 3);
    }
    if (value.isArray() || value.isObject()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            const char* nameEnd = nullptr;
            const char* name = value.isObject() ? member.memberName(&nameEnd) : nullptr;
            const size_t nameBytes = name ? 6 * size_t(nameEnd - name) + 5 : 0;
            bound = std::max(bound, nameBytes + longestLineBound(*member, indent + 3));
        }
    }
    return bound;
}

// The laid-out form (one member per line) has no line longer than the format keeps to. Laying it out takes a
// while, so only a tree that could have such a line is laid out.
bool linesFit(const Json::Value& roots) {
    const std::string prefix = "   \"roots\": ";
    if (prefix.size() + longestLineBound(roots) <= chrome::kMaxLineBytes)
        return true;
    const std::string text = prefix + Json::StyledWriter().write(roots);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end - start > chrome::kMaxLineBytes)
            return false;
        start = end + 1;
    }
    return true;
}

// A name as a step of a Path: its length first, so that no two different paths read alike.
std::string step(const std::string& name) {
    return std::to_string(name.size()) + ':' + name;
}

// Members whose types Chrome's reader insists on: a node with another type there would make the file unreadable to
// Chrome, and with it every bookmark of the user's.
const char* const kTextMembers[] = {"id", "guid", "date_added", "date_modified", "date_last_used"};

// Why Chrome would not read this node, or nullptr when it would.
const char* malformation(const Json::Value& node) {
    if (!node.isObject())
        return "no object";
    const Json::Value& type = node["type"];
    if (!type.isString() || (type.asString() != "url" && type.asString() != "folder"))
        return "\"type\" is neither \"url\" nor \"folder\"";
    if (!node["name"].isString())
        return "\"name\" is no text";
    if (type.asString() == "url" && !node["url"].isString())
        return "\"url\" is no text";
    if (type.asString() == "folder" && !node["children"].isArray())
        return "\"children\" is no list";
    for (const char* member : kTextMembers)
        if (node.isMember(member) && !node[member].isString())
            return "a date or id is no text";
    if (node.isMember("meta_info")) {
        const Json::Value& meta = node["meta_info"];
        if (!meta.isObject())
            return "\"meta_info\" is no object";
        for (const std::string& key : meta.getMemberNames())
            if (!meta[key].isString())
                return "a \"meta_info\" value is no text";
    }
    return nullptr;
}

// A copy of a well-formed folder in which every malformed node is left out, with what is below it; each is logged
// with its place.
Json::Value withoutMalformed(const Json::Value& folder, const QString& place) {
    Json::Value copy(Json::objectValue);
    for (const std::string& key : folder.getMemberNames())
        if (key != "children")
            copy[key] = folder[key];
    Json::Value& kept = copy["children"] = Json::Value(Json::arrayValue);
    const Json::Value& children = folder["children"];
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        const Json::Value& child = children[i];
        const QString childPlace = place + QLatin1Char('/') + QString::fromStdString(nameOf(child));
        if (const char* why = malformation(child)) {
            WriteEventLog(QStringLiteral("Chrome"),
                          QStringLiteral("Bookmark %1 #%2 skipped: %3").arg(place).arg(i + 1).arg(QLatin1String(why)));
            continue;
        }
        kept.append(typeOf(child) == "folder" ? withoutMalformed(child, childPlace) : child);
    }
    return copy;
}

} // namespace

// Where the target's folders and names are, kept up to date as items are added: each question the merge asks of the
// target is a lookup, not a walk through it. Folders are reached as a depth-first walk reaches them, children in
// order, through members "children" that are lists.
class chrome::TargetIndex {
public:
    TargetIndex(Json::Value& root, const Path& rootPath) : m_rootPath(rootPath) { add(root, rootPath); }

    // A folder of that name anywhere below the root folder.
    bool hasFolder(const std::string& name) const { return m_folderNames.count(name) != 0; }
    // A url of that name in a folder whose path is parent.
    bool hasUrl(const Path& parent, const std::string& name) const { return m_urls.count(parent + step(name)) != 0; }
    // The first folder, depth first, whose path is path.
    Json::Value* folderAt(const Path& path) const {
        const auto found = m_folders.find(path);
        return found == m_folders.end() ? nullptr : found->second;
    }
    const Path& rootPath() const { return m_rootPath; }

    // item, just appended to the folder at parent.
    void added(Json::Value& item, const Path& parent) {
        const std::string name = nameOf(item);
        if (typeOf(item) == "url") {
            m_urls.insert(parent + step(name));
        } else if (typeOf(item) == "folder") {
            m_folderNames.insert(name);
            add(item, parent + step(name));
        }
    }

private:
    void add(Json::Value& folder, const Path& path) {
        m_folders.try_emplace(path, &folder);
        if (!folder.isMember("children"))
            return;
        Json::Value& children = folder["children"];
        if (!children.isArray())
            return;
        for (Json::ArrayIndex i = 0; i < children.size(); ++i)
            added(children[i], path);
    }

    Path m_rootPath;
    std::unordered_set<std::string> m_folderNames;
    std::unordered_set<Path> m_urls; // the folder's path followed by the url's name as a step
    std::unordered_map<Path, Json::Value*> m_folders;
};

bool chrome::FindChromeBookmarksFile(QString& buffer) {
    const QString tag = buffer;
    const QString config = SpecialFolders::configHome();
    for (const char* browser : {"google-chrome", "chromium"}) {
        const QString candidate =
            config + QLatin1Char('/') + QLatin1String(browser) + QStringLiteral("/Default/Bookmarks");
        WriteEventLog(tag, candidate);
        if (QFileInfo(candidate).isFile()) {
            buffer = candidate;
            return true;
        }
    }
    return false;
}

bool chrome::IsChromeRunning(const QString& bookmarksFile) {
    if (bookmarksFile.isEmpty())
        return false;
    // <profile root>/Default/Bookmarks: the lock lives in the profile root.
    const QString root = QFileInfo(QFileInfo(bookmarksFile).absolutePath()).absolutePath();
    return LockLinkNamesLiveProcess(root + QStringLiteral("/SingletonLock"), QStringLiteral("-"), true);
}

bool chrome::LoadBookmarks(Json::Value& tree, const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.constData(), text.constData() + text.size(), &parsed, &errors) || !parsed.isObject())
        return false;
    tree = std::move(parsed);
    return true;
}

std::string chrome::Serialize(const Json::Value& roots) {
    if (!linesFit(roots))
        return {};
    std::string out = "{\"checksum\":\"";
    out += kChecksum;
    out += "\",\"roots\":";
    appendValue(out, roots);
    out += ",\"version\":1}";
    return out;
}

bool chrome::MergeAndSave() {
    m_stopped = false;
    m_driveLost = false;
    // Reading a large target takes a while and cannot be cut short: it is not begun for a merge already stopped.
    if (!m_tree.isObject() || stopping())
        return false;
    const Json::Value& source = std::as_const(m_tree)["roots"];
    if (!source.isObject() || source.empty())
        return false;
    // A target that is there but cannot be read is never replaced: its bookmarks would be lost.
    Json::Value target(Json::objectValue);
    if (QFileInfo::exists(ChromeTargetPath) && !LoadBookmarks(target, ChromeTargetPath))
        return false;
    m_target = target["roots"].isObject() ? target["roots"] : Json::Value(Json::objectValue);

    for (const char* key : {"bookmark_bar", "other"}) {
        const Json::Value& folder = source[key];
        if (!folder.isObject() || folder.empty())
            continue;
        if (const char* why = malformation(folder)) {
            WriteEventLog(QStringLiteral("Chrome"),
                          QStringLiteral("Bookmarks root %1 skipped: %2").arg(QLatin1String(key), QLatin1String(why)));
            continue;
        }
        Json::Value wellFormed = withoutMalformed(folder, QLatin1String(key));
        Json::Value& present = m_target[key];
        if (present.isObject() && !present.empty()) {
            // The browser names its root folders in the language it runs in: the two roots are one folder
            // whatever their names, or nothing below them would be found again.
            const Path root = step(key) + step(nameOf(present));
            TargetIndex index(present, root);
            MergeChildren(wellFormed, root, index);
        } else {
            present = std::move(wellFormed);
        }
        if (stopping())
            break;
    }

    const std::string text = m_stopped ? std::string() : Serialize(m_target);
    m_tree.clear();
    m_target.clear();
    if (m_stopped || stopping())
        return false;
    if (text.empty()) {
        Dialogs::errorBox(nullptr, QStringLiteral("Name or url characters too long, sync fail."));
        return false;
    }
    return WriteTarget(text);
}

void chrome::MergeChildren(const Json::Value& folder, const Path& own, TargetIndex& index) {
    const Json::Value& children = folder["children"];
    if (!children.isArray())
        return;
    for (Json::ArrayIndex i = 0; i < children.size() && !stopping(); ++i) {
        const std::string type = typeOf(children[i]);
        if (type == "url")
            MergeUrlItem(children[i], nameOf(children[i]), own, index);
        else if (type == "folder")
            MergeFolder(children[i], own, index);
    }
}

void chrome::MergeFolder(const Json::Value& folder, const Path& parent, TargetIndex& index) {
    if (!folder.isObject() || folder.empty() || typeOf(folder) != "folder")
        return;
    const Path own = parent + step(nameOf(folder));
    // A folder of that name elsewhere is another folder: without one at this place, the children would have nowhere
    // to go and be lost.
    if (!index.folderAt(own))
        InsertIntoTarget(folder, parent, index);
    MergeChildren(folder, own, index);
}

void chrome::MergeUrlItem(const Json::Value& item, const std::string& name, const Path& parent, TargetIndex& index) {
    // A folder of that name anywhere stands for the item too.
    if (!index.hasFolder(name) && !index.hasUrl(parent, name))
        InsertIntoTarget(item, parent, index);
}

void chrome::InsertIntoTarget(const Json::Value& item, const Path& parent, TargetIndex& index) {
    Json::Value* folder = index.folderAt(parent);
    if (!folder)
        return;
    Json::Value& children = (*folder)["children"];
    if (!children.isArray())
        children = Json::Value(Json::arrayValue);
    index.added(children.append(item), parent);
}

bool chrome::stopping() {
    if (!m_stopped && StopRequested && StopRequested())
        m_stopped = true;
    return m_stopped;
}

bool chrome::driveStillThere() {
    if (!m_driveLost && DrivePresent && !DrivePresent())
        m_driveLost = true;
    return !m_driveLost;
}

bool chrome::WriteTarget(const std::string& text) {
    const QString temp = ChromeTempPath.isEmpty() ? ChromeTargetPath + QStringLiteral("Temp") : ChromeTempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray targetName = QFile::encodeName(ChromeTargetPath);
    struct stat targetInfo;
    const bool targetExists = ::stat(targetName.constData(), &targetInfo) == 0;
    // A stick pulled meanwhile leaves its empty mount folder behind, which takes files without a word: the drive is
    // asked for again before each file is written.
    if (!driveStillThere())
        return false;
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = !targetExists || ::fchmod(fd, targetInfo.st_mode & 07777) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
            done += size_t(written);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The previous target is kept whole before it is replaced.
    if (ok && targetExists && !ChromeBakPath.isEmpty()) {
        ok = driveStillThere();
        FileCopy::Options options;
        options.placement = FileCopy::Placement::AtomicReplace;
        ok = ok && FileCopy::copy(ChromeTargetPath, ChromeBakPath, options).ok() &&
             FileCopy::flushFileSystem(QFileInfo(ChromeBakPath).absolutePath()) == 0;
    }
    ok = ok && driveStillThere() && ::rename(tempName.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    FileCopy::flushFileSystem(QFileInfo(ChromeTargetPath).absolutePath());
    return true;
}

} // namespace qk
