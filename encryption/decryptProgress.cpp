/*
 * Returns from the extraction progress window to the decrypt window, if that still exists: either
 * button shows it where this window stands, and Cancel also stops the job.
 */
#include "encryption/decryptProgress.h"

#include "encryption/decryptForm.h"

#include <QCloseEvent>

namespace qk {

QPointer<TDecryptProgressForm> DecryptProgressForm;

TDecryptProgressForm::TDecryptProgressForm(QWidget* parent)
    : CryptoProgressForm(QStringLiteral("DecryptProgressForm"), parent) {
    DecryptProgressForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
}

void TDecryptProgressForm::OKBtnClick() {
    if (decryptoForm) {
        decryptoForm->move(pos());
        decryptoForm->show();
    }
    close();
}

void TDecryptProgressForm::cancelBtnClick() {
    // Set before the job is stopped, so that the failure this causes already finds the flag.
    Cancelled = true;
    if (decryptoForm) {
        decryptoForm->StopCryptoJob();
        decryptoForm->move(pos());
        decryptoForm->show();
    }
    close();
}

void TDecryptProgressForm::closeEvent(QCloseEvent* event) {
    hide();
    DecryptProgressForm = nullptr;
    event->accept();
}

} // namespace qk
