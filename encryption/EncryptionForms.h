#pragma once
// Installs how the main window's tiles open the encrypt and decrypt windows.

namespace qk {

void RegisterEncryptionForms();

} // namespace qk
