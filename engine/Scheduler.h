#pragma once
// The minute scheduler behind the main window's one-second timer: which minutes a tick has to handle, and which
// tasks are due in them.
//
// Every minute is handled exactly once: a tick that comes late handles the minutes it missed as well, a clock that
// goes back handles nothing until it has passed the last minute handled again.

#include "platform/Formatting.h"

#include <QList>
#include <limits>

namespace qk {

struct JOBNODE;

// Whether the task's schedule names this local time: its hour and minute match, and for a weekly task the weekday
// (0 Sunday ... 6 Saturday) is in its mask, for a monthly task the day of the month.
bool IsJobDue(const JOBNODE& task, int hour, int day, int weekday, int minute);

class MinuteScheduler {
public:
    // The minutes that are due for handling at `now`, oldest first, each as its time at second 0. The first call
    // handles the current minute only when it comes in its second 0.
    QList<TDateTime> minutesToHandle(TDateTime now);

    // A longer gap (a machine that slept) is caught up for its last day only.
    static constexpr qint64 kMaxCatchUpMinutes = 24 * 60;

private:
    qint64 m_last = std::numeric_limits<qint64>::min();
};

// The scheduled tasks of the list that are due in any of the minutes, in list order, each once.
QList<JOBNODE*> DueJobs(const QList<TDateTime>& minutes);

} // namespace qk
