#pragma once
// The per-user runtime folder: $XDG_RUNTIME_DIR/quillmere-kavra/, else the same in /run/user/<uid> where the login
// manager made it, else quillmere-kavra-<host>/ in the user's cache folder (or state folder), mode 0700. One user on
// one computer thus finds the same folder whether or not the start was told the session's runtime folder.

#include <QString>

namespace qk {

// Creates the folder when needed and checks that it is ours (owner, mode, not a symbolic link).
// Returns an empty text when no safe folder can be had.
QString runtimeDir();
// The folder runtimeDir would use, whether or not it can be had; for messages.
QString runtimeDirCandidate();

} // namespace qk
