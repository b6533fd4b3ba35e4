// The main window and the USB drives: device changes, the key drive's removal.

#include "app/MainForm.h"
#include "core/DeviceList.h"

namespace qk {

void TMainMenuForm::DeviceChange(const QList<DriveInfo>& arrived, const QList<DriveInfo>& removed) {
    if (m_closing)
        return;
    emit DeviceNotices::instance().rescanRequested();
    if (!arrived.isEmpty() && (DeviceList::bookmarkDrive().isEmpty() || DeviceList::pcLockDrive().isEmpty()))
        DeviceList::BuildDeviceList();
    if (removed.isEmpty())
        return;
    DeviceList::DriveMaskToLetters(removed);
    for (const DriveInfo& drive : removed)
        if (DeviceList::isPCLockDrive(drive) && IsPCLockOn()) {
            LockOnKeyDriveRemoval();
            return;
        }
}

void TMainMenuForm::LockOnKeyDriveRemoval() {
    // The lock screen takes it from here once it is in.
    emit keyDriveRemoved();
}

} // namespace qk
