#pragma once
// The "Searching LanDisk" window shown while the network-drive search runs; Cancel stops the search and brings the
// main window back, and then nothing opens.

#include "app/skin/SkinForm.h"

#include <QPointer>

namespace qk {

class ImageButton;

class TLanDisk : public SkinForm {
    Q_OBJECT
public:
    explicit TLanDisk(QWidget* parent = nullptr);
    ~TLanDisk() override;

    void ApplyWordings() override;
    void CancelBtnClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ImageButton* m_cancel;
};

extern QPointer<TLanDisk> LanDisk;

} // namespace qk
