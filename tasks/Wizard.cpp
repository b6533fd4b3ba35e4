/*
 * Leads the user through four pages that create or edit one backup task and turns the controls
 * into EditedJob, then into a stored job. LoadTask fills the pages; Next checks the page being
 * left and shows the following one. On page four Next commits, or waits for running size counts,
 * after which CalculationDone presses it again. commitTask fills EditedJob, sets up the watcher of
 * a real-time task, stores the job and closes the window. closeEvent does its clean-up once and
 * brings the task list back. CurrentStep, CommitPending and FirstRunPending carry the state
 * between these calls.
 */
#include "tasks/Wizard.h"

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/stillMsgForm.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/BackupThread.h"
#include "engine/FileSystemWatcher.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "engine/PasswordDigest.h"
#include "engine/SourceList.h"
#include "engine/WatchFolders.h"
#include "engine/incNSCT.h"
#include "platform/Dialogs.h"
#include "tasks/BKForm.h"
#include "tasks/FolderTree.h"
#include "tasks/SourcePicker.h"
#include "tasks/TaskShortcut.h"
#include "tasks/WizardFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>
#include <cmath>

namespace qk {

// A QPointer turns null by itself when the window is destroyed, so other code can test it at any
// time.
QPointer<TWizardForm> WizardForm;

namespace {

// The characters Windows refuses in file names. checkPage1 tests the task name against them and
// also prints them, separated by blanks, in its error message.
const QString kForbiddenNameChars = QStringLiteral("\\/:*?\"<>|");
// Enforced by setMaxLength on the fields, which cuts typed, pasted and loaded text alike; that is
// why the page checks test no lengths.
constexpr int kNameLimit = 40;
constexpr int kPasswordLimit = 20;
constexpr int kRussian = 7;
// Wording entry of the Monday box. The other days follow in order, so Sunday is entry 77.
constexpr int kWeekdayEntry = 71;
const QString kLineBreak = QStringLiteral("\r\n");
const QString kProgramName = QStringLiteral("QuillmereKavra");

QWidget* taskList() {
    return Forms::get(FormTaskList);
}

// What an edit put into `before` to make `after`: the part of `after` between what both begin and end with.
QString textGivenOver(const QString& before, const QString& after) {
    // With "No text" before and "No xtext" after, the common head is "No " (3) and the common tail
    // "text" (4), which leaves 8 - 3 - 4 = 1 character: "x". An edit that only removes text gives
    // an empty string.
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    // The tail may only use what the head left over. From "aa" to "aaa" the head takes 2, so the
    // tail is held at 0 and "a" comes out; without the bound both parts would claim the same
    // characters and the length would turn negative.
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return after.mid(head, after.size() - head - tail);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    // Labels and check boxes paint with WindowText, edit fields with Text; setting both roles lets
    // one helper serve either kind.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    widget->setPalette(pal);
}

bool isLetterOrDigit(QChar c) {
    // Plain ASCII on purpose of the test: QChar's own isLetterOrDigit would also accept accented
    // letters and the digits of other scripts.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

QString childPath(const QString& folder, const QString& name) {
    // A folder of "/" with the name "x" gives "/x" and not "//x"; "/media" gives "/media/x".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// The controls have to exist before ApplyWordings, which looks labels up by object name and uses
// them untested. LoadTask is not called from here, so a fresh window stands on page one with the
// defaults of the builders.
TWizardForm::TWizardForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("WizardForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("Image6")),
      m_frame(std::make_unique<WizardFrame>(this)) {
    WizardForm = this;
    Forms::set(FormTaskWizard, this);
    buildWindow();
    ApplyWordings();
    CommitPending = false;
    CurrentStep = 1;
    ShowStepPanel(1);
    FirstRunPending = false;
    // The wizard opens where the task list stands. Cancel moves the list, and a commit moves
    // BackupForm, to wherever the wizard was dragged meanwhile.
    if (QWidget* list = taskList())
        move(list->pos());
    m_dstTree->InitDstTree();
}

TWizardForm::~TWizardForm() {
    release();
}

// Runs from closeEvent and again from the destructor; the second pass deletes a null pointer,
// which does nothing. The picker is gone while the window object may live on, so ApplyWordings,
// ShowStepPanel, sourceEntries and PendingCalculations test m_picker before using it.
void TWizardForm::release() {
    appContext().StopCalculation = true;
    // The size requests and their dispatcher end with the window, not when it is freed later.
    delete m_picker;
    m_picker = nullptr;
}

QWidget* TWizardForm::addPage(const char* name, const char* background) {
    return m_frame->addPage(name, background);
}

QLabel* TWizardForm::addPageLabel(QWidget* page, const char* name, const QRect& rect, int pointSize, bool bold) {
    return WizardFrame::addPageLabel(page, name, rect, pointSize, bold);
}

// The caption is a separate label 24 pixels right of the box's left edge, so a click on it does
// not reach the box by itself. eventFilter recognises the caption by labelName and does the
// switching; a new option needs a branch there too.
QLabel* TWizardForm::addOption(QWidget* page, QAbstractButton* box, const char* labelName, int x, int y) {
    box->setGeometry(x, y, 20, 22);
    QLabel* caption = addPageLabel(page, labelName, QRect(x + 24, y, 300, 22));
    caption->setCursor(Qt::PointingHandCursor);
    caption->installEventFilter(this);
    // The box reads its caption to a screen reader.
    box->setAccessibleName(QString());
    return caption;
}

void TWizardForm::buildWindow() {
    buildPage1(addPage("JobInfoPanel", "Image7"));
    buildPage2(addPage("WhatPanel", "Image8"));
    buildPage3(addPage("WherePanel", "Image10"));
    buildPage4(addPage("WhenPanel", "Image9"));

    m_frame->addButtonBar([this] { BackBtnClick(); }, [this] { NextBtnClick(); }, [this] { CancelBtnClick(); });
    m_backBtn = m_frame->backBtn();
    m_nextBtn = m_frame->nextBtn();
    m_cancelBtn = m_frame->cancelBtn();
}

void TWizardForm::buildPage1(QWidget* page) {
    addPageLabel(page, "Label1", QRect(40, 19, 80, 24), 11, true);
    addPageLabel(page, "Label2", QRect(120, 19, 500, 24), 11, true);
    addPageLabel(page, "JobNameLimitLB", QRect(60, 62, 330, 20));
    m_name = new QLineEdit(page);
    m_name->setObjectName(QStringLiteral("JobNameEdit"));
    m_name->setGeometry(60, 84, 330, 28);
    m_name->setMaxLength(kNameLimit);
    m_name->setPlaceholderText(QStringLiteral("My First Task"));
    m_description = new QPlainTextEdit(page);
    m_description->setObjectName(QStringLiteral("JobDescriptionMemo"));
    m_description->setGeometry(60, 126, 330, 150);
    m_description->setPlaceholderText(QStringLiteral("Task Description"));
    // Tab moves on to the next control as everywhere else; a description has no use for tab characters.
    m_description->setTabChangesFocus(true);
    // A text edit receives mouse presses in its viewport but focus events in itself, so
    // eventFilter has to watch both objects.
    m_description->viewport()->installEventFilter(this);
    m_description->installEventFilter(this);
    // Text that reaches the field while it still shows the "no description" text (keys that came without the
    // focus event, a paste, a drop) replaces that text: the user's description holds only what the user gave.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_description->toPlainText();
        if (!m_descriptionIsMarker || text == Wording[122])
            return;
        // The flag falls before the text is replaced: setPlainText emits textChanged again, and
        // that nested call must return at the test above instead of cutting the user's text a
        // second time.
        m_descriptionIsMarker = false;
        setTextColour(m_description, skin::palette().text);
        m_description->setPlainText(textGivenOver(Wording[122], text));
        // setPlainText leaves the cursor at the start; without this move the second typed
        // character would land in front of the first.
        m_description->moveCursor(QTextCursor::End);
    });
    // These labels stay hidden, but ApplyWordings and setEnabledWithLabel look them up by name and
    // use the result untested, so they must exist.
    for (const char* hidden : {"JobNameLB", "JobDescriptionLB", "PasswordLbl", "ConfirmLbl"})
        addPageLabel(page, hidden, QRect(0, 0, 10, 10))->hide();

    m_shortcut = new QCheckBox(page);
    m_shortcut->setObjectName(QStringLiteral("CreateShortCutCheckBox"));
    addOption(page, m_shortcut, "CreateShortCutLabel", 430, 84);
    m_realTime = new QCheckBox(page);
    m_realTime->setObjectName(QStringLiteral("incBackupCheckBox"));
    addOption(page, m_realTime, "incBackupLabel", 430, 116);
    // clicked comes from the user only, not from setChecked. That lets this handler and
    // CompressCheckBoxClick change each other's box without calling one another in circles, and it
    // means code that sets a box must call the handler itself, as LoadTask does.
    connect(m_realTime, &QCheckBox::clicked, this, &TWizardForm::incBackupCheckBoxClick);
    m_compress = new QCheckBox(page);
    m_compress->setObjectName(QStringLiteral("CompressCheckBox"));
    addOption(page, m_compress, "CompressLabel", 430, 148);
    connect(m_compress, &QCheckBox::clicked, this, &TWizardForm::CompressCheckBoxClick);
    // The two choices of a compressed task are one group of their own.
    auto* security = new QButtonGroup(page);
    m_noSecurity = new QRadioButton(page);
    m_noSecurity->setObjectName(QStringLiteral("NoSecurityRB"));
    m_noSecurity->setChecked(true);
    addOption(page, m_noSecurity, "NoSecurityLabel", 454, 180);
    m_encrypt = new QRadioButton(page);
    m_encrypt->setObjectName(QStringLiteral("EncryptRB"));
    addOption(page, m_encrypt, "EncryptLabel", 454, 208);
    security->addButton(m_noSecurity);
    security->addButton(m_encrypt);
    connect(m_noSecurity, &QRadioButton::clicked, this, &TWizardForm::NoSecurityRBClick);
    connect(m_encrypt, &QRadioButton::clicked, this, &TWizardForm::EncryptRBClick);
    m_password = new QLineEdit(page);
    m_password->setObjectName(QStringLiteral("PasswordEdit"));
    m_password->setGeometry(478, 240, 220, 28);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    m_confirm = new QLineEdit(page);
    m_confirm->setObjectName(QStringLiteral("ConfirmEdit"));
    m_confirm->setGeometry(478, 274, 220, 28);
    m_confirm->setPlaceholderText(QStringLiteral("Confirm"));
    for (QLineEdit* field : {m_password, m_confirm}) {
        field->setEchoMode(QLineEdit::Password);
        field->setMaxLength(kPasswordLimit);
    }
    // Matches an unticked Compress box: the security choices are open only for a compressed task,
    // and CompressCheckBoxClick enables them later.
    for (QWidget* control : {static_cast<QWidget*>(m_noSecurity), static_cast<QWidget*>(m_encrypt)})
        setEnabledWithLabel(control, false);
    setPasswordFields(false, false);
}

void TWizardForm::buildPage2(QWidget* page) {
    addPageLabel(page, "Label7", QRect(40, 19, 80, 24), 11, true);
    addPageLabel(page, "Label8", QRect(120, 19, 500, 24), 11, true);
    m_picker = new SourcePicker(FolderTree::Variant::WizardSource, page);
    m_picker->tree()->setGeometry(40, 56, 290, 252);
    m_picker->fileList()->setGeometry(340, 56, 420, 252);
    QLabel* files = addPageLabel(page, "WhatPanelFileCountsLB", QRect(140, 318, 140, 20));
    QLabel* size = addPageLabel(page, "WhatPanelTotalSizeLB", QRect(400, 318, 140, 20));
    for (QLabel* line : {addPageLabel(page, "Label11", QRect(40, 318, 100, 20)), files,
                         addPageLabel(page, "Label12", QRect(300, 318, 100, 20)), size})
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel* calculating = addPageLabel(page, "calculatingLbl", QRect(600, 318, 160, 20), 9, true);
    setTextColour(calculating, skin::palette().danger);
    calculating->hide();
    m_picker->setCountLabels(calculating, files, size);
    // ShowStepPanel turns requests on for page two and off for the other pages. Entries that
    // LoadTask ticks while page one is shown therefore ask for no counts, and the stored numbers
    // are put into the labels instead.
    m_picker->setSizeRequestsEnabled(false);
    m_picker->calculationsDone = [this] { CalculationDone(); };
}

void TWizardForm::buildPage3(QWidget* page) {
    addPageLabel(page, "Label3", QRect(40, 19, 80, 24), 11, true);
    addPageLabel(page, "Label4", QRect(120, 19, 500, 24), 11, true);
    m_dstTree = new FolderTree(FolderTree::Variant::WizardDestination, page);
    m_dstTree->setObjectName(QStringLiteral("dstTreeView"));
    m_dstTree->setGeometry(60, 56, 680, 232);
    // Each row ties a button to the FolderTree method it runs, through a member pointer. A further
    // button needs only a row here, with an x that keeps clear of its neighbours: 656, 686 and 716
    // leave 6 pixels between 24-pixel buttons.
    const struct {
        const char* name;
        const char* stem;
        skin::ListIcon icon;
        const char* hint;
        int x;
        void (FolderTree::*action)();
    } icons[] = {{"newBtn", "new", skin::ListIcon::New, "New folder", 656, &FolderTree::newBtnClick},
                 {"renameBtn", "rename", skin::ListIcon::Edit, "Rename folder", 686, &FolderTree::renameBtnClick},
                 {"deleteBtn", "delete", skin::ListIcon::Delete, "Delete folder", 716, &FolderTree::deleteBtnClick}};
    for (const auto& icon : icons) {
        const QString stem = QLatin1String(icon.stem);
        const QRect rect(icon.x, 296, 24, 24);
        auto* button = new ImageButton(page, QLatin1String(icon.name), rect,
                                       {stem + QStringLiteral("MouseEnterImage"), stem + QStringLiteral("PressedImage"),
                                        stem + QStringLiteral("NormalImage")});
        // Mind the order: the pictures go in as normal, pressed, hover, while the names passed to
        // the constructor above run from hover to normal.
        button->setPictures(skin::listIcon(icon.icon, rect.size(), skin::ButtonState::Normal),
                            skin::listIcon(icon.icon, rect.size(), skin::ButtonState::Pressed),
                            skin::listIcon(icon.icon, rect.size(), skin::ButtonState::Hover));
        button->label()->setAccessibleName(QLatin1String(icon.hint));
        button->label()->setToolTip(QLatin1String(icon.hint));
        // Tree and action are captured by value because the table and the loop variable end with
        // this method, long before a click.
        button->onClick([tree = m_dstTree, action = icon.action] { (tree->*action)(); });
    }
    m_removeOld = new QCheckBox(page);
    m_removeOld->setObjectName(QStringLiteral("RemoveOldCheckBox"));
    addOption(page, m_removeOld, "RemoveOldLabel", 60, 300);
}

void TWizardForm::buildPage4(QWidget* page) {
    addPageLabel(page, "Label5", QRect(40, 19, 80, 24), 11, true);
    addPageLabel(page, "Label6", QRect(120, 19, 500, 24), 11, true);
    addPageLabel(page, "Label9", QRect(60, 62, 260, 20));
    m_scheduleType = new QComboBox(page);
    m_scheduleType->setObjectName(QStringLiteral("scheduleType"));
    m_scheduleType->setGeometry(60, 84, 260, 28);
    // Four empty items fix the positions; ApplyWordings supplies the texts. The position of an
    // item is the ScheduleType value that commitTask stores, so the order must not change.
    m_scheduleType->addItems({QString(), QString(), QString(), QString()});
    // activated reports a choice by the user only. Code that calls setCurrentIndex has to switch
    // the panel itself, as LoadTask does with ShowSchedulePanel.
    connect(m_scheduleType, &QComboBox::activated, this, &TWizardForm::scheduleTypeChange);
    addPageLabel(page, "Label10", QRect(360, 62, 200, 20));
    m_time = new QTimeEdit(page);
    m_time->setObjectName(QStringLiteral("ScheduleDateTimePicker"));
    m_time->setGeometry(360, 84, 160, 28);
    m_time->setDisplayFormat(QStringLiteral("hh:mm AP"));
    m_time->setTime(QTime(16, 8));
    m_time->setEnabled(false);

    // The three schedule frames share this rectangle and ShowSchedulePanel leaves one of them
    // visible.
    const QRect frame(60, 128, 680, 200);
    m_noScheduleFrame = new QWidget(page);
    m_noScheduleFrame->setObjectName(QStringLiteral("ScheduleNonePanel"));
    m_noScheduleFrame->setGeometry(frame);
    m_weeklyFrame = new QWidget(page);
    m_weeklyFrame->setObjectName(QStringLiteral("ScheduleWeeklyPanel"));
    m_weeklyFrame->setGeometry(frame);
    auto* week = new QGroupBox(m_weeklyFrame);
    week->setObjectName(QStringLiteral("GroupBox1"));
    week->setGeometry(0, 0, 680, 90);
    const char* const dayNames[] = {"mondayCheck", "tuesdayCheck",  "wednesdayCheck", "thursdayCheck",
                                    "fridayCheck", "saturdayCheck", "sundayCheck"};
    for (int i = 0; i < 7; ++i) {
        auto* day = new QCheckBox(week);
        day->setObjectName(QLatin1String(dayNames[i]));
        // Four boxes to a row: Saturday, i = 5, lands at x = 16 + 1 * 165 = 181 and y = 26 + 1 *
        // 28 = 54. The same i is the day's bit in ScheduleDayOfWeek, so the order of dayNames is
        // part of the stored format.
        day->setGeometry(16 + (i % 4) * 165, 26 + (i / 4) * 28, 160, 24);
        m_days << day;
    }
    m_monthlyFrame = new QWidget(page);
    m_monthlyFrame->setObjectName(QStringLiteral("ScheduleMonthlyPanel"));
    m_monthlyFrame->setGeometry(frame);
    auto* month = new QGroupBox(m_monthlyFrame);
    month->setObjectName(QStringLiteral("GroupBox2"));
    month->setGeometry(0, 0, 680, 200);
    // Each day toggles on its own.
    for (int d = 1; d <= 31; ++d) {
        auto* button = new QToolButton(month);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(d));
        button->setText(QString::number(d));
        button->setCheckable(true);
        // Eight buttons to a row: day 31 has column 30 % 8 = 6 and row 30 / 8 = 3, hence x = 256
        // and y = 140. In m_dayButtons it stands at index 30, one less than the day.
        button->setGeometry(16 + ((d - 1) % 8) * 40, 26 + ((d - 1) / 8) * 38, 34, 32);
        m_dayButtons << button;
    }
    for (QWidget* w : {m_noScheduleFrame, m_weeklyFrame, m_monthlyFrame})
        for (QWidget* child : w->findChildren<QWidget*>())
            setTextColour(child, skin::palette().text);
    ShowSchedulePanel(0);
}

QLabel* TWizardForm::label(const char* name) const {
    // Searches all levels below the window and gives null for an unknown name. Most callers use
    // the result directly, so renaming a label means changing every list of names in which it
    // occurs.
    return findChild<QLabel*>(QLatin1String(name));
}

// Can be called again after a change of language or font size: texts are looked up anew by label
// name, then the positions that depend on text widths are worked out. The page shown and what the
// user entered stay.
void TWizardForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    if (m_picker)
        m_picker->ApplyWordings();
    m_backBtn->setCaption(Wording[24]);
    m_cancelBtn->setCaption(Wording[45]);
    m_nextBtn->setCaption(CurrentStep == 4 ? Wording[79] : Wording[44]);
    const struct {
        const char* name;
        QString text;
    } captions[] = {
        {"Label1", Wording[38] + QStringLiteral(": ")},
        {"Label7", Wording[47] + QStringLiteral(": ")},
        {"Label3", Wording[57] + QStringLiteral(": ")},
        {"Label5", Wording[62] + QStringLiteral(": ")},
        {"Label2", Wording[41]},
        {"Label8", Wording[247]},
        {"Label4", Wording[58]},
        {"Label6", Wording[63]},
        {"JobNameLB", Wording[14]},
        {"JobDescriptionLB", Wording[42]},
        {"JobNameLimitLB", Wording[39] + QStringLiteral(" (") + Wording[40] + QLatin1Char(')')},
        {"CreateShortCutLabel", Wording[43]},
        {"CompressLabel", Wording[95]},
        {"NoSecurityLabel", Wording[96]},
        {"EncryptLabel", Wording[97]},
        {"incBackupLabel", Wording[235]},
        {"PasswordLbl", Wording[98] + QStringLiteral(": ")},
        {"ConfirmLbl", Wording[99] + QStringLiteral(": ")},
        {"RemoveOldLabel", Wording[61]},
        {"Label11", Wording[52] + QStringLiteral(": ")},
        {"Label12", Wording[53] + QStringLiteral(": ")},
        {"calculatingLbl", Wording[46]},
        {"Label9", Wording[64]},
        {"Label10", Wording[69]},
    };
    for (const auto& caption : captions)
        label(caption.name)->setText(caption.text);
    for (const char* option : {"CreateShortCutLabel", "CompressLabel", "NoSecurityLabel", "EncryptLabel",
                               "incBackupLabel", "RemoveOldLabel"}) {
        QLabel* caption = label(option);
        // A caption beside its box takes the room up to the next control of its row.
        skin::FitRule oneLine;
        oneLine.maxLines = 1;
        oneLine.hugWidth = true;
        skin::fitText(caption, caption->text(), QSize(skin::roomToTheRight(caption), caption->height()), oneLine);
        // The box beside the caption is named by it.
        if (auto* box = caption->parentWidget()->findChild<QAbstractButton*>(
                QString::fromLatin1(option).replace(QStringLiteral("Label"), QStringLiteral("CheckBox"))))
            box->setAccessibleName(skin::fullText(caption));
    }
    // The loop above turns "CompressLabel" into "CompressCheckBox" to find the box. The radio
    // buttons end in "RB", so that finds nothing for them and they get their names here.
    m_noSecurity->setAccessibleName(Wording[96]);
    m_encrypt->setAccessibleName(Wording[97]);
    for (int i = 0; i < 4; ++i)
        m_scheduleType->setItemText(i, Wording[65 + i]);
    findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->setTitle(Wording[70]);
    findChild<QGroupBox*>(QStringLiteral("GroupBox2"))->setTitle(Wording[78]);
    for (int i = 0; i < 7; ++i)
        m_days[i]->setText(Wording[kWeekdayEntry + i]);
    // The placeholder description follows the language. Its flag is still set and the new text
    // equals Wording[122], so the textChanged handler does not mistake it for input.
    if (m_descriptionIsMarker)
        m_description->setPlainText(Wording[122]);
    // Comes last because it measures the texts and the font set above.
    placeStepTitles();
}

void TWizardForm::placeStepTitles() {
    label("Label2")->move(label("Label2")->x(), appContext().LanguageIndex == kRussian ? 10 : 19);
    const char* const pairs[][2] = {
        {"Label1", "Label2"}, {"Label3", "Label4"}, {"Label5", "Label6"}, {"Label7", "Label8"}};
    for (const auto& pair : pairs) {
        QLabel* step = label(pair[0]);
        step->adjustSize();
        QLabel* title = label(pair[1]);
        // The title starts 3 pixels behind the step caption, whatever its translated width: a
        // caption at x = 40 that is 50 wide puts it at 93.
        title->move(step->x() + step->width() + 3, title->y());
        title->adjustSize();
    }
    const char* const counts[][2] = {{"Label11", "WhatPanelFileCountsLB"}, {"Label12", "WhatPanelTotalSizeLB"}};
    for (const auto& pair : counts) {
        // Caption and value share one line height, so their texts stand on one line.
        QLabel* caption = label(pair[0]);
        caption->resize(caption->sizeHint().width(), 20);
        QLabel* value = label(pair[1]);
        value->setGeometry(caption->x() + caption->width(), caption->y(), value->width(), 20);
    }
}

// Flag, text and colour belong together. While the flag is set, commitTask stores
// DefaultJobDescription and not the words shown in the field, so the translated placeholder does
// not end up in a task.
void TWizardForm::showDescriptionMarker() {
    m_descriptionIsMarker = true;
    m_description->setPlainText(Wording[122]);
    setTextColour(m_description, skin::palette().mutedText);
}

// Copies EditedJob into the controls, for a new task as well as an edited one. Because setChecked
// does not emit clicked, each box with dependants is set first and its click handler called right
// after, which brings the enabled states into line.
void TWizardForm::LoadTask() {
    m_name->setText(EditedJob.Name);
    if (EditedJob.Description == DefaultJobDescription) {
        showDescriptionMarker();
    } else {
        m_descriptionIsMarker = false;
        m_description->setPlainText(EditedJob.Description);
        setTextColour(m_description, skin::palette().text);
    }
    m_shortcut->setChecked(EditedJob.CreateShortCut);
    if (m_compress->isChecked() != EditedJob.Compress) {
        m_compress->setChecked(EditedJob.Compress);
        CompressCheckBoxClick();
    }
    if (EditedJob.Encrypt) {
        m_encrypt->setChecked(true);
        EncryptRBClick();
    } else {
        m_noSecurity->setChecked(true);
        NoSecurityRBClick();
    }
    // EncryptRBClick shows and enables the password fields without asking about compression, so
    // for an uncompressed task they are put away again.
    if (!m_compress->isChecked())
        setPasswordFields(false, false);
    // EditedJob carries only the digest made from the password, so nothing can be shown here. An
    // encrypted task has its password typed anew before page one lets the user pass.
    m_password->clear();
    m_confirm->clear();
    // A task being edited is a copy of a listed node: its links are set.
    m_editing = EditedJob.Prev || EditedJob.Next;
    // A new task ends here: sources, destination and schedule keep what the page builders and the
    // trees set up.
    if (!m_editing)
        return;
    const QStringList entries = EditedJob.SourceFile.split(kLineBreak, Qt::SkipEmptyParts);
    SourceSelection* selection = m_picker->selection();
    selection->loadEntries(entries);
    if (!entries.isEmpty()) {
        // The last entry's node becomes current so that the tree opens at a ticked place. It may
        // be null, since the tree need not list a stored entry any more.
        if (QTreeWidgetItem* last = selection->nodeOf(entries.last())) {
            m_picker->tree()->setCurrentItem(last);
            m_picker->tree()->scrollToItem(last);
        }
    }
    label("WhatPanelFileCountsLB")->setText(QString::number(EditedJob.FileCount) + QStringLiteral(" file(s)"));
    label("WhatPanelTotalSizeLB")->setText(FormatByteSize(0, quint64(EditedJob.TotalSize)));
    m_dstTree->SelectDstPath(EditedJob.DestinationFile);
    if (QTreeWidgetItem* found = m_dstTree->searchNode()) {
        m_dstTree->setCurrentItem(found);
        m_dstTree->scrollToItem(found);
    }
    // Comes after the compression state on purpose: the handler unticks Compress, so real-time
    // copying wins if a task should carry both.
    if (m_realTime->isChecked() != EditedJob.Incremental) {
        m_realTime->setChecked(EditedJob.Incremental);
        incBackupCheckBoxClick();
    }
    m_removeOld->setChecked(EditedJob.RemoveOld);
    m_scheduleType->setCurrentIndex(std::clamp<int>(EditedJob.ScheduleType, 0, 3));
    ShowSchedulePanel(EditedJob.ScheduleType);
    m_time->setTime(toQDateTime(EditedJob.ScheduleTime).time());
    // Read back from the control, because pickedScheduleTime compares it with the control's value
    // to tell whether the user touched the time.
    m_loadedTime = m_time->time();
    m_time->setEnabled(EditedJob.ScheduleType != ScheduleNone);
    // Bit 0 is Monday and bit 6 Sunday: a value of 5 = 1 + 4 ticks Monday and Wednesday.
    if (EditedJob.ScheduleType == ScheduleWeekly)
        for (int i = 0; i < 7; ++i)
            m_days[i]->setChecked(EditedJob.ScheduleDayOfWeek & (1 << i));
    // Bit 0 is day 1, so day 15 alone is 16384. All 31 days use bits 0 to 30 and make 2147483647,
    // which is still positive in a qint32; zero ticks nothing.
    if (EditedJob.ScheduleType == ScheduleMonthly && EditedJob.ScheduleDayOfMonth > 0)
        for (int d = 0; d < 31; ++d)
            m_dayButtons[d]->setChecked(quint32(EditedJob.ScheduleDayOfMonth) & (1u << d));
}

// Shows a page without touching CurrentStep, which the callers keep in step themselves. A number
// outside 1 to 4 is ignored and leaves the window as it is.
void TWizardForm::ShowStepPanel(int step) {
    if (step < 1 || step > 4)
        return;
    m_backBtn->setEnabled(step > 1);
    m_nextBtn->setCaption(step == 4 ? Wording[79] : Wording[44]);
    if (m_picker)
        m_picker->setSizeRequestsEnabled(step == 2);
    m_frame->showPage(step);
    if (step == 1)
        m_name->setFocus();
    else if (step == 2 && m_picker)
        m_picker->tree()->setFocus();
    else if (step == 3)
        m_dstTree->setFocus();
    else {
        m_scheduleType->setFocus();
        // The time field means nothing without a schedule; item 0 is "none".
        m_time->setEnabled(m_scheduleType->currentIndex() != 0);
    }
}

// Only weekly and monthly have days to pick, so none and daily share the empty frame and differ in
// whether the time can be set.
void TWizardForm::ShowSchedulePanel(int type) {
    if (type < 0 || type > 3)
        return;
    m_time->setEnabled(type != ScheduleNone);
    m_noScheduleFrame->setVisible(type == ScheduleNone || type == ScheduleDaily);
    m_weeklyFrame->setVisible(type == ScheduleWeekly);
    m_monthlyFrame->setVisible(type == ScheduleMonthly);
}

void TWizardForm::scheduleTypeChange(int index) {
    ShowSchedulePanel(index);
}

// Refuses a weekly or monthly schedule without a day. None and daily have nothing to check and
// pass at once.
bool TWizardForm::CheckSchedule() {
    const int type = m_scheduleType->currentIndex();
    int chosen = 0;
    int all = 0;
    if (type == ScheduleWeekly) {
        chosen = int(std::count_if(m_days.cbegin(), m_days.cend(), [](QCheckBox* b) { return b->isChecked(); }));
        all = 7;
    } else if (type == ScheduleMonthly) {
        chosen = int(
            std::count_if(m_dayButtons.cbegin(), m_dayButtons.cend(), [](QToolButton* b) { return b->isChecked(); }));
        all = 31;
    } else {
        return true;
    }
    if (chosen == 0) {
        Dialogs::messageBox(this, Wording[142], AppName, Dialogs::Icon::Warning);
        return false;
    }
    // All 7 weekdays or all 31 days amount to a daily run: the user is told and the type is
    // switched, not refused. commitTask reads the combo box afterwards, so it stores daily. If the
    // commit has to wait and Next runs again, the type is already daily and the message does not
    // come twice.
    if (chosen == all) {
        Dialogs::messageBox(this, Wording[type == ScheduleWeekly ? 143 : 145] + QStringLiteral("\r\n") + Wording[144],
                            AppName, Dialogs::Icon::Warning);
        m_scheduleType->setCurrentIndex(ScheduleDaily);
    }
    return true;
}

bool TWizardForm::HasForbiddenNameChar(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return kForbiddenNameChars.contains(c); });
}

