/*
 * Runs the Dropbox window from sign-in through browsing to download. start tries the kept sign-in;
 * without a usable one, DoFirstAuthorization shows the authorize page and WatchAuthorizePage waits
 * for the address that means the user agreed. Both ways meet in enterSignedIn, which fills the
 * trees and enables the buttons. Folders are then listed as they are opened, and BackupbtnClick
 * hands the current pick to the download session. Requests answer through callbacks, so m_signedIn
 * and the node roles record what is already under way.
 */
#include "cloud/DropboxFunction.h"

#include "app/skin/ImageButton.h"
#include "cloud/AuthBrowser.h"
#include "cloud/CloudDestinationTree.h"
#include "cloud/CloudDownloadSession.h"
#include "cloud/CloudPaths.h"
#include "cloud/DropboxDownload.h"
#include "cloud/DropboxListing.h"
#include "cloud/DropboxProgress.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QTreeWidget>
#include <QUrlQuery>

namespace qk {

// Becomes null by itself when the window is destroyed.
QPointer<TDropBoxFunctionForm> DropBoxFunctionForm;

namespace {

// The child that marks a folder whose entries are not listed yet.
const QString kPlaceholder = QStringLiteral("temp");
// The cloud path, set on the root and on listed entries. A placeholder has none, which is how it
// is told apart.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIsDirRole = Qt::UserRole + 1;
constexpr int kListingRole = Qt::UserRole + 2;

// The missing path matters: a real entry "/temp" also shows the text "temp", but it has a path and
// so does not cause another listing.
bool onlyPlaceholder(QTreeWidgetItem* node) {
    return node->childCount() == 1 && node->child(0)->text(0) == kPlaceholder && node->child(0)->data(0, kPathRole).isNull();
}

void addPlaceholder(QTreeWidgetItem* node) { new QTreeWidgetItem(node, {kPlaceholder}); }

} // namespace

TDropBoxFunctionForm::TDropBoxFunctionForm(QWidget* chooser)
    : CloudFunctionForm(chooser, QStringLiteral("DropBoxFunctionForm"),
                        {QStringLiteral("DropboxTreeView"), kCloudTreePlace, 472, 632}),
      m_client(new DropboxClient(settings(), this)) {
    DropBoxFunctionForm = this;
    connect(m_browser, &AuthBrowser::urlChanged, this, &TDropBoxFunctionForm::WatchAuthorizePage);
    connect(m_cloudTree, &QTreeWidget::itemExpanded, this, &TDropBoxFunctionForm::DropboxTreeViewExpanding);
    // The pick follows the current node however it was chosen, mouse or keyboard.
    connect(m_cloudTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        // A placeholder or a cleared tree leaves the previous pick standing.
        if (!node || node->data(0, kPathRole).isNull())
            return;
        SelectedCloudPath = node->data(0, kPathRole).toString();
        SelectedIsFolder = node->data(0, kIsDirRole).toBool();
    });

    makeDestinationTree(FolderTree::Variant::Dropbox);

    // Both buttons need an access token, so they stay off until enterSignedIn.
    m_logOut->setEnabled(false);
    m_backup->setEnabled(false);
    setUpDownloads(&m_client->log(), [this](CloudDownloadRun* run, std::function<void()> cancel,
                                            std::function<void()> stalled) {
        return new TDropboxProgressForm(this, run, std::move(cancel), std::move(stalled));
    });
    ApplyWordings();
}

// `ready` reports whether the window can be used: true once signed in or once the authorize page
// is being opened, false when the connection or the browser fails.
void TDropBoxFunctionForm::start(std::function<void(bool ready)> ready) {
    const DropboxClient::Stored stored = m_client->DoReadSavedToken();
    // The failure is reported, but signing in still goes on; just the keeping is affected.
    if (stored == DropboxClient::Stored::KeyError)
        keyError();
    if (stored != DropboxClient::Stored::Found) {
        DoFirstAuthorization(ready);
        return;
    }
    m_client->DoGetAccountInfo([this, ready](const CloudHttp::Reply& reply) {
        if (reply.ok()) {
            // The trees are filled before `ready` is told, so the window is complete when its
            // opener hears of it.
            enterSignedIn(false);
            ready(true);
        } else if (reply.rejected()) {
            // The service no longer takes the kept sign-in: forget it and sign in afresh in this opening.
            m_client->DisableAccessToken({});
            if (!m_client->DeleteSavedToken())
                keyError();
            // The revoking request was signed inside DisableAccessToken, so clearing the token now
            // does not spoil it.
            m_client->AccessTokenResponse.clear();
            DoFirstAuthorization(ready);
        } else {
            // Only the connection failed: the kept sign-in stays for the next try.
            ready(false);
        }
    });
}

