/*
 * Runs the settings window. One set of widgets serves two pages: CurrentTab names the marked tab,
 * and the page methods show one group and hide the other. The constructor builds the widgets,
 * fills in the texts and then loads the stored values, in that order. A click on a switch goes to
 * its handler, which stores the state through writeSetting. The update check asks a shared library
 * on a worker thread while the event loop runs on, so the window may be gone when the answer
 * arrives. Reset deletes the stored settings, then closes the program's windows.
 */
#include "app/Browse.h"

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "app/skin/ButtonRole.h"
#include "app/skin/ChoiceTab.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/Picture.h"
#include "app/stillMsgForm.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/ProductLinks.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/BackupThread.h"
#include "platform/Autostart.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/SharedLibrary.h"
#include "platform/Thread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEnterEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextEdit>
#include <QUrl>

namespace qk {

QPointer<TBrowseForm> BrowseForm;
QString TBrowseForm::VersionLibrary = QStringLiteral("ZADod.so");

namespace {

const QString kRunKey = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("StartOn With Windows");
const QString kAgreementParent = QStringLiteral("\\Software\\Quillmere");
const char* const kProductCode = "ZorplinkKavra";

// The tab indexes of the pages.
enum { TabFunction = 0, TabAbout = 2, TabEventLog = 3 };

} // namespace

namespace {

// Calls the version service's library off the GUI thread; the answer is copied before the library is freed.
class VersionCheckTd : public TThread {
public:
    using Check = const char* (*)(const char*);
    explicit VersionCheckTd(Check check) : m_check(check) {}
    // Written by the worker in Execute and read by the GUI thread only after WaitFor has returned,
    // so it needs no lock.
    QString Answer;

protected:
    void Execute() override {
        const char* answer = m_check(kProductCode);
        // A null answer becomes "-1", which DstLblClick reports as no connection; an empty text
        // would be reported as a library that cannot be read.
        Answer = answer ? QString::fromLatin1(answer) : QStringLiteral("-1");
    }

private:
    Check m_check;
};

// Runs the check behind the wait box and returns its answer; empty when the library or its export is missing. The
// service answers within the library's time limit; the box stays until then, and the owner is given back.
QString askVersionService(QWidget* owner) {
    // Declared before the thread object, so it is destroyed after it: the function pointer in
    // check is valid only while the library stays loaded.
    SharedLibrary library;
    if (!library.load(TBrowseForm::VersionLibrary))
        return {};
    auto check = reinterpret_cast<VersionCheckTd::Check>(library.resolve("versionCheck"));
    if (!check)
        return {};
    // Taken before the wait because the owner can be destroyed while WaitFor turns the event loop;
    // only an owner that still exists is enabled again.
    const QPointer<QWidget> waiting(owner);
    ShowWaitMessage(Wording[140], owner);
    owner->setEnabled(false);
    VersionCheckTd thread(check);
    thread.Start();
    // The event loop keeps turning while the service is asked: the windows stay drawn, and may go meanwhile.
    thread.WaitFor();
    CloseWaitMessage();
    if (waiting)
        waiting->setEnabled(true);
    return thread.Answer;
}

} // namespace

// Missing parts count as 0, since an unmatched group gives an empty text: "2.14" becomes 2000 +
// 140 + 0 = 2140, the same as "2.14.0". Spaces around the text are dropped; letters, a fourth part
// or a part of more than four digits give -1.
int VersionNumberOfText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,4})(?:\\.(\\d{1,4}))?(?:\\.(\\d{1,4}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    return 1000 * match.captured(1).toInt() + 10 * match.captured(2).toInt() + match.captured(3).toInt();
}

QString FileVersion() { return QStringLiteral(QK_FILE_VERSION); }

int ConfirmYesNo(QWidget* owner, const QString& text, int defaultButton) {
    return Dialogs::messageBox(owner, text, Wording[99], Dialogs::Icon::Question, Dialogs::YesNo,
                               {Wording[103], Wording[104]}, Dialogs::Result(defaultButton));
}

TBrowseForm::TBrowseForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("BrowseForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("Image3")) {
    BrowseForm = this;
    Forms::set(FormSettings, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    addTitle(AppName);
    MinimizeHook::install(this);
    if (MainMenuForm)
        move(MainMenuForm->pos());
    buildPage();
    ApplyWordings();
    LoadSettingsPage();
    {
        const QSignalBlocker block(m_language);
        m_language->setCurrentIndex(appContext().LanguageIndex);
    }
    // RestoreAllTab skips the tab that CurrentTab names, so the page is set before the other tabs
    // are drawn normal.
    CurrentTab = TabFunction;
    RestoreAllTab();
    tab(TabFunction)->showChosen();
}

TBrowseForm::~TBrowseForm() {
    // A newer window may have taken over the pointer, and closing this one must not clear that.
    if (BrowseForm == this)
        BrowseForm = nullptr;
}

void TBrowseForm::buildPage() {
    QLabel* title = addLabel(QStringLiteral("DetailPanelTitleLB"), QRect(40, 115, 240, 26), 12, true);
    auto colour = [](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, skin::palette().text);
        w->setPalette(pal);
    };
    colour(title);
    const auto tabLeave = [this] {
        RestoreAllTab();
        HighLightChoosedLabel();
    };
    // The position in the list is the tab's index, so the null entry holds place 1 and keeps
    // AboutLbl at 2 and ShowEventLogLbl at 3, as the enum has them.
    m_tabs = {new ChoiceTab(this, QStringLiteral("GeneralLbl"), QRect(33, 146, 215, 51), QStringLiteral("Tab1"),
                              [this] { GeneralLblClick(); }, tabLeave),
              nullptr,
              new ChoiceTab(this, QStringLiteral("AboutLbl"), QRect(33, 250, 215, 51), QStringLiteral("Tab3"),
                              [this] { AboutLblClick(); }, tabLeave),
              new ChoiceTab(this, QStringLiteral("ShowEventLogLbl"), QRect(33, 196, 215, 51), QStringLiteral("Tab4"),
                              [this] { ShowEventLogLblClick(); }, tabLeave)};

    m_fileCount = addLabel(QStringLiteral("FileCountLbl"), QRect(306, 165, 95, 24), 10);
    colour(m_fileCount);
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("ComboBox1"));
    m_language->setGeometry(405, 163, 145, 28);
    m_language->setMaxVisibleItems(13);
    // The position in this list is the number stored as the language: Deutsch is 2, Türkçe 12.
    // Moving an entry would change what a stored number selects, and adding one also needs the
    // limit in ComboBox1Change raised.
    m_language->addItems({QStringLiteral("English"), QStringLiteral("繁體中文"), QStringLiteral("Deutsch"),
                          QStringLiteral("Italiano"), QStringLiteral("日本語"), QStringLiteral("한국어"),
                          QStringLiteral("Portugues"), QStringLiteral("Русский"), QStringLiteral("简体中文"),
                          QStringLiteral("Espanol"), QStringLiteral("Francais"), QStringLiteral("Ελληνικά"),
                          QStringLiteral("Türkçe")});
    // A choice of the item already shown counts too: the texts are loaded and stored again.
    connect(m_language, &QComboBox::activated, this, &TBrowseForm::ComboBox1Change);

    const struct {
        const char* label;
        const char* box;
        QRect labelRect;
        QPoint boxAt;
        void (TBrowseForm::*click)();
    } switches[] = {
        {"TotalFileSizeLbl", "AutoRunWithWindowsCheckBox", {305, 209, 420, 24}, {286, 216},
         &TBrowseForm::AutoRunWithWindowsCheckBoxClick},
        {"CompressionLbl", "MinimizeOnStartupCheckBox", {306, 260, 420, 24}, {286, 267},
         &TBrowseForm::MinimizeOnStartupCheckBoxClick},
        {"EncryptLbl", "PCLockCheckBox", {306, 313, 420, 24}, {287, 320}, &TBrowseForm::PCLockCheckBoxClick},
    };
    QList<QCheckBox*> boxes;
    for (const auto& row : switches) {
        QLabel* caption = addLabel(QLatin1String(row.label), row.labelRect, 10);
        colour(caption);
        auto* box = new QCheckBox(this);
        box->setObjectName(QLatin1String(row.box));
        box->setGeometry(QRect(row.boxAt, QSize(16, 16)));
        box->setAccessibleName(QLatin1String(row.label));
        // clicked is emitted for the user's clicks and not for setChecked, so code that sets a box
        // does not run its handler.
        connect(box, &QCheckBox::clicked, this, row.click);
        caption->setBuddy(box);
        boxes << box;
    }
    m_autoRun = boxes[0];
    m_minimize = boxes[1];
    m_pcLock = boxes[2];

    m_reset = new ChoiceTab(this, QStringLiteral("ResetAllLbl"), QRect(276, 379, 235, 51), QStringLiteral("Tab6"),
                              [this] { ResetAllLblClick(); },
                              [this] {
                                  m_reset->showNormal();
                                  HighLightChoosedLabel();
                              });
    m_update = new ChoiceTab(this, QStringLiteral("DstLbl"), QRect(528, 379, 235, 51), QStringLiteral("Tab2"),
                               [this] { DstLblClick(); },
                               [this] {
                                   m_update->showNormal();
                                   HighLightChoosedLabel();
                               });

    m_icon = addImage(QStringLiteral("ProgramIcon"), QRect(305, 201, 48, 48), skin::appIcon().pixmap(48, 48));
    m_notice = new QTextEdit(this);
    m_notice->setObjectName(QStringLiteral("RichEdit1"));
    m_notice->setGeometry(365, 213, 260, 35);
    m_notice->setReadOnly(true);
    m_notice->setFrameShape(QFrame::NoFrame);
    m_notice->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The notice lies on the page itself, in the skin's text colour.
    m_notice->viewport()->setAutoFillBackground(false);
    m_notice->setAttribute(Qt::WA_TranslucentBackground);
    QPalette noticePal = m_notice->palette();
    noticePal.setColor(QPalette::Text, skin::palette().text);
    m_notice->setPalette(noticePal);
    m_notice->setPlainText(AppName + QStringLiteral("\nCopyright \u00a9 Quillmere. All rights reserved."));
    // setAlignment works on the paragraphs of the selection, so both lines are selected first;
    // moving the cursor afterwards drops the selection.
    m_notice->selectAll();
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->moveCursor(QTextCursor::Start);
    m_icon->hide();
    m_notice->hide();

    m_back = addButton(QStringLiteral("backBtn"), QRect(617, 477, 140, 37),
                       {QStringLiteral("backMouseEnterImage"), QStringLiteral("backPressedImage"),
                        QStringLiteral("backNormalImage")});
    m_back->onClick([this] { backBtnClick(); });
}

