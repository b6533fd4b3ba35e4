#include "platform/RuntimeDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qk {

namespace {

const QByteArray kFolderName = "quillmere-kavra";
// The longest entry we ever create in the folder: a window socket must still fit a socket address.
const QByteArray kLongestEntry = "/hwnd-4294967295";

bool fitsSocketAddress(const QByteArray& folder) {
    return folder.size() + kLongestEntry.size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// A base that someone else could write to would let them swap our folder under us.
bool usableBase(const QByteArray& base) {
    struct stat st {};
    if (!base.startsWith('/') || ::stat(base.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           fitsSocketAddress(base + '/' + kFolderName);
}

QByteArray chooseFolder() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && usableBase(xdg))
        return xdg + '/' + kFolderName;
    return "/tmp/" + kFolderName + '-' + QByteArray::number(::getuid());
}

// Opening without following links and checking the open folder leaves no gap between check and repair.
bool makePrivate(const QByteArray& folder) {
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString runtimeDirCandidate() {
    return QString::fromLocal8Bit(chooseFolder());
}

QString runtimeDir() {
    const QByteArray folder = chooseFolder();
    if (!fitsSocketAddress(folder) || !makePrivate(folder))
        return {};
    return QString::fromLocal8Bit(folder);
}

} // namespace qk
