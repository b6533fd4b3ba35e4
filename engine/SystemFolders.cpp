/*
 * Decides by path what a copy leaves out: a fixed table of system folders, the user's trash, and
 * trash or lost+found at the root of a volume. Folders opened again below a system folder are
 * tested first, since the table would otherwise match them too. isLeftOut() adds the volume test
 * to isSystemPath(), while NativeTest repeats only the latter, on bytes encoded once in its
 * constructor.
 */
#include "engine/SystemFolders.h"

#include "platform/FileName.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>

namespace qk::SystemFolders {

namespace {

// Where desktop environments mount the user's removable drives below a system folder.
const QStringList& openedBelow() {
    static const QStringList folders{QStringLiteral("/run/media")};
    return folders;
}

// "/variant" starts with "/var", but its character at index 4 is "i" and not a slash, so it does
// not match. The index is in range because a path that starts with the folder and differs from it
// must be longer.
template <typename Text> bool atOrBelow(const Text& path, const Text& folder) {
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

} // namespace

const QStringList& table() {
    static const QStringList folders{QStringLiteral("/proc"),   QStringLiteral("/sys"),       QStringLiteral("/dev"),
                                     QStringLiteral("/run"),    QStringLiteral("/boot"),      QStringLiteral("/etc"),
                                     QStringLiteral("/usr"),    QStringLiteral("/bin"),       QStringLiteral("/sbin"),
                                     QStringLiteral("/lib"),    QStringLiteral("/lib32"),     QStringLiteral("/lib64"),
                                     QStringLiteral("/libx32"), QStringLiteral("/opt"),       QStringLiteral("/var"),
                                     QStringLiteral("/snap"),   QStringLiteral("/lost+found")};
    return folders;
}

QString userTrash() {
    return SpecialFolders::appData() + QStringLiteral("/Trash");
}

bool isSystemPath(const QString& path) {
    for (const QString& open : openedBelow())
        if (atOrBelow(path, open))
            return false;
    for (const QString& folder : table())
        if (atOrBelow(path, folder))
            return true;
    return atOrBelow(path, userTrash());
}

// The trash path is taken here once, so an instance keeps testing against the place it had at
// construction.
NativeTest::NativeTest() {
    for (const QString& folder : table())
        m_folders.append(FileName::encode(folder));
    m_folders.append(FileName::encode(userTrash()));
    for (const QString& folder : openedBelow())
        m_open.append(FileName::encode(folder));
}

bool NativeTest::isSystemPath(const QByteArray& path) const {
    for (const QByteArray& open : m_open)
        if (atOrBelow(path, open))
            return false;
    for (const QByteArray& folder : m_folders)
        if (atOrBelow(path, folder))
            return true;
    return false;
}

bool isVolumeSystemName(const QString& name) {
    return name == QLatin1String("lost+found") || name == QLatin1String(".Trash") ||
           name.startsWith(QLatin1String(".Trash-"));
}

bool isLeftOut(const QString& path) {
    if (isSystemPath(path))
        return true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || !isVolumeSystemName(path.mid(slash + 1)))
        return false;
    // At the root of a volume: the folder holding it is a mount point (another device, or the root of all).
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QByteArray native = FileName::encode(folder);
    struct stat here {};
    struct stat up {};
    if (::stat(native.constData(), &here) != 0 || ::stat((native + "/..").constData(), &up) != 0)
        return false;
    // For /mnt/disk/lost+found the devices of /mnt/disk and /mnt are compared. The root is its own
    // parent, so there the inodes are equal although the device is the same.
    return here.st_dev != up.st_dev || here.st_ino == up.st_ino;
}

QStringList leftOutBelow(const QString& root) {
    QStringList folders = table();
    folders.append(userTrash());
    // The closing slash keeps root itself out of the result: "/usr" becomes "/usr/", which the
    // entry "/usr" does not start with. For "/" the whole table stays.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    folders.removeIf([&](const QString& folder) { return !folder.startsWith(prefix); });
    return folders;
}

QString skippedText(const QString& path) {
    return path + QStringLiteral(" cannot be backup because it's a system folder.");
}

} // namespace qk::SystemFolders
