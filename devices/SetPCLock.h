#pragma once
// The PC-lock password window: opens when the key drive is pulled with the PC lock on. The password typed here
// (twice) is the only way back in; OK locks the screen, Cancel leaves the PC unlocked.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QLineEdit;

namespace qk {

class ImageButton;

class TSetPCLockForm : public SkinForm {
    Q_OBJECT
public:
    explicit TSetPCLockForm(QWidget* parent = nullptr);
    ~TSetPCLockForm() override;

    void ApplyWordings() override;
    void FixFormFonts();
    void OKBtnClick();
    void CancelBtnClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void clearFields();

    bool m_locked = false;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    ImageButton* m_ok;
    ImageButton* m_cancel;
};

extern QPointer<TSetPCLockForm> SetPCLockForm;

} // namespace qk
