#pragma once
// The loading dialog of the Google Drive window: shown while the sign-in completes and the Drive is listed.
// Cancel gives up on the window.

#include "app/skin/SkinForm.h"

#include <functional>

namespace qk {

class ImageButton;

class TGoogleDriveParsingProgressForm : public SkinForm {
    Q_OBJECT
public:
    // `cancel` is what Cancel does (the cloud window goes back to the main window).
    TGoogleDriveParsingProgressForm(QWidget* owner, std::function<void()> cancel);

    void ApplyWordings() override;
    void ProgressFormDoCancelandCloseForm();

private:
    QLabel* m_label;
    QFont m_designFont;
    ImageButton* m_cancelBtn;
    std::function<void()> m_cancel;
};

} // namespace qk