ChoiceTab* TBrowseForm::tab(int index) const { return m_tabs.value(index); }

void TBrowseForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    findChild<QLabel*>(QStringLiteral("DetailPanelTitleLB"))->setText(Wording[3]);
    tab(TabFunction)->caption()->setText(Wording[302]);
    tab(TabEventLog)->caption()->setText(Wording[88]);
    tab(TabAbout)->caption()->setText(Wording[5]);
    // The About page shows the version in this label; the language box's caption belongs to the Function page.
    if (CurrentTab != TabAbout)
        m_fileCount->setText(Wording[4] + QStringLiteral(" :"));
    findChild<QLabel*>(QStringLiteral("TotalFileSizeLbl"))->setText(Wording[117]);
    findChild<QLabel*>(QStringLiteral("CompressionLbl"))->setText(Wording[118]);
    findChild<QLabel*>(QStringLiteral("EncryptLbl"))->setText(Wording[295]);
    m_reset->caption()->setText(Wording[303]);
    m_update->caption()->setText(Wording[284]);
    m_back->setCaption(Wording[24]);
    // Tabs and buttons keep their captions inside their faces: smaller, or on two lines, where one is too narrow
    // for a language.
    for (ChoiceTab* face : {tab(TabFunction), tab(TabEventLog), tab(TabAbout), m_reset, m_update})
        skin::fitInPlace(face->caption());
}

