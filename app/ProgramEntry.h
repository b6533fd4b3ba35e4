#pragma once
// The program entry: first-run settings, the single-instance rule, forwarding a task id to the running instance.

#include <QString>
#include <QtGlobal>

namespace qk {

// Writes "InstallPath" on every start and the first-run defaults when the product key is new.
void InitRegistryDefaults();

// Splits an id text into the two numbers of the task-id message: the digits up to the first fraction digit, and
// the rest of the fraction ("12.345" gives 123 and 45). False when the text is no number of that form.
bool SplitJobIdText(const QString& idText, qint64& wParam, qint64& lParam);

// The whole program; returns the process's exit code.
int ProgramMain(int argc, char** argv);

} // namespace qk
