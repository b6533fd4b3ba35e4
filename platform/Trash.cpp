#include "platform/Trash.h"

#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/SpecialFolders.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::Trash {

namespace {

const QByteArray kInfoSuffix = ".trashinfo";
// An extension this long or shorter is kept when a long name is cut, so that the trashed item still shows its type.
constexpr qsizetype kLongestKeptExtension = 16;
// However many items of one name the trash holds, the search for a free name ends.
constexpr int kNameAttempts = 100000;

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

// The item by the real path of its folder: a folder reached through a link is on the drive the link leads to, and
// that drive's trash is the one a desktop shows. The item itself is never followed. Returns 0 or the error.
int realPlace(const QByteArray& path, QByteArray& real) {
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray name = path.mid(slash + 1);
    QByteArray folder = parentOf(path);
    if (name.isEmpty() || name == "." || name == "..") {
        folder = path;
        name.clear();
    }
    real = FileTree::realPath(folder);
    if (real.isEmpty())
        return errno;
    if (name.isEmpty()) {
        // The path named a folder by "." or "..": its own name is the last part of its real path.
        if (real == "/")
            return EBUSY;
        return 0;
    }
    real = (real == "/" ? QByteArray() : real) + '/' + name;
    return 0;
}

// A name in the trash leaves room for the info file's suffix beside it: a longer one is cut, keeping a short
// extension and never cutting a character of a UTF-8 name in two. The info file keeps the whole original path,
// so a restore gives the whole name back. The n-th name taken after the first gets ".n".
QByteArray trashName(const QByteArray& name, int n, qsizetype room) {
    const QByteArray suffix = n == 0 ? QByteArray() : '.' + QByteArray::number(n);
    room -= suffix.size();
    if (name.size() <= room)
        return name + suffix;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray extension = dot > 0 && name.size() - dot <= kLongestKeptExtension ? name.mid(dot) : QByteArray();
    qsizetype keep = room - extension.size();
    while (keep > 0 && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return name.left(keep) + extension + suffix;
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
    if (givenPath.isEmpty())
        return fail(ENOENT);
    QByteArray path;
    if (const int error = realPlace(withoutTrailingSlashes(absolute(givenPath)), path))
        return fail(error);
    struct stat item;
    if (::lstat(path.constData(), &item) != 0)
        return fail(errno);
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
    const long longestName = ::pathconf((trash + "/info").constData(), _PC_NAME_MAX);
    const qsizetype room = (longestName > 0 ? qsizetype(longestName) : NAME_MAX) - kInfoSuffix.size();
    const QByteArray content = "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" +
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                               '\n';

    // The info file is made first: it reserves the name. A name already taken in either folder, by a program that
    // does not reserve it so, is passed over for the next one.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    for (int n = 0; n < kNameAttempts; ++n) {
        const QByteArray trashed = trashName(name, n, room);
        const QByteArray infoPath = trash + "/info/" + trashed + kInfoSuffix;
        const int info = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (info < 0 && errno == EEXIST)
            continue;
        if (info < 0)
            return fail(errno);
        const bool written = ::write(info, content.constData(), size_t(content.size())) == content.size();
        const int writeError = errno;
        ::close(info);
        if (!written) {
            ::unlink(infoPath.constData());
            return fail(writeError);
        }
        const QByteArray target = trash + "/files/" + trashed;
        int moved = ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        // A filesystem without the exclusive rename: the name is looked at just before.
        if (moved != 0 && errno == EINVAL) {
            struct stat taken;
            if (::lstat(target.constData(), &taken) == 0)
                errno = EEXIST;
            else
                moved = ::rename(path.constData(), target.constData());
        }
        if (moved == 0)
            return true;
        const int error = errno;
        ::unlink(infoPath.constData());
        if (error != EEXIST)
            return fail(error);
    }
    return fail(EEXIST);
}

} // namespace qk::Trash
