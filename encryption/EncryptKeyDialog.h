#pragma once
// The password of a new encryption job, typed twice: 1 to 20 letters and digits.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QLineEdit;

namespace qk {

class ImageButton;

class TencryptPasswordForm : public SkinForm {
    Q_OBJECT
public:
    explicit TencryptPasswordForm(QWidget* parent = nullptr);

    void ApplyWordings() override;
    void OKBtnClick();
    void CancelBtnClick();
    // Every character is 0-9, A-Z or a-z (true for the empty text).
    static bool IsAlphanumeric(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_enterPwd;
    QLabel* m_label1;
    QLabel* m_label2;
    ImageButton* m_ok;
    ImageButton* m_cancel;
};

extern QPointer<TencryptPasswordForm> encryptPasswordForm;

} // namespace qk
