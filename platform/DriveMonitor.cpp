#include "platform/DriveMonitor.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <libudev.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qk {

namespace {

// A burst of udev events and mount changes (a stick with three partitions) is compared once, after it settles.
constexpr int kSettleMs = 150;

QString mountInfoPath() {
    const QString root = qEnvironmentVariable("QK_PROC_ROOT");
    return (root.isEmpty() ? QStringLiteral("/proc") : root) + QStringLiteral("/self/mountinfo");
}

bool isProcFile(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Another volume mounted at the same place (a different stick) counts as one removal and one arrival.
QString identity(const DriveInfo& drive) {
    return drive.mountPoint + QLatin1Char('\n') + drive.device + QLatin1Char('\n') + drive.uuid;
}

} // namespace

struct DriveMonitor::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* udevNotifier = nullptr;
    int mountFd = -1;
    QSocketNotifier* mountNotifier = nullptr;
    QFileSystemWatcher* fileWatcher = nullptr;
    QTimer* settle = nullptr;
    QList<DriveInfo> drives;
    bool started = false;
};

DriveMonitor::DriveMonitor(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->settle = new QTimer(this);
    d->settle->setSingleShot(true);
    d->settle->setInterval(kSettleMs);
    connect(d->settle, &QTimer::timeout, this, &DriveMonitor::compare);
}

DriveMonitor::~DriveMonitor() { stop(); }

void DriveMonitor::start() {
    if (d->started)
        return;
    d->started = true;
    d->drives = Drives::list(false);

    d->context = udev_new();
    if (d->context)
        d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
    if (d->monitor && udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "block", nullptr) >= 0 &&
        udev_monitor_enable_receiving(d->monitor) >= 0) {
        d->udevNotifier = new QSocketNotifier(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read, this);
        connect(d->udevNotifier, &QSocketNotifier::activated, this, [this] {
            // Each event is taken off the socket; what it says is read from the tables afterwards.
            while (udev_device* device = udev_monitor_receive_device(d->monitor))
                udev_device_unref(device);
            scheduleCheck();
        });
    } else if (d->monitor) {
        udev_monitor_unref(d->monitor);
        d->monitor = nullptr;
    }

    const QString path = mountInfoPath();
    d->mountFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (d->mountFd >= 0 && isProcFile(d->mountFd)) {
        // The kernel flags the open mount table with POLLPRI whenever a mount comes or goes.
        d->mountNotifier = new QSocketNotifier(d->mountFd, QSocketNotifier::Exception, this);
        connect(d->mountNotifier, &QSocketNotifier::activated, this, &DriveMonitor::scheduleCheck);
    } else {
        if (d->mountFd >= 0)
            ::close(d->mountFd);
        d->mountFd = -1;
        d->fileWatcher = new QFileSystemWatcher(this);
        d->fileWatcher->addPath(path);
        connect(d->fileWatcher, &QFileSystemWatcher::fileChanged, this, [this, path] {
            // A file written by replacing it drops out of the watch; it is watched again under its name.
            if (!d->fileWatcher->files().contains(path))
                d->fileWatcher->addPath(path);
            scheduleCheck();
        });
    }
}

void DriveMonitor::stop() {
    d->settle->stop();
    delete d->udevNotifier;
    d->udevNotifier = nullptr;
    delete d->mountNotifier;
    d->mountNotifier = nullptr;
    delete d->fileWatcher;
    d->fileWatcher = nullptr;
    if (d->mountFd >= 0)
        ::close(d->mountFd);
    d->mountFd = -1;
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    d->monitor = nullptr;
    if (d->context)
        udev_unref(d->context);
    d->context = nullptr;
    d->started = false;
}

bool DriveMonitor::udevListening() const { return d->udevNotifier != nullptr; }

QList<DriveInfo> DriveMonitor::drives() const { return d->drives; }

void DriveMonitor::scheduleCheck() {
    if (!d->settle->isActive())
        d->settle->start();
}

void DriveMonitor::compare() {
    // Sizes are left out: a network mount that hangs must not hang the GUI thread.
    const QList<DriveInfo> now = Drives::list(false);
    QSet<QString> before;
    for (const DriveInfo& drive : d->drives)
        before.insert(identity(drive));
    QSet<QString> after;
    for (const DriveInfo& drive : now)
        after.insert(identity(drive));
    QList<DriveInfo> arrived;
    for (const DriveInfo& drive : now)
        if (!before.contains(identity(drive)))
            arrived.append(drive);
    QList<DriveInfo> removed;
    for (const DriveInfo& drive : d->drives)
        if (!after.contains(identity(drive)))
            removed.append(drive);
    d->drives = now;
    emit changed(arrived, removed);
}

} // namespace qk
