#include "engine/SourceWalker.h"

#include "engine/TreeWalker.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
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
        m_failed = !m_owner.refuse(FileName::encode(clean), error, {}) || m_failed;
    }
    bool stopRequested() override { return m_failed; }
    bool failed() const { return m_failed; }

private:
    bool take(const TreeWalker::Item& item) {
        m_failed = m_failed || !m_owner.take(item.path, item.st);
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
    m_excluded.append(FileName::encode(QDir::cleanPath(path)));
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
        Root root{FileName::encode(QDir::cleanPath(absolute)), {}};
        if (excluded(root.path) || ::lstat(root.path.constData(), &root.st) != 0)
            continue;
        if (S_ISLNK(root.st.st_mode) && !m_keepSourceLinks) {
            // 7zz stores every link it is given as a link, so a followed one is handed over as the file it reaches.
            const QByteArray real = FileTree::realPath(root.path);
            if (real.isEmpty() || ::stat(real.constData(), &root.st) != 0)
                continue;
            root.path = real;
            if (excluded(root.path))
                continue;
        }
        if (S_ISREG(root.st.st_mode) || S_ISDIR(root.st.st_mode) || S_ISLNK(root.st.st_mode))
            roots.push_back(root);
    }
    TreeWalker walker;
    for (const QByteArray& path : m_excluded)
        walker.exclude(FileName::decode(path));
    for (size_t i = 0; i < roots.size(); ++i) {
        // 7zz refuses a name given twice: a source listed again, or lying inside a source folder, is taken once.
        if (std::any_of(roots.begin(), roots.end(), [&](const Root& other) {
                return &other != &roots[i] &&
                       (other.path == roots[i].path ? &other < &roots[i] : reaches(other, roots[i]));
            }))
            continue;
        const Root& root = roots[i];
        Lister lister(*this);
        if (!S_ISDIR(root.st.st_mode) ? !take(root.path, root.st)
                                      : (walker.walk(FileName::decode(root.path), lister), lister.failed()))
            return false;
    }
    return true;
}

QString SourceWalker::lineBreakText() {
    return QStringLiteral("The name holds a line break, which an archive cannot give back");
}

// A refused item is skipped, or it ends the walk; true when the walk goes on.
bool SourceWalker::refuse(const QByteArray& path, int error, const QString& message) {
    const QString text = FileName::decode(path);
    if (m_skipUnreadable) {
        m_skipped.append({text, error, message});
        return true;
    }
    if (m_error.isEmpty()) {
        m_error = text;
        m_errorMessage = message.isEmpty() ? QString::fromLocal8Bit(::strerror(error)) : message;
    }
    return false;
}

bool SourceWalker::take(const QByteArray& path, const struct stat& st) {
    QByteArray name = path;
    if (!m_base.isEmpty()) {
        if (!path.startsWith(m_base))
            return true;
        name = path.mid(m_base.size());
    }
    if (name.contains('\n') || name.contains('\r'))
        return refuse(path, 0, lineBreakText());
    ++m_files;
    m_bytes += st.st_size;
    if (m_taken)
        m_taken(path, {st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    // 7zz trims list file lines and strips one pair of enclosing quotes, so every name is quoted.
    if (m_list.write('"' + name + "\"\n") < 0) {
        m_error = m_list.errorString();
        return false;
    }
    return true;
}

} // namespace qk
