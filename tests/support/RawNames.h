#pragma once
// Files named by their bytes, for tests of names that are not UTF-8: QFile and QDir would take such a name through
// a lossy conversion and meet its look-alike holding U+FFFD instead.

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::test {

// The names a folder holds, "." and ".." left out, in byte order.
inline QList<QByteArray> rawNames(const QByteArray& folder) {
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool writeRaw(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == ssize_t(data.size());
    return ::close(fd) == 0 && written;
}

// "<missing>" when the file cannot be read.
inline QByteArray readRaw(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    QByteArray data;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, got);
    ::close(fd);
    return data;
}

inline bool rawExists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace qk::test