// Opens the product key for one write and reports a failure itself: entry 126 when the key does
// not open, exceptionEntry when the registry throws. The result is false after either.
bool TBrowseForm::writeSetting(const std::function<void(Registry&)>& write, int exceptionEntry) {
    try {
        Registry reg;
        if (!reg.openKey(ProductKey, false)) {
            Dialogs::errorBox(this, Wording[126]);
            return false;
        }
        write(reg);
        return true;
    } catch (const RegistryError&) {
        Dialogs::errorBox(this, Wording[exceptionEntry]);
        return false;
    }
}

void TBrowseForm::LoadSettingsPage() {
    const struct {
        const char* name;
        QCheckBox* box;
        void (TBrowseForm::*click)();
    } rows[] = {{"StartWithWindows", m_autoRun, &TBrowseForm::AutoRunWithWindowsCheckBoxClick},
                {"MinimizeAtStart", m_minimize, &TBrowseForm::MinimizeOnStartupCheckBoxClick},
                {"PCLock", m_pcLock, &TBrowseForm::PCLockCheckBoxClick}};
    // Handlers are only collected here and run in table order after the loop. They can change what
    // was loaded: a stored PCLock that finds no device is turned off and stored as off.
    QList<void (TBrowseForm::*)()> ticked;
    try {
        Registry reg;
        if (!reg.openKey(ProductKey, false)) {
            Dialogs::errorBox(this, Wording[126]);
        } else {
            for (const auto& row : rows) {
                const QString name = QLatin1String(row.name);
                // A missing value counts as off and is written as such; the existence test comes
                // first so that readBool is not called for it.
                const bool on = reg.valueExists(name) && reg.readBool(name);
                if (!reg.valueExists(name))
                    reg.writeBool(name, false);
                row.box->setChecked(on);
                if (on)
                    ticked << row.click;
            }
        }
    } catch (const RegistryError&) {
        Dialogs::errorBox(this, Wording[155]);
        return;
    }
    // A box ticked from the stored value is handled as a click, once the key is closed again.
    for (auto click : ticked)
        (this->*click)();
    TMainMenuForm::UpdateAutostartEntry();
}

