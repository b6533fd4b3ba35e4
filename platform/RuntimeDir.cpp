#include "platform/RuntimeDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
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

// A folder of the user's own home, made (private) when it is missing.
QByteArray homeBase(const char* variable, const QByteArray& fallback) {
    QByteArray base = qgetenv(variable);
    if (!base.startsWith('/')) {
        QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry && entry->pw_dir ? QByteArray(entry->pw_dir) : QByteArray();
        }
        if (!home.startsWith('/'))
            return {};
        base = home + '/' + fallback;
    }
    if (!QFileInfo::exists(QFile::decodeName(base))) {
        QDir().mkpath(QFileInfo(QFile::decodeName(base)).absolutePath());
        ::mkdir(base.constData(), 0700);
    }
    return base;
}

// The runtime folder that the login manager makes for the user's sessions, for a start that was not told it (from
// cron, ssh or su): the program that runs in the desktop session keeps its lock there. Used only as the login
// manager makes it: the user's own folder, mode 0700, not a link. QK_USER_RUNTIME_ROOT stands for /run/user where
// a test must not depend on the computer it runs on.
QByteArray sessionBase() {
    QByteArray root = qgetenv("QK_USER_RUNTIME_ROOT");
    if (root.isEmpty())
        root = "/run/user";
    const QByteArray base = root + '/' + QByteArray::number(::getuid());
    struct stat st {};
    if (::lstat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 07777) != 0700 || !usableBase(base))
        return {};
    return base;
}

QByteArray chooseFolder() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && usableBase(xdg))
        return xdg + '/' + kFolderName;
    if (const QByteArray session = sessionBase(); !session.isEmpty())
        return session + '/' + kFolderName;
    // Without a runtime folder of the session, a folder of the user's own: a shared one such as /tmp would let
    // another user take the name first and keep the program from starting. The host name keeps apart the programs
    // of one home shared by several computers.
    const QByteArray name = kFolderName + '-' + QSysInfo::machineHostName().toUtf8();
    QByteArray first;
    for (const QByteArray& base : {homeBase("XDG_CACHE_HOME", ".cache"), homeBase("XDG_STATE_HOME", ".local/state")}) {
        if (base.isEmpty())
            continue;
        if (first.isEmpty())
            first = base + '/' + name;
        if (usableBase(base) && fitsSocketAddress(base + '/' + name))
            return base + '/' + name;
    }
    return first;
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