bool TWizardForm::checkPage1() {
    const QString name = m_name->text().trimmed();
    // The trimmed name goes back into the field because checkPage3 and commitTask read the field
    // again, not this variable.
    m_name->setText(name);
    if (name.isEmpty()) {
        Dialogs::errorBox(this, Wording[132]);
        return false;
    }
    // "." and ".." name no folder a run could write.
    if (HasForbiddenNameChar(name) || name == QLatin1String(".") || name == QLatin1String("..")) {
        QStringList chars;
        for (QChar c : kForbiddenNameChars)
            chars << QString(c);
        Dialogs::errorBox(this,
                          Wording[134] + QStringLiteral("\r\n(") + chars.join(QLatin1Char(' ')) + QLatin1Char(')'));
        return false;
    }
    bool taken = false;
    {
        // FindJobByName hands out a node of the shared list, so the lock is held until its id has
        // been read. Comparing ids lets an edited task keep its own name.
        std::lock_guard guard(JobListLock);
        const JOBNODE* other = FindJobByName(name);
        taken = other && !SameJobId(other->Id, EditedJob.Id);
    }
    // The sync window's names are reserved: a task of that name would be taken for its sync task.
    taken = taken || IsSyncConditionName(name);
    if (taken) {
        Dialogs::errorBox(this, Wording[133] + QStringLiteral("\r\n- ") + name);
        return false;
    }
    // Enabled fields stand for "compressed and encrypted": the click handlers disable the pair as
    // soon as either choice goes, and then whatever was typed is not checked.
    if (m_password->isEnabled() && m_confirm->isEnabled()) {
        const QString password = m_password->text();
        if (password.trimmed().isEmpty()) {
            Dialogs::errorBox(this, Wording[165]);
            return false;
        }
        if (m_confirm->text().trimmed().isEmpty()) {
            Dialogs::errorBox(this, Wording[166]);
            return false;
        }
        // The password is checked as typed: a blank is no letter or digit, and the archive is made from exactly
        // what was typed.
        if (!std::all_of(password.cbegin(), password.cend(), isLetterOrDigit)) {
            Dialogs::errorBox(this, Wording[249]);
            return false;
        }
        if (password != m_confirm->text()) {
            Dialogs::errorBox(this, Wording[167]);
            return false;
        }
    }
    return true;
}

