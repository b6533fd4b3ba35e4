#pragma once
// SIGTERM and SIGINT as a request to close: the session ending (or a kill without -9) closes the program the way
// its Exit command does, so the shut-down line is written and nothing is cut off half-way.

#include <functional>

class QObject;

namespace qk::TerminationSignal {

// Runs action on the GUI thread when the process receives SIGTERM or SIGINT; installed once, lives with context.
void install(QObject* context, std::function<void()> action);

} // namespace qk::TerminationSignal
