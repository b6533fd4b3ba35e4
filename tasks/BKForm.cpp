/*
 * Runs the window that lists the backup tasks by name beside a details panel, in backup or restore
 * mode. The rows hold nothing but names: painting, clicks and the details look the task up in the
 * shared job list under JobListLock. New names arrive through the callback given to
 * SetJobListView; refreshList asks for them and then puts the selection back. SelectedIndex drives
 * row height, description and details, so it is set before selectRow, which mutes the list's own
 * signal. New and edited tasks travel to the wizard through EditedJob, while a backup run receives
 * the list's own node.
 */
#include "tasks/BKForm.h"

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/BackupThread.h"
#include "engine/Job.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/Registry.h"
#include "tasks/TaskShortcut.h"
#include "tasks/Wizard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThread>

#include <limits>

namespace qk {

// Turns null by itself when the form is destroyed, so a stale window is never reached through it.
QPointer<TBackupForm> BackupForm;

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-mm-dd hh-nn-ss AM/PM");
constexpr int kRowHeight = 50;
// Paint adds this shift to the results in backup mode, and placeColumns reckons with the same
// shift when it checks the right edge. Both must use one value, or long results would run out of
// the row.
constexpr int kBackupResultShift = 40;
constexpr int kResultHeadingX = 654;
// The 25 pixels over kRowHeight make room for the description line, which pushes the last backup
// down by 20.
constexpr int kSelectedRowHeight = 75;
constexpr int kListTop = 168;
constexpr int kListHeight = 243;
const QRect kListRect(354, kListTop, 416, kListHeight);
// The values end short of the list (the panel is wider than the form's 230 pixels, so dates and names fit).
constexpr int kDetailsRight = 340;
constexpr int kCheckColumnWidth = 16;
constexpr int kJapanese = 4;
constexpr int kKorean = 5;

// The caption and value labels of the details panel, top to bottom, with the caption's wording entry.
struct DetailRow {
    // Caption and value are object names, found again through label(). A name that matches no
    // label yields null there, and the callers use the result unchecked.
    const char* caption;
    const char* value;
    int entry;
};
// One table drives the building, the captions and the placing of the values, so a new row is added
// here. Its value text must also be supplied in ShowJobDetails.
const DetailRow kDetailRows[] = {
    {"Label8", "DetailJobName", 14},
    {"Label9", "DetailFolderCounts", 15},
    {"Label10", "DetailFileCounts", 16},
    {"Label11", "DetailTotalSize", 17},
    {"Label2", "DetailCreatedTime", 18},
    {"Label12", "DetailLastBackupTime", 19},
    {"Label13", "DetailDestination", 20},
    {"Label14", "DetailSchedule", 21},
    {"DetailCompressionLbl", "DetailCompression", 101},
    {"DetailEncryptLbl", "DetailEncrypt", 102},
};

// The position is the bit number in ScheduleDayOfWeek, so bit 0 is Monday. The order cannot change
// without misreading stored masks.
const char* const kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

QWidget* mainWindow() {
    return Forms::get(FormMain);
}

// The progress window counts as a run too: while it exists, deleting a task or starting another
// backup is refused even if no thread is set.
bool runGoing() {
    return RunningBackupThread != nullptr || BackupProgressForm != nullptr;
}

// A copy of the task with that name, taken under the list's lock, so a run that stores its result meanwhile
// cannot tear it.
bool taskNamed(const QString& name, JOBNODE& task) {
    // When no task has the name, the caller's task stays as it was, so the result must be checked
    // before the copy is used.
    std::lock_guard guard(JobListLock);
    const JOBNODE* node = FindJobByName(name);
    if (node)
        CopyJob(task, *node);
    return node != nullptr;
}

// Returns the list's own node, not a copy, or null when the name is not found. Edit needs it for
// the links, and a backup run is started on it.
JOBNODE* nodeNamed(const QString& name) {
    std::lock_guard guard(JobListLock);
    return FindJobByName(name);
}

// Sets known to false for a schedule kind it does not recognise; ShowJobDetails then leaves the
// schedule label alone.
QString scheduleText(const JOBNODE& job, bool& known) {
    // The time follows the kind's word after one blank.
    const QString time = FormatDateTime(QStringLiteral("@ hh-nn-ss AM/PM"), job.ScheduleTime);
    known = true;
    switch (job.ScheduleType) {
    case ScheduleNone:
        return Wording[65];
    case ScheduleDaily:
        return Wording[66] + QLatin1Char(' ') + time;
    case ScheduleWeekly: {
        QStringList days;
        // A mask of 21 has bits 0, 2 and 4 set and gives "(Mon Wed Fri)" before the time. An empty
        // mask gives empty brackets.
        for (int bit = 0; bit < 7; ++bit)
            if (job.ScheduleDayOfWeek & (1 << bit))
                days << QLatin1String(kDayNames[bit]);
        return Wording[67] + QStringLiteral(" (") + days.join(QLatin1Char(' ')) + QStringLiteral(") ") + time;
    }
    case ScheduleMonthly:
        return Wording[68] + QStringLiteral("(...) ") + time;
    default:
        known = false;
        return {};
    }
}

void showMainWindowAgain() {
    // During shutdown the main window must stay hidden, although this form still gets its close
    // event.
    if (QWidget* main = mainWindow(); main && !appContext().ShuttingDown) {
        main->setEnabled(true);
        main->show();
    }
}

} // namespace

