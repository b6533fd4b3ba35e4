#include "platform/FileTree.h"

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

} // namespace qk::FileTree
