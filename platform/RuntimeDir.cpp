#include "platform/RuntimeDir.h"

#include <QFile>
#include <QMutex>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace qk {

namespace {

// The folders below the home that hold the runtime folder, made private where they are missing.
const QByteArray kBaseParts[] = {".local", "state"};
constexpr size_t kLargestAccountBuffer = size_t(1) << 20;

// The home folder that the user's account names. HOME and the XDG variables are not asked: a start from cron, ssh or
// su may be given other ones than the desktop session, and the two starts must still meet.
QByteArray accountHome() {
    if (const QByteArray standIn = qgetenv("QK_ACCOUNT_HOME"); !standIn.isEmpty())
        return standIn;
    std::vector<char> buffer(16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kLargestAccountBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && found && found->pw_dir ? QByteArray(found->pw_dir) : QByteArray();
    }
}

// The host name keeps apart the programs of one home shared by several computers.
QByteArray folderName() {
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    host.replace('/', '_');
    return "quillmere-kavra-" + host;
}

// The account's home, and the runtime folder in it.
struct Place {
    QByteArray home;
    QByteArray folder;
};

Place choosePlace() {
    Place place{accountHome(), {}};
    if (!place.home.startsWith('/'))
        return {};
    while (place.home.size() > 1 && place.home.endsWith('/'))
        place.home.chop(1);
    place.folder = place.home == "/" ? QByteArray() : place.home;
    for (const QByteArray& part : kBaseParts)
        place.folder += '/' + part;
    place.folder += '/' + folderName();
    return place;
}

// A folder on the way that someone else could write to would let them swap our folder under us. A link the user
// made (a .local kept on another disk) is followed, and where it leads is judged.
bool closedToOthers(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Each step is taken from the folder opened before, so what was checked is what is used. The folder itself is
// never a link, is ours, and is made private again when its mode was changed.
int openFolder(const Place& place) {
    if (place.folder.isEmpty())
        return -1;
    int fd = ::open(place.home.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : kBaseParts) {
        if (fd < 0)
            return -1;
        ::mkdirat(fd, part.constData(), 0700);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd >= 0 && !closedToOthers(fd)) {
            ::close(fd);
            return -1;
        }
    }
    if (fd < 0)
        return -1;
    const QByteArray name = folderName();
    if (::mkdirat(fd, name.constData(), 0700) != 0 && errno != EEXIST) {
        ::close(fd);
        return -1;
    }
    const int own = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (own < 0)
        return -1;
    struct stat st {};
    bool ok = ::fstat(own, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(own, 0700) == 0;
    if (!ok) {
        ::close(own);
        return -1;
    }
    return own;
}

// The folder as last checked, held open for the process: a socket whose path through the folder's own name would
// not fit an address is reached through the open folder instead.
struct HeldFolder {
    QMutex lock;
    QByteArray path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

HeldFolder& held() {
    static HeldFolder folder;
    return folder;
}

// Checks the folder anew, keeps it as the held one and gives what make builds of it while it is held; an empty text
// when the folder cannot be had.
template <typename Make> QString withFolder(Make make) {
    const Place place = choosePlace();
    const int fd = openFolder(place);
    if (fd < 0)
        return {};
    struct stat st {};
    ::fstat(fd, &st);
    HeldFolder& folder = held();
    const QMutexLocker locker(&folder.lock);
    if (folder.fd >= 0 && folder.path == place.folder && folder.device == st.st_dev && folder.inode == st.st_ino) {
        ::close(fd);
    } else {
        if (folder.fd >= 0)
            ::close(folder.fd);
        folder.path = place.folder;
        folder.fd = fd;
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
    }
    return make(folder);
}

bool fitsSocketAddress(const QByteArray& path) {
    return path.size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

} // namespace

QString runtimeDirCandidate() {
    return QFile::decodeName(choosePlace().folder);
}

QString runtimeDir() {
    return withFolder([](const HeldFolder& folder) { return QFile::decodeName(folder.path); });
}

QString runtimeEntryPath(const QString& name) {
    const QByteArray entry = QFile::encodeName(name);
    if (entry.isEmpty() || entry.contains('/') || entry == "." || entry == "..")
        return {};
    return withFolder([&entry](const HeldFolder& folder) {
        const QByteArray direct = folder.path + '/' + entry;
        if (fitsSocketAddress(direct))
            return QFile::decodeName(direct);
        return QFile::decodeName("/proc/self/fd/" + QByteArray::number(folder.fd) + '/' + entry);
    });
}

} // namespace qk