// Paints the rows: name, description of the selected row, one-touch check, last backup and result. Painting only
// draws: it never asks, never stores anything.
class JobRowDelegate : public QStyledItemDelegate {
public:
    explicit JobRowDelegate(TBackupForm* form) : QStyledItemDelegate(form), m_form(form) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The height follows SelectedIndex, not the view's selection. The view measures rows only
        // when it lays them out, so a change of SelectedIndex needs the sizeHintChanged that
        // fillList emits.
        return QSize(option.rect.width(), index.row() == m_form->SelectedIndex ? kSelectedRowHeight : kRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const skin::Palette& pal = skin::palette();
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        // The painter is shared with the other rows, so the pens and fonts set below are undone by
        // the restore at the end.
        p->save();
        p->fillRect(r, selected ? pal.accent.darker(260) : pal.panel);
        p->setPen(QColor(255, 255, 255, 24));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        const TaskRowLook look = m_form->RowLook(index.row());
        const int x = r.left() + m_form->NameColumnX;
        // With the usual columns ResultColumnX is 295, so results start at 335 in backup mode;
        // restore mode uses the column as it is.
        const int resultX = r.left() + m_form->ResultColumnX + (m_form->isBackupMode() ? kBackupResultShift : 0);
        QFont bold = option.font;
        bold.setBold(true);
        // The name keeps clear of the Result column; a long one ends in "…".
        drawFitted(p, QRect(x, r.top() + 10, resultX - kColumnGap - x, 20), bold, look.name, pal.text, false);
        if (look.found) {
            p->setFont(option.font);
            // The extra line of the selected row. With it the last backup stands at 50 instead of
            // 30 pixels from the top, and the result at 30 instead of 10.
            const int d = index.row() == m_form->SelectedIndex ? 20 : 0;
            if (d) {
                p->setPen(pal.mutedText);
                p->drawText(QRect(x, r.top() + 30, r.left() + 350 - x, 20), Qt::AlignLeft | Qt::AlignTop,
                            look.description);
            }
            if (m_form->isBackupMode()) {
                // With NameColumnX at 100 this is 37 pixels from the row's left: (100 - 16) / 2 is
                // 42, less 5. The click range in JobListLBMouseDown starts from the same 42, so
                // the two have to move together.
                const int checkX = r.left() + ((m_form->NameColumnX - kCheckColumnWidth) >> 1) - 5;
                // Each picture has its own vertical offset: 17 for the empty one, 12 for the
                // checked one (25 on a selected row) and 29 for the empty one on a selected row.
                int y = r.top() + ((kRowHeight - 16) >> 1);
                skin::CheckPicture kind = skin::CheckPicture::Empty;
                if (look.oneTouch) {
                    kind = skin::CheckPicture::Checked;
                    y = r.top() + (selected ? kRowHeight >> 1 : (kRowHeight - 25) >> 1);
                } else if (selected) {
                    kind = skin::CheckPicture::EmptySelected;
                    y = r.top() + ((kRowHeight + 9) >> 1);
                }
                p->drawPixmap(checkX, y, skin::checkPicture(kind));
            }
            p->setPen(pal.mutedText);
            p->drawText(QRect(x, r.top() + d + 30, r.right() - x, 20),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, look.lastBackup);
            if (!look.result.isEmpty())
                drawFitted(p, QRect(resultX, r.top() + d + 10, r.right() - resultX, 20), option.font, look.result,
                           look.resultFailed ? pal.danger : pal.text, true);
        }
        p->restore();
    }

private:
    static constexpr int kColumnGap = 8;

    // One line of a row within its column, fitted as every caption is: smaller (when it may shrink), else
    // shortened.
    static void drawFitted(QPainter* p, const QRect& column, const QFont& font, const QString& text,
                           const QColor& colour, bool mayShrink) {
        // A floor no font size can reach leaves no room for shrinking, so a name keeps its size
        // and is shortened instead. Results may shrink first.
        skin::FitRule rule;
        rule.maxLines = 1;
        if (!mayShrink)
            rule.floorPixels = std::numeric_limits<int>::max();
        const skin::FittedText fitted = skin::fitFont(font, text, column.size(), rule);
        p->setFont(fitted.font);
        p->setPen(colour);
        p->drawText(column, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, fitted.shown);
    }

