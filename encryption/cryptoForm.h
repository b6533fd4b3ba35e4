#pragma once
// The encrypt window: the user ticks files and folders, gives a password, and each chosen item is packed into a
// password-protected "<item>_<stamp>.enc" archive beside it; afterwards the window offers to move the archived
// originals, and only those, to the trash.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <QStringList>
#include <functional>

namespace qk {

class ImageButton;
class SourcePicker;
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
    // The delete question after the last item was archived; only sources whose archive was written and that did
    // not change meanwhile go (the question names those kept), and a drive root loses everything but the new
    // archives and its housekeeping entries. After Yes each source is compared again through stillAsArchived (none
    // given: nothing changed since); one that changed while the question was open is kept and named.
    void AskDeleteSources(const QStringList& archived, const QStringList& outputs, const QStringList& changed = {},
                          const std::function<bool(const QString& source)>& stillAsArchived = {});
    static int DeleteToRecycleBin(const QString& path, bool confirm);
    // True when the item holds no byte of content: an empty file, a link (never followed), or a folder of only
    // such items; a path that cannot be read counts as empty.
    static bool IsEmptyItem(const QString& path);

    // The tree: built anew after every job and every refused choice, which drops every tick.
    void InitSrcTree();
    // The chosen list's rows, in order.
    QStringList ChosenItems() const;
    // Chooses these items as if they had been ticked.
    void SetChosenItems(const QStringList& paths);
    SourcePicker* picker() const { return m_picker; }
    QString ArchivePassword() const { return m_archivePassword; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void resetChoice();
    void OnCryptoThreadDone();

    SourcePicker* m_picker = nullptr;
    QLabel* m_heading = nullptr;
    ImageButton* m_encryptBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    QString m_archivePassword;
};

extern QPointer<TencryptForm> encryptForm;
// The running encryption worker, or null.
extern cryptoThread* EncryptJobThread;

} // namespace qk
