#include "engine/OldCopies.h"

#include "core/ShellHelpers.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "platform/FileName.h"
#include "platform/Trash.h"

#include <cerrno>
#include <sys/stat.h>

namespace qk {

namespace {

bool toTrash(const QString& tag, const QString& path) {
    QString why;
    if (Trash::moveToTrash(path, &why))
        return true;
    ReportError(tag, path + QStringLiteral(" could not be moved to the trash: ") + why, ReportWriteLog);
    return false;
}

} // namespace

int RemoveOldCopies(const JOBNODE& task, const QString& taskFolder, const QStringList& oldCopies) {
    int stayed = 0;
    for (const QString& path : oldCopies)
        if (!toTrash(task.Name, path))
            ++stayed;
    // Real-time copying may be counting a file in one of these records: it finds the record gone, or sees it go.
    const HistoryLock lock(task.Id);
    for (const HistoryFile& file : HistoryFilesOf(task.Id)) {
        const QString run = taskFolder + QLatin1Char('/') + RunFolderName(file.record.RunTime);
        struct stat st;
        if (::lstat(FileName::encode(run).constData(), &st) != 0 && errno == ENOENT)
            toTrash(task.Name, file.path);
    }
    return stayed;
}

} // namespace qk
