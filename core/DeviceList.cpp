/*
 * Keeps the listed USB volumes, the bookmark drive and the PC-lock key drive in one process-wide
 * State, which the DeviceList functions read and change without locking. BuildDeviceList refills
 * the list from Drives::list and, when exactly one volume qualifies, makes it both drives. Once
 * KeepPCLockDrive has run, setPCLockDrive also writes a changed key to the registry, from where
 * the next run's KeepPCLockDrive takes it back. DeviceNotices stands apart from that state: it
 * owns a DriveMonitor and passes its outcomes on as signals.
 */
#include "core/DeviceList.h"

#include "core/AppContext.h"
#include "platform/DriveMonitor.h"
#include "platform/Formatting.h"
#include "platform/Registry.h"

#include <QSet>

#include <algorithm>

namespace qk {

namespace {

struct State {
    QList<DeviceEntry> entries;
    QString bookmarkDrive;
    ChosenDrive pcLockDrive;
    // While this is false, setPCLockDrive changes the key in memory only and the registry keeps
    // what it had.
    bool keepPCLockDrive = false;
    int pickerMode = 0;
    QStringList removedLetters;
};

State& state() {
    static State s;
    return s;
}

// FAT of every size, NTFS (either driver) and exFAT; fuseblk is how the FUSE drivers of NTFS and exFAT mount.
const QSet<QString>& qualifyingFsTypes() {
    static const QSet<QString> types{QStringLiteral("vfat"),  QStringLiteral("msdos"), QStringLiteral("ntfs"),
                                     QStringLiteral("ntfs3"), QStringLiteral("exfat"), QStringLiteral("fuseblk")};
    return types;
}

const QString kPCLockDriveValue = QStringLiteral("PCLockDriveUUID");

void storePCLockDrive(const QString& uuid) {
    try {
        Registry reg;
        if (!reg.openKey(ProductKey, true))
            return;
        // A key drive without a UUID removes the value, so the UUID of an earlier stick is not
        // taken up again at the next start.
        if (uuid.isEmpty())
            reg.deleteValue(kPCLockDriveValue);
        else
            reg.writeString(kPCLockDriveValue, uuid);
    } catch (const RegistryError&) {
        // Unkept, the key drive is chosen again from the device list at the next start.
    }
}

} // namespace

bool ChosenDrive::matches(const DriveInfo& drive) const {
    // The UUID decides only when both sides have one: a key with UUID "A" at /media/x does not
    // match a drive with UUID "B" at /media/x, but does match one there that reports no UUID. The
    // test for an empty mount point below keeps a key known by UUID alone from matching a drive
    // that has no mount point either.
    if (!uuid.isEmpty() && !drive.uuid.isEmpty())
        return drive.uuid == uuid;
    return !mountPoint.isEmpty() && drive.mountPoint == mountPoint;
}

namespace DeviceList {

bool qualifies(const DriveInfo& drive) { return drive.usb && qualifyingFsTypes().contains(drive.fsType); }

QString DeviceLine(const DriveInfo& drive) {
    const QString name = drive.label.isEmpty() ? drive.model : drive.label;
    // Thousands of mebibytes, the remainder of a mebibyte dropped.
    const double figure = double(drive.totalBytes / 1048576) * 0.001;
    // One arg call with all three texts replaces the markers in a single pass, so a label that
    // itself contains "%3" is left as it is.
    return QStringLiteral(" [%1] %2 %3 GB  ").arg(drive.mountPoint, name, FormatFloat(QStringLiteral("###0.00"), figure));
}

int BuildDeviceList() {
    State& s = state();
    s.entries.clear();
    for (const DriveInfo& drive : Drives::list())
        if (qualifies(drive))
            s.entries.append({DeviceLine(drive), drive});
    if (s.entries.isEmpty())
        return 0;
    // With two or more volumes neither drive is touched, since the user has to pick. The key goes
    // through setPCLockDrive so that this automatic choice is stored too while keeping is on.
    if (s.entries.size() == 1) {
        s.bookmarkDrive = s.entries.first().drive.mountPoint;
        setPCLockDrive(s.entries.first().drive);
    }
    return 1;
}

int DeviceCount() { return int(state().entries.size()); }

QList<DeviceEntry> entries() { return state().entries; }

QString bookmarkDrive() { return state().bookmarkDrive; }

void setBookmarkDrive(const QString& mountPoint) { state().bookmarkDrive = mountPoint; }

QString pcLockDrive() { return state().pcLockDrive.mountPoint; }

ChosenDrive pcLockKey() { return state().pcLockDrive; }

void setPCLockDrive(const DriveInfo& drive) {
    State& s = state();
    // Compared before the assignment overwrites the old key. Choosing the same drive again, as
    // each rebuild with a single stick does, then causes no registry write.
    const bool changed = s.pcLockDrive.uuid != drive.uuid || s.pcLockDrive.mountPoint != drive.mountPoint;
    s.pcLockDrive = {drive.mountPoint, drive.uuid};
    if (changed && s.keepPCLockDrive)
        storePCLockDrive(drive.uuid);
}

bool isPCLockDrive(const DriveInfo& removed) { return state().pcLockDrive.matches(removed); }

bool pcLockDriveRemoved(const QList<DriveInfo>& removed) {
    const ChosenDrive& key = state().pcLockDrive;
    if (key.isEmpty() ||
        std::none_of(removed.cbegin(), removed.cend(), [&key](const DriveInfo& d) { return key.matches(d); }))
        return false;
    // Without a UUID the mount point is all that names the key, so the match above already settles
    // it.
    if (key.uuid.isEmpty())
        return true;
    // A stick mounted at /a and /b that loses only /a is still found here by its UUID at /b, and
    // the answer is false.
    const QList<DriveInfo> mounted = Drives::list(false);
    return std::none_of(mounted.cbegin(), mounted.cend(), [&key](const DriveInfo& d) { return d.uuid == key.uuid; });
}

void KeepPCLockDrive(bool pcLockOn) {
    // Set before BuildDeviceList can run below, so that a single stick chosen there is stored at
    // once.
    state().keepPCLockDrive = true;
    QString uuid;
    try {
        Registry reg;
        if (reg.openKeyReadOnly(ProductKey) && reg.valueExists(kPCLockDriveValue))
            uuid = reg.readString(kPCLockDriveValue);
    } catch (const RegistryError&) {
    }
    // A registry error ends here as well, with the UUID still empty, and is handled like a first
    // run.
    if (uuid.isEmpty()) {
        if (pcLockOn)
            BuildDeviceList();
        return;
    }
    // The mount point stays empty when no mounted volume has this UUID. The key is then not empty
    // and still matches by UUID once the stick is plugged, though pcLockDrive() returns an empty
    // text.
    ChosenDrive key{QString(), uuid};
    for (const DriveInfo& drive : Drives::list(false))
        if (drive.uuid == uuid) {
            key.mountPoint = drive.mountPoint;
            break;
        }
    state().pcLockDrive = key;
}

void StopKeepingPCLockDrive() {
    state().keepPCLockDrive = false;
}

int pickerMode() { return state().pickerMode; }

void setPickerMode(int mode) { state().pickerMode = mode; }

// Each call replaces the earlier list, so RemovedLetters holds the mount points of the last call
// only.
int DriveMaskToLetters(const QList<DriveInfo>& removed) {
    QStringList& letters = state().removedLetters;
    letters.clear();
    for (const DriveInfo& drive : removed)
        letters.append(drive.mountPoint);
    return int(letters.size());
}

QStringList RemovedLetters() { return state().removedLetters; }

void DetectOsVersion() { appContext().OsVersion = 5; }

// Also switches keeping off, so later key changes stay in memory until KeepPCLockDrive is called
// again. The stored registry value is not touched.
void reset() { state() = State(); }

} // namespace DeviceList

DeviceNotices& DeviceNotices::instance() {
    static DeviceNotices notices;
    return notices;
}

DeviceNotices::DeviceNotices() {
    m_monitor = new DriveMonitor(this);
    connect(m_monitor, &DriveMonitor::changed, this,
            [this](const QList<DriveInfo>& arrived, const QList<DriveInfo>& removed) {
                // Listeners of changed hear of an outcome before those of the two narrower
                // signals, and arrivals go out before removals when one outcome has both.
                emit changed(arrived, removed);
                if (!arrived.isEmpty())
                    emit drivesArrived(arrived);
                if (!removed.isEmpty())
                    emit drivesRemoved(removed);
            });
}

void DeviceNotices::start() { m_monitor->start(); }

void DeviceNotices::stop() { m_monitor->stop(); }

bool DeviceNotices::udevListening() const { return m_monitor->udevListening(); }

} // namespace qk