    // Not owned. The form is the delegate's parent, so it outlives this pointer's use.
    TBackupForm* m_form;
};

namespace {

// The Backup and Restore tiles open the list in the mode the tile has set.
void openTaskList(QWidget* from) {
    // The old form has to go before the new one is built: its destructor empties the shared
    // callbacks, which would otherwise wipe out those the new form has just installed. Deleting
    // null does nothing.
    delete BackupForm.data();
    auto* form = new TBackupForm;
    if (from)
        form->move(from->pos());
    form->show();
    // Gives the list the keyboard at once, so that Space can choose the one-touch task without a
    // click first.
    if (form->isBackupMode())
        form->jobList()->setFocus();
    if (from)
        from->hide();
}

// The value is never read; initialising it is what registers openTaskList, before any tile can ask
// for the window.
[[maybe_unused]] const bool kOpenerInstalled = Forms::setOpener(FormTaskList, openTaskList);

} // namespace

TBackupForm::TBackupForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("BackupForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("backgroundImg")) {
    BackupForm = this;
    Forms::set(FormTaskList, this);
    // Closing destroys the form, so callers that want to come back to it, such as the wizard and a
    // backup run, hide it instead.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    appContext().SyncRunActive = false;
    // Read once: a later change of the application's mode does not alter a window that is already
    // open.
    m_backupMode = appContext().IsBackupMode;
    if (QWidget* main = mainWindow())
        move(main->pos());
    buildWindow();
    // The list may be refreshed from another thread, but widgets may be touched only from their
    // own. Such a call is queued with a copy of the names, and Qt drops it if the form is
    // destroyed before it is delivered. On the form's own thread the list is filled before the
    // call returns, which refreshList relies on.
    SetJobListView([this](const QStringList& names) {
        if (QThread::currentThread() == thread())
            fillList(names);
        else
            QMetaObject::invokeMethod(
                this, [this, names] { fillList(names); }, Qt::QueuedConnection);
    });
    // Lets a run bring its new time and result into the rows and the panel, neither of which
    // watches the job list by itself.
    TBackupProgressForm::RefreshTaskList = [this] {
        refreshList();
        ShowJobDetails(SelectedIndex);
    };
    // Comes after buildWindow and SetJobListView because it writes to the labels and fills the
    // list. SelectedIndex is still -1 here, so the details are left to the lines below.
    ApplyWordings();
    setWindowTitle(AppName);
    EditingExistingTask = false;
    if (m_list->count() > 0) {
        // Details are shown explicitly because selectRow suppresses the signal that would have led
        // to JobListLBClick.
        SelectedIndex = 0;
        selectRow(0);
        ShowJobDetails(0);
    } else {
        SelectedIndex = -1;
        ShowJobDetails(-1);
    }
    MinimizeHook::install(this);
    // The two buttons share one rectangle, so exactly one of them may be visible.
    m_backupBtn->setVisible(m_backupMode);
    m_restoreBtn->setVisible(!m_backupMode);
    for (ImageButton* icon : {m_newBtn, m_deleteBtn, m_editBtn})
        icon->setVisible(m_backupMode);
    for (const char* header : {"otbLbl", "infoLbl", "resultLbl"})
        label(header)->setVisible(m_backupMode);
}

TBackupForm::~TBackupForm() {
    // Both callbacks capture this form and would be called on a destroyed object if they stayed
    // installed.
    SetJobListView({});
    TBackupProgressForm::RefreshTaskList = {};
}

