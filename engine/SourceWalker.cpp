#include "engine/SourceWalker.h"

#include "engine/TreeWalker.h"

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

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

// Lists the regular files of a walk; a folder or item that cannot be read ends it (its files would be missing).
class SourceWalker::Lister : public TreeWalker::Visitor {
public:
    explicit Lister(SourceWalker& owner) : m_owner(owner) {}
    bool file(const TreeWalker::Item& item) override {
        m_failed = m_failed || !m_owner.take(item.path, item.st.st_size);
        return !m_failed;
    }
    void unreadable(const QString& path, int) override {
        if (!m_failed)
            m_owner.m_error = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        m_failed = true;
    }
    bool stopRequested() override { return m_failed; }
    bool failed() const { return m_failed; }

private:
    SourceWalker& m_owner;
    bool m_failed = false;
};

// Whether walking the folder `outer` takes `inner`: inner lies below it through real folders only (the walk
// follows no symbolic link) and, for a walk that keeps to its filesystem, on the same one.
bool SourceWalker::reaches(const Root& outer, const Root& inner) {
    if (!S_ISDIR(outer.st.st_mode))
        return false;
    const QByteArray prefix = outer.path.endsWith('/') ? outer.path : outer.path + '/';
    if (!inner.path.startsWith(prefix))
        return false;
    if (TreeWalker::isMountPoint(outer.path, outer.st) && inner.st.st_dev != outer.st.st_dev)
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
    TreeWalker walker;
    for (const QByteArray& path : m_excluded)
        walker.exclude(QFile::decodeName(path));
    for (size_t i = 0; i < roots.size(); ++i) {
        // 7zz refuses a name given twice: a source listed again, or lying inside a source folder, is taken once.
        if (std::any_of(roots.begin(), roots.end(), [&](const Root& other) {
                return &other != &roots[i] &&
                       (other.path == roots[i].path ? &other < &roots[i] : reaches(other, roots[i]));
            }))
            continue;
        const Root& root = roots[i];
        Lister lister(*this);
        if (S_ISREG(root.st.st_mode) ? !take(root.path, root.st.st_size)
                                     : (walker.walk(QFile::decodeName(root.path), lister), lister.failed()))
            return false;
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
