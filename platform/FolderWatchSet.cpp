#include "platform/FolderWatchSet.h"

#include "platform/FileName.h"

#include <QFile>
#include <QSocketNotifier>
#include <sys/inotify.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

FolderWatchSet::FolderWatchSet(QObject* parent) : QObject(parent) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatchSet::readEvents);
}

FolderWatchSet::~FolderWatchSet() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderWatchSet::add(const QString& folder) {
    auto found = m_byPath.find(folder);
    if (found != m_byPath.end() && found->descriptor >= 0) {
        ++found->holders;
        return true;
    }
    const int wd = m_fd < 0 ? -1 : ::inotify_add_watch(m_fd, FileName::encode(folder).constData(), kMask);
    if (wd < 0)
        return false;
    if (found != m_byPath.end()) {
        found->descriptor = wd;
        ++found->holders;
    } else {
        m_byPath.insert(folder, Watch{wd, 1});
    }
    // Two paths of one folder (a bind mount) share the kernel's watch; the first path names it.
    if (!m_byDescriptor.contains(wd))
        m_byDescriptor.insert(wd, folder);
    return true;
}

void FolderWatchSet::remove(const QString& folder) {
    auto found = m_byPath.find(folder);
    if (found == m_byPath.end() || --found->holders > 0)
        return;
    const int wd = found->descriptor;
    m_byPath.erase(found);
    if (wd < 0 || m_byDescriptor.value(wd) != folder)
        return;
    m_byDescriptor.remove(wd);
    ::inotify_rm_watch(m_fd, wd);
}

void FolderWatchSet::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    QStringList paths;
    bool overflow = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The folder itself went away: its path stays counted until its holders let it go, and a folder
                // made again under that path is watched anew by the next add.
                const QString gone = m_byDescriptor.take(event->wd);
                auto watch = m_byPath.find(gone);
                if (watch != m_byPath.end() && watch->descriptor == event->wd)
                    watch->descriptor = -1;
                continue;
            }
            const QString folder = m_byDescriptor.value(event->wd);
            if (folder.isEmpty() || event->len == 0)
                continue;
            const QString name = FileName::decode(event->name);
            paths.append(folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name);
        }
    }
    // Listeners may remove watches while they handle a path, so the batch is read whole first.
    for (const QString& path : paths)
        emit changed(path);
    if (overflow)
        emit overflowed();
}

} // namespace qk
