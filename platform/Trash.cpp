#include "platform/Trash.h"

#include "platform/FileName.h"
#include "platform/SpecialFolders.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::Trash {

namespace {

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray absolute(const QByteArray& path) {
    if (path.startsWith('/'))
        return path;
    char* cwd = ::getcwd(nullptr, 0);
    const QByteArray base(cwd ? cwd : "/");
    ::free(cwd);
    return (base.endsWith('/') ? base : base + '/') + path;
}

QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// A trash folder (or one of its parts) that is ours: made private when missing, never a link.
bool ownFolder(const QByteArray& folder) {
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The top folder of the filesystem that holds path: the last folder upwards on the same device.
QByteArray topFolderOf(const QByteArray& path, dev_t device) {
    QByteArray top = parentOf(path);
    while (top != "/") {
        const QByteArray up = parentOf(top);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

// An item on another filesystem than the home trash goes to that filesystem's own trash, so that it is moved and
// never copied: the shared $top/.Trash/$uid when the administrator made .Trash (sticky, not a link), else
// $top/.Trash-$uid. Empty when neither can be had.
QByteArray volumeTrash(const QByteArray& top) {
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    struct stat st;
    const QByteArray shared = base + "/.Trash";
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        ownFolder(shared + '/' + uid))
        return shared + '/' + uid;
    const QByteArray own = base + "/.Trash-" + uid;
    return ownFolder(own) ? own : QByteArray();
}

} // namespace

bool moveToTrash(const QString& path, QString* why) {
    return moveToTrash(FileName::encode(path), why);
}

bool moveToTrash(const QByteArray& givenPath, QString* why) {
    const auto fail = [why](int error) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    const QByteArray path = withoutTrailingSlashes(absolute(givenPath));
    struct stat item;
    if (givenPath.isEmpty() || ::lstat(path.constData(), &item) != 0)
        return fail(givenPath.isEmpty() ? ENOENT : errno);
    // Without its data folder the trash could not be made.
    if (!SpecialFolders::makePrivatePath(SpecialFolders::appData()))
        return fail(EACCES);
    const QByteArray dataFolder = QFile::encodeName(SpecialFolders::appData());
    struct stat data;
    if (::stat(dataFolder.constData(), &data) != 0)
        return fail(errno);
    QByteArray trash = dataFolder + "/Trash";
    // The place recorded for a restore: relative to the top folder in a volume's trash, whole in the home trash.
    QByteArray recorded = path;
    if (item.st_dev != data.st_dev) {
        const QByteArray top = topFolderOf(path, item.st_dev);
        if (const QByteArray volume = volumeTrash(top); !volume.isEmpty()) {
            trash = volume;
            recorded = path.mid(top == "/" ? 1 : top.size() + 1);
        }
    }
    if (!ownFolder(trash) || !ownFolder(trash + "/files") || !ownFolder(trash + "/info"))
        return fail(EACCES);

    // The info file is made first, and only under a name that is free in both folders: it reserves the name.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    QByteArray trashed = name;
    int info = -1;
    for (int n = 1; info < 0; ++n) {
        struct stat taken;
        if (::lstat((trash + "/files/" + trashed).constData(), &taken) != 0) {
            info = ::open((trash + "/info/" + trashed + ".trashinfo").constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (info < 0 && errno != EEXIST)
                return fail(errno);
        }
        if (info < 0)
            trashed = name + '.' + QByteArray::number(n);
    }
    const QByteArray infoPath = trash + "/info/" + trashed + ".trashinfo";
    const QByteArray content = "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" +
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                               '\n';
    const bool written = ::write(info, content.constData(), size_t(content.size())) == content.size();
    const int writeError = errno;
    ::close(info);
    if (!written) {
        ::unlink(infoPath.constData());
        return fail(writeError);
    }
    const QByteArray target = trash + "/files/" + trashed;
    int moved = ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    // A filesystem without the exclusive rename: the name was found free above.
    if (moved != 0 && errno == EINVAL)
        moved = ::rename(path.constData(), target.constData());
    if (moved != 0) {
        const int error = errno;
        ::unlink(infoPath.constData());
        return fail(error);
    }
    return true;
}

} // namespace qk::Trash