bool TWizardForm::checkPage2() {
    if (sourceEntries().isEmpty()) {
        Dialogs::errorBox(this, Wording[135]);
        return false;
    }
    return true;
}

bool TWizardForm::checkPage3() {
    const QTreeWidgetItem* node = m_dstTree->currentItem();
    const FolderTree::NodeKind kind = FolderTree::kindOf(node);
    if (!node) {
        Dialogs::errorBox(this, Wording[136]);
        return false;
    }
    if (kind == FolderTree::NodeKind::Root) {
        Dialogs::errorBox(this, Wording[137] + QStringLiteral("\r\n- ") + appContext().ComputerName);
        return false;
    }
    if (kind == FolderTree::NodeKind::Computer) {
        Dialogs::errorBox(this, Wording[137] + QStringLiteral("\r\n- ") + node->text(0));
        return false;
    }
    // The run writes into <destination>/<name>: that folder must lie outside every source, whether the source
    // names the desktop or the documents folder by its display name or by its path.
    const QString shown = m_dstTree->GetNodePath(node);
    // With destination /media/x and name Work the folder is /media/x/Work. A source of /media/x or
    // /media/x/Work is refused, since each run would copy its own output; /media/x/Photos passes.
    // The name is the one page one accepted, and going back to change it leads through this check
    // again.
    const QString taskFolder = childPath(shown, m_name->text());
    const QString realTaskFolder = childPath(m_dstTree->ResolveNodePath(node), m_name->text());
    for (const QString& entry : sourceEntries()) {
        const QString real = SourceList::resolveSpecialName(entry);
        if (SourceList::isAtOrBelow(taskFolder, entry) || SourceList::isAtOrBelow(realTaskFolder, real)) {
            Dialogs::errorBox(this, Wording[138] + QStringLiteral("\r\n- ") + shown + QStringLiteral("\r\n- ") + entry +
                                        QStringLiteral("\r\n- ") + Wording[139]);
            return false;
        }
    }
    return true;
}

