#pragma once
// A recursive change watch of one folder over inotify: one kernel watch per folder, folders that appear are watched
// at once and what they already hold is reported as found (it may have been written before the watch was in
// place), a moved folder keeps its watches under its new name, and an overflow of the kernel's queue is reported
// as a rescan of the whole tree.
//
// Folders that cannot be watched (the user's inotify watch limit, or the watch budget given here) are reported
// once and then offered for a rescan periodically, so a change below them is late, never lost for good. The tree
// stays on the filesystem of its root when the root is a mount point, and excluded folders are never entered.
//
// One thread waits; stop() may be called from any thread and ends the wait at once.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <sys/types.h>

struct inotify_event;

namespace qk {

class Inotify {
public:
    enum class Change {
        Added,     // created, or found in a folder that appeared
        Removed,   // deleted
        Written,   // closed after being opened for writing
        Modified,  // written to while open (writes that follow one another are reported once)
        MovedFrom, // the old name of a rename
        MovedTo,   // the new name of a rename, or moved in from outside the tree
        Rescan,    // anything below name may have changed unseen (an overflow: the whole tree, name empty)
        Unwatched, // the folder name could not be watched (error); it is offered for a rescan periodically
    };
    struct Event {
        Change change = Change::Added;
        QString name; // relative to the root, "/" between parts; empty for the root
        bool folder = false;
        bool found = false; // reported by the look into a folder that appeared, not by the kernel
        int error = 0;      // Unwatched: the errno of the failed watch
    };
    struct Options {
        bool recursive = true;
        QStringList excluded; // absolute folders that are neither watched nor reported
        int maxWatches = 0;   // 0: as many as the kernel gives
        int unwatchedRetryMs = 60000;
    };
    enum class WaitResult { Changes, Timeout, Stopped, RootGone };

    explicit Inotify(const QString& root);
    Inotify(const QString& root, Options options);
    ~Inotify();
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    // Sets up the watches of the tree. False when the root itself cannot be watched; error() tells why.
    bool open();
    // Adds an excluded folder later on (from the waiting thread): its watches are given up at once.
    void exclude(const QString& folder);
    int error() const { return m_error; }
    const QString& root() const { return m_rootPath; }
    int watchCount() const { return int(m_paths.size()); }

    // Waits up to timeoutMs (-1: no limit) for changes and appends them to events. Stopped once stop() was called,
    // RootGone when the root was deleted or moved away (the events before that are still appended).
    WaitResult wait(QList<Event>& events, int timeoutMs);
    // Sleeps without reading; false when stop() was called.
    bool sleep(int ms);
    // Thread-safe, and stays in force: every later wait or sleep returns at once.
    void stop();
    bool stopped() const;

private:
    using Clock = std::chrono::steady_clock;

    bool drain(QList<Event>& events);
    void handle(const ::inotify_event& raw, const ::inotify_event* next, QList<Event>& events);
    void handleFolderArrival(const QByteArray& path, quint32 cookie, bool moved, QList<Event>& events);
    void watchTree(const QByteArray& path, QList<Event>* found);
    bool watchFolder(const QByteArray& path);
    void forgetTree(const QByteArray& path);
    void renameTree(const QByteArray& from, const QByteArray& to);
    void retryUnwatched(QList<Event>& events);
    void overflow(QList<Event>& events);
    bool isExcluded(const QByteArray& path) const;
    QByteArray absolute(const QByteArray& path) const;
    bool staysOnDevice(dev_t device) const;
    int msUntilRetry() const;

    QString m_rootPath;
    QByteArray m_root;
    Options m_options;
    QList<QByteArray> m_excluded;
    int m_fd = -1;
    int m_stopFd = -1;
    std::atomic<bool> m_stop{false};
    int m_error = 0;
    bool m_rootGone = false;
    bool m_sameDevice = false;
    dev_t m_device = 0;
    QHash<int, QByteArray> m_paths;            // watch descriptor -> folder relative to the root ("" for the root)
    QHash<QByteArray, int> m_watches;          // and back
    QHash<quint32, QByteArray> m_movedFolders; // rename cookie -> old path, for the record right behind
    QHash<QByteArray, int> m_unwatched;        // folder -> errno of its failed watch
    QList<Event> m_pending;                    // reported at the next wait
    Clock::time_point m_nextRetry;
};

} // namespace qk
