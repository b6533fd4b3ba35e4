/*
 * Runs a Google Drive session in one window, from sign-in through browsing to download and
 * sign-out. A kept sign-in goes straight to loadDrive; otherwise the approval page yields a code,
 * the code yields tokens, and then loadDrive follows as well. The client holds the whole listing,
 * from which the tree places root items at once and deeper ones when their folder is first
 * expanded. Requests answer through callbacks, so those of a fresh sign-in and of the listing
 * check m_leaving before they touch the window. A download works on the client's tokens and hands
 * them back when it ends.
 */
#include "cloud/GoogleDrive.h"

#include "app/skin/ImageButton.h"
#include "cloud/AuthBrowser.h"
#include "cloud/CloudDestinationTree.h"
#include "cloud/CloudDownloadSession.h"
#include "cloud/GoogleDriveDownload.h"
#include "cloud/GoogleDriveParsingProgress.h"
#include "cloud/GoogleDriveProgress.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"
#include "tasks/FolderTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QTreeWidget>

namespace qk {

QPointer<TGoogleDriveFunctionForm> GoogleDriveFunctionForm;

namespace {

// The child that marks a folder whose items are not placed yet.
const QString kPlaceholder = QStringLiteral("temp");
constexpr int kIdRole = Qt::UserRole;
constexpr int kMimeRole = Qt::UserRole + 1;
constexpr int kSizeRole = Qt::UserRole + 2;
// The approval page hands the code over in the first input that holds a value.
const QString kCodeScript = QStringLiteral(
    "(function () { var inputs = document.getElementsByTagName('input');"
    " for (var i = 0; i < inputs.length; ++i) if (inputs[i].value) return inputs[i].value; return ''; })()");

QIcon fileIcon() {
    static const QIcon icon =
        QIcon::fromTheme(QStringLiteral("text-x-generic"), QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    return icon;
}

// The missing id is what tells the marker from a real item titled "temp", since addDriveNode gives
// each real item its id.
bool onlyPlaceholder(const QTreeWidgetItem* node) {
    return node->childCount() == 1 && node->child(0)->text(0) == kPlaceholder &&
           node->child(0)->data(0, kIdRole).isNull();
}

} // namespace

TGoogleDriveFunctionForm::TGoogleDriveFunctionForm(QWidget* chooser)
    : CloudFunctionForm(chooser, QStringLiteral("GoogleDriveFunctionForm"),
                        {QStringLiteral("GoogleDriveTreeView"), kCloudTreePlace, 472, 632}),
      m_client(new GoogleDriveClient(settings(), this)) {
    GoogleDriveFunctionForm = this;
    connect(m_browser, &AuthBrowser::urlChanged, this, &TGoogleDriveFunctionForm::WatchApprovalPage);
    connect(m_cloudTree, &QTreeWidget::itemExpanded, this, &TGoogleDriveFunctionForm::GoogleDriveTreeViewExpanding);
    // The pick follows the current node however it was chosen, mouse or keyboard.
    connect(m_cloudTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (node && node->text(0) != kPlaceholder)
            DriveSelectedIsFolder = node->data(0, kMimeRole).toString() == kDriveFolderType;
    });

    makeDestinationTree(FolderTree::Variant::GoogleDrive);

    m_authorize = addButton(QStringLiteral("AuthourizeBtn"), QRect(632, kButtonTop, 140, 37));
    m_authorize->onClick([this] { AuthourizeBtnClick(); });
    setUpDownloads(&m_client->log(),
                   [this](CloudDownloadRun* run, std::function<void()> cancel,
                          std::function<void()> stalled) -> TDropboxProgressForm* {
                       return new TGoogleDriveProgressForm(this, run, std::move(cancel), std::move(stalled));
                   });

