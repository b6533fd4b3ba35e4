// The recursive change watch: names relative to the root, folders that appear (with what they already hold), moved
// folders, overflows, folders that cannot be watched, exclusions and a prompt stop.

#include "platform/Inotify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace qk;
using Change = Inotify::Change;

namespace {

// The file is created, filled and closed when `file` leaves the scope, so one call leaves a
// creation, a write and a close for a watch to report. QVERIFY2 returns from this helper alone:
// after a failed open the calling test runs on, already marked as failed.
void writeFile(const QString& path, const QByteArray& data = "x") {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// `found` has to match as well. With its default of false, an entry that the watch came across by
// listing a folder does not pass for one that it was told of by a record.
bool has(const QList<Inotify::Event>& events, Change change, const QString& name, bool found = false) {
    return std::any_of(events.cbegin(), events.cend(), [&](const Inotify::Event& e) {
        return e.change == change && e.name == name && e.found == found;
    });
}

// Waits (up to five seconds) until the events hold what `done` looks for.
QList<Inotify::Event> collect(Inotify& watch, const std::function<bool(const QList<Inotify::Event>&)>& done) {
    // One list goes into all the waits, so `done` judges everything gathered so far and not just
    // the latest batch.
    QList<Inotify::Event> events;
    QElapsedTimer timer;
    timer.start();
    // `done` is asked before the first wait, on an empty list. After a timeout the partial list is
    // returned without an error, so the callers check again for what they need.
    while (!done(events) && timer.elapsed() < 5000)
        watch.wait(events, 100);
    return events;
}

// Gathers for a fixed time, for checks that something does not happen. The timer starts as the
// lambda is built. The end is noticed between waits of 100 ms, so a call may overrun by about that
// much, and the five seconds of collect() cap a larger `ms`.
QList<Inotify::Event> collectFor(Inotify& watch, int ms) {
    return collect(watch, [timer =
                               [] {
                                   QElapsedTimer t;
                                   t.start();
                                   return t;
                               }(),
                           ms](const auto&) { return timer.elapsed() >= ms; });
}

// The length of the kernel's event queue, which the overflow test has to exceed. Where the setting
// cannot be read, the kernel's usual default stands in.
int maxQueuedEvents() {
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 16384;
}

} // namespace

// The tests share one temporary folder but not its contents. The watched root is a subfolder of
// it, which leaves room beside the root for folders that get moved in or out.
class TestInotify : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString root() const { return m_dir.path() + "/root"; }

private slots:
    // Removes the temporary folder itself, with whatever an earlier test left beside the root,
    // such as "outside". mkpath() then makes both levels anew.
    void init() {
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(root()));
    }

    void changesOfFilesCarryTheirPathBelowTheRoot() {
        QVERIFY(QDir().mkpath(root() + "/sub"));
        Inotify watch(root());
        QVERIFY(watch.open());
        // No wait runs during these steps: the kernel queues the records from open() on, and
        // collect() reads them afterwards.
        writeFile(root() + "/sub/a.txt");
        QVERIFY(QFile::rename(root() + "/sub/a.txt", root() + "/sub/b.txt"));
        QVERIFY(QFile::remove(root() + "/sub/b.txt"));
        // The removal is the last step and records keep their order, so once it is seen the
        // earlier ones must be in the list too.
        const auto events = collect(watch, [](const auto& e) { return has(e, Change::Removed, "sub/b.txt"); });
        QVERIFY(has(events, Change::Added, "sub/a.txt"));
        QVERIFY(has(events, Change::Written, "sub/a.txt"));
        QVERIFY(has(events, Change::MovedFrom, "sub/a.txt"));
        QVERIFY(has(events, Change::MovedTo, "sub/b.txt"));
        QVERIFY(has(events, Change::Removed, "sub/b.txt"));
    }

    void writesToAFileHeldOpenAreReportedBeforeItIsClosed() {
        writeFile(root() + "/log.txt");
        Inotify watch(root());
        QVERIFY(watch.open());
        QFile file(root() + "/log.txt");
        QVERIFY(file.open(QIODevice::Append));
        // Flushing turns each line into a write of its own. Without it, QFile could hold all 250
        // bytes (50 lines of 5) in its buffer and hand them over in one go, and there would be
        // nothing to merge.
        for (int i = 0; i < 50; ++i) {
            file.write("line\n");
            QVERIFY(file.flush());
        }
        // A missing event cannot be waited for, so this listens for a set time with the file still
        // open.
        const auto events = collectFor(watch, 300);
        QVERIFY(!has(events, Change::Written, "log.txt"));
        // Writes that follow one another are one change, not fifty.
        QCOMPARE(std::count_if(events.cbegin(), events.cend(),
                               [](const Inotify::Event& e) { return e.change == Change::Modified; }),
                 1);
        file.close();
        QVERIFY(has(collect(watch, [](const auto& e) { return has(e, Change::Written, "log.txt"); }), Change::Written,
                    "log.txt"));
    }

    void aFolderThatAppearsIsWatchedAndWhatItHoldsIsFound() {
        Inotify watch(root());
        QVERIFY(watch.open());
        // All of it is written before the watch hears of the new folder.
        QVERIFY(QDir().mkpath(root() + "/new/deep"));
        writeFile(root() + "/new/early.txt");
        writeFile(root() + "/new/deep/early2.txt");
        // The deepest file serves as the end mark. It was written before its folder had a watch,
        // so no record tells of it and it can only turn up through a listing, hence `found`.
        auto events = collect(watch, [](const auto& e) { return has(e, Change::Added, "new/deep/early2.txt", true); });
        QVERIFY(has(events, Change::Added, "new"));
        QVERIFY(has(events, Change::Added, "new/early.txt", true));
        QVERIFY(has(events, Change::Added, "new/deep", true));
        QVERIFY(has(events, Change::Added, "new/deep/early2.txt", true));

        // The second half checks the watch on the nested folder: this file comes later than the
        // listing and must be reported by a record.
        writeFile(root() + "/new/deep/late.txt");
        events = collect(watch, [](const auto& e) { return has(e, Change::Written, "new/deep/late.txt"); });
        QVERIFY(has(events, Change::Written, "new/deep/late.txt"));
    }

    void movedFoldersKeepTheirWatchesOrLoseThem() {
        QVERIFY(QDir().mkpath(root() + "/a/b"));
        QVERIFY(QDir().mkpath(m_dir.path() + "/outside/in"));
        writeFile(m_dir.path() + "/outside/in/held.txt");
        Inotify watch(root());
        QVERIFY(watch.open());
        // Three here: the root, "a" and "a/b".
        const int watches = watch.watchCount();

        // An inotify watch belongs to the folder and not to its path, so a rename inside the root
        // needs no new watches. What must change is the name the watch reports, or the file would
        // show up below "a/b".
        QVERIFY(QDir().rename(root() + "/a", root() + "/c"));
        writeFile(root() + "/c/b/f.txt");
        auto events = collect(watch, [](const auto& e) { return has(e, Change::Written, "c/b/f.txt"); });
        QVERIFY(has(events, Change::MovedTo, "c"));
        QVERIFY(has(events, Change::Written, "c/b/f.txt"));
        QCOMPARE(watch.watchCount(), watches);

        // Two opposite moves before the next wait: "c" leaves with its subfolder and must lose
        // both watches, while "in" arrives holding a file that has to be listed.
        QVERIFY(QDir().rename(root() + "/c", m_dir.path() + "/outside/c"));
        QVERIFY(QDir().rename(m_dir.path() + "/outside/in", root() + "/in"));
        writeFile(m_dir.path() + "/outside/c/b/gone.txt");
        writeFile(root() + "/in/later.txt");
        events = collect(watch, [](const auto& e) { return has(e, Change::Written, "in/later.txt"); });
        QVERIFY(has(events, Change::MovedTo, "in"));
        QVERIFY(has(events, Change::Added, "in/held.txt", true));
        // A watch left on the folder that moved out would still deliver this file, under a path
        // that no longer lies below the root.
        QVERIFY(std::none_of(events.cbegin(), events.cend(),
                             [](const Inotify::Event& e) { return e.name.contains("gone.txt"); }));
        QCOMPARE(watch.watchCount(), watches - 1); // c and c/b went, "in" came
    }

    void anOverflowAsksForARescanAndTheWatchesAreRebuilt() {
        QVERIFY(QDir().mkpath(root() + "/bulk"));
        Inotify watch(root());
        QVERIFY(watch.open());
        // With a queue of 16384 this makes 10192 files and so 20384 records, about 4000 more than
        // fit. The count follows the system's setting, so a longer queue overflows as well.
        const int files = maxQueuedEvents() / 2 + 2000; // each file gives two records
        for (int i = 0; i < files; ++i) {
            const QByteArray path = QFile::encodeName(root() + "/bulk/f" + QString::number(i));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Its creation record is lost in the overflow: only the rebuilt watch list can know it.
        QVERIFY(QDir().mkpath(root() + "/late"));
        // Names are relative to the root, so the empty name asks for a rescan of the whole tree.
        auto events = collect(watch, [](const auto& e) { return has(e, Change::Rescan, QString()); });
        QVERIFY(has(events, Change::Rescan, QString()));

        // A record from inside "late" needs a watch on that folder, so its arrival shows that the
        // list was rebuilt from what is on disk.
        writeFile(root() + "/late/after.txt");
        events = collect(watch, [](const auto& e) { return has(e, Change::Written, "late/after.txt"); });
        QVERIFY(has(events, Change::Written, "late/after.txt"));
    }

    void foldersBeyondTheWatchLimitAreReportedAndOfferedForRescans() {
        QVERIFY(QDir().mkpath(root() + "/one"));
        QVERIFY(QDir().mkpath(root() + "/two"));
        Inotify::Options options;
        // The root takes one of the two watches, which leaves one for two subfolders. Which of
        // them goes without is not fixed, so the test reads the name from the event.
        options.maxWatches = 2;
        options.unwatchedRetryMs = 150;
        Inotify watch(root(), options);
        QVERIFY(watch.open());
        QCOMPARE(watch.watchCount(), 2);

        // Waiting for the second rescan request is what gives the count below its meaning: by then
        // a repeated Unwatched event would have had its chance to appear.
        auto events = collect(watch, [](const auto& e) {
            return std::count_if(e.cbegin(), e.cend(), [](const auto& x) { return x.change == Change::Rescan; }) >= 2;
        });
        const auto unwatched = std::find_if(events.cbegin(), events.cend(),
                                            [](const Inotify::Event& e) { return e.change == Change::Unwatched; });
        QVERIFY(unwatched != events.cend());
        // The limit set in the options is reported with the same error that the kernel gives when
        // a user's inotify watches run out.
        QCOMPARE(unwatched->error, ENOSPC);
        // Reported once, then rescanned again and again.
        QCOMPARE(
            std::count_if(events.cbegin(), events.cend(), [](const auto& e) { return e.change == Change::Unwatched; }),
            1);
        // A copy, because `events` is replaced below and the iterator would then point into a list
        // that is gone.
        const QString name = unwatched->name;
        QVERIFY(has(events, Change::Rescan, name));

        // Once a watch is free again, the folder gets it at the next retry and is watched like any other.
        QVERIFY(QDir(root() + "/" + (name == "one" ? "two" : "one")).removeRecursively());
        // 400 ms leave room for two retries at 150 ms. The events of that time are dropped, as the
        // check below wants a fresh record.
        collectFor(watch, 400);
        writeFile(root() + "/" + name + "/now.txt");
        events = collect(watch, [&](const auto& e) { return has(e, Change::Written, name + "/now.txt"); });
        QVERIFY(has(events, Change::Written, name + "/now.txt"));
    }

    void excludedFoldersAndSubfoldersOfAFlatWatchAreNotReported() {
        QVERIFY(QDir().mkpath(root() + "/own/deep"));
        QVERIFY(QDir().mkpath(root() + "/sub"));
        Inotify::Options options;
        // Exclusions are given as absolute paths, unlike the names in the events. The flat watch
        // reuses these options and so has the same one.
        options.excluded = {root() + "/own"};
        Inotify deep(root(), options);
        QVERIFY(deep.open());
        options.recursive = false;
        Inotify flat(root(), options);
        QVERIFY(flat.open());

        // The excluded file comes first and the one in the root last: when "z.txt" arrives, a
        // wrongly reported earlier file would already be in the list.
        writeFile(root() + "/own/deep/x.txt");
        writeFile(root() + "/sub/y.txt");
        writeFile(root() + "/z.txt");
        const auto deepEvents = collect(deep, [](const auto& e) { return has(e, Change::Written, "z.txt"); });
        const auto flatEvents = collect(flat, [](const auto& e) { return has(e, Change::Written, "z.txt"); });
        QVERIFY(has(deepEvents, Change::Written, "sub/y.txt"));
        QVERIFY(!has(flatEvents, Change::Written, "sub/y.txt"));
        // The trailing slash limits the check to what lies inside "own"; an event for the folder
        // itself would be accepted.
        for (const auto& events : {deepEvents, flatEvents})
            QVERIFY(std::none_of(events.cbegin(), events.cend(),
                                 [](const Inotify::Event& e) { return e.name.startsWith("own/"); }));
    }

    void stopEndsAWaitAtOnceAndForGood() {
        Inotify watch(root());
        QVERIFY(watch.open());
        QElapsedTimer timer;
        timer.start();
        // The pause gives the main thread time to block in wait(), so that stop() has to wake it
        // from another thread. The wait has no timeout of its own and would otherwise not return.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            watch.stop();
        });
        QList<Inotify::Event> events;
        const auto result = watch.wait(events, -1);
        stopper.join();
        QCOMPARE(result, Inotify::WaitResult::Stopped);
        QVERIFY(timer.elapsed() < 2000);
        // The stop outlasts the wait it ended: later sleeps and waits report it too, with no
        // second call of stop().
        QVERIFY(!watch.sleep(5000));
        QCOMPARE(watch.wait(events, 5000), Inotify::WaitResult::Stopped);
    }

    void theWatchEndsWithItsRoot() {
        Inotify watch(root());
        QVERIFY(watch.open());
        QVERIFY(QDir(root()).removeRecursively());
        QList<Inotify::Event> events;
        Inotify::WaitResult result = Inotify::WaitResult::Timeout;
        // Removing the tree also leaves ordinary records, so earlier rounds may end with other
        // results. Fifty rounds of 100 ms bound the loop to about five seconds when nothing comes.
        for (int i = 0; i < 50 && result != Inotify::WaitResult::RootGone; ++i)
            result = watch.wait(events, 100);
        QCOMPARE(result, Inotify::WaitResult::RootGone);
        // With the folder gone, a new watch on the same path must refuse to open.
        QVERIFY(!Inotify(root()).open());
    }
};

QTEST_GUILESS_MAIN(TestInotify)
#include "TestInotify.moc"
