#pragma once
// SIGTERM and SIGINT as a request to close: the session ending (or a kill without -9) closes the program the way
// its Exit command does, so the shut-down line is written and nothing is cut off half-way.

#include <QtGlobal>
#include <functional>

class QObject;

namespace qk::TerminationSignal {

// Runs action on the GUI thread when the process receives SIGTERM or SIGINT; installed once, lives with context.
void install(QObject* context, std::function<void()> action);

// The end of process `parent`, which started this one, sends this process SIGTERM, also when the parent was killed
// or crashed. False when `parent` had already ended (this process is no longer its child): then nothing would come.
bool followParent(qint64 parent);

} // namespace qk::TerminationSignal
