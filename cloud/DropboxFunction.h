#pragma once
// The Dropbox window: signs in on the service's authorize page inside the window (or with the kept sign-in),
// shows the account's folders beside the local destination tree, and signs out.

#include "app/skin/SkinForm.h"
#include "cloud/CloudDownloadRun.h"
#include "cloud/DropboxClient.h"

#include <QPointer>
#include <functional>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class AuthBrowser;
class CloudDestinationTree;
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
    // The local folder chosen in the destination tree.
    QString DestinationPath;
    // The cloud node pressed last: its service path ("" for the account's root) and whether it is a folder.
    QString SelectedCloudPath;
    bool SelectedIsFolder = true;

    void DropboxTreeViewExpanding(QTreeWidgetItem* node);
    void BackupbtnClick();
    void DoCancelBackup();
    void SetCloudWindowEnabled(bool enabled);
    TDropboxProgressForm* progressForm() const;
    CloudDownloadRun* run() const { return m_run; }
    // Tests shorten the run's inactivity limit and the stall watch.
    int runInactivityLimitMs;
    int runWatchIntervalMs;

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
    void ProgressThreadDone();
    void onStall();
    void finishRun();
    void endRun();
    void noNetwork();
    void keyError();

    DropboxClient* m_client;
    AuthBrowser* m_browser;
    QTreeWidget* m_cloudTree;
    CloudDestinationTree* m_dstTree;
    QCheckBox* m_keepLogin;
    ImageButton* m_logOut;
    ImageButton* m_back;
    ImageButton* m_backup;
    QPointer<TDropboxProgressForm> m_progress;
    CloudDownloadRun* m_run = nullptr;
    bool m_closeAfterRun = false;
    bool m_stallBoxShown = false;
    CloudDownloadRun::Outcome m_runOutcome = CloudDownloadRun::Outcome::Done;
    bool m_destroying = false;
    bool m_signedIn = false;
    bool m_leaving = false;
};

extern QPointer<TDropBoxFunctionForm> DropBoxFunctionForm;

} // namespace qk
