#pragma once
// What both cloud windows are made of: the sign-in page, the cloud tree, Keep Login, Log Out, Back and Backup,
// the download runs, and the way back to the main window through the service's sign-out page.

#include "app/skin/SkinForm.h"
#include "cloud/CloudDownloadSession.h"
#include "cloud/CloudSettings.h"

class QCheckBox;
class QTreeWidget;

namespace qk {

class AuthBrowser;
class CloudLog;
class ImageButton;

class CloudFunctionForm : public SkinForm {
    Q_OBJECT
public:
    ~CloudFunctionForm() override;

    void ApplyWordings() override;
    virtual void BackbtnClick() = 0;
    virtual void LogOutBtnClick() = 0;
    virtual void BackupbtnClick() = 0;

    CloudDownloadSession& downloads() { return *m_session; }
    TDropboxProgressForm* progressForm() const;
    CloudDownloadRun* run() const;
    void DoCancelBackup();

protected:
    struct Layout {
        QString cloudTreeName;
        QRect cloudTree;
        int backLeft;
        int backupLeft;
    };
    // Placed at the chooser's position; the window frees itself when it closes.
    CloudFunctionForm(QWidget* chooser, const QString& objectName, const Layout& layout);

    const CloudSettings& settings() const { return m_settings; }
    // Called once the derived window has its log: the runs report there and show `makeProgress`'s dialog.
    void setUpDownloads(CloudLog* log, CloudDownloadSession::ProgressFactory makeProgress);
    virtual void SetCloudWindowEnabled(bool enabled) = 0;
    // The service's sign-out page, which Back and Log Out load on their way out.
    virtual QUrl signOutPage() const = 0;
    // Back to the main window at this window's place; the window goes at once, or once the sign-out page has
    // loaded (or given up).
    void returnToMain(bool loadSignOutPage);
    void keyError();
    // Closed some other way (by the desktop, say): the main window still comes back.
    void closeEvent(QCloseEvent* event) override;

    AuthBrowser* m_browser;
    QTreeWidget* m_cloudTree;
    QCheckBox* m_keepLogin;
    ImageButton* m_logOut;
    ImageButton* m_back;
    ImageButton* m_backup;
    CloudDownloadSession* m_session = nullptr;
    bool m_leaving = false;

private:
    void showMainHere();

    CloudSettings m_settings;
};

} // namespace qk
