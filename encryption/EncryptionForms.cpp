/*
 * Registers the callbacks through which the form registry opens the encrypt and decrypt windows,
 * passing each the window that asked.
 */
#include "encryption/EncryptionForms.h"

#include "app/FormRegistry.h"
#include "encryption/cryptoForm.h"
#include "encryption/decryptForm.h"

namespace qk {

void RegisterEncryptionForms() {
    Forms::setOpener(FormEncrypt, [](QWidget* opener) { TencryptForm::Open(opener); });
    Forms::setOpener(FormDecrypt, [](QWidget* opener) { TdecryptoForm::Open(opener); });
}

} // namespace qk
