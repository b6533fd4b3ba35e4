/*
 * Shows the plugged drives as a list, stores the user's choice through DeviceList and reports the
 * outcome with the answered signal. The constructor copies the device entries once and adds one
 * list line per entry in the same order, so a list row is also an index into m_entries.
 * SelBtnClick settles a choice before it closes the window; closeEvent then reads m_chosen and
 * m_answered to tell that case from a window closed without an answer. The picker mode decides the
 * texts, where the drive is stored and whether the main window comes back.
 */
#include "app/QMDevDlg.h"

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/OwnedWindow.h"
#include "core/AppContext.h"
#include "core/Wording.h"

#include <QCloseEvent>
#include <QListWidget>

namespace qk {

QPointer<TQMDevListForm> QMDevListForm;

namespace {

void showMainWindowAt(const QPoint& topLeft) {
    if (!MainMenuForm)
        return;
    MainMenuForm->move(topLeft);
    MainMenuForm->setVisible(true);
    MainMenuForm->show();
    MainMenuForm->raise();
}

} // namespace

TQMDevListForm::TQMDevListForm(QWidget* owner, const QPoint& topLeft)
    : SkinForm(nullptr, QStringLiteral("QMDevListForm"), skin::Background::Dialog, QSize(434, 301),
               QStringLiteral("Image1")) {
    QMDevListForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    QLabel* title = addLabel(QStringLiteral("LabTitle"), QRect(8, 8, 418, 24), 10, true);
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(titlePal);
    for (const auto& [name, top] : {std::pair{"SelectLB", 48}, std::pair{"LabDes", 208}}) {
        QLabel* text = addLabel(QLatin1String(name), QRect(48, top, 329, 35), 9);
        text->setWordWrap(true);
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, skin::palette().text);
        text->setPalette(pal);
    }
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("QMDevListBox"));
    m_list->setGeometry(48, 97, 329, 105);
    m_select = addButton(
        QStringLiteral("SelBtn"), QRect(151, 249, 119, 40),
        {QStringLiteral("okMouseEnterImage"), QStringLiteral("okPressedImage"), QStringLiteral("okNormalImage")});
    m_select->onClick([this] { SelBtnClick(); });

    // Needs the labels and the button in place: it finds the labels by object name and uses them
    // without a null check.
    ApplyWordings();
    // The form-wide font leaves the list alone: its lines keep their own face and size.
    QFont listFont = skin::uiFont(16);
    m_list->setFont(listFont);
    m_list->setStyleSheet(QStringLiteral("QListWidget::item { height: 19px; }"));
    m_entries = DeviceList::entries();
    for (const DeviceEntry& entry : m_entries)
        m_list->addItem(entry.line);
    giveOwner(this, owner);
    move(topLeft);
    show();
    setVisible(true);
    raise();
    // False only when a main window exists and a PC lock hid it; with no main window it is true,
    // and showMainWindowAt then does nothing.
    ReshowMainWindow = !(MainMenuForm && MainMenuForm->HiddenByPCLock);
}

// The global may already name a newer picker, since each constructor overwrites it; only the
// picker it still names clears it.
TQMDevListForm::~TQMDevListForm() {
    if (QMDevListForm == this)
        QMDevListForm = nullptr;
}

void TQMDevListForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_select->setCaption(Wording[106]);
    const bool keyDrive = DeviceList::pickerMode() == DeviceList::PickPCLockDrive;
    findChild<QLabel*>(QStringLiteral("LabTitle"))
        ->setText(keyDrive ? QStringLiteral("PC-Lock Sync Device") : Wording[251]);
    findChild<QLabel*>(QStringLiteral("SelectLB"))->setText(Wording[keyDrive ? 277 : 276]);
    findChild<QLabel*>(QStringLiteral("LabDes"))->setText(Wording[keyDrive ? 279 : 278]);
}

void TQMDevListForm::SelBtnClick() {
    const int row = m_list->currentRow();
    // currentRow() is -1 while nothing is current, and a current line can still be unselected. The
    // row tests come first because currentItem() is null without a current line.
    if (row < 0 || row >= m_entries.size() || !m_list->currentItem()->isSelected()) {
        findChild<QLabel*>(QStringLiteral("LabDes"))->setText(Wording[272]);
        return;
    }
    ChosenDrive = m_entries[row].drive;
    m_chosen = true;
    // Undoes the offset the picker was opened with: a picker at (482, 314) puts the main window at
    // (300, 200).
    const QPoint mainPlace = pos() - kPickerOffset;
    if (DeviceList::pickerMode() == DeviceList::PickBookmarkDrive) {
        DeviceList::setBookmarkDrive(ChosenDrive.mountPoint);
        // The bookmark window opens where the main window was; the main window comes back there until it is in.
        showMainWindowAt(mainPlace);
        // A window that could not open (its drive went meanwhile) said why; the main window then stays.
        if (MainMenuForm && Forms::open(FormBookmark, MainMenuForm) && Forms::isOpen(FormBookmark))
            MainMenuForm->hide();
    } else if (DeviceList::pickerMode() == DeviceList::PickPCLockDrive) {
        DeviceList::setPCLockDrive(ChosenDrive);
        if (ReshowMainWindow)
            showMainWindowAt(mainPlace);
    }
    // Set before the close below, so that closeEvent does not emit a second answer with false.
    m_answered = true;
    emit answered(true);
    hide();
    close();
}

void TQMDevListForm::closeEvent(QCloseEvent* event) {
    // Closed without a choice, the bookmark picker would leave no window on the screen: the main window returns.
    if (!m_chosen && DeviceList::pickerMode() == DeviceList::PickBookmarkDrive && ReshowMainWindow &&
        !appContext().ShuttingDown)
        showMainWindowAt(pos() - kPickerOffset);
    hide();
    event->accept();
    if (!m_answered) {
        m_answered = true;
        emit answered(false);
    }
}

} // namespace qk
