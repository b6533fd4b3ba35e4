// The minute scheduler: which schedules are due at a time, and that every minute is handled exactly once.

#include "engine/Job.h"
#include "engine/Scheduler.h"

#include <QtTest>

using namespace qk;

namespace {

// Exercises three layers of scheduling: IsJobDue weighs one job against clock fields,
// MinuteScheduler turns ticks into the minutes still to handle, and DueJobs maps such minutes to
// nodes of the job list. The helpers build a job whose time is dated 2014 and send ticks in March
// 2015, so a match can come from the time of day alone and not from the date. The minute tests
// keep one scheduler across calls, because each answer depends on the ticks before it. The list
// test works on the global job list and starts it anew before and after.
JOBNODE scheduled(quint8 type, int hour, int minute, int weekdays = 0, int days = 0, int second = 0) {
    JOBNODE job;
    job.ScheduleType = type;
    job.ScheduleTime = EncodeDateTime(2014, 1, 1, hour, minute, second);
    job.ScheduleDayOfWeek = weekdays;
    job.ScheduleDayOfMonth = days;
    return job;
}

// Each call is a tick that can move the scheduler on, so asking twice for the same second can give
// different answers.
QList<TDateTime> at(MinuteScheduler& scheduler, int day, int hour, int minute, int second) {
    return scheduler.minutesToHandle(EncodeDateTime(2015, 3, day, hour, minute, second));
}

} // namespace

class TestScheduler : public QObject {
    Q_OBJECT

private slots:
    // The weekday argument runs from 0 for Sunday to 6 for Saturday, but the mask has Monday in
    // bit 0 and Sunday in bit 6. So weekday 1 needs 0x01, 6 needs 0x20 and 0 needs 0x40.
    void dueSchedules_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("weekdays");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<int>("minute");
        QTest::addColumn<bool>("due");
        QTest::newRow("daily at its minute") << 1 << 0 << 0 << 5 << 4 << 30 << true;
        QTest::newRow("daily a minute later") << 1 << 0 << 0 << 5 << 4 << 31 << false;
        QTest::newRow("none") << 0 << 0 << 0 << 5 << 4 << 30 << false;
        // All weekday and month bits are set, so only the type can keep this job from being due.
        QTest::newRow("unknown type") << 9 << 0x7f << -1 << 5 << 4 << 30 << false;
        QTest::newRow("weekly Sunday bit on Sunday") << 2 << 0x40 << 0 << 5 << 0 << 30 << true;
        QTest::newRow("weekly Sunday bit on Monday") << 2 << 0x40 << 0 << 5 << 1 << 30 << false;
        QTest::newRow("weekly Monday bit on Monday") << 2 << 0x01 << 0 << 5 << 1 << 30 << true;
        QTest::newRow("weekly Saturday") << 2 << 0x20 << 0 << 5 << 6 << 30 << true;
        // Day n of the month is bit n - 1: the 31st needs bit 30, and the 30th does not match it.
        QTest::newRow("monthly bit 30 on the 31st") << 3 << 0 << int(1u << 30) << 31 << 2 << 30 << true;
        QTest::newRow("monthly bit 30 on the 30th") << 3 << 0 << int(1u << 30) << 30 << 2 << 30 << false;
        QTest::newRow("monthly first") << 3 << 0 << 1 << 1 << 2 << 30 << true;
    }
    void dueSchedules() {
        QFETCH(int, type);
        QFETCH(int, weekdays);
        QFETCH(int, days);
        QFETCH(int, day);
        QFETCH(int, weekday);
        QFETCH(int, minute);
        QFETCH(bool, due);
        const JOBNODE job = scheduled(quint8(type), 10, 30, weekdays, days);
        QCOMPARE(IsJobDue(job, 10, day, weekday, minute), due);
        // One hour later with all other fields equal, no row may be due, which also covers the
        // weekly and monthly types.
        QVERIFY(!IsJobDue(job, 11, day, weekday, minute));
    }

    void secondsOfTheScheduleTimeDoNotCount() {
        QVERIFY(IsJobDue(scheduled(ScheduleDaily, 10, 30, 0, 0, 59), 10, 5, 4, 30));
    }

    void everyMinuteOnce() {
        MinuteScheduler s;
        QCOMPARE(at(s, 2, 10, 29, 59), QList<TDateTime>());
        QCOMPARE(at(s, 2, 10, 30, 0), QList<TDateTime>({EncodeDateTime(2015, 3, 2, 10, 30)}));
        QCOMPARE(at(s, 2, 10, 30, 0), QList<TDateTime>());
        QCOMPARE(at(s, 2, 10, 30, 1), QList<TDateTime>());
        // A late tick handles the minutes it missed.
        QCOMPARE(at(s, 2, 10, 32, 3),
                 QList<TDateTime>({EncodeDateTime(2015, 3, 2, 10, 31), EncodeDateTime(2015, 3, 2, 10, 32)}));
        // A clock set back handles nothing until it has passed the last minute again.
        QCOMPARE(at(s, 2, 10, 31, 0), QList<TDateTime>());
        // Still inside 10:32, which was handled before the clock went back. Had the 10:31 tick
        // moved the last minute back, 10:32 would be returned a second time here.
        QCOMPARE(at(s, 2, 10, 32, 59), QList<TDateTime>());
        QCOMPARE(at(s, 2, 10, 33, 0), QList<TDateTime>({EncodeDateTime(2015, 3, 2, 10, 33)}));
    }

    void theFirstTickHandlesItsMinuteOnlyAtSecondZero() {
        MinuteScheduler late;
        QCOMPARE(at(late, 2, 10, 30, 25), QList<TDateTime>());
        // Exactly one minute comes back: 10:30, first seen at second 25, is not made up later.
        QCOMPARE(at(late, 2, 10, 31, 0).size(), 1);
        MinuteScheduler onTime;
        QCOMPARE(at(onTime, 2, 10, 30, 0).size(), 1);
    }

    void aLongSleepIsCaughtUpForOneDay() {
        MinuteScheduler s;
        at(s, 2, 10, 30, 0);
        const QList<TDateTime> minutes = at(s, 5, 10, 30, 10);
        // Three days were missed, but only the latest stretch is returned: 10:31 on the 4th to
        // 10:30 on the 5th, both included, is 24 * 60 = 1440 minutes.
        QCOMPARE(minutes.size(), int(MinuteScheduler::kMaxCatchUpMinutes));
        QCOMPARE(minutes.first(), EncodeDateTime(2015, 3, 4, 10, 31));
        QCOMPARE(minutes.last(), EncodeDateTime(2015, 3, 5, 10, 30));
    }

    void dueJobsOfTheListInOrderAndOnce() {
        StartNewJobList();
        JOBNODE* a = AppendJobNode(scheduled(ScheduleDaily, 10, 30));
        AppendJobNode(scheduled(ScheduleNone, 10, 30));
        JOBNODE* c = AppendJobNode(scheduled(ScheduleWeekly, 10, 31, 0x01));
        // 2015-03-02 is a Monday.
        const QList<TDateTime> minutes{EncodeDateTime(2015, 3, 2, 10, 30), EncodeDateTime(2015, 3, 2, 10, 31)};
        QCOMPARE(DueJobs(minutes), QList<JOBNODE*>({a, c}));
        // The 3rd is a Tuesday, so the Monday job is not due at 10:31, and the daily job is due
        // only at 10:30.
        QCOMPARE(DueJobs({EncodeDateTime(2015, 3, 3, 10, 31)}), QList<JOBNODE*>());
        StartNewJobList();
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "TestScheduler.moc"
