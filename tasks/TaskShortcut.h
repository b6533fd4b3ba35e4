#pragma once
// A task's shortcut on the user's desktop: <desktop>/<task name>.desktop, which starts the installed program with
// the task's id, so the program runs the task at once. The task wizard writes it and the task list's Delete
// removes it; neither needs a window.
//
// Both touch only a file that is one of ours (its Exec runs this program): another program's file of the same
// name is left alone. Every failure is silent.

#include <QString>

namespace qk {

// The file a task named linkName has on the desktop; empty for a name that cannot be a file name there.
QString TaskShortcutPath(const QString& linkName);
// Writes the shortcut that runs targetPath with `arguments` (the task id's text) as its one argument, replacing a
// shortcut of ours of that name.
void CreateTaskShortcut(const QString& targetPath, const QString& linkName, const QString& arguments);
// Deletes the shortcut of ours of that name, if there is one.
void RemoveTaskShortcut(const QString& linkName);

} // namespace qk
