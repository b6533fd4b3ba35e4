/*
 * Leads the user through restoring one run of a backup task: choosing the run, choosing the
 * destination and the treatment of duplicates, then watching the progress. The constructor copies
 * the task and lists its runs from the record files in its history folder; NextBtnClick then moves
 * from page to page. An encrypted run takes a detour through the password dialog, whose callbacks
 * advance the wizard and bring it back on screen. The restore works on its own thread and reports
 * through View, which merges the reports for the GUI thread. Closing cancels that thread and waits
 * for it before the task list returns.
 */
#include "tasks/RestoreWizard.h"

#include "app/FormRegistry.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/PasswordDigest.h"
#include "engine/RestoreThread.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/Thread.h"
#include "tasks/BKForm.h"
#include "tasks/FolderTree.h"
#include "tasks/PwdDlg.h"
#include "tasks/WizardFrame.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

namespace qk {

QPointer<TrestoreWizardForm> restoreWizardForm;

namespace {

constexpr int kKorean = 5;
constexpr int kRussian = 7;
constexpr int kValueRight = 714; // value labels of page 3 end with the bar
const QPoint kPasswordOffset(186, 117);
const QString kRowTimeFormat = QStringLiteral("yyyy-mm-dd hh-nn-ss AM/PM");
// Each row carries the full path of its record file, so the file never has to be worked out from
// the time shown.
constexpr int RecordFileRole = Qt::UserRole + 1;
// The details group's captions and values, top down.
const char* const kDetailRows[][2] = {{"DstLbl", "DetailDestination"},
                                      {"FileCountLbl", "DetailFileCounts"},
                                      {"TotalFileSizeLbl", "DetailTotalSize"},
                                      {"CompressionLbl", "DetailCompression"},
                                      {"EncryptLbl", "DetailEncrypt"}};

struct CopyFileName {
    double runTime = 0;
    // Bits tested by rowPicture: 1 for encrypted, 2 for compressed. A name without the "_<flags>"
    // part leaves 0.
    int flags = 0;
};

// "<run time>_<flags>.dat" as a run's record is named (or "<run time>.dat"); anything else is no record.
bool parseRecordName(const QString& name, CopyFileName& parsed) {
    if (!name.endsWith(QLatin1String(".dat")))
        return false;
    QString number = name.chopped(4);
    parsed.flags = 0;
    // For "45000.5_3.dat" the bar is at 7, the digit is 3 and the rest from 9 is ".dat", which
    // gives flags 3 and number "45000.5". "45000.5_12.dat" is refused because "2.dat" follows the
    // digit, and "45000.5_.dat" because no digit follows the bar.
    if (const qsizetype bar = name.indexOf(QLatin1Char('_')); bar >= 0) {
        const QChar digit = bar + 1 < name.size() ? name.at(bar + 1) : QChar();
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9') || name.mid(bar + 2) != QLatin1String(".dat"))
            return false;
        parsed.flags = name.at(bar + 1).unicode() - '0';
        number = name.left(bar);
    }
    // A NaN would compare false with everything and break the ordering that the sort of the rows
    // relies on.
    return TryStrToFloat(number, parsed.runTime) && std::isfinite(parsed.runTime);
}

QPixmap rowPicture(int flags) {
    // Encryption wins: a run with flags 3, both encrypted and compressed, shows the encrypted
    // picture.
    if (flags & 1)
        return skin::copyPicture(skin::CopyPicture::Encrypted);
    if (flags & 2)
        return skin::copyPicture(skin::CopyPicture::Compressed);
    return skin::copyPicture(skin::CopyPicture::Plain);
}

// Long paths keep their end visible; the whole text is the tooltip.
void setFitted(QLabel* label, const QString& text) {
    // Shortens to the label's present width, so the label must have its final geometry before this
    // is called.
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

QLabel* captionLabel(QWidget* page, const char* name, int x, int y, int pointSize = 9, bool bold = false) {
    return WizardFrame::addPageLabel(page, name, QRect(x, y, 120, 22), pointSize, bold);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    // Sets the three text roles together, since labels, views and buttons do not all draw with the
    // same one.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    pal.setColor(QPalette::ButtonText, colour);
    widget->setPalette(pal);
}

// The Restore button of the task list opens the wizard for the selected task.
void openRestoreWizard(QWidget* from) {
    auto* list = qobject_cast<TBackupForm*>(from);
    // Any other kind of window, or a list with nothing selected, gives -1 and no wizard opens.
    const int index = list ? list->FirstSelectedIndex() : -1;
    if (index < 0)
        return;
    // Deleted at once rather than later: the destructor stops a restore still running, and all of
    // that is over before the new wizard enters itself in the same global pointer.
    delete restoreWizardForm.data();
    auto* wizard = new TrestoreWizardForm(list->jobList()->item(index)->text());
    // The constructor has already told the user why there is nothing to restore, so the wizard
    // goes without ever being shown.
    if (wizard->NoCopyFound) {
        wizard->close();
        return;
    }
    wizard->move(from->pos());
    wizard->show();
    // The task list stays disabled and hidden until the wizard's closeEvent brings it back.
    from->setEnabled(false);
    from->hide();
}

// The variable exists for its initialiser, which registers the opener during static
// initialisation.
[[maybe_unused]] const bool kOpenerInstalled = Forms::setOpener(FormRestoreWizard, openRestoreWizard);

} // namespace

// Carries the restore's reports to page 3. The worker never waits for the window: the latest texts are kept and
// applied on the GUI thread in one go, so thousands of small files cost one repaint each time the GUI gets to it.
class TrestoreWizardForm::View : public RestoreSink, public std::enable_shared_from_this<View> {
public:
    explicit View(TrestoreWizardForm* form) : m_form(form) {}