void TBackupForm::buildWindow() {
    addLabel(QStringLiteral("titleLbl"), QRect(24, 9, 500, 24), 12, true)->setText(AppName);
    buildDetailsPanel();

    addLabel(QStringLiteral("Label4"), QRect(kListRect.left(), 100, 300, 22), 10, true);
    addLabel(QStringLiteral("otbLbl"), QRect(359, 145, 88, 20), 8, true)->setAlignment(Qt::AlignCenter);
    addLabel(QStringLiteral("infoLbl"), QRect(454, 145, 200, 20), 8, true);
    addLabel(QStringLiteral("resultLbl"), QRect(kResultHeadingX, 145, 110, 20), 8, true);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("JobListLB"));
    m_list->setGeometry(kListRect);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont listFont = skin::uiFont(11);
    listFont.setPointSize(9);
    m_list->setFont(listFont);
    QPalette pal = m_list->palette();
    pal.setColor(QPalette::Base, skin::palette().panel);
    pal.setColor(QPalette::Text, skin::palette().text);
    m_list->setPalette(pal);
    // The view does not take ownership of its delegate; the form as parent deletes it.
    m_delegate = new JobRowDelegate(this);
    m_list->setItemDelegate(m_delegate);
    // Two filters are needed because a scroll area gets its keys on the widget itself but its
    // mouse presses on the viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // Changes made by fillList and selectRow also raise this signal. Without the guard, a refresh
    // would run JobListLBClick, which refreshes again.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        if (!m_filling)
            JobListLBClick();
    });

    // The sort selector is part of the design but hidden: the list is always sorted by name.
    m_sortBox = new QComboBox(this);
    m_sortBox->setObjectName(QStringLiteral("JobListSortByComboBox"));
    // Four empty entries have to exist beforehand, since ApplyWordings only sets the text of items
    // already there.
    m_sortBox->addItems({QString(), QString(), QString(), QString()});
    m_sortBox->setCurrentIndex(0);
    m_sortBox->hide();
    addLabel(QStringLiteral("Label1"), QRect(0, 0, 10, 10))->hide();

    m_backupBtn = addButton(QStringLiteral("backupBtn"), QRect(454, 470, 140, 37),
                            {QStringLiteral("backupMouseEnterImage"), QStringLiteral("backupPressedImage"),
                             QStringLiteral("backupNormalImage")});
    m_backupBtn->onClick([this] { backupBtnClick(); });
    m_restoreBtn = addButton(QStringLiteral("restoreBtn1"), QRect(454, 470, 140, 37),
                             {QStringLiteral("restoreMouseEnterImage1"), QStringLiteral("restorePressedImage1"),
                              QStringLiteral("restoreNormalImage1")});
    m_restoreBtn->onClick([this] { restoreBtn1Click(); });
    m_backBtn = addButton(
        QStringLiteral("backBtn"), QRect(600, 470, 140, 37),
        {QStringLiteral("backMouseEnterImage"), QStringLiteral("backPressedImage"), QStringLiteral("backNormalImage")});
    m_backBtn->onClick([this] { backBtnClick(); });

    // Each entry carries the address of the member that receives its button, so the loop creates
    // the icon and stores it in one step.
    const struct {
        const char* name;
        const char* images;
        skin::ListIcon icon;
        int x;
        ImageButton** button;
    } icons[] = {{"editBtn_new", "edit", skin::ListIcon::Edit, 339, &m_editBtn},
                 {"deleteBtn_new", "delete", skin::ListIcon::Delete, 369, &m_deleteBtn},
                 {"newBtn_new", "new", skin::ListIcon::New, 395, &m_newBtn}};
    for (const auto& icon : icons) {
        const QString stem = QLatin1String(icon.images);
        // Moves the design's positions 15 pixels right, so that the first icon lines up with the
        // list: 339 becomes 354, 369 becomes 384 and 395 becomes 410.
        const QRect rect(icon.x + kListRect.left() - 339, 418, 24, 24);
        *icon.button = ImageButton::listIcon(this, QLatin1String(icon.name), rect, icon.icon,
                                             {stem + QStringLiteral("MouseEnterImage_new"),
                                              stem + QStringLiteral("PressedImage_new"),
                                              stem + QStringLiteral("NormalImage_new")});
    }
    m_deleteBtn->onClick([this] { deleteBtn_newClick(); });
    m_newBtn->onClick([this] { newBtn_newClick(); });
    m_editBtn->onClick([this] { editBtn_newClick(); });

    // Parts of the design that stay hidden and have no behaviour.
    for (const char* name : {"SeeAlsoPanelTitleLB", "GetHelpLB", "ShowEventLogLbl"})
        addLabel(QLatin1String(name), QRect(0, 0, 10, 10))->hide();
    for (const char* name :
         {"GetHelpImg", "GetHelpEnterImg", "showEventImg", "showEventEnterImg", "ExitImg", "ExitMouseEnterImg"})
        addImage(QLatin1String(name), QRect(0, 0, 1, 1), QPixmap())->hide();
    for (const char* name : {"editPanel", "newPanel", "deletePanel"}) {
        auto* panel = new QWidget(this);
        panel->setObjectName(QLatin1String(name));
        panel->hide();
    }
}