    m_logOut->setVisible(false);
    setAuthorizeVisible(false);
    m_backup->setVisible(false);
    // Must come after m_authorize is made, because this class's override sets that button's
    // caption.
    ApplyWordings();
}

TGoogleDriveFunctionForm::~TGoogleDriveFunctionForm() {
    // The pointer turns null by itself once the dialog is gone, and deleting null does nothing, so
    // this holds whether or not a dialog is open.
    delete m_parsing.data();
}

void TGoogleDriveFunctionForm::ApplyWordings() {
    CloudFunctionForm::ApplyWordings();
    m_authorize->setCaption(Wording[44]);
}

void TGoogleDriveFunctionForm::setAuthorizeVisible(bool visible) {
    m_authorize->setVisible(visible);
    m_authorize->setEnabled(visible);
    if (visible)
        m_authorize->label()->raise();
}

void TGoogleDriveFunctionForm::start(std::function<void(bool ready)> ready) {
    const GoogleDriveClient::Stored stored = m_client->DoReadSavedTokens();
    // A key error is reported but does not end the start: it also differs from Found, so the fresh
    // sign-in below follows.
    if (stored == GoogleDriveClient::Stored::KeyError)
        keyError();
    if (stored != GoogleDriveClient::Stored::Found) {
        DoFirstAuthorization(ready);
        return;
    }
    m_client->DoGetAccountInfo([this, ready](const CloudHttp::Reply& reply) {
        if (reply.ok()) {
            // The caller hears that the window may show before loadDrive puts up its progress
            // dialog.
            ready(true);
            loadDrive(false);
        } else if (reply.rejected()) {
            // The service no longer takes the kept sign-in: forget it and sign in afresh in this opening.
            forgetRefusedTokens();
            DoFirstAuthorization(ready);
        } else {
            // Only the connection failed: the kept sign-in stays for the next try.
            ready(false);
        }
    });
}

void TGoogleDriveFunctionForm::forgetRefusedTokens() {
    m_client->log().AddLog(QStringLiteral("The kept sign-in was refused."));
    if (!m_client->DeleteSavedTokens())
        keyError();
    // The copy in memory goes too, even when deleting the kept one failed; otherwise this session
    // would go on with tokens the service has refused.
    m_client->Tokens = GoogleTokens();
}

void TGoogleDriveFunctionForm::DoFirstAuthorization(std::function<void(bool ready)> ready) {
    m_browser->show();
    m_keepLogin->show();
    m_logOut->setVisible(false);
    setAuthorizeVisible(false);
    m_backup->setVisible(false);
    // The consent page is opened only once the browser has started, and the caller is told after
    // that. A browser that does not start gives ready(false) and no navigation.
    m_browser->whenReady([this, ready](bool started) {
        if (started)
            DoAuthorization();
        ready(started);
    });
}

void TGoogleDriveFunctionForm::DoAuthorization() {
    const QUrl consent = m_client->GoogleConsentUrl();
    m_client->log().AddLog(QStringLiteral("Step 1: navigate to webpage"));
    m_client->log().AddLog(consent.toString(QUrl::FullyEncoded));
    m_browser->setGeometry(kBrowserPlace);
    m_browser->Navigate(consent);
}

void TGoogleDriveFunctionForm::WatchApprovalPage(const QUrl& url) {
    // The first sight of the approval address is enough to show the button, and later address
    // changes are ignored. The page may therefore have moved on by the time of the click, which is
    // why AuthourizeBtnClick compares the address again.
    if (m_approvalSeen || m_leaving)
        return;
    if (url.toString(QUrl::FullyEncoded).startsWith(m_client->approvalAddress())) {
        m_approvalSeen = true;
        setAuthorizeVisible(true);
    }
}

void TGoogleDriveFunctionForm::AuthourizeBtnClick() {
    if (m_goAhead || m_leaving)
        return;
    if (!m_browser->LocationURL().toString(QUrl::FullyEncoded).startsWith(m_client->approvalAddress())) {
        Dialogs::messageBox(this, QStringLiteral("Please login and allow the request"), AppName,
                            Dialogs::Icon::Information);
        return;
    }
    QPointer<TGoogleDriveFunctionForm> self(this);
    // The script answers later. By then the window may be gone, or an earlier click may already
    // have gone ahead with the code, so the guards are checked again here.
    m_browser->runJavaScript(kCodeScript, [self](const QVariant& value) {
        if (!self || self->m_goAhead || self->m_leaving)
            return;
        const QString code = value.toString();
        if (code.isEmpty()) {
            Dialogs::messageBox(self, QStringLiteral("Please allow the request"), AppName, Dialogs::Icon::Information);
            return;
        }
        self->approvalGoAhead(code);
    });
}

void TGoogleDriveFunctionForm::approvalGoAhead(const QString& code) {
    m_goAhead = true;
    setAuthorizeVisible(false);
    ShowParsingProgress();
    // Back stays disabled while the code is exchanged and the Drive is listed; enterSignedIn
    // enables it again. Until then the way out is the progress dialog's Cancel.
    m_back->setEnabled(false);
    m_browser->hide();
    m_cloudTree->show();
    m_dstTree->show();
    m_keepLogin->hide();
    m_client->DoGetAccessToken(code, [this](bool ok) { afterAccessToken(ok); });
}

void TGoogleDriveFunctionForm::afterAccessToken(bool ok) {
    // Cancel in the progress dialog can start the return while a request is still pending; its
    // late answer must not open message boxes or fill trees.
    if (m_leaving)
        return;
    if (!ok) {
        // Without an access token nothing can go on.
        HideParsingProgress();
        Dialogs::errorBox(this, Wording[316]);
        returnToMain(false);
        return;
    }
    // A fresh sign-in replaces whatever was kept before.
    if (m_keepLogin->isChecked() && !(m_client->DoSaveAccessToken() && m_client->DoSaveRefreshToken()))
        keyError();
    // Unlike in start, any failure here ends the attempt: the tokens are brand new, so there is no
    // older sign-in to fall back from.
    m_client->DoGetAccountInfo([this](const CloudHttp::Reply& reply) {
        if (m_leaving)
            return;
        if (!reply.ok()) {
            HideParsingProgress();
            Dialogs::errorBox(this, Wording[316]);
            returnToMain(false);
            return;
        }
        loadDrive(true);
    });
}

void TGoogleDriveFunctionForm::loadDrive(bool freshSignIn) {
    m_browser->hide();
    m_cloudTree->show();
    m_dstTree->show();
    m_keepLogin->hide();
    // After a fresh sign-in the dialog is already up and this call does nothing; with a kept
    // sign-in it opens here. The same holds for the show and hide calls above.
    ShowParsingProgress();
    m_client->DoGetSingleFolderInfo([this, freshSignIn](const CloudHttp::Reply& reply) {
        if (m_leaving)
            return;
        // A listing that failed leaves the tree with its root alone; the log says why.
        if (!reply.ok())
            m_client->log().AddLog(QStringLiteral("The Drive could not be listed."));
        enterSignedIn(freshSignIn);
    });
}

void TGoogleDriveFunctionForm::enterSignedIn(bool freshSignIn) {
    // The trees are filled while the progress dialog still covers the wait, and the buttons come
    // on last, so nothing can be pressed on a half-built window.
    m_browser->release();
    GoogleDriveTreeViewInitial();
    dstTreeViewInitial(freshSignIn);
    HideParsingProgress();
    m_back->setEnabled(true);
    setAuthorizeVisible(false);
    m_backup->setVisible(true);
    m_backup->setEnabled(true);
    m_logOut->setVisible(true);
    m_logOut->setEnabled(true);
}

QTreeWidgetItem* TGoogleDriveFunctionForm::addDriveNode(QTreeWidgetItem* parent, const DriveItemRecord& item) {
    auto* node = new QTreeWidgetItem(parent, {item.title});
    node->setData(0, kIdRole, item.id);
    node->setData(0, kMimeRole, item.mimeType);
    node->setData(0, kSizeRole, item.fileSize);
    node->setToolTip(0, item.title);
    node->setIcon(0, item.isFolder() ? FolderTree::folderIcon() : fileIcon());
    // A childless node could not be expanded, so each folder gets a marker child. It goes when
    // GoogleDriveTreeViewExpanding puts the real items in its place.
    if (item.isFolder())
        new QTreeWidgetItem(node, {kPlaceholder});
    return node;
}

void TGoogleDriveFunctionForm::GoogleDriveTreeViewInitial() {
    m_cloudTree->clear();
    m_unplaced.clear();
    DriveRootFolderId.clear();
    auto* root = new QTreeWidgetItem(m_cloudTree, {m_client->DisplayName});
    root->setIcon(0, FolderTree::folderIcon());
    root->setData(0, kMimeRole, kDriveFolderType);
    root->setData(0, kSizeRole, qint64(0));
    const QList<DriveItemRecord>& items = m_client->Items;
    // Walked from the last item, as the tree has always listed them.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!driveItemShown(*it))
            continue;
        if (!it->parentIsRoot) {
            // Prepending during the backward walk restores listing order: C, B, A are met and
            // stored as A, B, C. GoogleDriveTreeViewAdd then reads from the back too, so
            // subfolders list in the same direction as the root.
            m_unplaced.prepend(*it);
            continue;
        }
        // The root's id is known only as the parent of an item lying directly in it. If no such
        // item is shown, the id stays empty, and a download of the root finds no files.
        if (DriveRootFolderId.isEmpty()) {
            DriveRootFolderId = it->parentId;
            root->setData(0, kIdRole, DriveRootFolderId);
        }
        addDriveNode(root, *it);
    }
    m_cloudTree->expandItem(root);
    m_cloudTree->setCurrentItem(root);
    DriveSelectedIsFolder = true;
}

