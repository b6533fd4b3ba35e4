#pragma once
// The unlock panel: lies on the lock screen (inside the grabbed window, so the grab never moves) and takes the
// password of the lock.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QLineEdit;

namespace qk {

class ImageButton;
class TScrSaverForm;

class TUnPCLockForm : public SkinForm {
    Q_OBJECT
public:
    explicit TUnPCLockForm(TScrSaverForm* lockScreen);
    ~TUnPCLockForm() override;

    void ApplyWordings() override;
    void FixFormFonts();
    void OKBtnClick();
    void CancelBtnClick();
    // Shows the panel at the place of the password window, focused on the password.
    void present();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // OK stays off until the lock screen lets a password be tried again.
    void waitBeforeNextTry();

    TScrSaverForm* m_lockScreen;
    QLineEdit* m_password;
    QLabel* m_error;
    ImageButton* m_ok;
    ImageButton* m_cancel;
};

extern QPointer<TUnPCLockForm> UnPCLockForm;

} // namespace qk
