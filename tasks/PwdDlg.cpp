/*
 * Asks for a password and hands the text to callbacks supplied by the opener, which decide what
 * happens with it. Open closes any dialog still showing, then builds a new one that enters itself
 * in the global pointer and the form registry. The OK button and the Return key both end in
 * OKBtnClick, where the Ok callback says whether the dialog may close. Closing runs through
 * closeEvent, which clears both entries and passes the final position to Closed.
 */
#include "tasks/PwdDlg.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/OwnedWindow.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace qk {

QPointer<TdecryptPasswordDlg> decryptPasswordDlg;

namespace {

const QPoint kOffset(186, 117);

// Pixels for one language: entry 6, for example, puts the label at 33 and the box from 124 to 399,
// inside the form's width of 429.
struct Placement {
    int labelLeft;
    int editLeft;
    int editWidth;
};

// The label and the box by language, so that each language's caption fits before the box.
const Placement kPlacements[13] = {{40, 110, 287}, {50, 100, 287}, {40, 110, 287}, {40, 110, 287}, {40, 115, 280},
                                   {40, 100, 293}, {33, 124, 275}, {50, 110, 275}, {50, 100, 287}, {55, 100, 287},
                                   {35, 120, 287}, {50, 110, 287}, {55, 95, 293}};

} // namespace

TdecryptPasswordDlg::TdecryptPasswordDlg(Client client, QWidget* parent)
    : SkinForm(parent, QStringLiteral("decryptPasswordDlg"), skin::Background::Dialog, QSize(429, 298),
               QStringLiteral("Image1")),
      m_client(std::move(client)) {
    decryptPasswordDlg = this;
    Forms::set(FormDecryptPassword, this);
    // The dialog deletes itself once closed, so code that keeps hold of it needs a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    MinimizeHook::install(this);
    m_title = addLabel(QStringLiteral("Label1"), QRect(13, 10, 400, 24), 10, true);
    m_enterPwd = addLabel(QStringLiteral("enterPwdLbl"), QRect(40, 127, 70, 20), 9, true);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("Password"));
    m_password->setMaxLength(20);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    m_password->installEventFilter(this);
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(78, 235, 119, 40),
                     {QStringLiteral("okMouseEnterImage"), QStringLiteral("okPressedImage"),
                      QStringLiteral("okNormalImage")});
    m_ok->onClick([this] { OKBtnClick(); });
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(236, 235, 119, 40),
                         {QStringLiteral("cancelMouseEnterImage"), QStringLiteral("cancelPressedImage"),
                          QStringLiteral("cancelNormalImage")});
    m_cancel->onClick([this] { CancelBtnClick(); });
    closeByWindowManagerAs({m_cancel});
    ApplyWordings();
    placeByLanguage();
}

TdecryptPasswordDlg* TdecryptPasswordDlg::Open(QWidget* opener, Client client, Opener stays) {
    // The old dialog goes first: its closeEvent empties the registry entry, which would wipe out
    // the new dialog's entry if the order were reversed.
    if (decryptPasswordDlg)
        decryptPasswordDlg->close();
    auto* dialog = new TdecryptPasswordDlg(std::move(client));
    if (opener)
        dialog->move(opener->pos() + kOffset);
    if (stays == Opener::Stays)
        giveOwner(dialog, opener);
    dialog->show();
    dialog->m_password->setFocus();
    return dialog;
}

void TdecryptPasswordDlg::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_title->setText(Wording[185]);
    m_enterPwd->setText(Wording[105] + QLatin1Char(':'));
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
}

void TdecryptPasswordDlg::placeByLanguage() {
    const int index = appContext().LanguageIndex;
    // A language index outside 0 to 12 takes the first placement.
    const Placement& p = kPlacements[index >= 0 && index < 13 ? index : 0];
    m_enterPwd->move(p.labelLeft, 127);
    m_password->setGeometry(p.editLeft, 122, p.editWidth, 28);
}

bool TdecryptPasswordDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_password && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OKBtnClick();
            // The key is used up here, so it cannot trigger anything else in the form.
            return true;
        }
    }
    return SkinForm::eventFilter(watched, event);
}

void TdecryptPasswordDlg::OKBtnClick() {
    const QString typed = m_password->text();
    const QString trimmed = typed.trimmed();
    // Blanks alone count as empty: three spaces bring the warning unless the client allows an
    // empty password.
    if (trimmed.isEmpty() && !m_client.AllowEmpty) {
        Dialogs::messageBox(this, Wording[165], AppName, Dialogs::Icon::Warning);
        return;
    }
    // Without an Ok callback the dialog simply closes; a callback returning false leaves it open
    // with the text still in the box.
    if (!m_client.Ok || m_client.Ok(typed, trimmed))
        close();
}

void TdecryptPasswordDlg::CancelBtnClick() {
    if (m_client.Cancel)
        m_client.Cancel();
    close();
}

void TdecryptPasswordDlg::closeEvent(QCloseEvent* event) {
    hide();
    if (decryptPasswordDlg == this)
        decryptPasswordDlg = nullptr;
    Forms::set(FormDecryptPassword, nullptr);
    // The callback is taken out before it is called, so a second close event cannot report the
    // closing twice.
    if (m_client.Closed)
        std::exchange(m_client.Closed, nullptr)(pos());
    event->accept();
}

} // namespace qk
