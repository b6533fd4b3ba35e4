#pragma once
// The progress dialog of a Google Drive download run: the cloud windows' download dialog, bound to the Google
// Drive window.

#include "cloud/DropboxProgress.h"

namespace qk {

class TGoogleDriveProgressForm : public TDropboxProgressForm {
    Q_OBJECT
public:
    TGoogleDriveProgressForm(QWidget* owner, CloudDownloadRun* run, std::function<void()> cancel,
                             std::function<void()> stalled)
        : TDropboxProgressForm(owner, run, std::move(cancel), std::move(stalled),
                               QStringLiteral("GoogleDriveProgressForm")) {}
};

} // namespace qk
