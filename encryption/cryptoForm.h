#pragma once
// The encrypt window: the user ticks files and folders, gives a password, and each chosen item is packed into a
// password-protected "<item>_<stamp>.enc" archive beside it; afterwards the window offers to move the archived
// originals, and only those, to the trash.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <QStringList>

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qk {

class ImageButton;
class cryptoThread;

class TencryptForm : public SkinForm {
    Q_OBJECT
public:
    explicit TencryptForm(QWidget* parent = nullptr);
    ~TencryptForm() override;

    // Opens the one encrypt window at the opener's position and hides the opener.
    static void Open(QWidget* opener);

    void ApplyWordings() override;
    void encryptBtnClick();
    void StartCryptoJob(const QString& typedPassword);
    void StopCryptoJob();
    void SetControlsEnabled(bool enabled);
    void CancelBtnClick();
    // The delete question after the last item was archived; only sources whose archive was written go, and a
    // drive root loses everything but the new archives and its housekeeping entries.
    void AskDeleteSources(const QStringList& archived, const QStringList& outputs);
    static int DeleteToRecycleBin(const QString& path, bool confirm);
    // True when the item holds no byte of content: an empty file, a link (never followed), or a folder of only
    // such items; a path that cannot be read counts as empty.
    static bool IsEmptyItem(const QString& path);

    // The tree: built anew after every job and every refused choice.
    void InitSrcTree();
    // The file list of one folder, without system entries.
    void FillFileList(const QString& folder);
    void FileListViewColumnClick(int column);
    // The file list's sort: names, types and dates case-insensitively, sizes by text length first; the window's
    // own direction flag, false sorting descending.
    static int CompareListItems(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column, bool ascending);
    // The chosen list's rows, in order.
    QStringList ChosenItems() const;
    void SetChosenItems(const QStringList& paths);
    QString ArchivePassword() const { return m_archivePassword; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void resetChoice();
    void OnCryptoThreadDone();
    void fileListItemChanged(QTreeWidgetItem* item);
    void sortFileList();

    QTreeWidget* m_tree = nullptr;
    QTreeWidget* m_fileList = nullptr;
    QListWidget* m_chosen = nullptr;
    QLabel* m_heading = nullptr;
    ImageButton* m_encryptBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    QString m_archivePassword;
    QString m_listFolder;
    int m_sortColumn = 0;
    bool m_sortAscending = false;
    bool m_filling = false;
};

extern QPointer<TencryptForm> encryptForm;
// The running encryption worker, or null.
extern cryptoThread* EncryptJobThread;

} // namespace qk
