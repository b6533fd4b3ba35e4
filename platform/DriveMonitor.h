#pragma once
// Notices of drives plugged and pulled: a udev monitor of the block devices plus the kernel's mount-change signal
// on <proc root>/self/mountinfo. Each burst of events is followed by one comparison of the drive table on the
// thread that owns the monitor (the GUI thread): a drive arrived when its volume is newly mounted, it was removed
// when its mount went. A test root's mountinfo is a plain file and is watched for writes instead.

#include "platform/Drives.h"

#include <QObject>
#include <memory>

namespace qk {

class DriveMonitor : public QObject {
    Q_OBJECT
public:
    explicit DriveMonitor(QObject* parent = nullptr);
    ~DriveMonitor() override;

    // Takes the current drives as the starting point and starts listening. Safe to call again (no-op).
    void start();
    void stop();
    // The udev monitor is listening (false where the system offers none; mount changes are still seen).
    bool udevListening() const;
    // The drives as of the last comparison.
    QList<DriveInfo> drives() const;

signals:
    // One comparison's outcome: the volumes newly mounted and those whose mount went (either may be empty when only
    // a device without a volume came or went).
    void changed(const QList<qk::DriveInfo>& arrived, const QList<qk::DriveInfo>& removed);

private:
    void scheduleCheck();
    void compare();

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qk