// Only draws the tabs that are not chosen; the chosen one is left to HighLightChoosedLabel, so a
// page change sets CurrentTab first and then calls both.
void TBrowseForm::RestoreAllTab() {
    for (int index : {TabFunction, TabAbout, TabEventLog}) {
        if (index == CurrentTab)
            continue;
        tab(index)->showNormal();
        tab(index)->setCaptionColour(skin::palette().text);
    }
}

void TBrowseForm::HighLightChoosedLabel() {
    if (ChoiceTab* current = tab(CurrentTab)) {
        current->showChosen();
        current->setCaptionColour(skin::palette().accentText);
    }
}

// One group is visible exactly when the other is hidden. m_fileCount is used by both pages and is
// not touched here: the page methods set its text.
void TBrowseForm::showFunctionControls(bool visible) {
    for (const char* name : {"TotalFileSizeLbl", "CompressionLbl", "EncryptLbl"})
        findChild<QLabel*>(QLatin1String(name))->setVisible(visible);
    for (QWidget* w : {static_cast<QWidget*>(m_autoRun), static_cast<QWidget*>(m_minimize),
                       static_cast<QWidget*>(m_pcLock), static_cast<QWidget*>(m_language)})
        w->setVisible(visible);
    m_reset->setVisible(visible);
    m_update->setVisible(visible);
    m_icon->setVisible(!visible);
    m_notice->setVisible(!visible);
}

