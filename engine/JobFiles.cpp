#include "engine/JobFiles.h"

#include "engine/SevenZipCodes.h"
#include "platform/FileCopy.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qk {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace

JobFiles::~JobFiles() {
    // Work folders may sit inside folders the job made; they go first so that those can go too.
    for (const QString& folder : std::as_const(m_workFolders))
        QDir(folder).removeRecursively();
    if (!m_committed)
        rollback();
}

bool JobFiles::makePath(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    struct stat st;
    if (::stat(native(clean).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePath(clean.left(slash)))
        return false;
    if (::mkdir(native(clean).constData(), 0777) != 0)
        return errno == EEXIST && ::stat(native(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    m_createdFolders.append(clean);
    return true;
}

QString JobFiles::makeWorkFolder(const QString& parent, const QString& prefix) {
    QByteArray pattern = native(QDir::cleanPath(parent) + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    const QString folder = QFile::decodeName(pattern);
    m_workFolders.append(folder);
    return folder;
}

int JobFiles::placeFile(const QString& source, const QString& dest) {
    struct stat st;
    const bool existed = ::lstat(native(dest).constData(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return SevenZipCode::FileNotCreated;
    if (::rename(native(source).constData(), native(dest).constData()) != 0) {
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

int JobFiles::copyAcross(const QString& source, const QString& dest) {
    FileCopy::Options options;
    options.placement = FileCopy::Placement::AtomicReplace;
    return FileCopy::copy(source, dest, options).ok() ? SevenZipCode::Success : SevenZipCode::FileNotCreated;
}

void JobFiles::rollback() {
    for (const QString& file : std::as_const(m_createdFiles))
        if (existsNoFollow(file))
            ::unlink(native(file).constData());
    m_createdFiles.clear();
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
        ::rmdir(native(*it).constData());
    m_createdFolders.clear();
}

} // namespace qk
