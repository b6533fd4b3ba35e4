#pragma once
// The event log: one text file per computer and user, one line per event, appended from any thread.

#include <QString>

namespace qk {

// <AppDataPath>/<AppName>/log/<ComputerName>/<user>_log.txt
QString EventLogPath();
// Appends "time TAB tag TAB TAB message CR LF". Lines tagged with a reserved sync task name are not written.
// A failure shows the error box with wording entry 157; the caller goes on.
void WriteEventLog(const QString& tag, const QString& message);

} // namespace qk
