#pragma once
// The Dropbox window: signs in on the service's authorize page inside the window (or with the kept sign-in),
// shows the account's folders beside the local destination tree, and signs out.

#include "app/skin/SkinForm.h"
#include "cloud/DropboxClient.h"

#include <QPointer>
#include <functional>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class AuthBrowser;
class CloudDownloadRun;
class CloudDownloadSession;
class ImageButton;
class TDropboxProgressForm;

class TDropBoxFunctionForm : public SkinForm {
    Q_OBJECT
public:
    explicit TDropBoxFunctionForm(QWidget* chooser);
    ~TDropBoxFunctionForm() override;

    // Decides how to sign in: with the kept sign-in when the service still accepts it, else on the authorize page.
    // `ready` gets true once the window may show (signed in, or the page is ready), false when the service cannot
    // be reached and there is nothing to show.
    void start(std::function<void(bool ready)> ready);

    void ApplyWordings() override;
    void BackbtnClick();
    void LogOutBtnClick();
    void DoLogOut();

    DropboxClient& client() { return *m_client; }
    QString DestinationPath;
    // The cloud node pressed last: its service path ("" for the account's root) and whether it is a folder.
    QString SelectedCloudPath;
    bool SelectedIsFolder = true;

    void DropboxTreeViewExpanding(QTreeWidgetItem* node);
    void BackupbtnClick();
    void DoCancelBackup();
    void SetCloudWindowEnabled(bool enabled);
    TDropboxProgressForm* progressForm() const;
    CloudDownloadRun* run() const;
    CloudDownloadSession& downloads() { return *m_session; }

private:
    void DoFirstAuthorization(std::function<void(bool ready)> ready);
    void DoAuthorization();
    void WatchAuthorizePage(const QUrl& url);
    void afterAccessToken(bool ok);
    void enterSignedIn(bool freshSignIn);
    void dstTreeViewInitial(bool freshSignIn);
    void DropboxTreeViewInitial();
    // Back to the main window at this window's place; the window goes once the sign-out page has loaded.
    void returnToMain(bool loadSignOutPage);
    void DropboxTreeViewAdd(QTreeWidgetItem* node, const QByteArray& listing);
    void noNetwork();
    void keyError();

    DropboxClient* m_client;
    AuthBrowser* m_browser;
    QTreeWidget* m_cloudTree;
    QWidget* m_dstTree;
    QCheckBox* m_keepLogin;
    ImageButton* m_logOut;
    ImageButton* m_back;
    ImageButton* m_backup;
    CloudDownloadSession* m_session;
    bool m_signedIn = false;
    bool m_leaving = false;
};

extern QPointer<TDropBoxFunctionForm> DropBoxFunctionForm;

} // namespace qk
