#pragma once
// The Google Drive window: signs in on the consent page inside the window (or with the kept sign-in), shows the
// whole Drive beside the local destination tree, downloads the chosen file or folder into a dated folder, and
// signs out.

#include "cloud/CloudFunctionForm.h"
#include "cloud/GoogleDriveClient.h"
#include "cloud/GoogleDriveParsingProgress.h"

#include <QPointer>
#include <functional>

class QTreeWidgetItem;

namespace qk {

class TGoogleDriveFunctionForm : public CloudFunctionForm {
    Q_OBJECT
public:
    explicit TGoogleDriveFunctionForm(QWidget* chooser);
    ~TGoogleDriveFunctionForm() override;

    // Decides how to sign in: with the kept sign-in when the service still takes it, else on the consent page.
    // `ready` gets true once the window may show, false when the service cannot be reached.
    void start(std::function<void(bool ready)> ready);

    void ApplyWordings() override;
    void AuthourizeBtnClick();
    void BackbtnClick() override;
    void LogOutBtnClick() override;
    void DoLogOut();
    void BackupbtnClick() override;

    GoogleDriveClient& client() { return *m_client; }
    TGoogleDriveParsingProgressForm* parsingProgress() const { return m_parsing.data(); }

    // The Drive's root folder, from the listing; the root node stands for it.
    QString DriveRootFolderId;
    // The cloud node chosen last is a folder (its whole tree is downloaded).
    bool DriveSelectedIsFolder = true;

    void GoogleDriveTreeViewExpanding(QTreeWidgetItem* node);

private:
    void DoFirstAuthorization(std::function<void(bool ready)> ready);
    void DoAuthorization();
    void WatchApprovalPage(const QUrl& url);
    void approvalGoAhead(const QString& code);
    void afterAccessToken(bool ok);
    void loadDrive(bool freshSignIn);
    void enterSignedIn(bool freshSignIn);
    void GoogleDriveTreeViewInitial();
    void GoogleDriveTreeViewAdd(QTreeWidgetItem* node);
    QTreeWidgetItem* addDriveNode(QTreeWidgetItem* parent, const DriveItemRecord& item);
    void dstTreeViewInitial(bool freshSignIn);
    void ShowParsingProgress();
    void HideParsingProgress();
    void setAuthorizeVisible(bool visible);
    void afterRun();
    void forgetRefusedTokens();
    QUrl signOutPage() const override;

    GoogleDriveClient* m_client;
    ImageButton* m_authorize;
    QPointer<TGoogleDriveParsingProgressForm> m_parsing;
    // Listed items not yet placed in the tree; a folder takes its own when first expanded.
    QList<DriveItemRecord> m_unplaced;
    bool m_approvalSeen = false;
    bool m_goAhead = false;
};

extern QPointer<TGoogleDriveFunctionForm> GoogleDriveFunctionForm;

} // namespace qk