QStringList TWizardForm::sourceEntries() const {
    return m_picker ? m_picker->selection()->entries() : QStringList();
}

bool TWizardForm::editingExistingTask() const {
    return BackupForm ? BackupForm->EditingExistingTask : m_editing;
}

int TWizardForm::PendingCalculations() const {
    // A released picker counts as nothing to wait for. Callers only ask whether the result is
    // above zero, so a queue of three waiting requests adding just 1 is enough.
    if (!m_picker)
        return 0;
    // A request the dispatcher has not taken yet is a count to wait for as well.
    return m_picker->PendingCalculations() + (m_picker->SizeRequestQueue.empty() ? 0 : 1);
}

void TWizardForm::waitForCounts() {
    // The task's counts come from the counts still running: the commit runs again once they are in.
    m_waitShown = true;
    ShowWaitMessage(Wording[140], this);
    setEnabled(false);
    CommitPending = true;
}

TDateTime TWizardForm::pickedScheduleTime() const {
    // An untouched time keeps the stored value as it was, to the millisecond.
    if (m_loadedTime.isValid() && m_time->time() == m_loadedTime)
        return EditedJob.ScheduleTime;
    // The whole part of a TDateTime is the day, the fraction the time of day. A stored 45000.25
    // with 18:00 picked becomes 45000 + 64800000 / 86400000 = 45000.75, so the date survives.
    const double day = std::floor(EditedJob.ScheduleTime);
    return day + double(m_time->time().msecsSinceStartOfDay()) / 86400000.0;
}

