#pragma once
// The plugged USB disks the user picks from (the bookmark drive and the PC-lock key drive), and the notices of
// drives plugged and pulled. GUI thread only.
//
// Usage:
//   DeviceList::BuildDeviceList();                 // 1 when a USB volume is listed; one alone becomes both drives
//   for (const DeviceEntry& entry : DeviceList::entries())
//       listBox->addItem(entry.line);              // entry.drive is the volume behind the line
//   DeviceList::bookmarkDrive(), DeviceList::pcLockDrive()   // mount points, empty while none is chosen
//   connect(&DeviceNotices::instance(), &DeviceNotices::drivesArrived, this, ...);  // a volume was mounted
//   connect(&DeviceNotices::instance(), &DeviceNotices::drivesRemoved, this, ...);  // its mount went
//   connect(&DeviceNotices::instance(), &DeviceNotices::rescanRequested, this, ...); // any device came or went:
//       the drive-button threads enumerate their devices again (the main window asks before it acts itself)

#include "platform/Drives.h"

#include <QList>
#include <QObject>
#include <QString>

namespace qk {

class DriveMonitor;

struct DeviceEntry {
    QString line; // " [<mount point>] <label or model> <size> GB  "
    DriveInfo drive;
};

// A chosen drive: its volume's UUID when the volume has one, which is what names it (another stick mounted at the
// same place is not it, the same stick mounted elsewhere is), and its mount point, which names it otherwise. A
// drive remembered from an earlier run may be known by its UUID alone while it is not plugged.
struct ChosenDrive {
    QString mountPoint;
    QString uuid;
    bool isEmpty() const { return mountPoint.isEmpty() && uuid.isEmpty(); }
    bool matches(const DriveInfo& drive) const;
};

namespace DeviceList {

// Which drive the device picker chooses.
enum PickerModes { PickBookmarkDrive = 1, PickPCLockDrive = 2 };

// Lists the mounted USB volumes of the file systems the bookmark backup and the lock take; exactly one becomes both
// the bookmark drive and the key drive. Returns 1 when at least one is listed, else 0 (the drives keep their values).
int BuildDeviceList();
int DeviceCount();
QList<DeviceEntry> entries();
// The display line of a volume.
QString DeviceLine(const DriveInfo& drive);
// A USB volume whose file system qualifies.
bool qualifies(const DriveInfo& drive);

QString bookmarkDrive();
void setBookmarkDrive(const QString& mountPoint);
QString pcLockDrive();
ChosenDrive pcLockKey();
void setPCLockDrive(const DriveInfo& drive);
// The volume that went is the chosen key drive.
bool isPCLockDrive(const DriveInfo& removed);
// The key drive has left the volume table: one of the volumes that went is it, and no volume still mounted is it
// (the same stick mounted at a second place, or moved to another, is still there).
bool pcLockDriveRemoved(const QList<DriveInfo>& removed);
// From now on the key drive is kept between runs, by its UUID, as "PCLockDriveUUID" under the product key; the
// one an earlier run kept is taken now (known by its UUID while it is not plugged). Without one and with the PC
// lock on, the drives are listed, so a single stick becomes the key. The main window calls it at its start.
void KeepPCLockDrive(bool pcLockOn);
// Changes of the key drive are no longer kept (the main window is gone).
void StopKeepingPCLockDrive();

int pickerMode();
void setPickerMode(int mode);

// Keeps the mount points of the volumes that went as RemovedLetters; returns how many.
int DriveMaskToLetters(const QList<DriveInfo>& removed);
QStringList RemovedLetters();

// The system class the bookmark and lock code read; Linux counts as the newest class (5).
void DetectOsVersion();

// Forgets every listed and chosen drive (a fresh start, and tests).
void reset();

} // namespace DeviceList

// The one source of drive notices; the main window starts it.
class DeviceNotices : public QObject {
    Q_OBJECT
public:
    static DeviceNotices& instance();
    // Starts the drive monitor; the drives mounted now are the starting point.
    void start();
    void stop();
    bool udevListening() const;

signals:
    // One outcome of the monitor, in the order the main window handles it.
    void changed(const QList<qk::DriveInfo>& arrived, const QList<qk::DriveInfo>& removed);
    void drivesArrived(const QList<qk::DriveInfo>& drives);
    void drivesRemoved(const QList<qk::DriveInfo>& drives);
    // Emitted by the main window first on every device change: the drive-button threads set their rescan flags.
    void rescanRequested();

private:
    DeviceNotices();
    DriveMonitor* m_monitor = nullptr;
};

} // namespace qk
