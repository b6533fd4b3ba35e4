#pragma once
// The encrypt progress window: made once and kept between jobs; its log is cleared when a job starts.

#include "encryption/CryptoProgressForm.h"

#include <QPointer>

namespace qk {

class TEncryptProgressForm : public CryptoProgressForm {
    Q_OBJECT
public:
    explicit TEncryptProgressForm(QWidget* parent = nullptr);
    void OKBtnClick() override;
    void cancelBtnClick() override;
};

extern QPointer<TEncryptProgressForm> EncryptProgressForm;

} // namespace qk
