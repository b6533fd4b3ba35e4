/*
 * Finds where the favorites and Firefox's bookmarks live, tells whether a browser profile is in
 * use, and checks or prepares folders on the bookmark drive. The Firefox questions all start from
 * FirefoxProfileFolder(), which reads profiles.ini afresh on each call; an empty result runs
 * through the callers as "no Firefox". The functions keep no state between calls, so each answer
 * holds only for the moment it was asked.
 */
#include "bookmarks/Bookmarkfunction.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "platform/Drives.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace qk {

namespace {

QString productValue(const QString& name) {
    Registry registry;
    // A missing key, a missing value and a value of another type all give an empty string, which
    // the callers replace with their default.
    if (!registry.openKeyReadOnly(ProductKey) || registry.valueType(name) != RegType::String)
        return {};
    return registry.readString(name);
}

QString firefoxFolder() {
    return SpecialFolders::home() + QStringLiteral("/.mozilla/firefox");
}

bool processLives(qint64 pid) {
    // To kill(), zero and negative numbers mean process groups, and a number past pid_t would be
    // narrowed to some other pid.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does,
    // under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString hostName() {
    // The last byte is never handed to gethostname(), so even a name cut short stays terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

} // namespace

QString GetFavoritesFolder() {
    const QString folder = productValue(QStringLiteral("FavoritesFolder"));
    // People who come from Windows keep their link files in ~/Favorites.
    return folder.isEmpty() ? SpecialFolders::home() + QStringLiteral("/Favorites") : folder;
}

QString FavoritesArchivePassword() {
    const QString password = productValue(QStringLiteral("IEArchivePassword"));
    return password.isEmpty() ? QStringLiteral("QK") : password;
}

void EnsureDirectory(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return;
    // One level only: the drive's mount point itself is never made.
    if (!QFileInfo(info.absolutePath()).isDir() || !QDir().mkdir(path)) {
        // Callers must be ready for the exception: it is also raised when path exists as something
        // other than a folder.
        WriteEventLog(QString(), path);
        throw BookmarkFolderError{path};
    }
}

bool IsBookmarkDrivePresent(const QString& mountPoint) {
    if (mountPoint.isEmpty())
        return false;
    // The comparison is by exact text, so "/media/stick/" must first become "/media/stick".
    const QString wanted = QDir::cleanPath(mountPoint);
    for (const DriveInfo& drive : Drives::list(false))
        if (drive.mountPoint == wanted)
            return true;
    return false;
}

QString FirefoxProfileFolder() {
    const QString base = firefoxFolder();
    const QString ini = base + QStringLiteral("/profiles.ini");
    if (!QFileInfo(ini).isFile())
        return {};
    QSettings settings(ini, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    QString profilePath;
    bool relative = true;
    auto take = [&](const QString& group) {
        profilePath = settings.value(group + QStringLiteral("/Path")).toString();
        // A profile without IsRelative counts as relative to the Firefox folder.
        relative = settings.value(group + QStringLiteral("/IsRelative"), 1).toInt() != 0;
    };
    // The profile Firefox starts with: its install's default, else the one marked default, else the first.
    for (const QString& group : groups) {
        if (!group.startsWith(QLatin1String("Install")))
            continue;
        const QString path = settings.value(group + QStringLiteral("/Default")).toString();
        if (path.isEmpty())
            continue;
        for (const QString& profile : groups)
            if (profile.startsWith(QLatin1String("Profile")) &&
                settings.value(profile + QStringLiteral("/Path")).toString() == path) {
                take(profile);
                break;
            }
        // The install names a path that no profile section lists: it is used as it stands, and its
        // form alone decides whether it is relative.
        if (profilePath.isEmpty()) {
            profilePath = path;
            relative = !QDir::isAbsolutePath(path);
        }
        // Only the first install section with a non-empty Default counts.
        break;
    }
    if (profilePath.isEmpty())
        for (const QString& group : groups)
            if (group.startsWith(QLatin1String("Profile")) &&
                settings.value(group + QStringLiteral("/Default")).toInt() == 1) {
                take(group);
                break;
            }
    if (profilePath.isEmpty() && groups.contains(QStringLiteral("Profile0")))
        take(QStringLiteral("Profile0"));
    if (profilePath.isEmpty())
        return {};
    return QDir::cleanPath(relative ? base + QLatin1Char('/') + profilePath : profilePath);
}

QString GetFirefoxPlacesPath() {
    const QString profile = FirefoxProfileFolder();
    return profile.isEmpty() ? QString() : profile + QStringLiteral("/places.sqlite");
}

// Judged by a profile being found, not by the program: Firefox that has never been started counts
// as absent.
bool IsFirefoxInstalled() {
    return !FirefoxProfileFolder().isEmpty();
}

bool LockLinkNamesLiveProcess(const QString& linkPath, const QString& separator, bool thisHostOnly) {
    char buffer[1024];
    const ssize_t size = ::readlink(QFile::encodeName(linkPath).constData(), buffer, sizeof buffer);
    // readlink() cuts a long text without saying so; a full buffer may have lost digits of the
    // pid, so it is refused.
    if (size <= 0 || size >= ssize_t(sizeof buffer))
        return false;
    const QString text = QString::fromLocal8Bit(buffer, int(size));
    // The last separator counts, as a host name may contain it: "my-pc-1234" with "-" splits into
    // "my-pc" and 1234.
    const int cut = text.lastIndexOf(separator);
    if (cut < 0)
        return false;
    bool ok = false;
    const qint64 pid = text.mid(cut + separator.size()).toLongLong(&ok);
    if (!ok)
        return false;
    // A link another machine left on a shared home says nothing of this machine's processes.
    if (thisHostOnly && text.left(cut) != hostName())
        return false;
    return processLives(pid);
}

bool IsFirefoxRunning() {
    const QString profile = FirefoxProfileFolder();
    if (profile.isEmpty())
        return false;
    const QByteArray parentLock = QFile::encodeName(profile + QStringLiteral("/.parentlock"));
    const int fd = ::open(parentLock.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct flock lock = {};
        // Asking about a write lock finds read and write locks alike, and the zero length covers
        // the whole file. F_GETLK takes no lock; it sets l_type to F_UNLCK when nothing conflicts.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::close(fd);
        if (held)
            return true;
    }
    // Also reached when .parentlock cannot be opened. Firefox writes an IP address before ":+",
    // which hostName() would not match, so the pid alone decides.
    return LockLinkNamesLiveProcess(profile + QStringLiteral("/lock"), QStringLiteral(":+"), false);
}

} // namespace qk
