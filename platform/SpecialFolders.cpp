/*
 * Looks the folders up through Qt or the XDG environment variables and falls back to fixed places
 * below the home folder. The lookups create nothing; only makePrivatePath makes folders on disk.
 */
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace qk::SpecialFolders {

namespace {
QString firstOr(QStandardPaths::StandardLocation location, const QString& fallback) {
    const QString path = QStandardPaths::writableLocation(location);
    return path.isEmpty() ? fallback : QDir::cleanPath(path);
}
} // namespace

QString home() { return QDir::homePath(); }

QString desktop() { return firstOr(QStandardPaths::DesktopLocation, home() + "/Desktop"); }

QString documents() { return firstOr(QStandardPaths::DocumentsLocation, home() + "/Documents"); }

static QString xdgFolder(const char* variable, const QString& fallback) {
    const QString xdg = qEnvironmentVariable(variable);
    // A relative value counts as unset, as the XDG rules ask: XDG_DATA_HOME=data still gives
    // ~/.local/share.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return home() + fallback;
}

QString appData() { return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")); }

QString configHome() { return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")); }

bool makePrivatePath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const int slash = clean.lastIndexOf('/');
    // Parents come first: with only /home/u present, /home/u/a/b makes a, then b. The test slash >
    // 0 ends the recursion below the root and at a relative name without a slash.
    if (slash > 0 && !makePrivatePath(clean.left(slash)))
        return false;
    // Created with its final mode, so the folder is never open to others, not even for a moment.
    return QDir().mkdir(clean, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) || QFileInfo(clean).isDir();
}

} // namespace qk::SpecialFolders
