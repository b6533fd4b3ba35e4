#include "platform/FileTree.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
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

void removeTree(const QByteArray& path) {
    ::nftw(
        path.constData(),
        [](const char* item, const struct stat*, int type, struct FTW*) {
            if (type == FTW_DP || type == FTW_DNR)
                ::rmdir(item);
            else
                ::unlink(item);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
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
