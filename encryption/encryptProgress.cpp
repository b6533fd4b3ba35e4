/*
 * Gives the place on screen back to the encrypt window when a button is pressed; this window is
 * hidden, not closed, so that the next job can use it again.
 */
#include "encryption/encryptProgress.h"

#include "encryption/cryptoForm.h"

namespace qk {

QPointer<TEncryptProgressForm> EncryptProgressForm;

TEncryptProgressForm::TEncryptProgressForm(QWidget* parent)
    : CryptoProgressForm(QStringLiteral("EncryptProgressForm"), parent) {
    EncryptProgressForm = this;
}

void TEncryptProgressForm::OKBtnClick() {
    if (encryptForm)
        encryptForm->move(pos());
    hide();
    if (encryptForm)
        encryptForm->show();
}

void TEncryptProgressForm::cancelBtnClick() {
    if (encryptForm) {
        encryptForm->move(pos());
        encryptForm->StopCryptoJob();
        encryptForm->show();
    }
    hide();
}

} // namespace qk
