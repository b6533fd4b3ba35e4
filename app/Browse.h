#pragma once
// The Settings window: the language, start at login, start minimized, the PC lock, the update check, the event
// log, the About page and Reset to Default. Every change is written at once; there is no OK or Cancel.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <functional>

class QCheckBox;
class QComboBox;
class QTextEdit;

namespace qk {

class ImageButton;
class Registry;
class ChoiceTab;

class TBrowseForm : public SkinForm {
    Q_OBJECT
public:
    explicit TBrowseForm(QWidget* parent = nullptr);
    ~TBrowseForm() override;

    void ApplyWordings() override;
    void LoadSettingsPage();

    void GeneralLblClick();
    void AboutLblClick();
    void ShowEventLogLblClick();
    void DstLblClick();
    void ResetAllLblClick();
    void ComboBox1Change(int index);
    void AutoRunWithWindowsCheckBoxClick();
    void MinimizeOnStartupCheckBoxClick();
    void PCLockCheckBoxClick();
    void backBtnClick();
    void RestoreAllTab();
    void HighLightChoosedLabel();

    // The chosen page: 0 Function, 2 About.
    int CurrentTab = 0;

    // The version-check library beside the program.
    static QString VersionLibrary;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPage();
    ChoiceTab* tab(int index) const;
    void showFunctionControls(bool visible);
    // The key-drive picker went, with a drive chosen or without; wasOn: the lock was stored on before it showed.
    void keyDriveAnswered(bool chosen, bool wasOn);
    // Writes one value of the product key; the error entry when it fails with an exception.
    bool writeSetting(const std::function<void(Registry&)>& write, int exceptionEntry);

    QComboBox* m_language;
    QCheckBox* m_autoRun;
    QCheckBox* m_minimize;
    QCheckBox* m_pcLock;
    QLabel* m_fileCount;
    QLabel* m_icon;
    QTextEdit* m_notice;
    ImageButton* m_back;
    QList<ChoiceTab*> m_tabs; // Function, (unused), About, event log; Update and Reset follow
    ChoiceTab* m_update;
    ChoiceTab* m_reset;
};

extern QPointer<TBrowseForm> BrowseForm;

// "2.14.0" -> 2140: 1000 x major + 10 x minor + patch; -1 for a text that is not three numbers.
int VersionNumberOfText(const QString& text);
// The program's version as the About page and the update check read it ("4.0.0.0").
QString FileVersion();
// Yes/No confirmation with the program's caption and button texts; returns the Dialogs result. defaultButton is
// the one Enter presses (a Dialogs::Result; none given leaves Yes first).
int ConfirmYesNo(QWidget* owner, const QString& text, int defaultButton = 0);

} // namespace qk
