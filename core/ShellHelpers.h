#pragma once
// Small services that windows and workers of every part of the program call: special folders and their display
// names, the error reporter, byte-size texts, the recycle-bin delete, the event-log viewer, the support page.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qk {

// Folder numbers as the shell numbers them.
enum Csidl { CSIDL_DESKTOP = 0, CSIDL_PERSONAL = 5, CSIDL_APPDATA = 26 };

// 0: the display name of My Computer, 1: that of My Documents; "Invalid Folder Request" for anything else.
QString GetShellString(int which);
// The folder's path; empty when it has none.
QString GetSpecialFolderPath(int csidl);

enum ReportFlags { ReportSystemError = 1, ReportShowBox = 2, ReportWriteLog = 4 };
// Flag 1 puts the system's text for errno before the message (" -- " between), 4 writes the event log, 2 shows an
// error box. systemError is the errno to describe (the caller's, captured before anything else could change it).
void ReportError(const QString& tag, const QString& message, int flags, int systemError = 0);

// unit 0 picks the unit by size; 1024, 2^20, ..., 2^60 force one; any other unit gives "".
QString FormatByteSize(quint64 unit, quint64 size);

// Moves every path to the trash, each whole (a comma in a name is part of the name). Returns 0 when all went,
// else the number of paths that could not be moved. With confirm the user is asked first.
int DeleteFilesToRecycleBin(const QStringList& paths, bool confirm);

// Opens the event log in the user's text viewer; wording entry 157 in an error box when it cannot.
void OpenEventLog();
// Opens the support page about large files on FAT32 drives in the user's browser.
void OpenSupportFaq();

} // namespace qk