// Writes the pages into EditedJob, stores it and closes the wizard. It relies on the page checks
// having passed. A result of false leaves the window open for another try.
bool TWizardForm::commitTask() {
    if (m_waitShown)
        CloseWaitMessage();
    m_waitShown = false;
    setEnabled(true);
    AppContext& ctx = appContext();
    const bool compress = m_compress->isChecked();
    // The Encrypt button stays chosen when Compress is unticked, so it counts only together with
    // compression.
    const bool encrypt = compress && m_encrypt->isChecked();
    QString key;
    if (encrypt) {
        // Worked out before EditedJob is touched, so a failure here returns with the task
        // unchanged.
        key = ArchivePasswordDigest(m_password->text());
        if (key.isEmpty()) {
            Dialogs::errorBox(this, QStringLiteral("The password could not be processed."));
            return false;
        }
    }
    // The task as it was stored: where its runs lie, under the name they were written with.
    JOBNODE stored;
    // Taken before the new name and destination are saved: QueueNewSourceCopies has to find the
    // earlier runs under the old ones.
    const bool wasStored = CopyJobById(EditedJob.Id, stored);

    EditedJob.Name = m_name->text();
    EditedJob.Description = m_descriptionIsMarker ? DefaultJobDescription
                                                  : m_description->toPlainText().replace(QLatin1Char('\n'), kLineBreak);
    EditedJob.CreateShortCut = m_shortcut->isChecked();
    EditedJob.Compress = compress;
    if (compress) {
        EditedJob.Encrypt = encrypt;
        if (encrypt)
            EditedJob.EncryptKey = key;
    } else {
        EditedJob.Encrypt = false;
        EditedJob.EncryptKey.clear();
    }
    EditedJob.RemoveOld = m_removeOld->isChecked();
    EditedJob.SourceFile = sourceListText();
    EditedJob.Incremental = m_realTime->isChecked();
    if (EditedJob.Incremental) {
        // New sources are queued before the old watcher is stopped and replaced, because
        // QueueNewSourceCopies compares them with the paths of the stored task's watcher.
        if (EditedJob.Watcher) {
            if (wasStored)
                QueueNewSourceCopies(EditedJob.SourceFile, stored);
            EditedJob.Watcher->StopWatching();
        }
        EditedJob.Watcher = FileSystemWatcher::create(EditedJob.Id);
        AddWatchFolders(EditedJob, EditedJob.SourceFile);
        // A watcher that fails to start is reported, but the commit goes on and the task is stored
        // as real-time all the same.
        if (!EditedJob.Watcher->StartWatching())
            Dialogs::errorBox(this, Wording[199]);
    } else if (EditedJob.Watcher) {
        EditedJob.Watcher->StopWatching();
    }
    // The resolved path is stored, not the display path; checkPage3 has already turned away the
    // root and Computer and a missing choice.
    EditedJob.DestinationFile = m_dstTree->ResolveNodePath(m_dstTree->currentItem());
    EditedJob.ScheduleType = quint8(m_scheduleType->currentIndex());
    EditedJob.ScheduleTime = pickedScheduleTime();
    // Only the day mask of the chosen type is rebuilt. The other one keeps its earlier value,
    // which LoadTask reads only when the type matches it.
    if (EditedJob.ScheduleType == ScheduleWeekly) {
        EditedJob.ScheduleDayOfWeek = 0;
        for (int i = 0; i < 7; ++i)
            if (m_days[i]->isChecked())
                EditedJob.ScheduleDayOfWeek |= 1 << i;
    } else if (EditedJob.ScheduleType == ScheduleMonthly) {
        quint32 days = 0;
        for (int d = 0; d < 31; ++d)
            if (m_dayButtons[d]->isChecked())
                days |= 1u << d;
        EditedJob.ScheduleDayOfMonth = qint32(days);
    }

    // A new task gets its node first so that UpdateJob has one to fill; an existing task skips the
    // insertion. If the node cannot be added, nothing is logged or queued and the wizard stays
    // open.
    if (!JobExists(EditedJob.Id) && !InsertJobNode(EditedJob.Id))
        return false;
    UpdateJob(EditedJob, true);
    RefreshJobList(BackupForm ? BackupForm->SortIndex() : SortByName);
    WriteEventLog(EditedJob.Name, Wording[editingExistingTask() ? 116 : 141]);
    if (EditedJob.CreateShortCut) {
        // Set before the shortcut is written, so both trees already know the file name when the
        // change in the desktop folder is noticed.
        for (FolderTree* tree : {m_dstTree, m_picker->tree()})
            tree->setIgnoredChangeText(EditedJob.Name + QStringLiteral(".desktop"));
        CreateTaskShortcut(childPath(ctx.InstallPath, kProgramName), EditedJob.Name, JobIdText(EditedJob.Id));
    }
    if (EditedJob.Incremental) {
        // The stored node runs, not EditedJob: the next edit rewrites EditedJob before the run may have taken it.
        ctx.RunQueue.push(FindJobById(EditedJob.Id));
        // A progress window that does not exist counts as free. Only when the slot, the thread and
        // the window are all free is the start left to closeEvent; otherwise the job simply stays
        // in the queue.
        const bool windowFree = !BackupProgressForm || BackupProgressForm->IsIdle();
        if (ctx.RunSlotFree && !RunningBackupThread && windowFree)
            FirstRunPending = true;
    }
    if (BackupForm) {
        BackupForm->move(pos());
        BackupForm->setEnabled(true);
    }
    // Last, because closeEvent frees the picker and may start the queued run, which needs the
    // stored job.
    close();
    return true;
}

