#pragma once
// The progress of an extraction of chosen archive items; one window per Decrypt press.

#include "encryption/CryptoProgressForm.h"

#include <QPointer>

namespace qk {

class TDecryptProgressForm : public CryptoProgressForm {
    Q_OBJECT
public:
    explicit TDecryptProgressForm(QWidget* parent = nullptr);
    void OKBtnClick() override;
    void cancelBtnClick() override;
    // Cancel was pressed: the failure of the cancelled job is not reported.
    bool Cancelled = false;

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern QPointer<TDecryptProgressForm> DecryptProgressForm;

} // namespace qk
