#pragma once
// The password dialog of an encrypted archive, shared by the restore wizard and the decrypt window. The window that
// opens it says what OK, Cancel and closing do; the dialog checks only that a password was typed.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <functional>

class QLineEdit;

namespace qk {

class ImageButton;

class TdecryptPasswordDlg : public SkinForm {
    Q_OBJECT
public:
    struct Client {
        // OK with the text as typed and trimmed of blanks; true closes the dialog, false keeps it for another try.
        std::function<bool(const QString& typed, const QString& trimmed)> Ok;
        std::function<void()> Cancel;
        // The dialog is closing (after OK, Cancel or the system close), at its position.
        std::function<void(QPoint dialogPos)> Closed;
        // An empty password is accepted (an archive extracted whole may have none).
        bool AllowEmpty = false;
    };

    explicit TdecryptPasswordDlg(Client client, QWidget* parent = nullptr);
    // Creates the dialog at the opener's Left + 186 and Top + 117 and shows it. An opener that stays on screen
    // behind it owns it and waits for it; one that hides itself meanwhile leaves it a window of its own.
    enum class Opener { Stays, Hides };
    static TdecryptPasswordDlg* Open(QWidget* opener, Client client, Opener stays);

    void ApplyWordings() override;
    void OKBtnClick();
    void CancelBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void placeByLanguage();

    Client m_client;
    QLabel* m_title;
    QLabel* m_enterPwd;
    QLineEdit* m_password;
    ImageButton* m_ok;
    ImageButton* m_cancel;
};

extern QPointer<TdecryptPasswordDlg> decryptPasswordDlg;

} // namespace qk
