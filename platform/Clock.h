#pragma once
// The one place that reads the time of day, so that tests can set it.

#include "platform/Formatting.h"

#include <functional>

namespace qk::Clock {

// The current local time as a TDateTime.
TDateTime Now();
// Tests replace the clock; an empty function restores the system clock.
void setSource(std::function<TDateTime()> source);

} // namespace qk::Clock