void TBrowseForm::GeneralLblClick() {
    CurrentTab = TabFunction;
    RestoreAllTab();
    HighLightChoosedLabel();
    m_fileCount->setText(Wording[4] + QStringLiteral(":"));
    m_fileCount->show();
    showFunctionControls(true);
}

void TBrowseForm::AboutLblClick() {
    CurrentTab = TabAbout;
    RestoreAllTab();
    HighLightChoosedLabel();
    m_fileCount->show();
    showFunctionControls(false);
    const QString version = FileVersion();
    m_fileCount->setText(QStringLiteral("Version ") + version.left(version.size() - 2));
    m_fileCount->adjustSize();
}

// Leaves CurrentTab alone, since the log is no page of this window: the page shown keeps its mark.
void TBrowseForm::ShowEventLogLblClick() { OpenEventLog(); }

void TBrowseForm::ComboBox1Change(int index) {
    // Indexes 0 to 12 match the thirteen entries of the box. Any other index leaves the language
    // as it is, and the current number is stored again.
    if (index >= 0 && index < 13)
        appContext().LanguageIndex = index;
    if (MainMenuForm) {
        MainMenuForm->LoadLanguage();
        MainMenuForm->ApplyWordingsToAllForms();
    }
    const int language = appContext().LanguageIndex;
    writeSetting([language](Registry& reg) { reg.writeInteger(QStringLiteral("Language"), language); }, 155);
}

void TBrowseForm::AutoRunWithWindowsCheckBoxClick() {
    const bool on = m_autoRun->isChecked();
    writeSetting([on](Registry& reg) { reg.writeBool(QStringLiteral("StartWithWindows"), on); }, 127);
    TMainMenuForm::UpdateAutostartEntry();
}

void TBrowseForm::MinimizeOnStartupCheckBoxClick() {
    const bool on = m_minimize->isChecked();
    writeSetting([on](Registry& reg) { reg.writeBool(QStringLiteral("MinimizeAtStart"), on); }, 127);
}

// Either stores the state at once or opens a picker whose answer keyDriveAnswered stores later.
// With one device a tick is stored directly; with two and no lock drive known, the picker comes
// first. Unticking never opens it.
void TBrowseForm::PCLockCheckBoxClick() {
    DeviceList::setPickerMode(DeviceList::PickPCLockDrive);
    bool on = m_pcLock->isChecked();
    // A key drive remembered from an earlier run was never listed in this one.
    if (DeviceList::pcLockDrive().isEmpty() || DeviceList::DeviceCount() == 0)
        DeviceList::BuildDeviceList();
    if (DeviceList::DeviceCount() == 0) {
        // Without a device there is no key drive to pull: the lock stays off and cannot be armed here.
        Dialogs::errorBox(this, Wording[294]);
        // setChecked does not call this handler again, and with on set to false the method goes on
        // to the write below, so the stored lock is cleared too.
        m_pcLock->setChecked(false);
        m_pcLock->setEnabled(false);
        on = false;
    } else if (DeviceList::DeviceCount() > 1 && DeviceList::pcLockDrive().isEmpty() && on && MainMenuForm) {
        // The lock is stored once its key drive is chosen: a program that ends meanwhile leaves none half set.
        const bool wasOn = MainMenuForm->IsPCLockOn();
        auto* picker = new TQMDevListForm(this, MainMenuForm->pos() + kPickerOffset);
        // The form is the connection's receiver, so Qt drops the connection if the form is
        // destroyed before the answer comes.
        connect(picker, &TQMDevListForm::answered, this,
                [this, wasOn](bool chosen) { keyDriveAnswered(chosen, wasOn); });
        return;
    }
    writeSetting([on](Registry& reg) { reg.writeBool(QStringLiteral("PCLock"), on); }, 127);
}