QString TWizardForm::sourceListText() const {
    QString text;
    // Every entry, the last included, ends with a line break: "a" and "b" become "a", CR LF, "b",
    // CR LF. LoadTask skips the empty part this leaves when it splits the text.
    for (const QString& entry : sourceEntries())
        text += entry + kLineBreak;
    return text;
}

// When an edited real-time task gains sources, their files are sent to its latest run folder. If A
// was stored and A and B are chosen now, only the items of B are queued.
void TWizardForm::QueueNewSourceCopies(const QString& sources, const JOBNODE& stored) {
    // Only a real-time task that ran has a run to complete; its runs lie under the stored name and destination.
    if (!stored.Incremental || stored.LastBackupTime == 0)
        return;
    // Paths the watcher already follows count as known too, even when the stored list does not
    // expand to them now.
    QStringList known = ExpandSourceList(stored.SourceFile);
    if (stored.Watcher)
        known += stored.Watcher->Paths();
    // The run that real-time copying keeps current; a run that failed after it left no folder of its own to
    // complete.
    const QString destination = QDir::cleanPath(SourceList::resolveSpecialName(stored.DestinationFile));
    const QString runFolder = LatestRunFolder(stored, destination);
    if (runFolder.isEmpty())
        return;
    for (const QString& path : ExpandSourceList(sources)) {
        if (known.contains(path))
            continue;
        // The request is allocated here and not freed here; ownership goes with the pointer to
        // whoever takes it from the queue.
        appContext().CopyQueue.push(new CopyRequest{path, PlainRunItemPath(runFolder, path)});
    }
}

