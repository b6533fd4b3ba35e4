#include "encryption/ExtractZipProgress.h"

#include "app/FormRegistry.h"
#include "app/skin/OwnedWindow.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "encryption/decryptForm.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>

namespace qk {

namespace {

// The archive-check library's result for a wrong password.
constexpr int kWrongPassword = 2;

} // namespace

QPointer<TExtractZipProgress> ExtractZipProgress;
ExtractZipProgressTd* RunningExtractZip = nullptr;

TExtractZipProgress::TExtractZipProgress(QWidget* owner)
    : SkinForm(nullptr, QStringLiteral("ExtractZipProgress"), skin::Background::Small, QSize(310, 228),
               QStringLiteral("Image1")) {
    ExtractZipProgress = this;
    setAttribute(Qt::WA_DeleteOnClose);
    // Above the decrypt window and minimized with it; it stays until the extraction ends, even when that window goes.
    keepAboveOwner(this, owner);
    setWindowTitle(AppName);
    QLabel* caption = addLabel(QStringLiteral("Label1"), QRect(20, 90, 270, 30), 12, true);
    caption->setText(QStringLiteral("Extracting"));
    caption->setAlignment(Qt::AlignCenter);
    addLabel(QStringLiteral("Label2"), QRect(20, 130, 270, 24), 9, true);
    if (QWidget* main = Forms::get(FormMain))
        main->hide();
    centreOnScreen();
    // An extraction cannot be stopped once it has started: the dialog stays until the worker closes it.
    closeByWindowManagerAs(QList<ImageButton*>());
}

void TExtractZipProgress::closeEvent(QCloseEvent* event) {
    hide();
    event->accept();
}

ExtractZipProgressTd::ExtractZipProgressTd(QString archive, QString folder, QString password)
    : m_archive(std::move(archive)), m_folder(std::move(folder)), m_password(std::move(password)) {}

void ExtractZipProgressTd::Execute() {
    const int result = TdecryptoForm::DecryptZipFiles(m_archive, m_folder, m_password);
    Synchronize([result] {
        if (ExtractZipProgress)
            ExtractZipProgress->hide();
        // Only a wrong password is told as one; any other failure is named in the event log.
        const int entry = result == 0 ? 32 : result == kWrongPassword ? 210 : 229;
        Dialogs::messageBox(nullptr, Wording[entry], AppName, Dialogs::Icon::Information);
        if (ExtractZipProgress)
            ExtractZipProgress->close();
    });
}

} // namespace qk