    void showStatus(const QString& text) override {
        update([&](Pending& p) {
            p.status = text;
            p.hasStatus = true;
        });
    }
    void showProcessed(const QString& text) override {
        update([&](Pending& p) {
            p.processed = text;
            p.hasProcessed = true;
        });
    }
    void showPercent(int percent) override {
        update([&](Pending& p) { p.percent = percent; });
    }

private:
    // What has been reported since the last flush. The two flags tell an empty text, which must
    // clear its label, from no report at all; for the percentage -1 means none.
    struct Pending {
        QString status;
        bool hasStatus = false;
        QString processed;
        bool hasProcessed = false;
        int percent = -1;
    };

    template <typename Change> void update(Change change) {
        std::lock_guard lock(m_lock);
        change(m_pending);
        // A flush is already queued and will pick up this change too, so only the latest value of
        // each kind survives.
        if (m_posted)
            return;
        // The queued call holds a shared pointer to this View, which therefore lives until flush
        // has run, even when the wizard is gone by then.
        m_posted = true;
        // Queued behind every earlier report and ahead of the thread's end, which arrives the same way.
        TThread::Queue([self = shared_from_this()] { self->flush(); });
    }

    void flush() {
        Pending pending;
        {
            std::lock_guard lock(m_lock);
            // Taking the reports and clearing m_posted happen under one lock. A report that comes
            // later then finds m_posted false and queues its own flush; with a gap between the two
            // steps it could be stored and never shown. The labels are set after the lock is
            // released, so painting does not hold up the worker.
            pending = std::exchange(m_pending, Pending());
            m_posted = false;
        }
        TrestoreWizardForm* form = m_form.data();
        // The wizard may have been destroyed while this call was queued; the reports are then
        // dropped.
        if (!form)
            return;
        // Paths come with every byte of their names; shown, bytes that are not UTF-8 read as \xNN.
        if (pending.hasStatus)
            setFitted(form->label("statusLbl"), FileName::readable(pending.status));
        if (pending.hasProcessed)
            setFitted(form->label("processedLbl"), FileName::readable(pending.processed));
        if (pending.percent >= 0 && pending.percent != form->m_bar->value())
            form->m_bar->setValue(pending.percent);
    }