void TDropBoxFunctionForm::DoFirstAuthorization(std::function<void(bool ready)> ready) {
    m_browser->show();
    m_keepLogin->show();
    m_logOut->setEnabled(false);
    m_backup->setEnabled(false);
    // The page starts while the token is asked for.
    m_browser->whenReady([](bool) {});
    m_client->DoGetRequestToken([this, ready](bool ok) {
        if (!ok) {
            ready(false);
            return;
        }
        // Navigation needs both the token and a started browser. The token is here already, so
        // this second wait covers the browser.
        m_browser->whenReady([this, ready](bool started) {
            if (started)
                DoAuthorization();
            ready(started);
        });
    });
}

void TDropBoxFunctionForm::DoAuthorization() {
    m_client->log().AddLog(QStringLiteral("Step 2: Authorize"));
    m_browser->Navigate(m_client->authorizeUrl());
}

// The page's address is the one sign of what the user did. Addresses are compared whole and
// encoded, so DropboxWebBase must match what the browser reports, without a closing slash.
void TDropBoxFunctionForm::WatchAuthorizePage(const QUrl& url) {
    if (m_signedIn || m_leaving)
        return;
    const QString location = url.toString(QUrl::FullyEncoded);
    const QString web = m_client->settings().DropboxWebBase;
    if (location == web + QStringLiteral("/1/oauth/authorize_submit")) {
        // Set before the access token arrives, so that further address changes do not ask for it a
        // second time.
        m_signedIn = true;
        m_browser->hide();
        m_cloudTree->show();
        m_dstTree->show();
        m_keepLogin->hide();
        m_client->DoGetAccessToken([this](bool ok) { afterAccessToken(ok); });
    } else if (location == web + QStringLiteral("/home#!/home") || location == web + QStringLiteral("/")) {
        returnToMain(false);
    }
}

void TDropBoxFunctionForm::afterAccessToken(bool ok) {
    if (!ok) {
        // Without an access token nothing can go on: no request is signed with a missing token.
        Dialogs::errorBox(this, Wording[316]);
        returnToMain(false);
        return;
    }
    // Saved before the account is asked for, so a failure there still leaves the sign-in for the
    // next opening.
    if (m_keepLogin->isChecked() && !m_client->DoSaveToken())
        keyError();
    m_client->DoGetAccountInfo([this](const CloudHttp::Reply& reply) {
        if (!reply.ok()) {
            Dialogs::errorBox(this, Wording[316]);
            returnToMain(false);
            return;
        }
        enterSignedIn(true);
    });
}

// Must follow a successful DoGetAccountInfo, because the tree's root shows the DisplayName read
// there. After a fresh sign-in some widgets have already been switched; a kept one arrives here
// with none switched.
void TDropBoxFunctionForm::enterSignedIn(bool freshSignIn) {
    m_signedIn = true;
    m_browser->hide();
    m_browser->release();
    m_cloudTree->show();
    m_dstTree->show();
    m_keepLogin->hide();
    DropboxTreeViewInitial();
    dstTreeViewInitial(freshSignIn);
    m_backup->setEnabled(true);
    m_logOut->setEnabled(true);
}

void TDropBoxFunctionForm::DropboxTreeViewInitial() {
    m_cloudTree->clear();
    auto* root = new QTreeWidgetItem(m_cloudTree, {m_client->DisplayName});
    root->setData(0, kPathRole, QString());
    root->setData(0, kIsDirRole, true);
    // Has to precede the expanding, whose handler lists only nodes that hold a placeholder.
    // Expanding the root thus fetches the top folder at once.
    addPlaceholder(root);
    m_cloudTree->expandItem(root);
}

void TDropBoxFunctionForm::DropboxTreeViewExpanding(QTreeWidgetItem* node) {
    // A folder is listed once; one whose listing failed keeps its placeholder and is tried on the next opening.
    if (!node || !onlyPlaceholder(node) || node->data(0, kListingRole).toBool())
        return;
    // Keeps a folder closed and reopened during the request from being listed twice. It is set
    // before signedGet because that may answer within the call when signing fails; set afterwards,
    // the mark would stay and block later tries.
    node->setData(0, kListingRole, true);
    const QString path = node->data(0, kPathRole).toString();
    const QByteArray url = m_client->settings().DropboxApiBase.toUtf8() + "/1/metadata/dropbox" + encodeCloudPath(path);
    // The tree is built once per window and its nodes live as long as the client that answers here.
    m_client->signedGet(url, QStringLiteral("Step 5: Get dropbox folder info."), false,
                        [this, node](const CloudHttp::Reply& reply) {
                            node->setData(0, kListingRole, false);
                            if (reply.ok())
                                DropboxTreeViewAdd(node, reply.body);
                        });
}

