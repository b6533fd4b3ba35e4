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

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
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

void appendQuoted(std::string& out, const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    out += '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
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
    case Json::stringValue:
        appendQuoted(out, value.asString());
        break;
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
        for (const std::string& key : value.getMemberNames()) {
            if (!first)
                out += ',';
            first = false;
            appendQuoted(out, key);
            out += ':';
            appendValue(out, value[key]);
        }
        out += '}';
        break;
    }
    }
}

// The laid-out form (one member per line) has no line longer than the format keeps to.
bool linesFit(const Json::Value& roots) {
    std::istringstream lines("   \"roots\": " + Json::StyledWriter().write(roots));
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > chrome::kMaxLineBytes)
            return false;
    return true;
}

// The first folder, depth first and children in order, whose path is wanted.
Json::Value* folderAt(Json::Value& folder, std::vector<std::string>& path, const std::vector<std::string>& wanted) {
    if (path == wanted)
        return &folder;
    if (path.size() >= wanted.size() || !std::equal(path.begin(), path.end(), wanted.begin()))
        return nullptr;
    Json::Value& children = folder["children"];
    if (!children.isArray())
        return nullptr;
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        if (typeOf(children[i]) != "folder")
            continue;
        path.push_back(nameOf(children[i]));
        Json::Value* found = folderAt(children[i], path, wanted);
        path.pop_back();
        if (found)
            return found;
    }
    return nullptr;
}

// A url named name in a folder whose path is parent, or a folder named name anywhere below folder.
bool holds(const Json::Value& folder, std::vector<std::string>& path, const std::vector<std::string>& parent,
           const std::string& name) {
    const Json::Value& children = folder["children"];
    if (!children.isArray())
        return false;
    const bool inParent = path == parent;
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        const Json::Value& child = children[i];
        const std::string type = typeOf(child);
        if (nameOf(child) == name && (type == "folder" || (inParent && type == "url")))
            return true;
        if (type != "folder")
            continue;
        path.push_back(nameOf(child));
        const bool found = holds(child, path, parent, name);
        path.pop_back();
        if (found)
            return true;
    }
    return false;
}

} // namespace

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
    if (!m_tree.isObject())
        return false;
    const Json::Value source = std::as_const(m_tree)["roots"];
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
        const Json::Value& present = m_target[key];
        if (present.isObject() && !present.empty()) {
            // The browser names its root folders in the language it runs in: the two roots are one folder
            // whatever their names, or nothing below them would be found again.
            Json::Value renamed = folder;
            renamed["name"] = present["name"];
            MergeFolder(renamed, Path{key}, key);
        } else {
            m_target[key] = folder;
        }
    }

    const std::string text = Serialize(m_target);
    m_tree.clear();
    m_target.clear();
    if (text.empty()) {
        Dialogs::errorBox(nullptr, QStringLiteral("Name or url characters too long, sync fail."));
        return false;
    }
    return WriteTarget(text);
}

void chrome::MergeFolder(const Json::Value& folder, const Path& parent, const std::string& rootKey) {
    if (!folder.isObject() || folder.empty() || typeOf(folder) != "folder")
        return;
    const std::string name = nameOf(folder);
    Path own = parent;
    own.push_back(name);
    if (parent.size() == 1) {
        MergeUrlItem(folder, name, parent, rootKey);
    } else {
        // A folder of that name elsewhere is another folder: without one at this place, the children would have
        // nowhere to go and be lost.
        Path at{rootKey, nameOf(m_target[rootKey])};
        if (!folderAt(m_target[rootKey], at, own))
            InsertIntoTarget(folder, parent, rootKey);
    }
    const Json::Value& children = folder["children"];
    if (!children.isArray())
        return;
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        const std::string type = typeOf(children[i]);
        if (type == "url")
            MergeUrlItem(children[i], nameOf(children[i]), own, rootKey);
        else if (type == "folder")
            MergeFolder(children[i], own, rootKey);
    }
}

void chrome::MergeUrlItem(const Json::Value& item, const std::string& name, const Path& parent,
                          const std::string& rootKey) {
    if (!FindInTarget(name, parent, rootKey))
        InsertIntoTarget(item, parent, rootKey);
}

bool chrome::FindInTarget(const std::string& name, const Path& parent, const std::string& rootKey) const {
    const Json::Value& root = m_target[rootKey];
    if (!root.isObject())
        return false;
    if (parent == Path{rootKey} && nameOf(root) == name)
        return true;
    Path path{rootKey, nameOf(root)};
    return holds(root, path, parent, name);
}

void chrome::InsertIntoTarget(const Json::Value& item, const Path& parent, const std::string& rootKey) {
    Json::Value& root = m_target[rootKey];
    Json::Value* folder = &root;
    // The source's root folder and its direct children go into the target's root folder, whatever its name.
    if (parent.size() > 2) {
        Path path{rootKey, nameOf(root)};
        folder = folderAt(root, path, parent);
    }
    if (!folder)
        return;
    Json::Value& children = (*folder)["children"];
    if (!children.isArray())
        children = Json::Value(Json::arrayValue);
    children.append(item);
}

bool chrome::WriteTarget(const std::string& text) {
    const QString temp = ChromeTempPath.isEmpty() ? ChromeTargetPath + QStringLiteral("Temp") : ChromeTempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray targetName = QFile::encodeName(ChromeTargetPath);
    struct stat targetInfo;
    const bool targetExists = ::stat(targetName.constData(), &targetInfo) == 0;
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
        FileCopy::Options options;
        options.placement = FileCopy::Placement::AtomicReplace;
        ok = FileCopy::copy(ChromeTargetPath, ChromeBakPath, options).ok() &&
             FileCopy::flushFileSystem(QFileInfo(ChromeBakPath).absolutePath()) == 0;
    }
    ok = ok && ::rename(tempName.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    FileCopy::flushFileSystem(QFileInfo(ChromeTargetPath).absolutePath());
    return true;
}

} // namespace qk
