#include "cloud/CloudFunctionForm.h"

#include "app/FormRegistry.h"
#include "app/skin/FitText.h"
#include "app/skin/ImageButton.h"
#include "cloud/AuthBrowser.h"
#include "cloud/CloudDestinationTree.h"
#include "cloud/CloudLog.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QTimer>
#include <QTreeWidget>

namespace qk {

namespace {

// How long Back and Log Out let the service's sign-out page load before the window goes regardless.
constexpr int kSignOutPageWaitMs = 5000;

} // namespace

CloudFunctionForm::CloudFunctionForm(QWidget* chooser, const QString& objectName, const Layout& layout)
    : SkinForm(nullptr, objectName, skin::Background::Feature), m_settings(CloudSettings::load()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    addTitle(AppName);
    if (chooser)
        move(chooser->pos());

    m_browser = new AuthBrowser(this, m_settings.trustedAuthorities());
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    m_browser->setGeometry(kBrowserPlace);
    connect(m_browser, &AuthBrowser::failed, this, &CloudFunctionForm::browserFailed);

    m_cloudTree = new QTreeWidget(this);
    m_cloudTree->setObjectName(layout.cloudTreeName);
    m_cloudTree->setGeometry(layout.cloudTree);
    m_cloudTree->setHeaderHidden(true);
    m_cloudTree->setIndentation(19);
    m_cloudTree->hide();

    m_keepLogin = new QCheckBox(this);
    m_keepLogin->setObjectName(QStringLiteral("KeepLoginCheckBox"));
    m_keepLogin->setGeometry(kPanelLeft, kButtonTop + 10, 160, 17);
    QFont bold = m_keepLogin->font();
    bold.setBold(true);
    m_keepLogin->setFont(bold);

    m_logOut = addButton(QStringLiteral("LogOutBtn"), QRect(200, kButtonTop, 140, 37));
    m_logOut->onClick([this] { LogOutBtnClick(); });
    m_back = addButton(QStringLiteral("Backbtn"), QRect(layout.backLeft, kButtonTop, 140, 37));
    m_back->onClick([this] { BackbtnClick(); });
    // While a download runs Back is off: the run is cancelled in its progress dialog.
    closeByWindowManagerAs({m_back});
    m_backup = addButton(QStringLiteral("Backupbtn"), QRect(layout.backupLeft, kButtonTop, 140, 37));
    m_backup->onClick([this] { BackupbtnClick(); });
}

CloudFunctionForm::~CloudFunctionForm() {
    // The run reports to this window: it ends before the window's parts go.
    delete m_session;
}

void CloudFunctionForm::setUpDownloads(CloudLog* log, CloudDownloadSession::ProgressFactory makeProgress) {
    m_log = log;
    CloudDownloadSession::Window runWindow;
    runWindow.form = this;
    runWindow.log = log;
    runWindow.setEnabled = [this](bool enabled) { SetCloudWindowEnabled(enabled); };
    runWindow.leave = [this] { returnToMain(false); };
    runWindow.makeProgress = std::move(makeProgress);
    m_session = new CloudDownloadSession(runWindow, this);
}

void CloudFunctionForm::ApplyWordings() {
    m_back->setCaption(Wording[24]);
    m_backup->setCaption(Wording[7]);
    m_logOut->setCaption(Wording[313]);
    skin::fitButtonText(m_keepLogin, Wording[314], m_logOut->label()->x() - m_keepLogin->x() - 8);
}

TDropboxProgressForm* CloudFunctionForm::progressForm() const {
    return m_session->progressForm();
}

CloudDownloadRun* CloudFunctionForm::run() const {
    return m_session->run();
}

void CloudFunctionForm::DoCancelBackup() {
    m_session->cancel();
}

void CloudFunctionForm::browserFailed(const QString& why) {
    if (m_log)
        m_log->AddLog(why);
    if (m_leaving) {
        // Only the sign-out page was still to come.
        close();
        return;
    }
    // While the window is still opening, its opener tells the user; once the page shows, the sign-in cannot go
    // on. A page no longer shown (the sign-in went on without it) is not missed.
    if (!isVisible() || !m_browser->isVisible())
        return;
    Dialogs::errorBox(this, Wording[316]);
    returnToMain(false);
}

void CloudFunctionForm::keyError() {
    Dialogs::errorBox(this, Wording[126]);
}

void CloudFunctionForm::showMainHere() {
    if (QWidget* main = Forms::get(FormMain)) {
        main->move(pos());
        main->show();
    }
}

void CloudFunctionForm::closeEvent(QCloseEvent* event) {
    // A window that never showed (its sign-in could not start) leaves the chooser where it is.
    if (!m_leaving && isVisible())
        showMainHere();
    m_leaving = true;
    SkinForm::closeEvent(event);
}

void CloudFunctionForm::returnToMain(bool loadSignOutPage) {
    if (m_leaving)
        return;
    m_leaving = true;
    showMainHere();
    hide();
    if (!loadSignOutPage) {
        // Whatever asked for this may still be on the stack: the window goes once it has returned.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    connect(m_browser, &AuthBrowser::loadFinished, this, &QWidget::close);
    QTimer::singleShot(kSignOutPageWaitMs, this, &QWidget::close);
    m_browser->Navigate(signOutPage());
}

void CloudFunctionForm::makeDestinationTree(FolderTree::Variant variant) {
    m_dstTree = new CloudDestinationTree(variant, this);
    m_dstTree->setObjectName(QStringLiteral("dstTreeView"));
    m_dstTree->setGeometry(kDestinationTreePlace);
    m_dstTree->hide();
    connect(m_dstTree, &CloudDestinationTree::destinationChanged, this,
            [this](const QString& path) { DestinationPath = path; });
}

bool CloudFunctionForm::takeDestination() {
    if (const int refusal = m_dstTree->destinationRefusal()) {
        Dialogs::messageBox(this, Wording[refusal], AppName, Dialogs::Icon::Warning);
        return false;
    }
    DestinationPath = m_dstTree->DestinationPath();
    return true;
}

void CloudFunctionForm::SetCloudWindowEnabled(bool enabled) {
    m_cloudTree->setEnabled(enabled);
    m_dstTree->setEnabled(enabled);
    m_backup->setEnabled(enabled);
    m_back->setEnabled(enabled);
    m_logOut->setEnabled(enabled);
}

} // namespace qk