void TBackupForm::buildDetailsPanel() {
    addLabel(QStringLiteral("DetailPanelTitleLB"), QRect(40, 100, 250, 22), 10, true);
    int y = 140;
    for (const DetailRow& row : kDetailRows) {
        QLabel* caption = addLabel(QLatin1String(row.caption), QRect(40, y, 100, 18), 8, true);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The left edge and width are provisional; ShowJobDetails moves each value to the end of
        // its caption once the wording is known.
        QLabel* value = addLabel(QLatin1String(row.value), QRect(140, y, kDetailsRight - 140, 18), 8);
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QPalette pal = value->palette();
        pal.setColor(QPalette::WindowText, skin::palette().mutedText);
        value->setPalette(pal);
        y += 26;
    }
}

// Returns null for a name that no child label has.
QLabel* TBackupForm::label(const char* name) const {
    return findChild<QLabel*>(QLatin1String(name));
}

int TBackupForm::SortIndex() const {
    // A combo box without a current entry reports -1, which is turned into the first sort key.
    return std::max(m_sortBox->currentIndex(), 0);
}

void TBackupForm::ApplyWordings() {
    // The font comes first, because the captions' widths and the column positions below are
    // measured with it.
    ApplyFormFont(this, appContext().FontSizeFlag);
    label("DetailPanelTitleLB")->setText(Wording[12]);
    for (const DetailRow& row : kDetailRows) {
        QLabel* caption = label(row.caption);
        caption->setText(Wording[row.entry] + QStringLiteral(" : "));
        // The caption's new width decides where its value starts, so it must fit the text before
        // ShowJobDetails runs.
        caption->adjustSize();
    }
    label("SeeAlsoPanelTitleLB")->setText(Wording[9]);
    label("GetHelpLB")->setText(Wording[10]);
    label("ShowEventLogLbl")->setText(Wording[88]);
    m_backBtn->setCaption(Wording[24]);
    m_backupBtn->setCaption(Wording[37]);
    m_restoreBtn->setCaption(Wording[93]);
    label("Label4")->setText(Wording[26] + QLatin1Char(':'));
    label("Label1")->setText(Wording[27] + QLatin1Char(':'));
    // The order fixes the meaning of SortIndex, as the position of an entry is passed on as the
    // sort key.
    const int entries[] = {28, 31, 18, 19};
    for (int i = 0; i < 4; ++i)
        m_sortBox->setItemText(i, Wording[entries[i]]);
    label("otbLbl")->setText(appContext().LanguageIndex == kKorean ? Wording[271] : QStringLiteral("OTB"));
    label("infoLbl")->setText(Wording[246]);
    label("resultLbl")->setText(Wording[31]);
    // Columns are settled before the list is refreshed, since painting reads NameColumnX and
    // ResultColumnX.
    placeColumns();
    refreshList();
    if (SelectedIndex >= 0)
        ShowJobDetails(SelectedIndex);
}

void TBackupForm::placeColumns() {
    // The Result column holds the longer of the two results of the language before the row's right edge.
    const QFontMetrics metrics(m_list->font());
    const int widest = std::max(metrics.horizontalAdvance(Wording[32]), metrics.horizontalAdvance(Wording[33]));
    // The rightmost start at which the wider result still fits, with 8 pixels to spare. The
    // viewport's width leaves out a visible scroll bar.
    const int lastResultX = m_list->viewport()->width() - widest - 8;
    if (!m_backupMode) {
        NameColumnX = 10;
        ResultColumnX = std::min(370, lastResultX);
        return;
    }
    const int otb = label("otbLbl")->x();
    // An earlier call may have moved the heading left. Putting it back first keeps the shifts from
    // adding up with each change of language.
    label("resultLbl")->move(kResultHeadingX, label("resultLbl")->y());
    if (appContext().LanguageIndex == kJapanese) {
        NameColumnX = label("infoLbl")->x() - otb - 3;
        ResultColumnX = label("resultLbl")->x() - otb - 12;
    } else {
        // Positions are relative to the one-touch heading: 454 - 359 + 5 gives 100 for the name
        // and 654 - 359 gives 295 for the result. Japanese gets 92 and 283.
        NameColumnX = label("infoLbl")->x() - otb + 5;
        ResultColumnX = label("resultLbl")->x() - otb;
    }
    // The results stand kBackupResultShift right of the column's start; the heading moves with a column moved left.
    const int moveLeft = ResultColumnX + kBackupResultShift - lastResultX;
    if (moveLeft > 0) {
        ResultColumnX -= moveLeft;
        label("resultLbl")->move(label("resultLbl")->x() - moveLeft, label("resultLbl")->y());
    }
}

void TBackupForm::fillList(const QStringList& names) {
    // Clearing or filling can change the current row, which must not count as a click.
    m_filling = true;
    // Rows keep their items while the names stay the same in number, so a rebuild in the middle of a click
    // never pulls an item away from under the list.
    if (m_list->count() != names.size()) {
        m_list->clear();
        m_list->addItems(names);
    } else {
        for (int i = 0; i < names.size(); ++i)
            if (m_list->item(i)->text() != names[i])
                m_list->item(i)->setText(names[i]);
    }
    m_filling = false;
    if (m_list->count() > 0)
        emit m_delegate->sizeHintChanged(m_list->model()->index(0, 0));
    // Times, results and check marks are read while painting, so they can be out of date even when
    // the names are the same.
    m_list->viewport()->update();
}

