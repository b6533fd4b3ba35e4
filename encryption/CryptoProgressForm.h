#pragma once
// The shape both progress windows share: the job's log, its percentage, OK once the job has ended and Cancel while
// it runs.

#include "app/skin/SkinForm.h"

class QPlainTextEdit;
class QProgressBar;

namespace qk {

class ImageButton;

class CryptoProgressForm : public SkinForm {
    Q_OBJECT
public:
    void ApplyWordings() override;
    // true: OK enabled, Cancel disabled; false the reverse.
    void SetFinished(bool finished);
    bool IsFinished() const { return m_finished; }
    virtual void OKBtnClick() = 0;
    virtual void cancelBtnClick() = 0;

    QPlainTextEdit* memo() const { return m_memo; }
    QProgressBar* bar() const { return m_bar; }

protected:
    explicit CryptoProgressForm(const QString& objectName, QWidget* parent = nullptr);

private:
    QPlainTextEdit* m_memo;
    QProgressBar* m_bar;
    ImageButton* m_ok;
    ImageButton* m_cancel;
    bool m_finished = true;
};

} // namespace qk
