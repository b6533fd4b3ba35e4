#pragma once
// The drive-lock password dialog: asks the password (and its confirmation when setting one) and hands it to the
// lock window's command.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QLineEdit;

namespace qk {

class ImageButton;

class TlockPasswordForm : public SkinForm {
    Q_OBJECT
public:
    explicit TlockPasswordForm(QWidget* parent = nullptr);
    ~TlockPasswordForm() override;

    int Mode = 1;
    void SetMode(int mode);
    void ApplyWordings() override;
    void OKBtnClick();
    void CancelBtnClick();
    bool OkEnabled() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void passwordEditChange();
    void confirmEditChange();
    void passwordEditEnter();
    void confirmEditEnter();
    void clearFields();

    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_confirmLbl;
    QLabel* m_lockPicture;
    QLabel* m_unlockPicture;
    ImageButton* m_ok;
    ImageButton* m_cancel;
    bool m_okEnabled = false;
};

extern QPointer<TlockPasswordForm> lockPasswordForm;

} // namespace qk