void TBackupForm::refreshList() {
    RefreshJobList(SortIndex());
    // If the list shrinks from five rows to three, a SelectedIndex of 4 becomes 2; an empty list
    // gives -1, which selects nothing.
    if (SelectedIndex >= m_list->count())
        SelectedIndex = m_list->count() - 1;
    // Rebuilding the items loses the view's selection, so it is set again from SelectedIndex.
    selectRow(SelectedIndex);
}

void TBackupForm::selectRow(int index) {
    // Keeps the change from reaching JobListLBClick, so callers update SelectedIndex and the
    // details themselves.
    m_filling = true;
    m_list->setCurrentRow(index);
    m_filling = false;
}

int TBackupForm::FirstSelectedIndex() const {
    // Asks the view rather than SelectedIndex, so the actions work on the row that is really
    // highlighted; -1 means none is.
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected())
            return i;
    return -1;
}

QString TBackupForm::FittedDescription(const QString& description, const QFontMetrics& metrics, int limit) {
    // The default description is stored as a fixed text and translated only for display, so it
    // follows the current language.
    const QString text = description == DefaultJobDescription ? Wording[122] : description;
    if (metrics.horizontalAdvance(text) <= limit)
        return text;
    // The first n characters that are too wide, from n = 30 on, lose their last three to the ellipsis; a shorter
    // description that is still too wide is shown whole with it.
    int n = 30;
    QString part = text.left(n);
    // Ends at the full length at the latest, because the whole text has just proved too wide. If
    // 36 characters are the first that do not fit, 33 are kept; a text of 20 that is too wide
    // keeps its 20.
    while (metrics.horizontalAdvance(part) <= limit)
        part = text.left(++n);
    return part.left(std::min<qsizetype>(part.size(), n - 3)) + QStringLiteral("...");
}

// Called for each row painted, so it works from a copy of the task. A bad index gives an empty
// look, and a name without a task gives the name alone.
TaskRowLook TBackupForm::RowLook(int index) const {
    TaskRowLook look;
    if (index < 0 || index >= m_list->count())
        return look;
    look.name = m_list->item(index)->text();
    JOBNODE task;
    look.found = taskNamed(look.name, task);
    if (!look.found)
        return look;
    if (index == SelectedIndex) {
        // In backup mode the description stays within the 200 pixel info column, in restore mode
        // within 300; 10 pixels are kept free in both.
        const int width = m_backupMode ? label("infoLbl")->width() : 300;
        look.description = FittedDescription(task.Description, QFontMetrics(m_list->font()), width - 10);
    }
    look.lastBackup = task.LastBackupTime == 0
                          ? Wording[30]
                          : Wording[29] + FormatDateTime(QLatin1Char(' ') + kTimeFormat, task.LastBackupTime);
    // Other result values leave the text empty, and paint then draws nothing in that column.
    if (task.Result == JobSucceeded || task.Result == JobFailed)
        look.result = ResultText(task.Result);
    look.resultFailed = task.Result == JobFailed;
    // An id of 0 means that no task is chosen, so a task whose own id is 0 must not match it.
    look.oneTouch = SameJobId(appContext().OneTouchJobId, task.Id) && task.Id != 0;
    return look;
}

