#include "encryption/CryptoProgressForm.h"

#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"

#include <QPlainTextEdit>
#include <QProgressBar>

namespace qk {

CryptoProgressForm::CryptoProgressForm(const QString& objectName, QWidget* parent)
    : SkinForm(parent, objectName, skin::Background::Feature, QSize(800, 533), QStringLiteral("backgroundImg")) {
    setWindowTitle(AppName);
    addTitle(AppName);
    MinimizeHook::install(this);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("stateMemo"));
    m_memo->setGeometry(60, 80, 680, 320);
    m_memo->setReadOnly(true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar"));
    m_bar->setGeometry(60, 420, 680, 22);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(440, 468, 150, 36));
    m_ok->onClick([this] { OKBtnClick(); });
    m_cancel = addButton(QStringLiteral("cancelBtn"), QRect(610, 468, 150, 36));
    m_cancel->onClick([this] { cancelBtnClick(); });
    // Cancel while the job runs, OK once it has ended: each brings the encrypt or decrypt window back.
    closeByWindowManagerAs({m_cancel, m_ok});
    ApplyWordings();
    SetFinished(true);
}

void CryptoProgressForm::ApplyWordings() {
    // The skin's labels show no mnemonic: the captions go without their ampersand.
    m_ok->setCaption(QStringLiteral("OK"));
    m_cancel->setCaption(QStringLiteral("Cancel"));
}

void CryptoProgressForm::SetFinished(bool finished) {
    m_finished = finished;
    m_ok->setEnabled(finished);
    m_cancel->setEnabled(!finished);
}

} // namespace qk
