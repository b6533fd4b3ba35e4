#pragma once
// The per-user runtime folder, which holds the program's instance lock, the sockets of its windows and the record of
// its main window:
// quillmere-kavra-<host> in .local/state of the user's home as the user's account names it (the password database),
// mode 0700. It is found from what stays the same for one user on one computer (the uid, the account's home, the host
// name) and never from the environment, which differs between a desktop session and a start from cron, ssh or su:
// every start of one user on one computer meets the same lock and finds the same windows. QK_ACCOUNT_HOME stands for
// the account's home where a test must not use the real one.

#include <QString>

namespace qk {

// Creates the folder when needed and checks that it is ours (owner, mode, not a symbolic link), and each folder on
// the way below the home too (ours and closed to others). Returns an empty text when no safe folder can be had.
QString runtimeDir();
// The folder runtimeDir would use, whether or not it can be had; for messages.
QString runtimeDirCandidate();
// A path to the entry name (a plain file name) of the runtime folder that fits a socket address: the folder's own
// path where it fits, else a path through the folder held open by this process. Empty when the folder cannot be had.
QString runtimeEntryPath(const QString& name);

} // namespace qk
