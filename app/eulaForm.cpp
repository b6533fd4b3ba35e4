/*
 * Shows the agreement text and turns the user's answer into a modal result and stored state.
 * IsEulaPending tells whether the question is still open by reading the value that AgreeBtnClick
 * writes, so the two must agree on key, value name and threshold. Agreeing gives Ok; disagreeing
 * sets the application's Terminating flag and gives Cancel, and closing through the window manager
 * is bound to the disagree button. Each method that uses the registry catches RegistryError and
 * goes on with a fallback.
 */
#include "app/eulaForm.h"

#include "core/AppContext.h"
#include "core/ProductLinks.h"
#include "app/skin/ImageButton.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"

#include <QFile>
#include <QMouseEvent>
#include <QTextEdit>

namespace qk {

namespace {

const QString kAgreementKey = QStringLiteral("\\Software\\Quillmere\\Kavra");
const QString kLicenseValue = QStringLiteral("License");

// Reads the agreement from the program's embedded resources as UTF-8; if it cannot be opened, the
// result is empty and the window shows no text.
QString agreementText() {
    QFile file(QStringLiteral(":/text/agreement.html"));
    if (file.open(QIODevice::ReadOnly))
        return QString::fromUtf8(file.readAll());
    return {};
}

// Runs an action when the left button is released on the watched object. The filter returns false,
// so the object still handles the event itself.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_action();
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

TeulaDlg::TeulaDlg(QWidget* owner) : SkinForm(owner, QStringLiteral("eulaDlg"), skin::Background::Eula) {
    setWindowTitle(AppName);
    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("eulaRichEdit"));
    m_text->setGeometry(38, 120, 723, 299);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::Base, skin::palette().panel);
    pal.setColor(QPalette::Text, skin::palette().text);
    m_text->setPalette(pal);
    m_text->setHtml(agreementText());
    QLabel* title = addLabel(QStringLiteral("TitleLbl"), QRect(24, 12, 600, 28), 13, true);
    title->setText(AppName + QStringLiteral(" \u2014 End-User License Agreement"));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, skin::palette().text);
    title->setPalette(titlePal);
    m_text->moveCursor(QTextCursor::Start);

    QLabel* privacy = addLabel(QStringLiteral("privatePolicyLabel"), QRect(38, 434, 300, 18), 9, true);
    privacy->setText(QStringLiteral("<u>Privacy Policy</u>"));
    privacy->setCursor(Qt::PointingHandCursor);
    QPalette linkPal = privacy->palette();
    linkPal.setColor(QPalette::WindowText, skin::palette().accentText);
    privacy->setPalette(linkPal);
    // The label owns the filter as its parent, so the filter goes when the label does.
    privacy->installEventFilter(new ClickFilter(privacy, [this] { privatePolicyLabelClick(); }));

    m_agree = addButton(QStringLiteral("AgreeBtn"), QRect(470, 459, 140, 37),
                        {QStringLiteral("AgreeMouseEnterImage"), QStringLiteral("AgreePressedImage"),
                         QStringLiteral("AgreeNormalImage")});
    m_agree->setCaption(QStringLiteral("I Agree"));
    m_agree->onClick([this] { AgreeBtnClick(); });
    m_disagree = addButton(QStringLiteral("DisagreeBtn"), QRect(618, 459, 140, 37),
                           {QStringLiteral("DisagreeMouseEnterImage"), QStringLiteral("DisagreePressedImage"),
                            QStringLiteral("DisagreeNormalImage")});
    m_disagree->setCaption(QStringLiteral("I Disagree"));
    m_disagree->onClick([this] { DisagreeBtnClick(); });
    // Closed unanswered, the agreement is not given.
    closeByWindowManagerAs({m_disagree});
    centreOnScreen();
}

// True until a value above 1 is found: a stored 1 still counts as pending, the 2 from
// AgreeBtnClick does not. A missing key, a missing value or a registry error also means pending.
bool TeulaDlg::IsEulaPending() {
    try {
        Registry reg;
        if (!reg.keyExists(kAgreementKey) || !reg.openKey(kAgreementKey, false))
            return true;
        return !(reg.valueExists(kLicenseValue) && reg.readInteger(kLicenseValue) > 1);
    } catch (const RegistryError&) {
        return true;
    }
}

void TeulaDlg::AgreeBtnClick() {
    try {
        Registry reg;
        if (reg.openKey(kAgreementKey, true))
            reg.writeInteger(kLicenseValue, 2);
    } catch (const RegistryError&) {
        // Not remembered: the agreement simply comes again at the next start.
    }
    // Reached after a failed write too, so the user's consent still closes the dialog with Ok.
    setModalResult(Dialogs::Ok);
}

void TeulaDlg::DisagreeBtnClick() {
    // Set before the modal result, so code that continues after the dialog finds the flag already
    // raised.
    appContext().Terminating = true;
    setModalResult(Dialogs::Cancel);
}

void TeulaDlg::privatePolicyLabelClick() {
    // Stays empty when the key or value is missing or the read fails; the policy page is then
    // asked for with an empty language.
    QString installLanguage;
    try {
        Registry reg(Hive::LocalMachine);
        const QString key = QStringLiteral("\\SYSTEM\\ControlSet001\\Control\\Nls\\Language");
        if (reg.openKeyReadOnly(key) && reg.valueExists(QStringLiteral("InstallLanguage")))
            installLanguage = reg.readString(QStringLiteral("InstallLanguage"));
    } catch (const RegistryError&) {
    }
    if (!Dialogs::openUrl(QUrl(ProductLinks::privacyPolicy(installLanguage))))
        Dialogs::errorBox(this, QStringLiteral("Unable to start web browser."));
}

} // namespace qk
