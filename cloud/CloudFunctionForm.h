#pragma once
// What both cloud windows are made of: the sign-in page, the cloud tree, Keep Login, Log Out, Back and Backup,
// the download runs, and the way back to the main window through the service's sign-out page.

#include "app/skin/SkinForm.h"
#include "cloud/CloudDownloadSession.h"
#include "cloud/CloudSettings.h"
#include "tasks/FolderTree.h"

class QCheckBox;
class QTreeWidget;

namespace qk {

class AuthBrowser;
class CloudDestinationTree;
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
    // Everything the user could press, off while a run goes and back on after it.
    virtual void SetCloudWindowEnabled(bool enabled);

    // The local folder chosen in the destination tree.
    QString DestinationPath;

protected:
    // The places inside the window's panel (16..784 x 56..517): the buttons' row at its foot, the sign-in page and
    // the two trees above it.
    static constexpr int kPanelLeft = 28;
    static constexpr int kButtonTop = 468;
    static constexpr QRect kBrowserPlace{28, 68, 744, 390};
    static constexpr QRect kCloudTreePlace{28, 97, 340, 358};
    static constexpr QRect kDestinationTreePlace{432, 97, 340, 358};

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
    // The local destination tree, hidden until the window is signed in; its choice is kept in DestinationPath.
    void makeDestinationTree(FolderTree::Variant variant);
    // Backup's first step: false (with the box shown) while no usable folder is chosen, else DestinationPath is it.
    bool takeDestination();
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
    CloudDestinationTree* m_dstTree = nullptr;
    QCheckBox* m_keepLogin;
    ImageButton* m_logOut;
    ImageButton* m_back;
    ImageButton* m_backup;
    CloudDownloadSession* m_session = nullptr;
    CloudLog* m_log = nullptr;
    bool m_leaving = false;

private:
    void showMainHere();
    // The sign-in page could not start, or went away.
    void browserFailed(const QString& why);

    CloudSettings m_settings;
};

} // namespace qk
