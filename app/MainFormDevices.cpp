// The main window and the drives: device changes, the key drive's removal, the Bookmark Sync tile and its device
// picker, and the network-drive offer in front of the Backup, Restore, Crypto and Decrypt tiles.

#include "app/FormRegistry.h"
#include "app/LanDisk.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "app/skin/PictureButton.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/Wording.h"
#include "engine/scanLanDiskTd.h"
#include "platform/Dialogs.h"

#include <algorithm>

namespace qk {

void TMainMenuForm::DeviceChange(const QList<DriveInfo>& arrived, const QList<DriveInfo>& removed) {
    if (m_closing)
        return;
    // The main window's own start-up connected this signal to RequestButtonRescan, so the emit is
    // what makes the button threads enumerate again.
    emit DeviceNotices::instance().rescanRequested();
    // Once both the bookmark drive and the lock key are set, an arrival leaves the device list as
    // it is.
    if (!arrived.isEmpty() && (DeviceList::bookmarkDrive().isEmpty() || DeviceList::pcLockKey().isEmpty()))
        DeviceList::BuildDeviceList();
    if (removed.isEmpty())
        return;
    DeviceList::DriveMaskToLetters(removed);
    // A repeated removal is harmless: LockOnKeyDriveRemoval returns at once while the lock is
    // active.
    if (DeviceList::pcLockDriveRemoved(removed) && IsPCLockOn())
        LockOnKeyDriveRemoval();
}

bool TMainMenuForm::HasNetworkDrive() {
    const QList<DriveInfo> drives = Drives::list(false);
    return std::any_of(drives.cbegin(), drives.cend(),
                       [](const DriveInfo& drive) { return drive.kind == DriveKind::Network; });
}

void TMainMenuForm::OfferLanDiskScan() {
    AppContext& ctx = appContext();
    // Set before the question, because the box serves events while it is open: a one-touch press
    // arriving then is dropped by OnOneTouchButton, which tests for a value above 0. A refusal
    // puts it back to 0.
    ctx.LanScanRunning = 1;
    if (HasNetworkDrive() &&
        Dialogs::messageBox(this, Wording[287], Wording[99], Dialogs::Icon::Question, Dialogs::YesNo,
                            {Wording[103], Wording[104]}) == Dialogs::Yes)
        ctx.IncludeNetworkDrives = true;
    if (ctx.IncludeNetworkDrives) {
        auto* thread = new scanLanDiskTd;
        // The worker frees itself when it ends, so LanScanThread is a borrowed pointer that
        // OnLanScanDone must clear.
        thread->FreeOnTerminate = true;
        thread->WalkDone = [] {
            if (LanDisk)
                LanDisk->close();
        };
        // The search may outlive the main window; the guarded pointer turns the callback into a
        // no-op then.
        QPointer<TMainMenuForm> self(this);
        thread->OnTerminate = [self, thread] {
            if (self)
                self->OnLanScanDone(thread->Terminated());
        };
        // Stored before Start, so that StopLanDiskScan can reach the worker from its first moment.
        LanScanThread = thread;
        thread->Start();
        (new TLanDisk)->show();
    } else {
        ctx.LanScanRunning = 0;
    }
    // Set after a No as well, so the question comes once and later clicks pass the gate.
    ctx.LanDiskOffered = true;
}

void TMainMenuForm::OnLanScanDone(bool stopped) {
    LanScanThread = nullptr;
    // A search the user cancelled opens nothing: the main window is back already.
    if (stopped || !appContext().IncludeNetworkDrives || m_closing)
        return;
    // The gate hid the main window when the search began; if the feature's window does not open,
    // it has to come back.
    if (!openFeature(LanScanFeature))
        show();
}

// False means this click opens nothing itself. After a Yes, OnLanScanDone opens the remembered
// feature; after a No the main window stays, and the next click gets true because LanDiskOffered
// is set.
bool TMainMenuForm::NetworkDriveGate(LanFeature feature) {
    AppContext& ctx = appContext();
    if (ctx.LanDiskOffered || !HasNetworkDrive())
        return true;
    OfferLanDiskScan();
    if (ctx.IncludeNetworkDrives) {
        LanScanFeature = feature;
        hide();
    }
    return false;
}

// Backup and restore share the task list window, so IsBackupMode must be set before it opens.
// False tells the caller that no window came up.
bool TMainMenuForm::openFeature(LanFeature feature) {
    switch (feature) {
    case LanFeature::BackupList:
    case LanFeature::RestoreList:
        appContext().IsBackupMode = feature == LanFeature::BackupList;
        return bool(Forms::open(FormTaskList, this));
    case LanFeature::Encrypt:
        return bool(Forms::open(FormEncrypt, this));
    case LanFeature::Decrypt:
        return bool(Forms::open(FormDecrypt, this));
    }
    return false;
}

void StopLanDiskScan() {
    // This only requests the stop; the pointer stays set until the worker's end reaches
    // OnLanScanDone.
    if (MainMenuForm && MainMenuForm->LanScanThread)
        MainMenuForm->LanScanThread->Terminate();
}

void TMainMenuForm::cryptoLblClick() {
    if (NetworkDriveGate(LanFeature::Encrypt))
        openFeature(LanFeature::Encrypt);
}

void TMainMenuForm::decryptLblClick() {
    if (NetworkDriveGate(LanFeature::Decrypt))
        openFeature(LanFeature::Decrypt);
}

void TMainMenuForm::wireDeviceTiles() {
    const struct {
        const char* button;
        void (TMainMenuForm::*click)();
    } tiles[] = {{"bookmarkBtn", &TMainMenuForm::BookmarkLblClick},
                 {"cryptoBtn", &TMainMenuForm::cryptoLblClick},
                 {"decryptBtn", &TMainMenuForm::decryptLblClick}};
    // The buttons must already exist under these names, as the lookup result is used unchecked.
    // The member pointer is captured by value because the table is gone when a click comes.
    for (const auto& tile : tiles)
        findChild<PictureButton*>(QLatin1String(tile.button))->onClick([this, click = tile.click] { (this->*click)(); });
}

void TMainMenuForm::BookmarkLblClick() {
    if (DeviceList::bookmarkDrive().isEmpty())
        DeviceList::BuildDeviceList();
    // With no drive chosen, one device opens the window directly, none gives the error box, and
    // three lead to the picker. A chosen drive skips the count.
    if (DeviceList::DeviceCount() == 1 || !DeviceList::bookmarkDrive().isEmpty()) {
        // The main window stays until the bookmark window is in.
        Forms::open(FormBookmark, this);
        return;
    }
    if (DeviceList::DeviceCount() < 2) {
        Dialogs::errorBox(this, Wording[294]);
        return;
    }
    DeviceList::setPickerMode(DeviceList::PickBookmarkDrive);
    new TQMDevListForm(this, pos() + kPickerOffset);
    hide();
}

} // namespace qk
