/*
 * Turns raw inotify records into events whose names are relative to the watched root. open()
 * watches the root and, when recursive, walks the tree; wait() then loops over handing out pending
 * reports, reading the kernel queue, retrying folders that could not be watched, and polling until
 * something happens. Each record goes through handle(), which also keeps m_paths and m_watches in
 * step with the tree; the two mirror each other and must be changed together. Apart from the
 * atomic stop flag and its eventfd, the state has no locking, so everything but stop() belongs to
 * the waiting thread.
 */
#include "platform/Inotify.h"

#include "platform/FileName.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr quint32 kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
// IN_ONLYDIR makes adding a watch fail with ENOTDIR when the path is no longer a folder.
// IN_EXCL_UNLINK silences files that were unlinked but are still held open.
constexpr quint32 kFolderMask = kChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Large enough for several thousand records per read.
constexpr size_t kBufferSize = 276000;

// The root is the empty path, so its children get no leading slash: "" and "a" give "a", "a" and
// "b" give "a/b".
QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.isEmpty() ? name : folder + '/' + name;
}

// The test for '/' right after the prefix keeps siblings apart: "a/bc" starts with "a/b" but is
// not below it.
bool isBelowOrSame(const QByteArray& path, const QByteArray& folder) {
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// The size check lets "/" itself survive, while "/a//" becomes "/a".
QByteArray withoutTrailingSlash(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

Inotify::Inotify(const QString& root) : Inotify(root, Options()) {}

Inotify::Inotify(const QString& root, Options options)
    : m_rootPath(root), m_root(withoutTrailingSlash(FileName::encode(root))), m_options(std::move(options)) {
    // An empty folder must not get into the list: isBelowOrSame() would match it against every
    // absolute path, because the first byte of each is '/'.
    for (const QString& folder : m_options.excluded)
        if (!folder.isEmpty())
            m_excluded.append(withoutTrailingSlash(FileName::encode(folder)));
    // Made here, so that stop() works from the moment the watch exists.
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Inotify::~Inotify() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

bool Inotify::open() {
    struct stat st;
    if (::stat(m_root.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        m_error = errno ? errno : ENOTDIR;
        return false;
    }
    struct stat parent;
    m_device = st.st_dev;
    // The walk is confined to one filesystem when the root is "/", when its parent is on another
    // device (a mount point), or when the parent cannot be examined. Otherwise folders on other
    // devices are entered too.
    m_sameDevice = m_root == "/" || ::stat((m_root + "/..").constData(), &parent) != 0 || parent.st_dev != st.st_dev;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || m_stopFd < 0) {
        m_error = errno;
        return false;
    }
    // The root may be given through a symbolic link; only the folders below it are never followed.
    const int wd = ::inotify_add_watch(m_fd, m_root.constData(), kFolderMask);
    if (wd < 0) {
        m_error = errno;
        return false;
    }
    // The root has to be registered here, since watchTree() does not call watchFolder() for the
    // empty path.
    m_paths.insert(wd, QByteArray());
    m_watches.insert(QByteArray(), wd);
    // The null list means that what already exists at this point is watched but not reported as
    // found.
    if (m_options.recursive)
        watchTree(QByteArray(), nullptr);
    m_nextRetry = Clock::now() + std::chrono::milliseconds(m_options.unwatchedRetryMs);
    return true;
}

void Inotify::exclude(const QString& folder) {
    const QByteArray full = withoutTrailingSlash(FileName::encode(folder));
    if (full.isEmpty() || m_excluded.contains(full))
        return;
    m_excluded.append(full);
    // Relative paths are cut from absolute ones by this prefix: with root "/data", "/data/x/y"
    // becomes "x/y". For root "/" the prefix is the single slash, not two.
    const QByteArray prefix = m_root == "/" ? m_root : m_root + '/';
    if (m_fd >= 0 && full.startsWith(prefix))
        forgetTree(full.mid(prefix.size()));
}

QByteArray Inotify::absolute(const QByteArray& path) const {
    if (path.isEmpty())
        return m_root;
    return m_root == "/" ? m_root + path : m_root + '/' + path;
}

bool Inotify::isExcluded(const QByteArray& path) const {
    const QByteArray full = absolute(path);
    return std::any_of(m_excluded.cbegin(), m_excluded.cend(),
                       [&](const QByteArray& folder) { return isBelowOrSame(full, folder); });
}

bool Inotify::staysOnDevice(dev_t device) const {
    return !m_sameDevice || device == m_device;
}

// True only when the folder is now watched. Failures other than a vanished folder are kept in
// m_unwatched for retryUnwatched().
bool Inotify::watchFolder(const QByteArray& path) {
    int error = 0;
    int wd = -1;
    // The budget counts the root's watch as well: with maxWatches 100, 99 folders below it fit.
    // Running out is given the errno the kernel uses for the user's watch limit.
    if (m_options.maxWatches > 0 && m_paths.size() >= m_options.maxWatches) {
        error = ENOSPC;
    } else {
        wd = ::inotify_add_watch(m_fd, absolute(path).constData(), kFolderMask | IN_DONT_FOLLOW);
        if (wd < 0)
            error = errno;
    }
    if (error == ENOENT || error == ENOTDIR)
        return false; // gone again before it could be watched: nothing left to report
    if (error) {
        // Only the first failure of a folder is reported. It goes to m_pending because no event
        // list is at hand here; wait() passes it on at its next turn.
        if (!m_unwatched.contains(path))
            m_pending.append({Change::Unwatched, FileName::decode(path), true, false, error});
        m_unwatched.insert(path, error);
        return false;
    }
    // The kernel returns the same descriptor for a folder that is already watched, even under
    // another path. The old path must then leave m_watches, or it would keep pointing at this
    // descriptor.
    const QByteArray previous = m_paths.value(wd);
    if (m_paths.contains(wd) && previous != path)
        m_watches.remove(previous);
    m_paths.insert(wd, path);
    m_watches.insert(path, wd);
    m_unwatched.remove(path);
    return true;
}

// Walks with a list of its own instead of recursion. With a list in found, each entry below path
// is reported, but not path itself.
void Inotify::watchTree(const QByteArray& path, QList<Event>* found) {
    QList<QByteArray> pending{path};
    // A large tree takes a while: a stop ends the walk too.
    while (!pending.isEmpty() && !stopped()) {
        const QByteArray folder = pending.takeLast();
        // The watch is set before the folder is read, so an entry created in between is not
        // missed; it may instead show up twice, once as found and once from the kernel. An
        // unwatched folder is not descended into.
        if (!folder.isEmpty() && !watchFolder(folder))
            continue;
        DIR* dir = ::opendir(absolute(folder).constData());
        if (!dir)
            continue;
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = joined(folder, name);
            struct stat st;
            // Not following links means that a link to a folder counts as a plain entry, which
            // also keeps the walk out of link cycles.
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || isExcluded(child))
                continue;
            const bool isFolder = S_ISDIR(st.st_mode);
            if (found)
                found->append({Change::Added, FileName::decode(child), isFolder, true, 0});
            // A folder on another device is still reported above, just not entered.
            if (isFolder && staysOnDevice(st.st_dev))
                pending.append(child);
        }
        ::closedir(dir);
    }
}

void Inotify::forgetTree(const QByteArray& path) {
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        // The root's empty path is passed over, so its watch is never given up here. Removing a
        // watch makes the kernel queue an IN_IGNORED record, which handle() drops because the
        // descriptor is no longer in m_paths.
        if (!it.value().isEmpty() && isBelowOrSame(it.value(), path)) {
            ::inotify_rm_watch(m_fd, it.key());
            m_watches.remove(it.value());
            it = m_paths.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_unwatched.begin(); it != m_unwatched.end();)
        it = isBelowOrSame(it.key(), path) ? m_unwatched.erase(it) : std::next(it);
}

// Kernel watches follow the folder itself, not its name, so only the stored paths change. Moving
// "a/b" to "c" turns "a/b/x" into "c" plus "/x".
void Inotify::renameTree(const QByteArray& from, const QByteArray& to) {
    auto moved = [&](const QByteArray& path) { return to + path.mid(from.size()); };
    for (auto it = m_paths.begin(); it != m_paths.end(); ++it) {
        if (!it.value().isEmpty() && isBelowOrSame(it.value(), from)) {
            m_watches.remove(it.value());
            it.value() = moved(it.value());
            m_watches.insert(it.value(), it.key());
        }
    }
    // The paths are keys here, so a new hash is built rather than changing the one being iterated.
    QHash<QByteArray, int> unwatched;
    for (auto it = m_unwatched.cbegin(); it != m_unwatched.cend(); ++it)
        unwatched.insert(isBelowOrSame(it.key(), from) ? moved(it.key()) : it.key(), it.value());
    m_unwatched = unwatched;
}

void Inotify::handleFolderArrival(const QByteArray& path, quint32 cookie, bool moved, QList<Event>& events) {
    events.append({moved ? Change::MovedTo : Change::Added, FileName::decode(path), true, false, 0});
    if (!m_options.recursive)
        return;
    // A known cookie means the folder came from within the tree and is still watched, so no walk
    // is needed. take() removes the entry, which keeps drain() from treating the folder as gone.
    if (moved && m_movedFolders.contains(cookie)) {
        renameTree(m_movedFolders.take(cookie), path);
        return;
    }
    // Whatever was written into the folder before its watch was in place would otherwise go unseen.
    watchTree(path, &events);
}

void Inotify::handle(const ::inotify_event& raw, const ::inotify_event* next, QList<Event>& events) {
    // This has to come before the lookup: an overflow record carries descriptor -1, which belongs
    // to no folder.
    if (raw.mask & IN_Q_OVERFLOW) {
        overflow(events);
        return;
    }
    const auto folder = m_paths.constFind(raw.wd);
    if (folder == m_paths.cend())
        return; // a watch that was given up; its last records mean nothing now
    // The kernel has dropped this watch itself, for instance because the folder was deleted or its
    // filesystem unmounted.
    if (raw.mask & IN_IGNORED) {
        if (folder.value().isEmpty())
            m_rootGone = true;
        m_watches.remove(folder.value());
        m_paths.erase(folder);
        return;
    }
    // Only the root needs its own records for this. For a folder below it, the parent's watch
    // reports the deletion or move by name, and the folder's own record is dropped by the next
    // check.
    if ((raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && folder.value().isEmpty()) {
        m_rootGone = true;
        return;
    }
    if (raw.len == 0 || !(raw.mask & kChanges))
        return;
    // The name field is padded with zero bytes; building the array from the pointer stops at the
    // first one.
    const QByteArray path = joined(folder.value(), QByteArray(raw.name));
    if (isExcluded(path))
        return;
    const bool isFolder = raw.mask & IN_ISDIR;
    const QString name = FileName::decode(path);
    if (raw.mask & IN_CREATE) {
        if (isFolder)
            handleFolderArrival(path, 0, false, events);
        else
            events.append({Change::Added, name, false, false, 0});
    } else if (raw.mask & IN_DELETE) {
        events.append({Change::Removed, name, isFolder, false, 0});
        if (isFolder)
            forgetTree(path);
    } else if (raw.mask & IN_CLOSE_WRITE) {
        events.append({Change::Written, name, false, false, 0});
    } else if (raw.mask & IN_MODIFY) {
        // Every write call makes a record: a run of them for one file is one change.
        const bool repeated =
            !events.isEmpty() && events.constLast().change == Change::Modified && events.constLast().name == name;
        // Only the last event is compared, so writes to a, a, b, a come out as a, b, a.
        if (!isFolder && !repeated)
            events.append({Change::Modified, name, false, false, 0});
    } else if (raw.mask & IN_MOVED_FROM) {
        events.append({Change::MovedFrom, name, isFolder, false, 0});
        // A rename within the tree gives its two records one after the other. Without the second one right
        // behind, the folder left the tree, and what happens in it from now on is none of this watch's business.
        const bool movedWithin = next && (next->mask & IN_MOVED_TO) && next->cookie == raw.cookie;
        // The stored old path is claimed by the next record through its cookie. If the new name is
        // excluded, that record is dropped early, the entry stays, and drain() gives up the
        // watches.
        if (isFolder && m_options.recursive) {
            if (movedWithin)
                m_movedFolders.insert(raw.cookie, path);
            else
                forgetTree(path);
        }
    } else if (raw.mask & IN_MOVED_TO) {
        if (isFolder)
            handleFolderArrival(path, raw.cookie, true, events);
        else
            events.append({Change::MovedTo, name, false, false, 0});
    }
}

void Inotify::overflow(QList<Event>& events) {
    events.append({Change::Rescan, QString(), true, false, 0});
    // Left in place, these old paths would make drain() forget watches that the rebuild below has
    // just set.
    m_movedFolders.clear();
    if (!m_options.recursive)
        return;
    // Records of creations, moves and deletions were lost: rebuild the watch list from the tree as it is now.
    const QList<int> before = m_paths.keys();
    const QSet<QByteArray> known(m_unwatched.keyBegin(), m_unwatched.keyEnd());
    // The root's descriptor is carried over because the walk does not watch the root again.
    const int rootWd = m_watches.value(QByteArray(), -1);
    m_paths.clear();
    m_watches.clear();
    m_unwatched.clear();
    if (rootWd >= 0) {
        m_paths.insert(rootWd, QByteArray());
        m_watches.insert(QByteArray(), rootWd);
    }
    // Folders still watched by the kernel get their old descriptors back, now under their current
    // paths.
    watchTree(QByteArray(), nullptr);
    // Descriptors the walk did not meet again belong to folders that are no longer part of the
    // tree.
    for (int wd : before)
        if (!m_paths.contains(wd))
            ::inotify_rm_watch(m_fd, wd);
    // With m_unwatched cleared, watchFolder() reported old failures as if new. Those repeats are
    // taken out; failures of folders not listed before stay.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const Event& e) {
                                       return e.change == Change::Unwatched && known.contains(FileName::encode(e.name));
                                   }),
                    m_pending.end());
}

