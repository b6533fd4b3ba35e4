#include "engine/SourceWalker.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace qk {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

bool isMountPoint(const QByteArray& folder, const struct stat& st) {
    if (folder == "/")
        return true;
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray up = slash > 0 ? folder.left(slash) : QByteArray("/");
    struct stat parent;
    return ::lstat(up.constData(), &parent) == 0 && parent.st_dev != st.st_dev;
}

} // namespace

// Whether walking the folder `outer` takes `inner`: inner lies below it through real folders only (the walk
// follows no symbolic link) and, for a walk that keeps to its filesystem, on the same one.
bool SourceWalker::reaches(const Root& outer, const Root& inner) {
    if (!S_ISDIR(outer.st.st_mode))
        return false;
    const QByteArray prefix = outer.path.endsWith('/') ? outer.path : outer.path + '/';
    if (!inner.path.startsWith(prefix))
        return false;
    if (isMountPoint(outer.path, outer.st) && inner.st.st_dev != outer.st.st_dev)
        return false;
    for (QByteArray step = inner.path; step.size() > prefix.size(); step.truncate(step.lastIndexOf('/'))) {
        struct stat st;
        if (::lstat(step.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

SourceWalker::SourceWalker(QIODevice& listFile, QByteArray baseFolder) : m_list(listFile), m_base(baseFolder) {
    if (!m_base.isEmpty() && !m_base.endsWith('/'))
        m_base += '/';
}

void SourceWalker::exclude(const QString& path) {
    m_excluded.append(QFile::encodeName(QDir::cleanPath(path)));
}

bool SourceWalker::excluded(const QByteArray& path) const {
    return m_excluded.contains(path);
}

bool SourceWalker::walk(const QStringList& sources) {
    std::vector<Root> roots;
    for (const QString& source : sources) {
        if (source.isEmpty())
            continue;
        const QString absolute = QDir::isAbsolutePath(source) ? source : QDir::current().absoluteFilePath(source);
        Root root{QFile::encodeName(QDir::cleanPath(absolute)), {}};
        if (!excluded(root.path) && ::stat(root.path.constData(), &root.st) == 0 &&
            (S_ISREG(root.st.st_mode) || S_ISDIR(root.st.st_mode)))
            roots.push_back(root);
    }
    for (size_t i = 0; i < roots.size(); ++i) {
        // 7zz refuses a name given twice: a source listed again, or lying inside a source folder, is taken once.
        if (std::any_of(roots.begin(), roots.end(), [&](const Root& other) {
                return &other != &roots[i] &&
                       (other.path == roots[i].path ? &other < &roots[i] : reaches(other, roots[i]));
            }))
            continue;
        const Root& root = roots[i];
        const bool ok = S_ISREG(root.st.st_mode)
                            ? take(root.path, root.st.st_size)
                            : walkFolder(root.path, isMountPoint(root.path, root.st), root.st.st_dev);
        if (!ok)
            return false;
    }
    return true;
}

bool SourceWalker::walkFolder(const QByteArray& root, bool sameDevice, dev_t device) {
    std::vector<QByteArray> pending{root};
    while (!pending.empty()) {
        const QByteArray folder = pending.back();
        pending.pop_back();
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
        if (!dir) {
            m_error = QFile::decodeName(folder);
            return false;
        }
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        while (const dirent* entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = prefix + name;
            if (excluded(path))
                continue;
            struct stat st;
            if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since the folder was read: nothing to miss. Anything else would lose the file unseen.
                if (errno == ENOENT)
                    continue;
                m_error = QFile::decodeName(path);
                return false;
            }
            if (S_ISDIR(st.st_mode) && !(sameDevice && st.st_dev != device))
                pending.push_back(path);
            else if (S_ISREG(st.st_mode) && !take(path, st.st_size))
                return false;
        }
    }
    return true;
}

bool SourceWalker::take(const QByteArray& path, qint64 size) {
    QByteArray name = path;
    if (!m_base.isEmpty()) {
        if (!path.startsWith(m_base))
            return true;
        name = path.mid(m_base.size());
    }
    ++m_files;
    m_bytes += size;
    // 7zz trims list file lines and strips one pair of enclosing quotes, so every name is quoted.
    if (name.contains('\n') || name.contains('\r') || !isUtf8(name)) {
        m_otherNames.append(name);
        return true;
    }
    if (m_list.write('"' + name + "\"\n") < 0) {
        m_error = m_list.errorString();
        return false;
    }
    return true;
}

} // namespace qk