void TBackupForm::ShowJobDetails(int index) {
    for (const DetailRow& row : kDetailRows) {
        QLabel* caption = label(row.caption);
        QLabel* value = label(row.value);
        // A caption 120 pixels wide ends at 160 and leaves 180 for its value. One that reaches
        // past 340 leaves a width of 0 rather than a negative one.
        const int left = caption->x() + caption->width();
        value->setGeometry(left, caption->y(), std::max(kDetailsRight - left, 0), caption->height());
    }
    if (index < 0) {
        for (const DetailRow& row : kDetailRows)
            label(row.value)->clear();
        return;
    }
    JOBNODE task;
    const QString name = index < m_list->count() ? m_list->item(index)->text() : QString();
    if (!taskNamed(name, task)) {
        Dialogs::errorBox(this, Wording[123]);
        return;
    }
    bool scheduleKnown = false;
    const QString schedule = scheduleText(task, scheduleKnown);
    // Holds the text of each details row except the schedule, which is written below only if its
    // kind is known.
    const struct {
        const char* value;
        QString text;
    } values[] = {
        {"DetailJobName", task.Name},
        {"DetailFolderCounts", QString::number(task.FolderCount)},
        {"DetailFileCounts", QString::number(task.FileCount)},
        {"DetailCreatedTime", FormatDateTime(kTimeFormat, task.CreatedTime)},
        {"DetailLastBackupTime",
         task.LastBackupTime == 0 ? QString() : FormatDateTime(kTimeFormat, task.LastBackupTime)},
        {"DetailDestination", FileName::readable(task.DestinationFile)},
        {"DetailTotalSize", FormatByteSize(0, quint64(task.TotalSize))},
        {"DetailCompression", task.Compress ? Wording[103] : Wording[104]},
        {"DetailEncrypt", task.Encrypt ? Wording[103] : Wording[104]},
    };
    // A value wider than the panel is shown smaller, else shortened in the middle with the whole of it as the hint.
    skin::FitRule dataRule;
    dataRule.maxLines = 1;
    dataRule.elide = Qt::ElideMiddle;
    for (const auto& v : values) {
        QLabel* value = label(v.value);
        value->setText(v.text);
        skin::fitInPlace(value, dataRule);
    }
    if (scheduleKnown) {
        QLabel* value = label("DetailSchedule");
        value->setText(schedule);
        skin::FitRule oneLine;
        oneLine.maxLines = 1;
        skin::fitInPlace(value, oneLine);
    }
}

void TBackupForm::JobListLBClick() {
    SelectedIndex = m_list->currentRow();
    if (SelectedIndex < 0) {
        ShowJobDetails(-1);
    } else {
        JOBNODE task;
        // Checked here first so that a vanished task gives this message once, instead of the
        // different one from ShowJobDetails.
        if (taskNamed(m_list->item(SelectedIndex)->text(), task))
            ShowJobDetails(SelectedIndex);
        else
            Dialogs::errorBox(this, Wording[124]);
    }
    // The rows are measured again: the selected one grows, the one before shrinks.
    refreshList();
}

void TBackupForm::JobListLBMouseDown(const QPoint& pos) {
    if (!m_backupMode)
        return;
    // With NameColumnX at 100, presses from 42 to 58 count, both ends included. Others only select
    // the row.
    const int x0 = (NameColumnX - kCheckColumnWidth) >> 1;
    if (pos.x() < x0 || pos.x() > x0 + kCheckColumnWidth)
        return;
    // The filter sees the press before the list does, so the selection may still be on another
    // row. The row is therefore taken from the position.
    const QListWidgetItem* item = m_list->itemAt(pos);
    JOBNODE task;
    if (!item || !taskNamed(item->text(), task))
        return;
    // A press on the task already chosen clears the choice, as 0 stands for none.
    setOneTouchTask(SameJobId(appContext().OneTouchJobId, task.Id) ? 0.0 : task.Id);
}

void TBackupForm::JobListLBKeyDown(int key) {
    if (key != Qt::Key_Space || !m_backupMode)
        return;
    const int index = FirstSelectedIndex();
    JOBNODE task;
    if (index < 0 || !taskNamed(m_list->item(index)->text(), task))
        return;
    // Space only ever chooses a task; it never clears the choice.
    if (!SameJobId(appContext().OneTouchJobId, task.Id))
        setOneTouchTask(task.Id);
}

void TBackupForm::setOneTouchTask(double id) {
    AppContext& ctx = appContext();
    // Leaves the registry and the autostart entry alone when nothing changes.
    if (ctx.OneTouchJobId == id)
        return;
    // Set before storing, so the check mark and the calls below use the new choice even if the
    // registry refuses it.
    ctx.OneTouchJobId = id;
    try {
        Registry reg;
        if (reg.openKey(ProductKey, true))
            reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), id);
    } catch (const RegistryError&) {
        // The choice holds for this run; the next change tries to store it again.
    }
    TMainMenuForm::CheckBackupScheduleConfigReg();
    TMainMenuForm::UpdateAutostartEntry();
    // The mark can leave one row and appear on another, so the whole view is repainted.
    m_list->viewport()->update();
}

void TBackupForm::JobListSortByComboBoxChange() {
    const int first = FirstSelectedIndex();
    // Sorting moves tasks between rows while the row numbers stay, so the selected task can only
    // be found again by its name.
    const QString remembered = first >= 0 ? m_list->item(first)->text() : QString();
    RefreshJobList(SortIndex());
    if (first < 0) {
        ShowJobDetails(-1);
    } else {
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->text() == remembered) {
                SelectedIndex = i;
                selectRow(i);
                ShowJobDetails(i);
                break;
            }
        }
    }
    m_list->viewport()->update();
}

