#pragma once
// The Dropbox window: signs in on the service's authorize page inside the window (or with the kept sign-in),
// shows the account's folders beside the local destination tree, and signs out.

#include "cloud/CloudFunctionForm.h"
#include "cloud/DropboxClient.h"

#include <QPointer>
#include <functional>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class TDropBoxFunctionForm : public CloudFunctionForm {
    Q_OBJECT
public:
    explicit TDropBoxFunctionForm(QWidget* chooser);

    // Decides how to sign in: with the kept sign-in when the service still accepts it, else on the authorize page.
    // `ready` gets true once the window may show (signed in, or the page is ready), false when the service cannot
    // be reached and there is nothing to show.
    void start(std::function<void(bool ready)> ready);

    void BackbtnClick() override;
    void LogOutBtnClick() override;
    void DoLogOut();

    DropboxClient& client() { return *m_client; }
    // The cloud node pressed last: its service path ("" for the account's root) and whether it is a folder.
    QString SelectedCloudPath;
    bool SelectedIsFolder = true;

    void DropboxTreeViewExpanding(QTreeWidgetItem* node);
    void BackupbtnClick() override;

private:
    void DoFirstAuthorization(std::function<void(bool ready)> ready);
    void DoAuthorization();
    void WatchAuthorizePage(const QUrl& url);
    void afterAccessToken(bool ok);
    void enterSignedIn(bool freshSignIn);
    void dstTreeViewInitial(bool freshSignIn);
    void DropboxTreeViewInitial();
    QUrl signOutPage() const override;
    void DropboxTreeViewAdd(QTreeWidgetItem* node, const QByteArray& listing);
    void noNetwork();

    DropboxClient* m_client;
    bool m_signedIn = false;
};

extern QPointer<TDropBoxFunctionForm> DropBoxFunctionForm;

} // namespace qk
