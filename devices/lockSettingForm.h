#pragma once
// The drive-lock password change window: replaces the drive's password with a new one.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QGroupBox;
class QLineEdit;

namespace qk {

class ImageButton;

class TlockSetting : public SkinForm {
    Q_OBJECT
public:
    explicit TlockSetting(QWidget* parent = nullptr);
    ~TlockSetting() override;

    // No device was listed when the window was made: it does not open.
    bool NoDevice = false;
    void ApplyWordings() override;
    void okBtnClick();
    void cancelBtnClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void clearFields();

    QByteArray m_usbId;
    QGroupBox* m_group;
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
    ImageButton* m_ok;
    ImageButton* m_cancel;
};

extern QPointer<TlockSetting> lockSetting;

} // namespace qk
