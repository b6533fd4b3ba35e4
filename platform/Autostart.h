#pragma once
// The Run value "StartOn With Windows" is mirrored to an XDG autostart entry that starts the installed program.

#include <QString>

namespace qk::Autostart {

// $XDG_CONFIG_HOME/autostart/QuillmereKavra.desktop
QString entryPath();
// Writes the entry (0600) whose Exec runs programPath; returns false when it cannot be written.
bool writeEntry(const QString& programPath);
// Removes the entry; a missing entry is no error.
bool removeEntry();
bool entryExists();

} // namespace qk::Autostart