void Inotify::retryUnwatched(QList<Event>& events) {
    if (m_unwatched.isEmpty() || Clock::now() < m_nextRetry)
        return;
    m_nextRetry = Clock::now() + std::chrono::milliseconds(m_options.unwatchedRetryMs);
    // A copy of the keys, since the loop changes m_unwatched.
    const QList<QByteArray> folders = m_unwatched.keys();
    for (const QByteArray& folder : folders) {
        struct stat st;
        if (::lstat(absolute(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            m_unwatched.remove(folder);
            continue;
        }
        if (m_options.recursive) {
            // Stays listed (without a second report) when it still cannot be watched.
            const int error = m_unwatched.value(folder);
            m_unwatched.remove(folder);
            const qsizetype reported = m_pending.size();
            watchTree(folder, nullptr);
            // After another failure the walk went no deeper, so the only addition to m_pending is
            // this folder's repeat, and cutting back to the earlier size removes it. After a
            // success, new failures further down remain to be reported.
            if (m_unwatched.contains(folder)) {
                m_unwatched.insert(folder, error);
                m_pending.resize(reported);
            }
        }
        // Sent whether or not the watch now holds, as changes below the folder went unseen until
        // here.
        events.append({Change::Rescan, FileName::decode(folder), true, false, 0});
    }
}

// -1 when there is nothing to retry, which wait() reads as no limit; 0 when the retry is already
// due.
int Inotify::msUntilRetry() const {
    if (m_unwatched.isEmpty())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextRetry - Clock::now()).count();
    return int(std::max<qint64>(0, left));
}

bool Inotify::drain(QList<Event>& events) {
    // Static storage keeps the large buffer off the stack, and the alignment is needed for reading
    // records in place.
    alignas(inotify_event) static thread_local char buffer[kBufferSize];
    bool any = false;
    for (;;) {
        // The descriptor is non-blocking, so an empty queue ends the loop with an error return
        // instead of waiting.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        any = true;
        for (ssize_t offset = 0; offset < n;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + raw->len);
            // Looks ahead only within this read. If a rename is split between two reads, the old
            // name is forgotten and the new one is walked like a folder from outside.
            const auto* next = offset < n ? reinterpret_cast<const inotify_event*>(buffer + offset) : nullptr;
            handle(*raw, next, events);
        }
    }
    // A folder whose new name was never taken up (it went where nothing is watched) keeps no watches.
    for (const QByteArray& path : std::as_const(m_movedFolders))
        forgetTree(path);
    m_movedFolders.clear();
    return any;
}