void TGoogleDriveFunctionForm::GoogleDriveTreeViewExpanding(QTreeWidgetItem* node) {
    // The root has no parent and was filled directly, so it is passed over. A folder expanded
    // before no longer holds just the marker and is not filled twice.
    if (!node || !node->parent() || !onlyPlaceholder(node))
        return;
    // takeChild hands the marker over to the caller, so it has to be deleted here.
    delete node->takeChild(0);
    GoogleDriveTreeViewAdd(node);
}

void TGoogleDriveFunctionForm::GoogleDriveTreeViewAdd(QTreeWidgetItem* node) {
    const QString soughtParentId = node->data(0, kIdRole).toString();
    // Going from the back keeps the indexes still to be visited valid after removeAt.
    for (qsizetype i = m_unplaced.size() - 1; i >= 0; --i) {
        if (m_unplaced[i].parentId != soughtParentId)
            continue;
        addDriveNode(node, m_unplaced[i]);
        m_unplaced.removeAt(i);
    }
}

void TGoogleDriveFunctionForm::dstTreeViewInitial(bool freshSignIn) {
    m_dstTree->dstTreeViewInitial();
    if (freshSignIn)
        m_dstTree->setCurrentItem(m_dstTree->computerNode());
}

void TGoogleDriveFunctionForm::ShowParsingProgress() {
    if (m_parsing)
        return;
    m_parsing = new TGoogleDriveParsingProgressForm(this, [this] { returnToMain(false); });
    m_parsing->show();
}