void TBackupForm::newBtn_newClick() {
    EditingExistingTask = false;
    CopyJob(EditedJob, JOBNODE());
    // Links left over from an earlier edit would make the wizard take the new task for an existing
    // one.
    EditedJob.Watcher = nullptr;
    EditedJob.Prev = EditedJob.Next = nullptr;
    // The clock is read once, so the id and the creation time are the same moment.
    const TDateTime now = Clock::Now();
    EditedJob.Id = now;
    EditedJob.Description = DefaultJobDescription;
    EditedJob.CreatedTime = now;
    openWizard();
}

void TBackupForm::editBtn_newClick() {
    EditingExistingTask = true;
    const int index = FirstSelectedIndex();
    JOBNODE* node = index < 0 ? nullptr : nodeNamed(m_list->item(index)->text());
    if (!node) {
        Dialogs::errorBox(this, Wording[119]);
        return;
    }
    {
        // The whole node, its links and watcher included: the wizard tells an edit from a new task by the links.
        std::lock_guard guard(JobListLock);
        EditedJob = *node;
    }
    openWizard();
}

void TBackupForm::openWizard() {
    // EditedJob must be complete before this point, because LoadTask runs here. The window is
    // hidden, not closed, so that it still exists when the wizard is done.
    setEnabled(false);
    auto* wizard = new TWizardForm;
    wizard->move(pos());
    wizard->LoadTask();
    wizard->show();
    hide();
}

void TBackupForm::SelectTask(const QString& name) {
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text() == name) {
            // Has to precede refreshList, which selects whatever row SelectedIndex names. If no
            // row matches, the selection stays as it is.
            SelectedIndex = i;
            refreshList();
            ShowJobDetails(i);
            return;
        }
    }
}

void TBackupForm::deleteBtn_newClick() {
    const int index = FirstSelectedIndex();
    if (index < 0) {
        Dialogs::errorBox(this, Wording[119]);
        return;
    }
    // A run was started on a node of the job list, so tasks are not deleted while it is going.
    if (runGoing()) {
        Dialogs::errorBox(this, Wording[245]);
        return;
    }
    // Copied out, as the row's item may be gone after the refresh.
    const QString name = m_list->item(index)->text();
    if (!Dialogs::question(this, Wording[120] + QStringLiteral("\r\n- ") + name, Wording[99], Wording[103],
                           Wording[104], Dialogs::No))
        return;
    RemoveTaskShortcut(name);
    DeleteJobByName(name);
    // The widget's count is taken as still including the deleted row, so count - 2 is the last row
    // afterwards. Of five rows, deleting row 4 selects row 3 and deleting row 1 stays on 1;
    // deleting the only row gives -1.
    SelectedIndex = std::min(index, m_list->count() - 2);
    refreshList();
    ShowJobDetails(SelectedIndex);
}

void TBackupForm::backupBtnClick() {
    if (runGoing()) {
        Dialogs::messageBox(this, Wording[245], AppName, Dialogs::Icon::Information);
        return;
    }
    const int index = FirstSelectedIndex();
    JOBNODE* job = index < 0 ? nullptr : nodeNamed(m_list->item(index)->text());
    if (!job) {
        Dialogs::errorBox(this, Wording[119]);
        return;
    }
    setEnabled(false);
    // The form hands itself over and is then only hidden, so it stays alive during the run.
    TBackupProgressForm::StartVisibleRun(job, this);
    hide();
}

void TBackupForm::restoreBtn1Click() {
    if (m_list->count() == 0)
        return;
    if (FirstSelectedIndex() < 0) {
        Dialogs::errorBox(this, Wording[119]);
        return;
    }
    OpenRestoreWizard();
}

void TBackupForm::OpenRestoreWizard() {
    // The restore wizard takes the selected row's task from this window; it installs its opener when it is built
    // into the program.
    Forms::open(FormRestoreWizard, this);
}

void TBackupForm::backBtnClick() {
    // The main window takes over this window's place before close() leads to closeEvent, which
    // shows it.
    if (QWidget* main = mainWindow())
        main->move(pos());
    close();
}

void TBackupForm::closeEvent(QCloseEvent* event) {
    // A close event can arrive more than once; the main window is brought back only the first
    // time.
    if (!m_closing) {
        m_closing = true;
        hide();
        showMainWindowAgain();
    }
    event->accept();
    SkinForm::closeEvent(event);
}

bool TBackupForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        // The press is not swallowed, so the list goes on to select the row as usual.
        JobListLBMouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (watched == m_list && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Space is swallowed even in restore mode, so the list's own handling of the key never
        // changes the selection.
        JobListLBKeyDown(Qt::Key_Space);
        return true;
    }
    return SkinForm::eventFilter(watched, event);
}

} // namespace qk
