#pragma once
// Mounted volumes as the program's drives: listed from /proc/self/mountinfo and /sys.
//
// A drive is identified by its mount point. "The drive of a path" is the longest mount point that holds it.
// Pseudo and system mounts (/proc, /sys, /dev, /run, /boot, snaps, ...) are never drives.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace qk {

enum class DriveKind { Unknown, Removable, Fixed, CdRom, RamDisk, Network };

struct DriveInfo {
    QString mountPoint; // "/media/ann/STICK"
    QString device;     // "/dev/sdb1", or the source of a network mount
    QString fsType;     // "vfat", "ext4", "nfs", ...
    QString label;      // volume label, may be empty
    QString uuid;       // may be empty
    QString model;      // the disk's product name from sysfs, may be empty
    DriveKind kind = DriveKind::Unknown;
    // The block device hangs below a USB node (a card reader on another bus is removable but not USB).
    bool usb = false;
    quint64 totalBytes = 0;
    quint64 freeBytes = 0; // available to the user
    bool isFat32() const { return fsType == QLatin1String("vfat") || fsType == QLatin1String("msdos"); }
    // "LABEL (/media/ann/STICK)" or the mount point alone.
    QString displayName() const;
};

namespace Drives {

// Every drive, sorted by mount point. The roots are read from QK_PROC_ROOT / QK_SYSFS_ROOT / QK_DEV_ROOT when set
// (tests give a fake /proc, /sys and /dev), else from / .
// readSizes false leaves the sizes 0 and asks no filesystem, so a network mount that hangs cannot hang the caller.
QList<DriveInfo> list(bool readSizes = true);
// The drive that holds path (longest mount point prefix, on path component boundaries); kind Unknown and empty
// mountPoint when none.
DriveInfo driveOf(const QString& path);
// Free bytes for the user on the filesystem that holds path (statvfs); false when the path does not exist.
bool freeSpace(const QString& path, quint64& freeBytes, quint64* totalBytes = nullptr);
// The drives that stand for "My Computer": removable, fixed, CD-ROM and RAM disks, plus network drives when
// includeNetwork; mount points in ascending order.
QStringList computerRoots(bool includeNetwork);

// Reads the total and free bytes of a mount point; false when they cannot be read (the sizes then count as 0).
using SizeReader = std::function<bool(const QString& mountPoint, quint64& freeBytes, quint64& totalBytes)>;
// Replaces how list() reads sizes (a test gives the sizes of its fake mounts); an empty reader restores statvfs.
void setSizeReader(SizeReader reader);

} // namespace Drives
} // namespace qk
