#pragma once
// The event log and file modes as a test sees them.

#include <QString>
#include <QStringList>

namespace qk::test {

// Points the application context's log folder into the current HOME for this computer and user.
void useEventLogOf(const QString& computer, const QString& user);
// The log's lines without their CR LF, in order; empty when there is no log yet.
QStringList eventLogLines();
// A line with this tag and message is in the log.
bool eventLogHas(const QString& tag, const QString& message);
// The permission bits of a file or folder (0600, 0700, ...); -1 when it does not exist.
int fileMode(const QString& path);

} // namespace qk::test