void TGoogleDriveFunctionForm::HideParsingProgress() {
    if (!m_parsing)
        return;
    // Its own Cancel may be what brought us here: it goes once that has returned.
    m_parsing->close();
    m_parsing->deleteLater();
    // Cleared at once, as deletion comes later: a ShowParsingProgress in between would otherwise
    // take the closing dialog for an open one.
    m_parsing = nullptr;
}

void TGoogleDriveFunctionForm::BackupbtnClick() {
    if (m_session->running())
        return;
    if (!takeDestination())
        return;
    QTreeWidgetItem* node = m_cloudTree->currentItem();
    if (!node || node->text(0) == kPlaceholder)
        node = m_cloudTree->topLevelItem(0);
    if (!node)
        return;
    const bool isRoot = !node->parent();
    // The root node stands for the whole Drive, so its id comes from DriveRootFolderId; other
    // nodes carry their own.
    const QString id = isRoot ? DriveRootFolderId : node->data(0, kIdRole).toString();
    const bool isFolder = node->data(0, kMimeRole).toString() == kDriveFolderType;
    const QList<CloudDownloadItem> files =
        driveDownloadList(m_client->Items, id, node->text(0), isFolder, node->data(0, kSizeRole).toLongLong());
    auto service = std::make_unique<GoogleDriveDownload>(m_client->settings(), m_client->Tokens, files);
    // Taken before the service is moved into the session, which leaves the unique_ptr empty. The
    // callback below reads through this pointer, so the service must still exist when finished
    // runs.
    GoogleDriveDownload* fetched = service.get();
    m_session->finished = [this, fetched](CloudDownloadRun::Outcome) {
        // The run renewed the token on its own thread; it is the current one now.
        const bool renewed = fetched->tokens().AccessToken != m_client->Tokens.AccessToken;
        m_client->Tokens = fetched->tokens();
        // Refusal is checked first, so that a token renewed earlier in the run is not saved after
        // the service has turned the sign-in down. A renewed token is saved only if tokens were
        // being kept.
        if (fetched->refused())
            forgetRefusedTokens();
        else if (renewed && m_client->TokensStored && !m_client->DoSaveAccessToken())
            keyError();
        m_client->log().AddLog(QStringLiteral("Token renewals during the run: %1").arg(fetched->refreshes()));
    };
    m_session->start(DestinationPath, QStringLiteral("GoogleDrive Download"), m_client->AccountEmail,
                     std::move(service), m_client->settings().trustedAuthorities(), int(files.size()), true);
}

void TGoogleDriveFunctionForm::BackbtnClick() {
    returnToMain(true);
}

void TGoogleDriveFunctionForm::LogOutBtnClick() {
    DoLogOut();
}

void TGoogleDriveFunctionForm::DoLogOut() {
    // Once the window is leaving, a further press neither deletes the tokens nor starts the return
    // again.
    if (m_leaving)
        return;
    // Tokens are not revoked at the service; the kept ones are forgotten here.
    if (!m_client->DeleteSavedTokens())
        keyError();
    returnToMain(true);
}

QUrl TGoogleDriveFunctionForm::signOutPage() const {
    return QUrl(m_client->settings().GoogleSignOutPage);
}

} // namespace qk
