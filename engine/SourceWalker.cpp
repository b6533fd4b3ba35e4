#include "engine/SourceWalker.h"

#include "engine/TreeWalker.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace qk {

// Lists the regular files and links of a walk. A folder or item that cannot be read is kept as skipped when the
// owner skips such items; otherwise it ends the walk (its files would be missing).
class SourceWalker::Lister : public TreeWalker::Visitor {
public:
    explicit Lister(SourceWalker& owner) : m_owner(owner) {}
    bool file(const TreeWalker::Item& item) override { return take(item); }
    bool link(const TreeWalker::Item& item) override { return take(item); }
    void unreadable(const QString& path, int error) override {
        const QString clean = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        if (m_owner.m_skipUnreadable) {
            m_owner.m_skipped.append({clean, error});
            return;
        }
        if (!m_failed)
            m_owner.m_error = clean;
        m_failed = true;
    }
    bool stopRequested() override { return m_failed; }
    bool failed() const { return m_failed; }

private:
    bool take(const TreeWalker::Item& item) {
        m_failed = m_failed || !m_owner.take(item.path, item.st.st_size);
        return !m_failed;
    }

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
    // The walk takes inner whatever it is (a link too); only the folders on the way must be real ones.
    for (QByteArray step = inner.path.left(inner.path.lastIndexOf('/')); step.size() > prefix.size();
         step.truncate(step.lastIndexOf('/'))) {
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
        if (excluded(root.path) || ::lstat(root.path.constData(), &root.st) != 0)
            continue;
        if (S_ISLNK(root.st.st_mode) && !m_keepSourceLinks) {
            // 7zz stores every link it is given as a link, so a followed one is handed over as the file it reaches.
            std::unique_ptr<char, decltype(&::free)> real(::realpath(root.path.constData(), nullptr), &::free);
            if (!real || ::stat(real.get(), &root.st) != 0)
                continue;
            root.path = QByteArray(real.get());
            if (excluded(root.path))
                continue;
        }
        if (S_ISREG(root.st.st_mode) || S_ISDIR(root.st.st_mode) || S_ISLNK(root.st.st_mode))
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
        if (!S_ISDIR(root.st.st_mode) ? !take(root.path, root.st.st_size)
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
    if (name.contains('\n') || name.contains('\r')) {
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