    QPointer<TrestoreWizardForm> m_form;
    std::mutex m_lock;
    Pending m_pending;
    bool m_posted = false;
};

TrestoreWizardForm::TrestoreWizardForm(const QString& taskName, QWidget* parent)
    : SkinForm(parent, QStringLiteral("restoreWizardForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("ImgTitle")),
      m_frame(std::make_unique<WizardFrame>(this)) {
    restoreWizardForm = this;
    Forms::set(FormRestoreWizard, this);
    buildPage1(m_frame->addPage("selectPanel", "Image4"));
    buildPage2(m_frame->addPage("wherePanel", "Image5"));
    buildPage3(m_frame->addPage("progressPanel", "Image7"));
    m_frame->addButtonBar([this] { BackBtnClick(); }, [this] { NextBtnClick(); }, [this] { CancelBtnClick(); });
    m_backBtn = m_frame->backBtn();
    m_nextBtn = m_frame->nextBtn();
    m_cancelBtn = m_frame->cancelBtn();
    // Needs the pages and the buttons in place, because it looks up labels by name and uses them
    // without a null check.
    ApplyWordings();

    // Set before the lookup, so messages can name the task even when the job list no longer holds
    // it.
    RestoreJob.Name = taskName;
    {
        // The lock covers both the lookup and the copy, as the pointer found leads into the shared
        // list. From here on the wizard works with its own copy.
        std::lock_guard guard(JobListLock);
        if (const JOBNODE* job = FindJobByName(taskName))
            CopyJob(RestoreJob, *job);
    }
    // The copy stands outside the list, so it keeps neither a watcher nor links to neighbours.
    RestoreJob.Watcher = nullptr;
    RestoreJob.Prev = RestoreJob.Next = nullptr;
    step = 1;
    m_backBtn->setEnabled(false);
    // Matches the starting choice on page 2, where the original place is checked and no folder is
    // needed.
    setTreeEnabled(false);
    ShowPage(1);
    ListCopiesOfJob();
    // The tree (and the drive watchers that follow it) only for a wizard that is going to show.
    if (!NoCopyFound)
        m_tree->InitDstTree();
}

TrestoreWizardForm::~TrestoreWizardForm() {
    // A wizard destroyed without being closed (the program going down) still never leaves a restore running.
    stopRestore();
}

// Finds a label by its object name and gives null for an unknown one. The names in the build
// functions, ApplyWordings and placeCaptions must therefore agree exactly.
QLabel* TrestoreWizardForm::label(const char* name) const {
    return findChild<QLabel*>(QLatin1String(name));
}

void TrestoreWizardForm::buildPage1(QWidget* page) {
    WizardFrame::addPageLabel(page, "Label1", QRect(40, 17, 80, 24), 11, true);
    WizardFrame::addPageLabel(page, "Label2", QRect(120, 17, 500, 24), 11, true);
    m_copies = new QListWidget(page);
    m_copies->setObjectName(QStringLiteral("restoreItemListView"));
    m_copies->setGeometry(265, 50, 180, 254);
    m_copies->setSelectionMode(QAbstractItemView::SingleSelection);
    m_copies->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_copies->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_copies->setIconSize(QSize(16, 16));
    QPalette pal = m_copies->palette();
    pal.setColor(QPalette::Base, skin::palette().panel);
    pal.setColor(QPalette::Text, skin::palette().text);
    m_copies->setPalette(pal);
    connect(m_copies, &QListWidget::itemClicked, this, [this] { restoreItemListViewClick(); });

    m_details = new QGroupBox(page);
    m_details->setObjectName(QStringLiteral("DetailsGroup"));
    m_details->setGeometry(454, 72, 278, 232);
    setTextColour(m_details, skin::palette().text);
    // Five rows, 38 apart, start at 34, 72, 110, 148 and 186; the last ends at 208, within the
    // group's height of 232.
    int y = 34;
    for (const auto& row : kDetailRows) {
        captionLabel(m_details, row[0], 14, y);
        captionLabel(m_details, row[1], 134, y);
        y += 38;
    }
}

void TrestoreWizardForm::buildPage2(QWidget* page) {
    WizardFrame::addPageLabel(page, "Label3", QRect(40, 17, 80, 24), 11, true);
    WizardFrame::addPageLabel(page, "Label4", QRect(120, 17, 500, 24), 11, true);
    m_default = new QRadioButton(page);
    m_default->setObjectName(QStringLiteral("DefaultRB"));
    m_default->setGeometry(258, 52, 20, 22);
    m_default->setChecked(true);
    connect(m_default, &QRadioButton::clicked, this, &TrestoreWizardForm::DefaultRBClick);
    m_others = new QRadioButton(page);
    m_others->setObjectName(QStringLiteral("OthersRB"));
    m_others->setGeometry(455, 52, 20, 22);
    connect(m_others, &QRadioButton::clicked, this, &TrestoreWizardForm::OthersRBClick);
    // These captions are separate labels, not the radio buttons' own text, so eventFilter has to
    // pass clicks on them to the buttons.
    for (const char* caption : {"DefaultLabel", "OthersLabel"}) {
        QLabel* text = captionLabel(page, caption, 0, 52);
        text->setCursor(Qt::PointingHandCursor);
        text->installEventFilter(this);
    }

    m_tree = new FolderTree(FolderTree::Variant::RestoreDestination, page);
    m_tree->setObjectName(QStringLiteral("dstTreeView"));
    m_tree->setGeometry(265, 85, 475, 158);
    // The folder buttons act on the tree, which ignores them while it is disabled.
    const auto folderButton = [this, page](const char* name, const QString& stem, skin::ListIcon icon, int x,
                                           void (FolderTree::*action)()) {
        auto* button =
            ImageButton::listIcon(page, QLatin1String(name), QRect(x, 249, 24, 24), icon,
                                  {stem + QStringLiteral("MouseEnterImage"), stem + QStringLiteral("PressedImage"),
                                   stem + QStringLiteral("NormalImage")});
        button->onClick([tree = m_tree, action] { (tree->*action)(); });
        return button;
    };
    m_renameBtn =
        folderButton("renameBtn", QStringLiteral("rename"), skin::ListIcon::Edit, 265, &FolderTree::renameBtnClick);
    m_deleteBtn =
        folderButton("deleteBtn", QStringLiteral("delete"), skin::ListIcon::Delete, 295, &FolderTree::deleteBtnClick);
    m_newBtn = folderButton("newBtn", QStringLiteral("new"), skin::ListIcon::New, 325, &FolderTree::newBtnClick);

    // Radio buttons exclude each other among the children of one parent. A panel of their own
    // keeps these three apart from the two destination buttons on the page.
    auto* duplicates = new QWidget(page);
    duplicates->setObjectName(QStringLiteral("DuplicatePanel"));
    duplicates->setGeometry(245, 290, 516, 54);
    WizardFrame::addPageLabel(duplicates, "Label16", QRect(20, 0, 480, 22));
    // Each entry points at the member that receives its button, so one loop can create all three
    // and fill m_keep, m_overwrite and m_skip.
    const struct {
        const char* name;
        QRadioButton** box;
        int x;
    } modes[] = {{"KeepRB", &m_keep, 20}, {"OverwriteRB", &m_overwrite, 190}, {"SkipRB", &m_skip, 360}};
    for (const auto& mode : modes) {
        auto* box = new QRadioButton(duplicates);
        box->setObjectName(QLatin1String(mode.name));
        box->setGeometry(mode.x, 26, 165, 24);
        setTextColour(box, skin::palette().text);
        *mode.box = box;
    }
    m_keep->setChecked(true);
}

void TrestoreWizardForm::buildPage3(QWidget* page) {
    WizardFrame::addPageLabel(page, "restoreProgressLbl", QRect(40, 17, 500, 24), 11, true);
    const char* const rows[][2] = {{"taskNameItemLbl", "taskNameLbl"},
                                   {"taskDestLbl", "destinationLbl"},
                                   {"restoreProcessedLbl", "processedLbl"},
                                   {"restoreStatusLbl", "statusLbl"}};
    int y = 75;
    for (const auto& row : rows) {
        captionLabel(page, row[0], 150, y, 9, true);
        captionLabel(page, row[1], 270, y);
        y += 38;
    }
    m_bar = new QProgressBar(page);
    m_bar->setObjectName(QStringLiteral("PBar"));
    m_bar->setGeometry(150, 240, kValueRight - 150, 25);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
}

void TrestoreWizardForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_backBtn->setCaption(Wording[24]);
    // The button captions follow the present state (step, paused, ended), so new wordings can be
    // applied on whichever page is showing.
    m_cancelBtn->setCaption(m_restoreEnded ? Wording[92] : Wording[45]);
    if (step == 1)
        m_nextBtn->setCaption(Wording[44]);
    else if (step == 2)
        m_nextBtn->setCaption(appContext().LanguageIndex == kKorean ? Wording[44] : Wording[89]);
    else
        m_nextBtn->setCaption(RestorePaused ? Wording[91] : Wording[90]);
    const QString colon = QStringLiteral(" : ");
    const struct {
        const char* name;
        QString text;
    } captions[] = {
        {"Label1", Wording[38] + colon},
        {"Label3", Wording[47] + colon},
        {"Label2", Wording[100]},
        {"Label4", Wording[107] + colon},
        {"FileCountLbl", Wording[16] + colon},
        {"TotalFileSizeLbl", Wording[17] + colon},
        {"DstLbl", Wording[20] + colon},
        {"CompressionLbl", Wording[101] + colon},
        {"EncryptLbl", Wording[102] + colon},
        {"DefaultLabel", Wording[108]},
        {"OthersLabel", Wording[109]},
        {"Label16", Wording[110]},
        {"restoreProgressLbl", Wording[114] + colon},
        {"taskNameItemLbl", Wording[14] + colon},
        {"taskDestLbl", Wording[20] + colon},
        {"restoreStatusLbl", Wording[273] + colon},
        {"restoreProcessedLbl", Wording[86] + colon},
    };
    for (const auto& caption : captions)
        label(caption.name)->setText(caption.text);
    m_details->setTitle(Wording[12]);
    // The answers stand in their row at their places, a longer one pushing the next along; what the row cannot
    // hold is shortened, with its whole text as the tip.
    const struct {
        QRadioButton* box;
        int entry;
        int x;
    } answers[] = {{m_keep, 111, 20}, {m_overwrite, 112, 190}, {m_skip, 113, 360}};
    // First pass, left to right: if the first answer stands at 20 and is 200 wide, next becomes
    // 244 and the second answer moves there from its usual 190.
    int next = 0;
    for (const auto& answer : answers) {
        skin::forgetFit(answer.box);
        answer.box->setText(Wording[answer.entry]);
        answer.box->setToolTip(QString());
        const int x = std::max(answer.x, next);
        answer.box->setGeometry(x, answer.box->y(), answer.box->sizeHint().width(), answer.box->height());
        next = x + answer.box->width() + 24;
    }
    const int rowRight = m_skip->parentWidget()->width();
    // Second pass, right to left, so each box is measured against a right neighbour that has
    // already settled. With the row 516 wide, a last box at 400 and 150 wide overflows by 34; it
    // may go back up to 40 towards 360, so it moves to 366 and fits. The middle one must then end
    // before 354.
    for (int i = 2; i >= 0; --i) {
        QRadioButton* box = answers[i].box;
        const int right = i == 2 ? rowRight : answers[i + 1].box->x() - 12;
        if (box->geometry().right() >= right) {
            const int overflow = box->geometry().right() - right + 1;
            // Move back towards its place first, then shorten.
            const int back = std::min(overflow, box->x() - answers[i].x);
            box->move(box->x() - back, box->y());
            skin::fitButtonText(box, Wording[answers[i].entry], right - box->x());
        }
    }
    m_default->setAccessibleName(Wording[108]);
    m_others->setAccessibleName(Wording[109]);
    // Comes before the details are filled in again, because their destination is shortened to the
    // width its label gets here.
    placeCaptions();
    if (m_recordRead)
        ShowCopyDetails();
}

void TrestoreWizardForm::placeCaptions() {
    label("Label2")->move(label("Label2")->x(), appContext().LanguageIndex == kRussian ? 12 : 17);
    // Puts a value right after its caption. With a right edge the value fills the space up to it:
    // in the details group, 278 wide, the edge is 268, so a caption at 14 that is 80 wide leaves
    // the value at 97 with a width of 171. At least 40 is kept however long the caption. A right
    // edge of 0 sizes the value to its own text instead.
    const auto besides = [this](const char* captionName, const char* valueName, int gap, int right) {
        QLabel* caption = label(captionName);
        caption->adjustSize();
        QLabel* value = label(valueName);
        if (right > 0) {
            // On the caption's line, its text on the caption's baseline.
            value->setGeometry(caption->x() + caption->width() + gap, caption->y(),
                               std::max(40, right - caption->x() - caption->width() - gap), caption->height());
            value->setAlignment(caption->alignment());
        } else {
            value->move(caption->x() + caption->width() + gap, value->y());
            value->adjustSize();
        }
    };
    besides("Label1", "Label2", 3, 0);
    besides("Label3", "Label4", 3, 0);
    for (const auto& row : kDetailRows)
        besides(row[0], row[1], 3, m_details->width() - 10);
    besides("taskNameItemLbl", "taskNameLbl", 3, kValueRight);
    besides("taskDestLbl", "destinationLbl", 3, kValueRight);
    besides("restoreProcessedLbl", "processedLbl", 3, kValueRight);
    besides("restoreStatusLbl", "statusLbl", 6, kValueRight);
    // The two destinations side by side, each box followed by its caption.
    QLabel* defaultCaption = label("DefaultLabel");
    defaultCaption->adjustSize();
    defaultCaption->move(m_default->x() + 24, m_default->y() + 2);
    // A long first caption pushes the second button along: the caption starts at 282, so with a
    // width of 160 the button goes to 472 instead of 455.
    m_others->move(std::max(455, defaultCaption->x() + defaultCaption->width() + 30), m_default->y());
    QLabel* othersCaption = label("OthersLabel");
    othersCaption->adjustSize();
    othersCaption->move(m_others->x() + 24, m_others->y() + 2);
}

void TrestoreWizardForm::ListCopiesOfJob() {
    ListBackupCopies(RestoreJob.Id);
}

void TrestoreWizardForm::ListBackupCopies(double taskId) {
    m_copies->clear();
    const QString folder = HistoryFolder(taskId);
    const QString noCopy = Wording[161] + QStringLiteral("\r\n- ") + RestoreJob.Name;
    // A task that has no history folder gets the same message as one whose folder holds no
    // records.
    if (!QFileInfo(folder).isDir()) {
        Dialogs::errorBox(this, noCopy);
        NoCopyFound = true;
        return;
    }
    QDir dir(folder);
    // Cleared so that a leftover error from an earlier call is not reported as the reason for this
    // one.
    errno = 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // An empty list is an error of its own only when the folder cannot be read; a readable empty
    // folder goes on to the "no copy" message at the end.
    if (names.isEmpty() && !dir.isReadable()) {
        ReportError(RestoreJob.Name, folder + QLatin1Char('/'), ReportSystemError | ReportShowBox | ReportWriteLog,
                    errno ? errno : EACCES);
        NoCopyFound = true;
        return;
    }
    struct Row {
        CopyFileName parsed;
        QString name;
    };
    // The parsed time is kept with each name because the rows are ordered by number: 9.5 comes
    // before 10.5, while the text order of the directory listing has them the other way round.
    // Equal times stay in name order.
    QList<Row> rows;
    for (const QString& name : names) {
        CopyFileName parsed;
        if (parseRecordName(name, parsed))
            rows.append({parsed, name});
    }
    // Oldest first, as the records' names sort.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.parsed.runTime < b.parsed.runTime; });
    for (const Row& row : rows) {
        auto* item = new QListWidgetItem(QIcon(rowPicture(row.parsed.flags)),
                                         FormatDateTime(kRowTimeFormat, row.parsed.runTime), m_copies);
        item->setData(RecordFileRole, dir.filePath(row.name));
    }
    if (m_copies->count() == 0) {
        Dialogs::errorBox(this, noCopy);
        NoCopyFound = true;
    }
}

// Empty when no row is selected, which callers take as "nothing chosen".
QString TrestoreWizardForm::selectedRecordFile() const {
    const QList<QListWidgetItem*> chosen = m_copies->selectedItems();
    return chosen.isEmpty() ? QString() : chosen.first()->data(RecordFileRole).toString();
}

// Shows its own message on failure, so callers just stop. ChosenCopyRecord is replaced only after
// a successful read; until then it keeps the run read before.
bool TrestoreWizardForm::readRecord(const QString& path) {
    if (!QFileInfo::exists(path)) {
        Dialogs::errorBox(this, Wording[164]);
        return false;
    }
    const std::optional<BackupHistoryRecord> record = ReadHistoryRecord(path);
    if (!record) {
        Dialogs::errorBox(this, Wording[163] + QStringLiteral("\r\n- ") + path);
        return false;
    }
    ChosenCopyRecord = *record;
    m_recordRead = true;
    return true;
}

void TrestoreWizardForm::restoreItemListViewClick() {
    const QString path = selectedRecordFile();
    if (!path.isEmpty() && readRecord(path))
        ShowCopyDetails();
}

void TrestoreWizardForm::ShowCopyDetails() {
    const BackupHistoryRecord& r = ChosenCopyRecord;
    setFitted(label("DetailDestination"), FileName::readable(r.Destination));
    label("DetailFileCounts")->setText(QString::number(r.FileCount));
    label("DetailTotalSize")->setText(FormatByteSize(0, r.TotalSize));
    label("DetailCompression")->setText(Wording[r.Compressed ? 103 : 104]);
    label("DetailEncrypt")->setText(Wording[r.Encrypted ? 103 : 104]);
}

// Shows a page and sets its buttons but leaves step alone, so callers change step themselves. A
// number other than 1 to 3 changes nothing.
void TrestoreWizardForm::ShowPage(int newStep) {
    switch (newStep) {
    case 1:
        // Coming back from page 2 also lands here, so the user has to select a run again before
        // Next goes on.
        m_copies->clearSelection();
        m_backBtn->setEnabled(false);
        m_nextBtn->setCaption(Wording[44]);
        break;
    case 2:
        m_nextBtn->setCaption(appContext().LanguageIndex == kKorean ? Wording[44] : Wording[89]);
        m_backBtn->setEnabled(true);
        if (m_tree->isEnabled())
            m_tree->setFocus();
        break;
    case 3:
        m_backBtn->setEnabled(false);
        m_nextBtn->setCaption(Wording[90]);
        RestorePaused = false;
        break;
    default:
        return;
    }
    m_frame->showPage(newStep);
}

void TrestoreWizardForm::BackBtnClick() {
    if (step == 2)
        ShowPage(--step);
}

void TrestoreWizardForm::CancelBtnClick() {
    // Moved before closing, so the task list reappears where the wizard stood.
    if (BackupForm)
        BackupForm->move(pos());
    close();
}

// Reads the path remembered by NextBtnClick, not the list's selection. With no path remembered it
// returns false without a message.
bool TrestoreWizardForm::LoadCopyRecord() {
    return !m_chosenFile.isEmpty() && readRecord(m_chosenFile);
}

bool TrestoreWizardForm::CheckRestorePassword(const QString& typed) {
    const QString digest = ArchivePasswordDigest(typed);
    // An empty digest is refused outright, so it can never match a record whose own digest is
    // empty.
    if (digest.isEmpty() || digest != ChosenCopyRecord.PasswordDigest) {
        // While the dialog is up the wizard is hidden, so the message belongs to the dialog.
        QWidget* owner = m_passwordDlg ? static_cast<QWidget*>(m_passwordDlg.data()) : this;
        Dialogs::errorBox(owner, Wording[167]);
        return false;
    }
    // The page changes while the wizard is still hidden. The true result then closes the dialog,
    // and Closed shows the wizard already on page 2; after Cancel the step is still 1.
    if (step == 1) {
        step = 2;
        ShowPage(2);
    }
    return true;
}

// One button with three meanings: on page 1 it accepts the run, on page 2 it starts the restore,
// and on page 3 it pauses or resumes.
void TrestoreWizardForm::NextBtnClick() {
    if (step == 1) {
        // The decision concerns the selected run, however it was selected.
        const QString path = selectedRecordFile();
        if (path.isEmpty()) {
            Dialogs::errorBox(this, Wording[162]);
            return;
        }
        if (!readRecord(path))
            return;
        ShowCopyDetails();
        m_chosenFile = path;
        if (!ChosenCopyRecord.Encrypted) {
            step = 2;
            ShowPage(2);
            return;
        }
        TdecryptPasswordDlg::Client client;
        QPointer<TrestoreWizardForm> self(this);
        // Only the trimmed text is checked, so " abc " is the same password as "abc".
        client.Ok = [self](const QString&, const QString& trimmed) {
            return self && self->CheckRestorePassword(trimmed);
        };
        client.Closed = [self](QPoint dialogPos) {
            // When the wizard itself is closing it also closes the dialog, and must not be brought
            // back on screen by that.
            if (!self || self->m_closing)
                return;
            // Takes off the offset that Open added, so the wizard follows if the user dragged the
            // dialog: a dialog left at 486, 317 puts the wizard at 300, 200.
            self->move(dialogPos - kPasswordOffset);
            self->setEnabled(true);
            self->show();
            self->raise();
            self->activateWindow();
        };
        m_passwordDlg = TdecryptPasswordDlg::Open(this, std::move(client), TdecryptPasswordDlg::Opener::Hides);
        setEnabled(false);
        hide();
        return;
    }
    if (step == 2) {
        // The run is read again from its own file: the one chosen on page 1, whatever happened since.
        if (!LoadCopyRecord())
            return;
        QString target;
        // With the original place chosen the tree is not consulted and target stays empty.
        if (m_others->isChecked() && !checkTarget(target))
            return;
        step = 3;
        ShowPage(3);
        startRestore(target);
        return;
    }
    // A click is ignored before the thread exists and after it has ended.
    if (!m_thread || m_restoreEnded)
        return;
    RestorePaused = !RestorePaused;
    m_thread->Pause(RestorePaused);
    m_nextBtn->setCaption(RestorePaused ? Wording[91] : Wording[90]);
}

// Tells the user why a folder is refused. Target may already be filled in when the result is
// false, so it counts only after true.
bool TrestoreWizardForm::checkTarget(QString& target) {
    QTreeWidgetItem* node = m_tree->currentItem();
    if (!node) {
        Dialogs::errorBox(this, Wording[136]);
        return false;
    }
    const QString refused = Wording[137] + QStringLiteral("\r\n- ");
    target = m_tree->ResolveNodePath(node);
    // The computer, My Computer and the other nodes that stand for no one folder.
    if (target.isEmpty()) {
        Dialogs::errorBox(this, refused + node->text(0));
        return false;
    }
    // Restoring into the run itself would copy the run into itself without end.
    if (restoreThread::InsideRunFolder(target, ChosenCopyRecord)) {
        Dialogs::errorBox(this, refused + FileName::readable(target));
        return false;
    }
    return true;
}

void TrestoreWizardForm::startRestore(const QString& target) {
    label("taskNameLbl")->setText(ChosenCopyRecord.TaskName);
    setFitted(label("destinationLbl"),
              FileName::readable(m_others->isChecked() ? target : ChosenCopyRecord.Destination));
    label("statusLbl")->clear();
    label("processedLbl")->clear();
    m_bar->setValue(0);
    // A new View for this restore, held by the wizard and handed to the thread as the sink for its
    // reports.
    m_view = std::make_shared<View>(this);
    m_thread = std::make_unique<restoreThread>(m_view);
    // The thread gets its own copy of the record and all its settings before Start, so it depends
    // on no widget while it runs.
    m_thread->ChosenCopyRecord = ChosenCopyRecord;
    m_thread->ToOriginalPlace = m_default->isChecked();
    m_thread->TargetFolder = target;
    // Keeping the newer file is the fallback when neither of the other two buttons is checked.
    m_thread->DuplicateMode = m_overwrite->isChecked() ? restoreThread::Overwrite
                              : m_skip->isChecked()    ? restoreThread::Skip
                                                       : restoreThread::KeepNewer;
    m_thread->TaskName = RestoreJob.Name;
    QPointer<TrestoreWizardForm> self(this);
    // Guarded by a QPointer because the wizard may be gone when the end of the thread is
    // announced.
    m_thread->OnTerminate = [self] {
        if (self)
            self->OnRestoreThreadTerminate();
    };
    // Reset before Start, so runningRestore and the pause button count the thread as running from
    // its first moment.
    m_restoreEnded = false;
    m_thread->Start();
}

void TrestoreWizardForm::OnRestoreThreadTerminate() {
    // Only marks the end. The thread object stays until stopRestore, so a non-null m_thread alone
    // does not mean that a restore is running.
    m_restoreEnded = true;
    m_nextBtn->setEnabled(false);
    m_cancelBtn->setCaption(Wording[92]);
}

restoreThread* TrestoreWizardForm::runningRestore() const {
    return m_thread && !m_restoreEnded ? m_thread.get() : nullptr;
}

// Cancels, waits, then frees, in that order, so the object is not destroyed under a working
// thread. Both closeEvent and the destructor call it; the second call finds no thread and returns.
void TrestoreWizardForm::stopRestore() {
    if (!m_thread)
        return;
    // A pause is let go first: a paused thread would never see the cancel.
    m_thread->CancelRestore();
    // Serves the GUI meanwhile, so reports the thread is waiting to hand over still arrive.
    m_thread->WaitFor();
    m_thread.reset();
}

// The tree and its three folder buttons are switched together, so none of the buttons looks usable
// while the tree ignores it.
void TrestoreWizardForm::setTreeEnabled(bool enabled) {
    m_tree->setEnabled(enabled);
    for (ImageButton* button : {m_renameBtn, m_deleteBtn, m_newBtn})
        button->setEnabled(enabled);
}

void TrestoreWizardForm::DefaultRBClick() {
    setTreeEnabled(false);
}

void TrestoreWizardForm::OthersRBClick() {
    setTreeEnabled(true);
}

void TrestoreWizardForm::DefaultLabelClick() {
    // click() emits clicked just as the mouse does, and that signal switches the tree; setChecked
    // would only move the mark.
    m_default->click();
}

void TrestoreWizardForm::OthersLabelClick() {
    m_others->click();
}

bool TrestoreWizardForm::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the press of the left button and still lets the event go on to the base class.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == label("DefaultLabel"))
            DefaultLabelClick();
        else if (watched == label("OthersLabel"))
            OthersLabelClick();
    }
    return SkinForm::eventFilter(watched, event);
}

void TrestoreWizardForm::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        // Set before anything that can let other events in. stopRestore serves the GUI while it
        // waits, so a second close may arrive meanwhile; it then skips this block.
        m_closing = true;
        // Its Closed callback runs during this call, sees m_closing and leaves the wizard alone.
        if (m_passwordDlg)
            m_passwordDlg->close();
        // The restore is over before the task list can be used again.
        stopRestore();
        hide();
        // During shutdown the task list stays hidden instead of flashing up once more.
        if (BackupForm && !appContext().ShuttingDown) {
            BackupForm->setEnabled(true);
            BackupForm->show();
            BackupForm->raise();
            BackupForm->activateWindow();
        }
    }
    event->accept();
    SkinForm::closeEvent(event);
}

} // namespace qk
