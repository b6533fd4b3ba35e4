/*
 * Builds the window where the user picks a direction and a browser, then runs one transfer at a
 * time between the PC and the bookmark drive. Create checks the drive and its folder before any
 * window exists; the Start click checks the choices and passes them to RunBookmarkAction, which
 * splits by browser. Firefox and Chrome run on threads that report back through callbacks, while
 * Internet Explorer's archive work is waited for in place. startJob and endJob bracket each job,
 * and m_busy between them blocks a second start and an ordinary close. The threads reach the
 * window through a QPointer, since it may be deleted before they end.
 */
#include "bookmarks/ZLbookmark.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/PictureButton.h"
#include "bookmarks/BookmarkPictures.h"
#include "bookmarks/BookmarkThread.h"
#include "bookmarks/Bookmarkfunction.h"
#include "bookmarks/ChromeBookmarks.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/Log.h"
#include "core/Wording.h"
#include "engine/ArchiveJob.h"
#include "engine/SevenZipArchiver.h"
#include "platform/Dialogs.h"
#include "platform/Thread.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <functional>

namespace qk {

// Becomes null by itself when the window is destroyed, which happens on close, so it must be
// tested before use.
QPointer<TZLBookmarkForm> ZLBookmarkForm;

// One Chrome merge, shared by the window and its worker: either may be gone first.
struct ChromeJob {
    chrome merger;
    QString source;
    // Set on the window's side and read by the merger through StopRequested while the worker runs,
    // hence atomic.
    std::atomic<bool> cancelled{false};
    // A plain bool is enough: the worker writes it as its last step, and chromeDone reads it once
    // the thread has terminated.
    bool ok = false;
};

namespace {

namespace pictures = bookmarkPictures;

const QSize kTileSize(110, 110);
const QSize kDirectionSize(170, 64);

// Runs one piece of work off the window's thread.
class WorkThread : public TThread {
public:
    explicit WorkThread(std::function<void()> work) : m_work(std::move(work)) {}

protected:
    void Execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

// Runs one archive job off the window's thread while the window keeps answering (the label blinks).
void runOffWindowThread(std::function<void()> work) {
    // Callers capture their locals by reference and read the result right after this returns, so
    // the work must be finished by then.
    WorkThread worker(std::move(work));
    worker.Start();
    worker.WaitFor();
}

// The Bookmark Sync tile and the device picker open the window for the chosen bookmark drive; it takes the
// opener's place and hides it, or tells why it cannot open and leaves the opener as it was.
const bool registered = [] {
    // Runs during static initialization, so the opener is registered before main starts. The
    // constant exists only to trigger that call.
    Forms::setOpener(FormBookmark, [](QWidget* from) {
        // The constructor registers the window under FormBookmark, so one that is already open is
        // brought forward instead of a second being made.
        if (QWidget* open = Forms::get(FormBookmark)) {
            open->show();
            open->raise();
            return;
        }
        // Create has already shown its own message when it returns null, so nothing more is said
        // here and the opener stays visible.
        if (TZLBookmarkForm* form = TZLBookmarkForm::Create(from, DeviceList::bookmarkDrive())) {
            form->show();
            if (from)
                from->hide();
        }
    });
    return true;
}();

void informationBox(QWidget* owner, const QString& text) {
    Dialogs::messageBox(owner, text, QStringLiteral("Information"), Dialogs::Icon::Information);
}

} // namespace

TZLBookmarkForm* TZLBookmarkForm::Create(QWidget* opener, const QString& bookmarkDrive) {
    // The drive is tested before the folder: with no drive mounted, making MyFavorite would write
    // into the bare mount path.
    if (!IsBookmarkDrivePresent(bookmarkDrive)) {
        Dialogs::errorBox(opener, Wording[294]);
        return nullptr;
    }
    // cleanPath drops a trailing slash, so both "/media/key" and "/media/key/" give
    // "/media/key/MyFavorite".
    const QString folder = QDir::cleanPath(bookmarkDrive) + QStringLiteral("/MyFavorite");
    if (!QFileInfo(folder).isDir()) {
        WriteEventLog(QString(), folder);
        try {
            EnsureDirectory(folder);
        } catch (const BookmarkFolderError&) {
            Dialogs::errorBox(opener, Wording[254]);
            return nullptr;
        }
    }
    auto* form = new TZLBookmarkForm(opener, bookmarkDrive);
    // Set after construction, so the constructor and what it calls cannot rely on FavoriteFolder.
    form->FavoriteFolder = folder;
    return form;
}

TZLBookmarkForm::TZLBookmarkForm(QWidget* opener, const QString& bookmarkDrive)
    : SkinForm(nullptr, QStringLiteral("ZLBookmarkForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("imgMyFavBG")),
      BookmarkDrive(QDir::cleanPath(bookmarkDrive)) {
    // An accepted close destroys the object. Callbacks that may arrive later therefore test a
    // QPointer instead of keeping a bare this.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    ZLBookmarkForm = this;
    Forms::set(FormBookmark, this);
    // The widgets must exist before ApplyWordings, which looks up the title by object name and
    // uses the buttons and the progress label without null checks.
    buildWindow();
    ApplyWordings();
    if (opener)
        move(opener->pos());

    const bool firefoxFound = IsFirefoxInstalled();
    m_tiles[BrowserFirefox].disabled->setVisible(!firefoxFound);
    m_tiles[BrowserFirefox].button->setEnabled(firefoxFound);
    // The starting value never ends up as the path when nothing is found: ChromeBookmarksPath is
    // then left empty, which startChrome treats as no target when restoring.
    QString found = QStringLiteral("xp");
    const bool chromeFound = chrome::FindChromeBookmarksFile(found);
    ChromeBookmarksPath = chromeFound ? found : QString();
    m_tiles[BrowserChrome].disabled->setVisible(!chromeFound);
    m_tiles[BrowserChrome].button->setEnabled(chromeFound);
}

TZLBookmarkForm::~TZLBookmarkForm() {
    // The worker's closures share ownership of the job, so it outlives the window. Raising the
    // flag asks the merge to stop, and the destructor does not wait for it.
    if (m_chromeJob)
        m_chromeJob->cancelled = true;
}

void TZLBookmarkForm::buildWindow() {
    QLabel* title = addLabel(QStringLiteral("TitleLbl"), QRect(24, 12, 500, 30), 14, true);
    title->setObjectName(QStringLiteral("TitleLbl"));
    addImage(QStringLiteral("imgPCIcon"), QRect(40, 110, 90, 90), pictures::computer(QSize(90, 90)));
    addImage(QStringLiteral("imgZLIcon"), QRect(40, 250, 90, 90), pictures::drive(QSize(90, 90)));

    struct DirectionSpec {
        const char* prefix;
        int direction;
        int top;
        PictureButton** button;
        QLabel** chosen;
    } directions[] = {{"imgPCtoZL", DirectionToDrive, 123, &m_toDrive, &m_toDriveChosen},
                      {"imgZLtoPC", DirectionToPC, 263, &m_toPC, &m_toPCChosen}};
    // Each direction gets a button and a "chosen" picture in the same rectangle. The table holds
    // the addresses of the member pointers, so the loop can fill in m_toDrive, m_toPC and their
    // pictures.
    for (const DirectionSpec& entry : directions) {
        const QString prefix = QLatin1String(entry.prefix);
        const bool toDrive = entry.direction == DirectionToDrive;
        const QRect rect(150, entry.top, kDirectionSize.width(), kDirectionSize.height());
        auto* button =
            new PictureButton(this, prefix + QStringLiteral("Btn"), rect, prefix + QStringLiteral("Normal"),
                              pictures::directionButton(toDrive, pictures::DirectionLook::Normal, kDirectionSize),
                              prefix + QStringLiteral("Over"),
                              pictures::directionButton(toDrive, pictures::DirectionLook::Over, kDirectionSize));
        QLabel* chosen = addImage(prefix + QStringLiteral("Confirm"), rect,
                                  pictures::directionButton(toDrive, pictures::DirectionLook::Chosen, kDirectionSize));
        chosen->setAttribute(Qt::WA_TransparentForMouseEvents);
        chosen->stackUnder(button);
        chosen->hide();
        // The click handler outlives the local table, so it captures a copy of the number and not
        // the entry.
        const int direction = entry.direction;
        button->onClick([this, direction] { chooseDirection(direction); });
        *entry.button = button;
        *entry.chosen = chosen;
    }

    struct TileSpec {
        int browser;
        const char* off;
        const char* on;
        const char* disabled; // nullptr: always offered
        pictures::Browser picture;
        int left;
        const char* caption; // the pictures alone do not tell the browsers apart
    } tiles[] = {
        {BrowserIE, "imgIEoff", "imgIEon", nullptr, pictures::Browser::InternetExplorer, 380, "Internet Explorer"},
        {BrowserFirefox, "imgFFoff", "imgFFon", "imgFFdisable", pictures::Browser::Firefox, 510, "Firefox"},
        {BrowserChrome, "imgChromeOff", "imgChromeOn", "imgChromeDisable", pictures::Browser::Chrome, 640, "Chrome"}};
    for (const TileSpec& entry : tiles) {
        // Tiles are 110 wide and start at 380, 510 and 640, which leaves a gap of 20 between
        // neighbours.
        const QRect rect(entry.left, 160, kTileSize.width(), kTileSize.height());
        // The browser constant is the index, so slots 1 to 3 are filled and slot 0, BrowserNone,
        // keeps its null pointers.
        Tile& tile = m_tiles[entry.browser];
        tile.button =
            new PictureButton(this, QLatin1String(entry.off) + QStringLiteral("Btn"), rect, QLatin1String(entry.off),
                              pictures::browserTile(entry.picture, pictures::TileLook::Off, kTileSize));
        tile.on = addImage(QLatin1String(entry.on), rect,
                           pictures::browserTile(entry.picture, pictures::TileLook::On, kTileSize));
        tile.on->setAttribute(Qt::WA_TransparentForMouseEvents);
        tile.on->stackUnder(tile.button);
        tile.on->hide();
        // Internet Explorer has no disabled picture, so its tile.disabled stays null; code that
        // uses that pointer must stick to Firefox and Chrome or test it first.
        if (entry.disabled) {
            tile.disabled = addImage(QLatin1String(entry.disabled), rect,
                                     pictures::browserTile(entry.picture, pictures::TileLook::Disabled, kTileSize));
            tile.disabled->setAttribute(Qt::WA_TransparentForMouseEvents);
            tile.disabled->stackUnder(tile.button);
            tile.disabled->hide();
        }
        // The caption is 10 wider than the tile on both sides. For the first tile it covers x 370
        // up to 500, exactly where the next caption begins, so a wider one would overlap. The
        // tile's bottom() is 269, which puts the caption at y 273.
        QLabel* caption = addLabel(QLatin1String(entry.off) + QStringLiteral("Caption"),
                                   QRect(entry.left - 10, rect.bottom() + 4, kTileSize.width() + 20, 18), 9);
        caption->setAlignment(Qt::AlignCenter);
        caption->setText(QLatin1String(entry.caption));
        const int browser = entry.browser;
        tile.button->onClick([this, browser] { chooseBrowser(browser); });
    }

    m_progress = addLabel(QStringLiteral("progressLB"), QRect(380, 300, 370, 26), 11, true);
    m_progress->setAlignment(Qt::AlignCenter);
    QPalette red = m_progress->palette();
    red.setColor(QPalette::WindowText, skin::palette().danger);
    m_progress->setPalette(red);
    m_progress->hide();
    m_progressTimer = new QTimer(this);
    m_progressTimer->setObjectName(QStringLiteral("ProgressTimer"));
    // Each tick flips the label, so a full blink takes one second.
    m_progressTimer->setInterval(500);
    connect(m_progressTimer, &QTimer::timeout, this, &TZLBookmarkForm::ProgressTimerTimer);

    m_startBtn = addButton(QStringLiteral("BackupStartBtn"), QRect(440, 360, 150, 36));
    m_startBtn->onClick([this] { BackupStartBtnClick(); });
    m_backBtn = addButton(QStringLiteral("backBtn"), QRect(610, 360, 150, 36));
    m_backBtn->onClick([this] { backBtnClick(); });

    const char* footers[] = {"Internet Explorer® is a registered trademark of Microsoft Corporation.",
                             "Firefox® is a registered trademark of the Mozilla Foundation.",
                             "Google Chrome® is registered trademark of Google Inc."};
    int top = 452;
    int index = 1;
    for (const char* footer : footers) {
        QLabel* line = addLabel(QStringLiteral("FooterLbl%1").arg(index++), QRect(40, top, 720, 18), 8);
        // The texts contain the registered sign, which is not ASCII, so they are decoded as UTF-8.
        line->setText(QString::fromUtf8(footer));
        QPalette muted = line->palette();
        muted.setColor(QPalette::WindowText, skin::palette().mutedText);
        line->setPalette(muted);
        top += 20;
    }
}

void TZLBookmarkForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    findChild<QLabel*>(QStringLiteral("TitleLbl"))->setText(Wording[251]);
    m_startBtn->setCaption(Wording[appContext().LanguageIndex == 5 ? 308 : 89]);
    // Follows the job's state, so applying the wordings again during a Chrome merge keeps the
    // cancel caption.
    m_backBtn->setCaption(Wording[m_chromeJob ? 45 : 24]);
    m_progress->setText(Wording[231]);
}

void TZLBookmarkForm::showEvent(QShowEvent* event) {
    SkinForm::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimizing, and
    // keeps the user's choices. A show made by the program starts with nothing chosen.
    if (event->spontaneous())
        return;
    Browser = BrowserNone;
    Direction = DirectionNone;
    showChoices();
}

void TZLBookmarkForm::chooseDirection(int direction) {
    Direction = direction;
    showChoices();
}

void TZLBookmarkForm::chooseBrowser(int browser) {
    if (!m_tiles[browser].button->isEnabled())
        return;
    Browser = browser;
    showChoices();
}

// Derives all the pictures from Direction and Browser, so at most one direction and one tile look
// chosen, and the None values clear them. Call it after changing either field.
void TZLBookmarkForm::showChoices() {
    m_toDriveChosen->setVisible(Direction == DirectionToDrive);
    m_toPCChosen->setVisible(Direction == DirectionToPC);
    for (int browser : {BrowserIE, BrowserFirefox, BrowserChrome})
        m_tiles[browser].on->setVisible(Browser == browser);
}

void TZLBookmarkForm::BackupStartBtnClick() {
    if (m_busy)
        return;
    // Sampled at the click and handed to the thread later; RunBookmarkAction does not refresh it.
    if (Browser == BrowserFirefox)
        FirefoxRunning = IsFirefoxRunning();
    // Comes before the choice checks, so with Chrome running and no direction picked the user sees
    // message 285, not 261.
    if (Browser == BrowserChrome && chrome::IsChromeRunning(ChromeBookmarksPath)) {
        Dialogs::errorBox(this, Wording[285]);
        return;
    }
    if (Direction != DirectionToDrive && Direction != DirectionToPC) {
        Dialogs::errorBox(this, Wording[261]);
        return;
    }
    if (Browser != BrowserIE && Browser != BrowserFirefox && Browser != BrowserChrome) {
        Dialogs::errorBox(this, Wording[264]);
        return;
    }
    RunBookmarkAction(Browser, Direction);
}

// Checks its arguments again because it is public and can be called without the Start button. It
// does not test m_busy, so the caller must make sure that no job is running.
void TZLBookmarkForm::RunBookmarkAction(int browser, int direction) {
    if (browser != BrowserIE && browser != BrowserFirefox && browser != BrowserChrome) {
        Dialogs::errorBox(this, Wording[264]);
        return;
    }
    if (direction != DirectionToDrive && direction != DirectionToPC) {
        Dialogs::errorBox(this, Wording[261]);
        return;
    }
    // The drive may have been pulled since the window opened; its mount folder must not be written to.
    if (!IsBookmarkDrivePresent(BookmarkDrive)) {
        Dialogs::errorBox(this, Wording[294]);
        return;
    }
    if (browser == BrowserChrome && chrome::IsChromeRunning(ChromeBookmarksPath)) {
        Dialogs::errorBox(this, Wording[285]);
        return;
    }
    // A restore needs a file saved earlier. Testing for it before startJob gives its own message
    // in place of the general failure one.
    if (browser == BrowserChrome && direction == DirectionToPC &&
        !QFileInfo(FavoriteFolder + QStringLiteral("/Chrome/Bookmarks")).isFile()) {
        Dialogs::errorBox(this, Wording[286]);
        return;
    }
    if (browser == BrowserFirefox) {
        startJob();
        auto* thread = new BookmarkThread;
        thread->FirefoxRunning = FirefoxRunning;
        thread->Direction = direction;
        thread->FavoriteFolder = FavoriteFolder;
        thread->DriveMountPoint = BookmarkDrive;
        thread->FreeOnTerminate = true;
        QPointer<TZLBookmarkForm> self(this);
        // Ends the blinking while the thread may still be running. m_busy stays set and the
        // buttons stay disabled until OnTerminate.
        thread->OnProgressDone = [self] {
            if (self) {
                self->m_progressTimer->stop();
                self->m_progress->hide();
            }
        };
        thread->OnTerminate = [self] {
            if (self)
                self->OnFirefoxThreadDone();
        };
        // Stored before Start, so that OnFirefoxThreadDone, which clears it, cannot be overtaken
        // by this assignment. The thread's fields are filled in earlier for a like reason: it may
        // read them at once.
        FirefoxThread = thread;
        thread->Start();
        return;
    }
    startJob();
    bool ok = false;
    try {
        if (browser == BrowserChrome) {
            // True means the worker has taken over and chromeDone will call endJob, so this method
            // must not. False falls through with ok still false and ends in message 283.
            if (startChrome(direction))
                return;
        } else {
            ok = runIE(direction);
        }
    } catch (const BookmarkFolderError&) {
        // EnsureDirectory throws before startChrome creates its thread or stores m_chromeJob, so
        // ending the job is all the cleanup needed. It is done before the box opens, so the label
        // does not blink behind it.
        endJob();
        Dialogs::errorBox(this, Wording[254]);
        return;
    }
    endJob();
    if (ok)
        informationBox(this, Wording[282]);
    else
        Dialogs::errorBox(this, Wording[283]);
}

bool TZLBookmarkForm::runIE(int direction) {
    const QString favorites = GetFavoritesFolder();
    const QString folder = FavoriteFolder + QStringLiteral("/IE");
    const QString archive = folder + QStringLiteral("/IEBookmark.enc");
    if (direction == DirectionToDrive) {
        // Nothing to keep: the archive on the drive stays as it was.
        if (!QFileInfo(favorites).isDir())
            return false;
        EnsureDirectory(folder);
        return CompressToArchive(favorites, archive, FavoritesArchivePassword());
    }
    // Unpacks into the favorites folder itself, which ExtractArchive creates if it is missing.
    return ExtractArchive(archive, favorites, FavoritesArchivePassword());
}

// The merge runs on a worker of its own: a large file takes a while, and the window keeps answering meanwhile.
bool TZLBookmarkForm::startChrome(int direction) {
    // Ownership is shared by m_chromeJob, the work closure and the OnTerminate closure, so the job
    // lives until the last of them lets go.
    auto job = std::make_shared<ChromeJob>();
    chrome& merger = job->merger;
    const QString folder = FavoriteFolder + QStringLiteral("/Chrome");
    // The two directions swap source and target: towards the drive the profile's file is merged
    // into MyFavorite/Chrome/Bookmarks, towards the PC the drive's file is merged into the
    // profile's. The backup path lies on the drive in both cases.
    if (direction == DirectionToDrive) {
        EnsureDirectory(folder);
        job->source = ChromeBookmarksPath;
        merger.ChromeTargetPath = folder + QStringLiteral("/Bookmarks");
        merger.ChromeTempPath = folder + QStringLiteral("/BookmarksTemp");
    } else {
        job->source = folder + QStringLiteral("/Bookmarks");
        merger.ChromeTargetPath = ChromeBookmarksPath;
    }
    merger.ChromeBakPath = folder + QStringLiteral("/BookmarksBak");
    // Happens when restoring with no Chrome bookmarks file found on this PC.
    if (merger.ChromeTargetPath.isEmpty())
        return false;
    // A bare pointer on purpose: the merger is part of the job, so a shared pointer kept in its
    // own callback would form a cycle and the job would never be freed. The pointer stays valid
    // because the callback lives inside the job.
    ChromeJob* raw = job.get();
    merger.StopRequested = [raw] { return raw->cancelled || appContext().ShuttingDown; };
    // Captures a copy of the path, so the worker never touches the window, which may be gone.
    merger.DrivePresent = [drive = BookmarkDrive] { return IsBookmarkDrivePresent(drive); };

    // A failed load skips MergeAndSave, and ok then stays false.
    auto* thread =
        new WorkThread([job] { job->ok = job->merger.LoadBookmarks(job->source) && job->merger.MergeAndSave(); });
    thread->FreeOnTerminate = true;
    QPointer<TZLBookmarkForm> self(this);
    thread->OnTerminate = [self, job] {
        if (self)
            self->chromeDone(*job);
    };
    m_chromeJob = job;
    m_backBtn->setCaption(Wording[45]);
    // startJob disabled Back, but during a merge it is the cancel button, so it is enabled again.
    m_backBtn->setEnabled(true);
    thread->Start();
    return true;
}

// The reference stays good after m_chromeJob is reset, because the OnTerminate closure that makes
// this call holds the job too.
void TZLBookmarkForm::chromeDone(const ChromeJob& job) {
    m_chromeJob.reset();
    m_backBtn->setCaption(Wording[24]);
    // Also enables Back again after a cancel, which had disabled it. It runs before the early
    // return, so a stopped merge leaves the window usable.
    endJob();
    // Stopped by Cancel or by the program's end: the user asked for it, nothing was written, and nothing is asked.
    if (job.cancelled || job.merger.Stopped() || appContext().ShuttingDown)
        return;
    // Tested before ok, so a drive pulled during the merge is reported as missing and not as a
    // general failure.
    if (job.merger.DriveLost())
        Dialogs::errorBox(this, Wording[294]);
    else if (job.ok)
        informationBox(this, Wording[282]);
    else
        Dialogs::errorBox(this, Wording[283]);
}

bool TZLBookmarkForm::CompressToArchive(const QString& sources, const QString& archive, const QString& password) {
    QStringList entries;
    // sources is a list separated by CR LF. Empty parts and paths that do not exist are dropped
    // silently, so the call fails only if none is left or the archiver reports an error.
    for (const QString& entry : sources.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        if (QFileInfo::exists(entry))
            entries << entry;
    if (entries.isEmpty())
        return false;
    ArchiveJob job;
    SevenZipArchiver zip(job);
    zip.SZFileName = archive;
    // A single folder is its own base: "/home/u/Favorites" gives "/home/u/Favorites". Otherwise
    // the base is the folder holding the first entry: "/d/a.txt" and "/d/b.txt" give "/d".
    zip.BaseFolder =
        entries.size() == 1 && QFileInfo(entries.first()).isDir() ? entries.first() : QFileInfo(entries.first()).path();
    zip.Password = password;
    zip.Solid = true;
    // Starts as a failure value, so success requires that the work ran and returned 0.
    int code = -1;
    runOffWindowThread([&] { code = zip.add(entries); });
    return code == 0;
}

bool TZLBookmarkForm::ExtractArchive(const QString& archive, const QString& destination, const QString& password) {
    // Never unpacked into the working folder: an empty destination is no destination.
    if (destination.isEmpty() || !QFileInfo(archive).isFile() || !QDir().mkpath(destination))
        return false;
    ArchiveJob job;
    SevenZipArchiver zip(job);
    zip.SZFileName = archive;
    zip.Password = password;
    int code = -1;
    runOffWindowThread([&] { code = zip.extract(destination); });
    return code == 0;
}

// Each call must be matched by one endJob on every way out, or the window stays busy and refuses
// to close. startChrome and the Firefox branch leave that call to their termination callbacks.
void TZLBookmarkForm::startJob() {
    m_busy = true;
    m_startBtn->setEnabled(false);
    m_backBtn->setEnabled(false);
    m_progress->show();
    m_progressTimer->start();
}

void TZLBookmarkForm::endJob() {
    m_progressTimer->stop();
    m_progress->hide();
    m_startBtn->setEnabled(true);
    m_backBtn->setEnabled(true);
    m_busy = false;
}

void TZLBookmarkForm::OnFirefoxThreadDone() {
    // The thread frees itself, so the pointer is dropped here before it can dangle.
    FirefoxThread = nullptr;
    endJob();
}

void TZLBookmarkForm::ProgressTimerTimer() {
    m_progress->setVisible(!m_progress->isVisible());
}

void TZLBookmarkForm::backBtnClick() {
    // Only asks the merge to stop. The window stays open and busy until chromeDone runs, and
    // disabling the button shows that the request was taken.
    if (m_chromeJob) {
        m_chromeJob->cancelled = true;
        m_backBtn->setEnabled(false);
        return;
    }
    if (!m_busy)
        close();
}

void TZLBookmarkForm::closeEvent(QCloseEvent* event) {
    // A job writes to the drive or the profile until it ends, and its caller still runs below this event. A Chrome
    // merge is the exception when the program ends: it stops by itself before writing anything, and its worker
    // needs nothing of the window, so the window does not hold the program's end up.
    if (m_busy && !(m_chromeJob && appContext().ShuttingDown)) {
        event->ignore();
        return;
    }
    if (m_chromeJob)
        m_chromeJob->cancelled = true;
    hide();
    Browser = BrowserNone;
    Direction = DirectionNone;
    // Closing leads back to the main window, placed where this one stood. During shutdown it is
    // left alone, so it does not reappear while the program is ending.
    QWidget* main = Forms::get(FormMain);
    if (main && !appContext().ShuttingDown) {
        main->move(pos());
        main->show();
    }
    SkinForm::closeEvent(event);
}

} // namespace qk
