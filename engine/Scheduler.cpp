/*
 * Turns clock readings into whole minutes on one continuous count, so that midnight and month ends
 * need no special handling when minutes were missed. MinuteScheduler keeps the last count it
 * handed out and returns what came after it; DueJobs splits those minutes into calendar fields
 * again and tests the listed tasks with IsJobDue. Minutes once returned are not returned again, so
 * the caller must pass them on.
 */
#include "engine/Scheduler.h"

#include "engine/Job.h"

#include <QDate>

namespace qk {

namespace {

constexpr qint64 kMinutesPerDay = 24 * 60;

// Sunday 0x40, Monday 0x01 ... Saturday 0x20.
int weekdayBit(int weekday) {
    // Wednesday (3) gives 1 << 2 = 0x04; Sunday would shift by -1, hence its own case.
    return weekday == 0 ? 0x40 : 1 << (weekday - 1);
}

struct MinuteOf {
    qint64 index = 0; // minutes since the start of the Julian day count
    int second = 0;
};

MinuteOf minuteOf(TDateTime value) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    return {QDate(year, month, day).toJulianDay() * kMinutesPerDay + hour * 60 + minute, second};
}

struct MinuteFields {
    int hour;
    int day;
    int weekday;
    int minute;
};

MinuteFields fieldsOf(qint64 index) {
    const QDate date = QDate::fromJulianDay(index / kMinutesPerDay);
    const int inDay = int(index % kMinutesPerDay);
    // Qt numbers Sunday 7; the remainder turns it into the 0 that weekdayBit expects.
    return {inDay / 60, date.day(), date.dayOfWeek() % 7, inDay % 60};
}

bool dueInAny(const JOBNODE& job, const QList<MinuteFields>& minutes) {
    for (const MinuteFields& m : minutes)
        if (IsJobDue(job, m.hour, m.day, m.weekday, m.minute))
            return true;
    return false;
}

} // namespace

bool IsJobDue(const JOBNODE& task, int hour, int day, int weekday, int minute) {
    int year, month, mday, scheduledHour, scheduledMinute, second, msec;
    DecodeDateTime(task.ScheduleTime, year, month, mday, scheduledHour, scheduledMinute, second, msec);
    if (scheduledHour != hour || scheduledMinute != minute)
        return false;
    switch (task.ScheduleType) {
    case ScheduleDaily:
        return true;
    case ScheduleWeekly:
        return (task.ScheduleDayOfWeek & weekdayBit(weekday)) != 0;
    case ScheduleMonthly:
        // Day 1 is bit 0, day 31 bit 30. The range test comes first because a negative shift is
        // undefined.
        return day >= 1 && day <= 31 && (quint32(task.ScheduleDayOfMonth) & (1u << (day - 1))) != 0;
    default:
        return false;
    }
}

QList<TDateTime> MinuteScheduler::minutesToHandle(TDateTime now) {
    const MinuteOf current = minuteOf(now);
    if (m_last == std::numeric_limits<qint64>::min())
        m_last = current.second == 0 ? current.index - 1 : current.index;
    if (current.index <= m_last)
        return {};
    // With m_last 100 and current 5000, this starts at 3561 rather than 101: exactly 1440 minutes,
    // the current one included.
    const qint64 first = std::max(m_last + 1, current.index - kMaxCatchUpMinutes + 1);
    QList<TDateTime> minutes;
    for (qint64 index = first; index <= current.index; ++index) {
        const MinuteFields f = fieldsOf(index);
        const QDate date = QDate::fromJulianDay(index / kMinutesPerDay);
        minutes.append(EncodeDateTime(date.year(), date.month(), date.day(), f.hour, f.minute));
    }
    m_last = current.index;
    return minutes;
}

QList<JOBNODE*> DueJobs(const QList<TDateTime>& minutes) {
    QList<MinuteFields> fields;
    for (TDateTime minute : minutes)
        fields.append(fieldsOf(minuteOf(minute).index));
    QList<JOBNODE*> due;
    std::lock_guard guard(JobListLock);
    // A node linked to itself also ends the list; following it would loop forever with the lock
    // held.
    for (JOBNODE* node = JobListHead; node; node = node->Next == node ? nullptr : node->Next) {
        if (node->ScheduleType != ScheduleNone && dueInAny(*node, fields))
            due.append(node);
    }
    return due;
}

} // namespace qk