void TDropBoxFunctionForm::DropboxTreeViewAdd(QTreeWidgetItem* node, const QByteArray& listing) {
    const std::optional<DropboxMetadata> meta = parseDropboxMetadata(listing);
    // Returning before the placeholder is removed lets an unreadable listing be tried again.
    if (!meta)
        return;
    // takeChild hands the node over, so it is deleted here. An empty folder is then left with no
    // children and is not asked for again.
    delete node->takeChild(0);
    const QString below = node->data(0, kPathRole).toString() + QLatin1Char('/');
    for (const CloudEntry& entry : meta->contents) {
        const std::optional<QStringList> parts = safeComponents(entry.path);
        // Accepts direct children only: below "/a", "/A/b" passes despite its case, while "/a/b/c"
        // is passed over because "b/c" still holds a slash.
        if (!parts || !entry.path.startsWith(below, Qt::CaseInsensitive) ||
            entry.path.mid(below.size()).contains(QLatin1Char('/'))) {
            m_client->log().AddLog(QStringLiteral("Passed over: ") + entry.path);
            continue;
        }
        const QString path = QLatin1Char('/') + parts->join(QLatin1Char('/'));
        // The text is the full path without its first slash, so "/a/b" shows as "a/b".
        auto* child = new QTreeWidgetItem(node, {path.mid(1)});
        child->setData(0, kPathRole, path);
        child->setData(0, kIsDirRole, entry.isDir);
        if (entry.isDir)
            addPlaceholder(child);
    }
}

void TDropBoxFunctionForm::BackupbtnClick() {
    if (m_session->running())
        return;
    if (!takeDestination())
        return;
    // Taken from the stored answer because a kept sign-in leaves TokenKey and TokenSecret empty.
    // The run gets its own copy, so clearing the window's token later does not reach it.
    const QUrlQuery fields(m_client->AccessTokenResponse);
    const OAuthCredentials credentials{
        m_client->settings().DropboxConsumerKey.toUtf8(), m_client->settings().DropboxConsumerSecret.toUtf8(),
        fields.queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded).toUtf8(),
        fields.queryItemValue(QStringLiteral("oauth_token_secret"), QUrl::FullyDecoded).toUtf8()};
    // The session takes over the DropboxDownload object, and the pick is copied into it; choosing
    // another node during the run changes nothing.
    m_session->start(DestinationPath, QStringLiteral("Dropbox Download"), m_client->AccountEmail,
                     std::make_unique<DropboxDownload>(m_client->settings(), credentials, SelectedCloudPath),
                     m_client->settings().trustedAuthorities(), SelectedIsFolder ? 0 : 1, false);
}

void TDropBoxFunctionForm::dstTreeViewInitial(bool freshSignIn) {
    // The tree is built once per window; a fresh sign-in starts with Computer chosen, as the tree builds it.
    if (m_dstTree->rootNode())
        return;
    m_dstTree->dstTreeViewInitial();
    // After a kept sign-in no folder starts out chosen.
    if (!freshSignIn)
        m_dstTree->setCurrentItem(nullptr);
}

void TDropBoxFunctionForm::BackbtnClick() {
    returnToMain(true);
}

void TDropBoxFunctionForm::LogOutBtnClick() { DoLogOut(); }

void TDropBoxFunctionForm::DoLogOut() {
    if (m_leaving)
        return;
    // Turned off before the request, so neither a second sign-out nor a new download can be
    // clicked while the answer is pending.
    m_logOut->setEnabled(false);
    m_backup->setEnabled(false);
    m_client->DisableAccessToken([this] {
        // Runs after a failed answer too, so the kept sign-in is forgotten even if the service
        // could not be reached.
        if (!m_client->DeleteSavedToken())
            keyError();
        returnToMain(true);
    });
}

// Built on the configured web address, so it follows a changed DropboxWebBase as the authorize
// page does.
QUrl TDropBoxFunctionForm::signOutPage() const {
    return QUrl(m_client->settings().DropboxWebBase + QStringLiteral("/logout"));
}

} // namespace qk
