#pragma once
// A task's source list as the run and the counters read it: CR LF separated entries, the display names of the
// desktop, the documents folder and the computer, and the work list a run copies.

#include <QString>
#include <QStringList>

namespace qk::SourceList {

// The entries of a CR LF separated list: the text before each CR LF; text after the last CR LF is ignored.
QStringList entries(const QString& list);

// The special-name rule, the one resolver of display paths for runs, real-time copying and the scan: the
// desktop's and the documents folder's display names, alone or followed by "/" or a backslash and a path below
// them, stand for those folders ("/" between the parts of the result). Exact, case-sensitive comparison;
// anything else is returned as it is.
QString resolveSpecialName(const QString& path);

// The drives that the computer's display name stands for, as the run and the counters take them.
QStringList computerRoots();

// The work list of a run, every entry a clean absolute path: the computer's display name becomes its drives, the
// special-name rule is applied, and an entry is left out when an entry before it names the same path, when another
// entry names a folder that contains it (not in sync runs), or when it lies in the desktop or documents folder and
// that folder, or one between it and the entry, is in the list already.
QStringList expand(const QString& list, bool syncRun);

// True when `path` is `folder` or lies below it (whole components).
bool isAtOrBelow(const QString& path, const QString& folder);

} // namespace qk::SourceList
