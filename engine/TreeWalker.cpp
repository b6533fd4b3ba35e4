/*
 * Walks a source entry depth first, handing its items to a visitor, or rewrites a list of entries
 * for an engine that walks whole folders itself. walk() looks the entry up and passes a folder to
 * walkFolder, which opens it; walkItems lists it and goes back into walkFolder for each sub-folder
 * it takes, by way of the open descriptor. narrowed() works with paths instead and splits a folder
 * when holdsLeftOut finds something in it to leave out. Both rely on the exclusions that exclude()
 * recorded, so those must be set first. A failure travels up as false while the items beside it
 * are still walked.
 */
#include "engine/TreeWalker.h"

#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "engine/WorkLeftovers.h"
#include "platform/Drives.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qk {

namespace {

struct Child {
    QByteArray name;
    unsigned char type;
};

// Reads the whole listing first, so that only the folder's descriptor stays open while its sub-folders are walked.
bool readFolderAt(int fd, std::vector<Child>& children, int& error) {
    // closedir closes the descriptor that fdopendir took over, so it gets a duplicate and the
    // caller's fd stays usable for reaching the items.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        error = errno;
        if (own >= 0)
            ::close(own);
        return false;
    }
    // readdir returns null at the end and on an error alike; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        children.push_back({QByteArray(name), entry->d_type});
    }
    // Taken before closedir, which may change errno. After an error, children may hold part of the
    // listing.
    error = errno;
    ::closedir(dir);
    return error == 0;
}

bool readFolder(const QByteArray& folder, std::vector<Child>& children, int& error) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool ok = readFolderAt(fd, children, error);
    ::close(fd);
    return ok;
}

bool exists(const QString& path) {
    struct stat st;
    return ::stat(FileName::encode(path).constData(), &st) == 0;
}

// Keeps "/" and "etc" from becoming "//etc", which would match no excluded path.
QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace

void TreeWalker::exclude(const QString& path) {
    if (path.isEmpty())
        return;
    const QByteArray native = FileName::encode(QDir::cleanPath(path));
    m_excluded.append(native);
    struct stat st;
    // A folder that does not exist yet is known by its path alone; its identity is not picked up
    // later when it is made.
    if (::stat(native.constData(), &st) == 0)
        m_excludedIds.append({st.st_dev, st.st_ino});
}

bool TreeWalker::isExcluded(const QString& path) const {
    const QString clean = QDir::cleanPath(path);
    for (const QByteArray& excluded : m_excluded)
        if (SourceList::isAtOrBelow(clean, FileName::decode(excluded)))
            return true;
    // Another path may lead to an excluded folder or below it: compare the identities of the path and its parents.
    for (QByteArray native = FileName::encode(clean); !native.isEmpty();
         native.truncate(std::max<qsizetype>(native.lastIndexOf('/'), 0))) {
        // For /a/b/c the turns look up /a/b/c, /a/b and /a; the next cut leaves an empty path,
        // which ends the loop. A path that does not exist is thus still judged by those of its
        // parents that do.
        struct stat st;
        if (::stat(native.constData(), &st) == 0 && excludedItem({native, AT_FDCWD, native, st}))
            return true;
    }
    return false;
}

// Tests the item itself, not its parents: the walk never goes into an excluded folder, so nothing
// below one gets here. Items that are not folders are matched by path alone.
bool TreeWalker::excludedItem(const Item& item) const {
    if (m_excluded.contains(item.path))
        return true;
    if (!S_ISDIR(item.st.st_mode))
        return false;
    for (const Identity& id : m_excludedIds)
        if (id.device == item.st.st_dev && id.inode == item.st.st_ino)
            return true;
    return false;
}

// The items that no walk takes whatever their kind: system folders (told to the visitor) and excluded folders.
bool TreeWalker::leftOut(const Item& item, bool volumeRoot, Visitor& visitor) const {
    // Judges by path and name only, because the callers ask before item.st is filled. The
    // housekeeping names count just for items directly in a volume's root.
    const bool system = m_system.isSystemPath(item.path) ||
                        (volumeRoot && SystemFolders::isVolumeSystemName(
                                           FileName::decode(item.path.mid(item.path.lastIndexOf('/') + 1))));
    if (system)
        visitor.systemFolder(FileName::decode(item.path));
    return system;
}

