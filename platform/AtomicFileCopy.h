#pragma once
// A file copy that appears under its name only when it is complete, with the source's modification and access
// times and permission bits.
//
// The data goes into a hidden work file beside the target, which is renamed into place at the end. A reader (or a
// watcher of the target folder) therefore never sees half a file under the real name, and a failed or cancelled
// copy leaves nothing behind.

#include <QString>
#include <functional>

namespace qk::AtomicFileCopy {

enum class Mode { FailIfExists, Replace };
using Cancelled = std::function<bool()>;

// 0, or the errno of the step that failed (EEXIST when the target exists in FailIfExists mode, ECANCELED when
// cancelled). The target's folder must exist. The source must be a regular file; it is never followed when it is a
// symbolic link.
int copyFile(const QString& source, const QString& target, Mode mode, const Cancelled& cancelled = {});

// True for the names of the work files above: watchers and walks pass them over.
bool isWorkFileName(const QString& fileName);

// Gives a folder the modification and access times of another (after its content has been copied, which moved
// them). Failures are ignored: a folder's times are not worth a failed copy.
void copyFolderTimes(const QString& source, const QString& target);

} // namespace qk::AtomicFileCopy
