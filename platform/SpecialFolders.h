#pragma once
// The user's special folders, as the freedesktop user dirs name them.

#include <QString>

namespace qk::SpecialFolders {

QString desktop();   // XDG desktop folder (~/Desktop)
QString documents(); // XDG documents folder (~/Documents)
QString appData();   // $XDG_DATA_HOME (~/.local/share): event log and history records live below it
QString home();
QString configHome(); // $XDG_CONFIG_HOME when it names an absolute folder, else ~/.config

// Creates the folder and its missing parents with mode 0700 for the folders it creates; true when it exists.
bool makePrivatePath(const QString& path);

} // namespace qk::SpecialFolders
