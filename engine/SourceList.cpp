#include "engine/SourceList.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "engine/TreeWalker.h"
#include "platform/Drives.h"
#include "platform/FileName.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace qk::SourceList {

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

QString cleaned(const QString& path) {
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// Display paths were written with a backslash between their parts before "/" became the separator; both are
// read. A special folder that does not exist stands for nothing (never for the root).
QString replacePrefix(const QString& path, const QString& name, const QString& folder) {
    if (name.isEmpty() || folder.isEmpty())
        return {};
    if (path == name)
        return folder;
    if (path.size() <= name.size() || !path.startsWith(name))
        return {};
    const QChar separator = path.at(name.size());
    if (separator != QLatin1Char('/') && separator != QLatin1Char('\\'))
        return {};
    QString below = path.mid(name.size());
    below.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder + below;
}

// The desktop or documents folder that holds the path, or empty.
QString specialFolderHolding(const QString& path) {
    for (const QString& folder : {GetSpecialFolderPath(CSIDL_DESKTOP), GetSpecialFolderPath(CSIDL_PERSONAL)})
        if (!folder.isEmpty() && isAtOrBelow(path, folder))
            return folder;
    return {};
}

// An entry inside the desktop or documents folder is taken once: not again when it, that folder or any folder
// between them is in the work list already.
bool takenThroughSpecialFolder(const QString& path, const QStringList& work) {
    const QString folder = specialFolderHolding(path);
    if (folder.isEmpty())
        return false;
    for (QString step = path; step.size() >= folder.size(); step = step.left(step.lastIndexOf(QLatin1Char('/')))) {
        if (work.contains(step))
            return true;
        if (step == folder)
            break;
    }
    return false;
}

struct Source {
    QString written;
    QString path;
    bool known = false;
    bool mountRoot = false;
    dev_t device = 0;
};

Source makeSource(const QString& written, const QString& path) {
    Source source{written, path};
    struct stat st;
    const QByteArray native = FileName::encode(path);
    if (!path.isEmpty() && ::stat(native.constData(), &st) == 0) {
        source.known = true;
        source.device = st.st_dev;
        source.mountRoot = S_ISDIR(st.st_mode) && TreeWalker::isMountPoint(native, st);
    }
    return source;
}

// A walk from a mount point keeps to its filesystem, so it holds only what lies on that filesystem.
bool holds(const Source& outer, const Source& inner) {
    if (!isAtOrBelow(inner.path, outer.path))
        return false;
    return !outer.mountRoot || (inner.known && inner.device == outer.device);
}

// The step that drops an entry named, or contained, by another entry of the list.
bool coveredByAnother(const QList<Source>& sources, int index, bool syncRun) {
    const Source& self = sources.at(index);
    for (int other = 0; other < sources.size(); ++other) {
        if (other == index)
            continue;
        const Source& o = sources.at(other);
        if (o.path == self.path) {
            if (other < index)
                return true;
            continue;
        }
        if (!syncRun && o.written != self.written && !o.path.isEmpty() && holds(o, self))
            return true;
    }
    return false;
}

} // namespace

QStringList entries(const QString& list) {
    QStringList result = list.split(kLineEnd);
    result.removeLast();
    return result;
}

QString resolveSpecialName(const QString& path) {
    const AppContext& ctx = appContext();
    QString resolved = replacePrefix(path, ctx.DesktopName, GetSpecialFolderPath(CSIDL_DESKTOP));
    if (resolved.isEmpty())
        resolved = replacePrefix(path, ctx.MyDocumentsName, GetSpecialFolderPath(CSIDL_PERSONAL));
    return resolved.isEmpty() ? path : resolved;
}

QStringList computerRoots() {
    return Drives::computerRoots(appContext().IncludeNetworkDrives);
}

bool isAtOrBelow(const QString& path, const QString& folder) {
    if (folder.isEmpty() || !path.startsWith(folder))
        return false;
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) ||
           path.at(folder.size()) == QLatin1Char('/');
}

QStringList expand(const QString& list, bool syncRun) {
    const QString computer = appContext().MyComputerName;
    QList<Source> sources;
    for (const QString& entry : entries(list)) {
        if (entry == computer) {
            // The drives take the computer's place; they are compared with the other entries like any folder.
            for (const QString& root : computerRoots())
                sources.append(makeSource(entry + QLatin1Char(':') + root, root));
        } else {
            sources.append(makeSource(entry, cleaned(resolveSpecialName(entry))));
        }
    }
    QStringList work;
    for (int i = 0; i < sources.size(); ++i) {
        const QString& path = sources.at(i).path;
        if (path.isEmpty() || coveredByAnother(sources, i, syncRun) || takenThroughSpecialFolder(path, work))
            continue;
        work.append(path);
    }
    return work;
}

} // namespace qk::SourceList
