#include "platform/FileTree.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::FileTree {

QList<QByteArray> namesIn(const QByteArray& folder, bool* ok) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (ok)
        *ok = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

// Removes name in the folder open as parent, with everything below it, step by step through descriptors: no path is
// ever built, so a tree deeper than the system's path limit goes too. A link is removed, never followed.
void removeAt(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The names first: removing while reading could skip some.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            names.append(child);
    }
    for (const QByteArray& child : std::as_const(names))
        removeAt(::dirfd(dir), child.constData());
    ::closedir(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

void removeTree(const QByteArray& path) {
    if (!path.isEmpty())
        removeAt(AT_FDCWD, path.constData());
}

QByteArray realPath(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real)
        return {};
    QByteArray resolved(real);
    ::free(real);
    return resolved;
}

bool isFolder(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makePath(const QByteArray& folder, QList<QByteArray>* made) {
    struct stat st;
    if (::stat(folder.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0 && !makePath(folder.left(slash), made))
        return false;
    if (::mkdir(folder.constData(), 0777) != 0) {
        if (errno != EEXIST)
            return false;
        // Made by another meanwhile, or something else in its place.
        if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (made)
        made->append(folder);
    return true;
}

} // namespace qk::FileTree