// wasOn dates from before the picker, since the box already shows the new tick. Without a choice,
// wasOn true and a key still known give on; wasOn false gives off.
void TBrowseForm::keyDriveAnswered(bool chosen, bool wasOn) {
    if (appContext().ShuttingDown)
        return;
    // Without a choice the lock stays as it was before the picker, and off where that would leave no key drive.
    const bool on = chosen || (wasOn && !DeviceList::pcLockKey().isEmpty());
    m_pcLock->setChecked(on);
    writeSetting([on](Registry& reg) { reg.writeBool(QStringLiteral("PCLock"), on); }, 127);
}

void TBrowseForm::DstLblClick() {
    const int own = VersionNumberOfText(FileVersion().left(FileVersion().size() - 2));
    // The window deletes itself when closed, which can happen during the wait; after that no
    // member may be touched.
    const QPointer<TBrowseForm> self(this);
    const QString answer = askVersionService(this);
    if (!self)
        return;
    if (answer.isEmpty()) {
        Dialogs::messageBox(this, QStringLiteral("Version check DLL read error, please contact Technical Support"),
                            AppName, Dialogs::Icon::Information);
        return;
    }
    // Each check stands on its own answer; an answer that is no number counts as no connection.
    bool numeric = false;
    // toInt gives 0 for a text that is no number, so numeric is needed to tell that from a real 0.
    const int newest = answer.toInt(&numeric);
    if (!numeric || newest < 0) {
        Dialogs::messageBox(this, QStringLiteral("You must connect to Internet"), AppName,
                            Dialogs::Icon::Information);
        return;
    }
    if (own < newest) {
        if (ConfirmYesNo(this, Wording[291]) != Dialogs::No)
            Dialogs::openUrl(QUrl(ProductLinks::softwareSupport(appContext().LanguageIndex)));
        return;
    }
    Dialogs::messageBox(this, Wording[293], AppName, Dialogs::Icon::Information);
}

void TBrowseForm::ResetAllLblClick() {
    // A run still writes its task and the latest-task values: deleting them under it would leave half a setting.
    if (RunningBackupThread || BackupProgressForm) {
        Dialogs::errorBox(this, Wording[245]);
        return;
    }
    // The second question is asked only after Yes to the first, and No is the default button in
    // both, so a reset takes two deliberate answers.
    if (ConfirmYesNo(this, Wording[304], Dialogs::No) != Dialogs::Yes ||
        ConfirmYesNo(this, Wording[305], Dialogs::No) != Dialogs::Yes)
        return;
    // A key that does not open is reported and the next step still runs; an exception skips the
    // rest of this block only. The autostart entries are handled after either.
    try {
        Registry reg;
        if (reg.openKey(QStringLiteral("\\Software"), false))
            reg.deleteKey(AppName);
        else
            Dialogs::errorBox(this, Wording[126]);
        reg.closeKey();
        if (reg.openKey(kAgreementParent, false))
            reg.deleteKey(QStringLiteral("Kavra"));
        else
            Dialogs::errorBox(this, Wording[126]);
    } catch (const RegistryError&) {
        Dialogs::errorBox(this, Wording[127]);
    }
    // Has its own try so that a failure above does not prevent it; an error here is ignored
    // without a message, and the reset goes on.
    try {
        Registry reg;
        if (reg.openKey(kRunKey, true))
            reg.deleteValue(kRunValue);
    } catch (const RegistryError&) {
    }
    Autostart::removeEntry();
    // The program ends as Exit ends it; no window comes back on the way.
    hide();
    // Closed before this window, because closeEvent below shows the main window again as long as
    // ShuttingDown is not set.
    if (MainMenuForm)
        MainMenuForm->close();
    close();
}

void TBrowseForm::backBtnClick() {
    // closeEvent shows the main window, so it is moved first and appears where this window stood.
    if (MainMenuForm)
        MainMenuForm->move(pos());
    close();
}

void TBrowseForm::closeEvent(QCloseEvent* event) {
    hide();
    // The main window becomes usable and visible again after each close, except while the program
    // is ending, when it must not come back.
    if (MainMenuForm && !appContext().ShuttingDown) {
        MainMenuForm->setEnabled(true);
        MainMenuForm->setVisible(true);
    }
    event->accept();
}

} // namespace qk