// A folder is a mount point when its device differs from its parent's; "/" has no parent and is
// settled first. If the parent cannot be read the answer is false.
bool TreeWalker::isMountPoint(const QByteArray& folder, const struct stat& st) {
    if (folder == "/")
        return true;
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray up = slash > 0 ? folder.left(slash) : QByteArray("/");
    struct stat parent;
    return ::lstat(up.constData(), &parent) == 0 && parent.st_dev != st.st_dev;
}

bool TreeWalker::walk(const QString& entry, Visitor& visitor) const {
    Item item;
    item.path = FileName::encode(QDir::cleanPath(entry));
    item.name = item.path;
    // An excluded entry is passed over, which is no failure.
    if (isExcluded(entry))
        return true;
    if (::stat(item.path.constData(), &item.st) != 0) {
        visitor.unreadable(entry, errno);
        return false;
    }
    if (S_ISREG(item.st.st_mode))
        return visitor.file(item) && !visitor.stopRequested();
    if (!S_ISDIR(item.st.st_mode))
        return true;
    // One answer serves twice: whether housekeeping names apply in this folder, and whether the
    // walk keeps to its device.
    const bool root = isMountPoint(item.path, item.st);
    return walkFolder(item, root, root, item.st.st_dev, visitor);
}

bool TreeWalker::walkFolder(const Item& folder, bool volumeRoot, bool keepDevice, dev_t device,
                            Visitor& visitor) const {
    // A refused folder gets no leaveFolder call. Once enterFolder returns true, leaveFolder
    // follows even when the open fails, so a visitor can keep a stack of folders.
    if (!visitor.enterFolder(folder))
        return true;
    // An entry folder may be a link the user named; a folder inside is never followed.
    const int follow = folder.folder == AT_FDCWD ? 0 : O_NOFOLLOW;
    // If a sub-folder is swapped for a link after it was looked up, O_NOFOLLOW makes the open fail
    // instead of leading out of the tree.
    const int opened = ::openat(folder.folder, folder.name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    bool ok = opened >= 0;
    if (ok) {
        // The descriptor stays open while everything below is walked, so a tree nested 50 deep
        // holds about 50 of them.
        ok = walkItems(folder, opened, volumeRoot, keepDevice, device, visitor);
        ::close(opened);
    } else {
        const int error = errno;
        visitor.unreadable(FileName::decode(folder.path) + QLatin1Char('/'), error);
        // An entry that cannot be opened fails the walk; the visitor may pass over inner folders
        // only.
        ok = folder.folder != AT_FDCWD && visitor.passOverFolder(error);
    }
    visitor.leaveFolder(folder);
    return ok;
}

bool TreeWalker::walkItems(const Item& folder, int opened, bool volumeRoot, bool keepDevice, dev_t device,
                           Visitor& visitor) const {
    std::vector<Child> children;
    int error = 0;
    if (!readFolderAt(opened, children, error)) {
        visitor.unreadable(FileName::decode(folder.path) + QLatin1Char('/'), error);
        return folder.folder != AT_FDCWD && visitor.passOverFolder(error);
    }
    bool ok = true;
    for (const Child& child : children) {
        // The item's folder descriptor is closed once this folder is done, so a visitor must not
        // keep it for later.
        Item item{joined(folder.path, child.name), opened, child.name, {}};
        if (leftOut(item, volumeRoot, visitor))
            continue;
        if (::fstatat(opened, child.name.constData(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was read: there is nothing left to copy.
            if (errno != ENOENT) {
                visitor.unreadable(FileName::decode(item.path), errno);
                ok = false;
            }
        } else if (excludedItem(item) || IsWorkItem(child.name, item.st.st_mode & S_IFMT)) {
            continue;
        } else if (S_ISDIR(item.st.st_mode)) {
            // A walk bound to one device skips a folder on another without failing. An unbound
            // walk enters it, and the change of device marks it as a volume root.
            if (!(keepDevice && item.st.st_dev != device) &&
                !walkFolder(item, item.st.st_dev != folder.st.st_dev, keepDevice, device, visitor))
                ok = false;
        } else if (S_ISREG(item.st.st_mode)) {
            if (!visitor.file(item))
                ok = false;
        } else if (S_ISLNK(item.st.st_mode)) {
            if (!visitor.link(item))
                ok = false;
        }
        // This ends one folder only; each level above polls again, so the visitor must go on
        // answering true for the whole walk to stop.
        if (visitor.stopRequested())
            return false;
    }
    return ok;
}

QStringList TreeWalker::narrowed(const QStringList& entries, Visitor& visitor) const {
    QStringList out;
    for (const QString& entry : entries) {
        Item item;
        item.path = FileName::encode(QDir::cleanPath(entry));
        if (isExcluded(entry) || ::stat(item.path.constData(), &item.st) != 0)
            continue;
        // The archive engine stores every link it is given as the link; an entry the user named is followed, so it
        // goes on as the path it reaches.
        struct stat own;
        if (::lstat(item.path.constData(), &own) == 0 && S_ISLNK(own.st_mode)) {
            const QByteArray real = FileTree::realPath(item.path);
            if (real.isEmpty())
                continue;
            // item.st needs no new look-up: stat followed the link and already describes what it
            // reaches.
            item.path = real;
            if (isExcluded(FileName::decode(item.path)))
                continue;
        }
        if (SystemFolders::isSystemPath(FileName::decode(item.path))) {
            visitor.systemFolder(FileName::decode(item.path));
            continue;
        }
        if (!S_ISDIR(item.st.st_mode)) {
            if (S_ISREG(item.st.st_mode))
                out.append(FileName::decode(item.path));
            continue;
        }
        const bool keepDevice = isMountPoint(item.path, item.st);
        // With /home/u/backup excluded, /home/u is replaced by its other items; with nothing to
        // leave out, /home/u goes on whole.
        if (holdsLeftOut(item, keepDevice))
            narrowFolder(item, keepDevice, item.st.st_dev, out, visitor);
        else
            out.append(FileName::decode(item.path));
    }
    return out;
}

// Whether the archive engine's own walk of the folder would take something this walk leaves out: an excluded
// folder, a system folder, a volume's housekeeping folder, or (for a walk that keeps to one filesystem) another
// mounted drive.
bool TreeWalker::holdsLeftOut(const Item& folder, bool keepDevice) const {
    const QString path = FileName::decode(folder.path);
    QStringList candidates = SystemFolders::table();
    candidates.append(SystemFolders::userTrash());
    for (const QByteArray& excluded : m_excluded)
        candidates.append(FileName::decode(excluded));
    if (keepDevice)
        for (const DriveInfo& drive : Drives::list())
            candidates.append(drive.mountPoint);
    // The folder itself does not count, and neither does a candidate that does not exist, since
    // splitting for it would gain nothing.
    for (const QString& candidate : candidates)
        if (candidate != path && SourceList::isAtOrBelow(candidate, path) && exists(candidate))
            return true;
    if (isMountPoint(folder.path, folder.st)) {
        std::vector<Child> children;
        int error = 0;
        readFolder(folder.path, children, error);
        for (const Child& child : children)
            if (SystemFolders::isVolumeSystemName(FileName::decode(child.name)))
                return true;
    }
    return false;
}

void TreeWalker::narrowFolder(const Item& folder, bool keepDevice, dev_t device, QStringList& out,
                              Visitor& visitor) const {
    std::vector<Child> children;
    int error = 0;
    if (!readFolder(folder.path, children, error)) {
        visitor.unreadable(FileName::decode(folder.path) + QLatin1Char('/'), error);
        return;
    }
    // Worked out anew at each level, as the way down may cross into another volume.
    const bool volumeRoot = isMountPoint(folder.path, folder.st);
    for (const Child& child : children) {
        Item item;
        item.path = joined(folder.path, child.name);
        // The order matters: leftOut needs only the path, while the tests after lstat read the
        // item.st it fills. An item that lstat cannot read is dropped untold.
        if (leftOut(item, volumeRoot, visitor) || ::lstat(item.path.constData(), &item.st) != 0 || excludedItem(item) ||
            IsWorkItem(child.name, item.st.st_mode & S_IFMT))
            continue;
        // Special files are left out; a link goes on as the link.
        if (S_ISDIR(item.st.st_mode)) {
            // device is that of the entry where the narrowing began, handed down unchanged.
            if (keepDevice && item.st.st_dev != device)
                continue;
            if (holdsLeftOut(item, keepDevice))
                narrowFolder(item, keepDevice, device, out, visitor);
            else
                out.append(FileName::decode(item.path));
        } else if (S_ISREG(item.st.st_mode) || S_ISLNK(item.st.st_mode)) {
            out.append(FileName::decode(item.path));
        }
    }
}

} // namespace qk
