#pragma once
// The end-user agreement: shown before the main window comes up until the user agrees once.

#include "app/skin/SkinForm.h"

class QTextEdit;

namespace qk {

class ImageButton;

class TeulaDlg : public SkinForm {
    Q_OBJECT
public:
    explicit TeulaDlg(QWidget* owner);

    // Agreement accepted on this account: "License" under Software\Quillmere\Kavra reads above 1.
    static bool IsEulaPending();

    void AgreeBtnClick();
    void DisagreeBtnClick();
    void privatePolicyLabelClick();

private:
    QTextEdit* m_text;
    ImageButton* m_agree;
    ImageButton* m_disagree;
};

} // namespace qk
