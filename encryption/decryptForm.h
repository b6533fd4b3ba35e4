#pragma once
// The decrypt window: opens an .enc archive, lists it (or, when its names are encrypted too, extracts it whole),
// lets the user walk its folders and tick items, and extracts the ticked ones below the archive's folder.

#include "app/skin/SkinForm.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveTree.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class ImageButton;
class cryptoThread;
class decryptlistThread;

class TdecryptoForm : public SkinForm {
    Q_OBJECT
public:
    explicit TdecryptoForm(QWidget* parent = nullptr);
    ~TdecryptoForm() override;

    static void Open(QWidget* opener);

    void ApplyWordings() override;
    void openfileBtnClick();
    // Opens this archive as the file dialog's choice does.
    void OpenArchive(const QString& archive);
    void FileListView_DecryptDblClick();
    // Navigates as a double click on the row with this caption does.
    void EnterRow(const QString& caption);
    void decryptBtnClick();
    void StartDecryptJob(const QString& password);
    void StopCryptoJob();
    void SetControlsEnabled(bool enabled);
    void cancelBtnClick();

    // The whole-archive extraction through the archive-check library; its result (0 success), or -1 when the
    // library or the function is missing (nothing is called then).
    static int DecryptZipFiles(const QString& archive, const QString& folder, const QString& password);
    // The check of the archive-check library: 4 when the archive lists without a password; -1 when missing.
    static int CheckZipFile(const QString& archive);
    // The label text of a current path: long paths keep their first 30 and last 41 characters.
    static QString SimplifiedPath(const QString& currentPath);

    QString CurrentPath() const { return m_currentPath; }
    bool WholeArchiveMode() const { return m_wholeArchive; }
    bool Listing() const;
    QList<int> ChosenIndices() const { return m_chosenIndices; }
    QString ArchivePassword() const { return m_archivePassword; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void showTopLevel();
    void showFolder(ArchiveNode* folder);
    QTreeWidgetItem* makeRow(const QString& caption, bool folder, ArchiveNode* node) const;
    void showRows(const QList<QTreeWidgetItem*>& rows);
    void setCurrentPath(const QString& path);
    void OnListThreadDone(decryptlistThread* thread);
    void OnCryptoThreadDone(bool succeeded);
    void cancelListing();
    void askPassword();

    QTreeWidget* m_list = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_archiveLabel = nullptr;
    QLabel* m_pathLabel = nullptr;
    QLabel* m_pathSimplified = nullptr;
    ImageButton* m_openBtn = nullptr;
    ImageButton* m_decryptBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;

    std::unique_ptr<ArchiveNode> m_root;
    // Read once: a folder of many rows would otherwise read and decode them for every row.
    const QIcon m_folderIcon;
    const QIcon m_fileIcon;
    QList<ItemIndex> m_itemIndexes;
    // The listing behind the rows, handed to the extraction so that it need not list the archive again.
    std::shared_ptr<const KeptListing> m_listing;
    ArchiveNode* m_currentFolder = nullptr; // null: the top level is shown
    QString m_currentPath = QStringLiteral("/");
    QString m_archivePath;
    QString m_archiveFolder;
    QString m_archivePassword;
    QList<int> m_chosenIndices;
    bool m_wholeArchive = false;
};

extern QPointer<TdecryptoForm> decryptoForm;
extern cryptoThread* DecryptJobThread;

} // namespace qk