void TWizardForm::CalculationDone() {
    // Counts also finish while the user is still on page two; without a waiting commit there is
    // nothing to do.
    if (!CommitPending)
        return;
    // Cleared before the press is queued, so a second report arriving in between cannot queue
    // another commit.
    CommitPending = false;
    CurrentStep = 4;
    // The commit closes the wizard and frees the picker that reports here: it runs once the report is over.
    QMetaObject::invokeMethod(this, &TWizardForm::NextBtnClick, Qt::QueuedConnection);
}

// Going back checks nothing and keeps what was entered; the page is checked when Next leaves it
// again.
void TWizardForm::BackBtnClick() {
    if (CurrentStep > 1)
        ShowStepPanel(--CurrentStep);
}

// One handler for the button and for the queued press of CalculationDone. Steps 1 to 3 advance
// only when their check passes. The last step tests for pending counts on each pass, so counts
// started meanwhile make it wait once more.
void TWizardForm::NextBtnClick() {
    switch (CurrentStep) {
    case 1:
        if (!checkPage1())
            return;
        break;
    case 2:
        if (!checkPage2())
            return;
        break;
    case 3:
        if (!checkPage3())
            return;
        break;
    default:
        if (!CheckSchedule())
            return;
        if (PendingCalculations() > 0)
            waitForCounts();
        else
            commitTask();
        return;
    }
    ShowStepPanel(++CurrentStep);
}