Inotify::WaitResult Inotify::wait(QList<Event>& events, int timeoutMs) {
    if (m_fd < 0)
        return WaitResult::RootGone;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (stopped())
            return WaitResult::Stopped;
        // The caller's list may already hold events, so only growth counts as a change.
        const qsizetype before = events.size();
        events.append(m_pending);
        m_pending.clear();
        drain(events);
        retryUnwatched(events);
        // Checked after draining, so that events read before the root vanished still reach the
        // caller.
        if (m_rootGone)
            return WaitResult::RootGone;
        if (events.size() > before)
            return WaitResult::Changes;
        int pollMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return WaitResult::Timeout;
            pollMs = int(left);
        }
        // The earlier of the two limits wins: with 5000 ms left and a retry due in 1200, poll gets
        // 1200 and the loop goes round again.
        const int retryMs = msUntilRetry();
        if (retryMs >= 0 && (pollMs < 0 || retryMs < pollMs))
            pollMs = retryMs;
        // The stop descriptor is never read, so once written it stays readable and ends later
        // polls at once as well.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // An interrupted poll just repeats the loop, which works out the remaining time afresh.
        if (::poll(fds, 2, pollMs) < 0 && errno != EINTR)
            return WaitResult::RootGone;
    }
}

bool Inotify::sleep(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // An early wake-up, such as by a signal, leads back here and sleeps only for what is left.
    while (!stopped()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd fd = {m_stopFd, POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
    return false;
}

void Inotify::stop() {
    // The flag is set before the write, so the thread woken by the descriptor already sees it.
    m_stop = true;
    if (m_stopFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }
}

bool Inotify::stopped() const {
    return m_stop;
}

} // namespace qk
