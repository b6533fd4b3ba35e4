#pragma once
// The one place that reads the time of day, so that tests can set it.

#include "platform/Formatting.h"

#include <functional>

namespace qk::Clock {

// The current local time as a TDateTime.
TDateTime Now();
// Tests replace the clock; an empty function restores the system clock.
void setSource(std::function<TDateTime()> source);
// Called once at start, before any thread: without TZ the C library checks the system's zone file at every
// conversion to local time (twice per file a listing shows); with TZ naming that file it reads it once. The same
// zone is used; a change of the system's zone is seen at the next start. A TZ the user set is left alone.
void fixTimeZone();

} // namespace qk::Clock