// Nothing has to be undone: the pages live in the controls, and EditedJob is written only by
// commitTask.
void TWizardForm::CancelBtnClick() {
    if (QWidget* list = taskList())
        list->move(pos());
    close();
}

void TWizardForm::setEnabledWithLabel(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    static const QHash<QString, const char*> captions = {
        {QStringLiteral("incBackupCheckBox"), "incBackupLabel"}, {QStringLiteral("CompressCheckBox"), "CompressLabel"},
        {QStringLiteral("NoSecurityRB"), "NoSecurityLabel"},     {QStringLiteral("EncryptRB"), "EncryptLabel"},
        {QStringLiteral("PasswordEdit"), "PasswordLbl"},         {QStringLiteral("ConfirmEdit"), "ConfirmLbl"}};
    // Controls missing from the table give a null caption and are simply enabled or disabled
    // alone. Greying the caption matters beyond its looks, since eventFilter ignores clicks on a
    // disabled one.
    if (const char* caption = captions.value(control->objectName()))
        label(caption)->setEnabled(enabled);
}

void TWizardForm::setPasswordFields(bool shown, bool enabled) {
    for (QLineEdit* field : {m_password, m_confirm}) {
        field->setVisible(shown);
        setEnabledWithLabel(field, enabled);
    }
}

void TWizardForm::CompressCheckBoxClick() {
    const bool on = m_compress->isChecked();
    if (on) {
        // Compression and real-time copying exclude each other, so ticking this box clears and
        // locks the other.
        m_realTime->setChecked(false);
        setEnabledWithLabel(m_realTime, false);
        setEnabledWithLabel(m_noSecurity, true);
        setEnabledWithLabel(m_encrypt, true);
        setPasswordFields(m_encrypt->isChecked(), m_encrypt->isChecked());
    } else {
        setEnabledWithLabel(m_realTime, true);
        setEnabledWithLabel(m_noSecurity, false);
        setEnabledWithLabel(m_encrypt, false);
        // Fields in view stay in view, greyed, and keep their text, so ticking Compress again
        // brings the typed password back.
        setPasswordFields(m_password->isVisible(), false);
    }
}

void TWizardForm::incBackupCheckBoxClick() {
    if (m_realTime->isChecked()) {
        m_compress->setChecked(false);
        // Called by hand because setChecked emits no clicked. It also enables the real-time box,
        // and only after it is Compress itself locked, which leaves the user one way back:
        // unticking real-time.
        CompressCheckBoxClick();
        setEnabledWithLabel(m_compress, false);
    } else {
        setEnabledWithLabel(m_compress, true);
    }
}

void TWizardForm::EncryptRBClick() {
    m_noSecurity->setChecked(false);
    // In an exclusive group the checked button cannot be unchecked directly; checking the other
    // one is what moves the choice. Callers other than a click, such as the caption and LoadTask,
    // depend on it.
    m_encrypt->setChecked(true);
    setPasswordFields(true, true);
}

void TWizardForm::NoSecurityRBClick() {
    m_encrypt->setChecked(false);
    m_noSecurity->setChecked(true);
    setPasswordFields(false, false);
}

void TWizardForm::CompressLabelClick() {
    m_compress->setChecked(!m_compress->isChecked());
    CompressCheckBoxClick();
}

void TWizardForm::EncryptLabelClick() {
    EncryptRBClick();
}

void TWizardForm::NoSecurityLabelClick() {
    NoSecurityRBClick();
}

void TWizardForm::JobDescriptionMemoClick() {
    // Only the "no description" text goes at a click; what the user wrote stays.
    if (!m_descriptionIsMarker)
        return;
    // Cleared before the text, because clear() emits textChanged and the handler would otherwise
    // treat the emptied field as an edit of the placeholder.
    m_descriptionIsMarker = false;
    m_description->clear();
    setTextColour(m_description, skin::palette().text);
}

bool TWizardForm::eventFilter(QObject* watched, QEvent* event) {
    // Reaching the field with the keyboard is as good as a click into it.
    if (event->type() == QEvent::FocusIn && watched == m_description &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
        JobDescriptionMemoClick();
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == m_description->viewport()) {
            // The press is not swallowed: it goes on to the field, which places its cursor in the
            // emptied text as usual.
            JobDescriptionMemoClick();
        } else if (auto* caption = qobject_cast<QLabel*>(watched); caption && caption->isEnabled()) {
            const QString name = caption->objectName();
            if (name == QLatin1String("CompressLabel"))
                CompressLabelClick();
            else if (name == QLatin1String("EncryptLabel"))
                EncryptLabelClick();
            else if (name == QLatin1String("NoSecurityLabel"))
                NoSecurityLabelClick();
            else if (name == QLatin1String("incBackupLabel")) {
                m_realTime->setChecked(!m_realTime->isChecked());
                incBackupCheckBoxClick();
            } else if (name == QLatin1String("CreateShortCutLabel"))
                m_shortcut->setChecked(!m_shortcut->isChecked());
            else if (name == QLatin1String("RemoveOldLabel"))
                m_removeOld->setChecked(!m_removeOld->isChecked());
        }
    }
    // The captions' presses are passed on as well, so the base class still sees every event.
    return SkinForm::eventFilter(watched, event);
}

void TWizardForm::closeEvent(QCloseEvent* event) {
    // The clean-up runs for the first close event only; a later one goes straight to the base
    // class.
    if (!m_closing) {
        m_closing = true;
        AppContext& ctx = appContext();
        // Ends the counting before the task list comes back. From here on sourceEntries is empty,
        // so whatever needs the sources must have read them earlier, as commitTask does.
        release();
        if (BackupForm)
            BackupForm->SelectTask(EditedJob.Name);
        hide();
        // The list may be gone already, and while the program shuts down it must not reappear.
        if (QWidget* list = taskList(); list && !ctx.ShuttingDown) {
            list->setEnabled(true);
            list->show();
        }
        // A new real-time task's first run starts silently once the wizard has gone.
        if (FirstRunPending && !ctx.ShuttingDown)
            TBackupProgressForm::StartQueuedSilentRun(2);
        FirstRunPending = false;
    }
    event->accept();
    SkinForm::closeEvent(event);
}

} // namespace qk
