#include "engine/JobFiles.h"

#include "engine/SevenZipCodes.h"
#include "platform/FileCopy.h"
#include "platform/FileTree.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qk {

namespace {

bool existsNoFollow(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QByteArray cleanPath(const QByteArray& path) {
    QByteArray clean = path;
    while (clean.contains("//"))
        clean.replace("//", "/");
    if (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    return clean;
}

// The folder that holds path.
QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The work name beside an item, in its folder: where a new item is made before it replaces the item in one rename.
const QByteArray kPartPrefix = QByteArrayLiteral(".qk-part-");

} // namespace

JobFiles::~JobFiles() {
    // Work folders may sit inside folders the job made; they go first so that those can go too.
    for (const QByteArray& folder : std::as_const(m_workFolders))
        FileTree::removeTree(folder);
    if (!m_committed)
        rollback();
}

bool JobFiles::makePath(const QByteArray& folder) {
    return FileTree::makePath(cleanPath(folder), &m_createdFolders);
}

QByteArray JobFiles::makeWorkFolder(const QByteArray& parent, const QByteArray& prefix) {
    QByteArray pattern = cleanPath(parent) + '/' + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    m_workFolders.append(pattern);
    return pattern;
}

int JobFiles::placeFile(const QByteArray& source, const QByteArray& dest) {
    struct stat st;
    const bool existed = ::lstat(dest.constData(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return SevenZipCode::FileNotCreated;
    if (::rename(source.constData(), dest.constData()) != 0) {
        if (errno != EXDEV)
            return SevenZipCode::FileNotCreated;
        const int code = copyAcross(source, dest);
        if (code != SevenZipCode::Success)
            return code;
    }
    if (!existed)
        m_createdFiles.append(dest);
    return SevenZipCode::Success;
}

bool JobFiles::placeTree(const QByteArray& source, const QByteArray& dest) {
    // RENAME_NOREPLACE: a folder that appeared meanwhile is never merged into or replaced.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, dest.constData(), RENAME_NOREPLACE) != 0)
        return false;
    m_createdTrees.append(dest);
    return true;
}

int placeLinkAt(int folder, const QByteArray& name, const QByteArray& target) {
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // symlink() has no exclusive form with a random name: a name is drawn until one is free.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray temp = kPartPrefix;
        for (int i = 0; i < 6; ++i)
            temp += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        if (::symlinkat(target.constData(), folder, temp.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::renameat(folder, temp.constData(), folder, name.constData()) != 0) {
            const int error = errno;
            ::unlinkat(folder, temp.constData(), 0);
            return error;
        }
        return 0;
    }
    return EEXIST;
}

int JobFiles::placeLink(const QByteArray& target, const QByteArray& dest) {
    struct stat st;
    const bool existed = ::lstat(dest.constData(), &st) == 0;
    const int folder = ::open(parentOf(dest).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return SevenZipCode::FileNotCreated;
    const int error = placeLinkAt(folder, dest.mid(dest.lastIndexOf('/') + 1), target);
    ::close(folder);
    if (error != 0) {
        errno = error;
        return SevenZipCode::FileNotCreated;
    }
    if (!existed)
        m_createdFiles.append(dest);
    return SevenZipCode::Success;
}

int JobFiles::copyAcross(const QByteArray& source, const QByteArray& dest) {
    FileCopy::Options options;
    options.placement = FileCopy::Placement::AtomicReplace;
    // The work file is made beside dest: noted while it is written, for a job killed with the program.
    if (const int refused = m_copyPlace.setFolder(parentOf(dest))) {
        errno = refused;
        return SevenZipCode::FileNotCreated;
    }
    return FileCopy::copy(source, dest, options).ok() ? SevenZipCode::Success : SevenZipCode::FileNotCreated;
}

void JobFiles::rollback() {
    for (const QByteArray& file : std::as_const(m_createdFiles))
        if (existsNoFollow(file))
            ::unlink(file.constData());
    m_createdFiles.clear();
    for (const QByteArray& tree : std::as_const(m_createdTrees))
        FileTree::removeTree(tree);
    m_createdTrees.clear();
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
        ::rmdir(it->constData());
    m_createdFolders.clear();
}

} // namespace qk
