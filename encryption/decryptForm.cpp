/*
 * Lets the user open an encrypted archive, walk through its folders and extract either the ticked
 * rows or the whole archive into the folder the archive lies in. OpenArchive starts a listing
 * thread, whose result fills the tree that the rows are made from, sets m_wholeArchive and asks
 * for a password at once, or ends in a message box. For ticked rows, decryptBtnClick hides the
 * window, askPassword gets the password and StartDecryptJob hands item indices to a cryptoThread,
 * which reports back through OnCryptoThreadDone; a whole archive goes to an ExtractZipProgressTd
 * instead. A thread may outlive the window, so running jobs are held in globals and callbacks
 * reach the window through a QPointer.
 */
#include "encryption/decryptForm.h"

#include "app/FeatureWindow.h"
#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/Wording.h"
#include "encryption/CryptoProgressSink.h"
#include "encryption/ExtractZipProgress.h"
#include "encryption/cryptoTd.h"
#include "encryption/decryptProgress.h"
#include "encryption/decryptlistTd.h"
#include "engine/PasswordDigest.h"
#include "engine/SevenZipCodes.h"
#include "engine/WorkLeftovers.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/SharedLibrary.h"
#include "platform/libs/Client7z/Client7z.h"
#include "tasks/PwdDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

namespace qk {

QPointer<TdecryptoForm> decryptoForm;
// The running extraction of ticked rows, or null. Its OnTerminate clears it, and StopCryptoJob
// waits for exactly that.
cryptoThread* DecryptJobThread = nullptr;

namespace {

constexpr char kClient7z[] = "libClient7z.so";
// Each row carries its ArchiveNode as a bare pointer under this role, so a row must not be used
// once m_root has been replaced. The ".." row carries null.
constexpr int kNodeRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

// The listing going on, and the window it belongs to; a listing whose window or archive changed is dropped.
decryptlistThread* DecryptListThread = nullptr;

// An icon file beside the program wins; without one the icon of the current style is used, so a
// row has an icon even when the icon folder is absent.
QIcon loadRowIcon(bool folder) {
    const QString file = QCoreApplication::applicationDirPath() +
                         (folder ? QStringLiteral("/icon/folder-icon.ico") : QStringLiteral("/icon/file-icon.ico"));
    if (QFileInfo::exists(file))
        return QIcon(file);
    return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

// Null when the library does not load, or when resolve finds no such name. The caller owns the
// library object, so it can read the load error or resolve further names from it afterwards.
template <typename Fn> Fn client7z(SharedLibrary& library, const char* name) {
    if (!library.load(QString::fromLatin1(kClient7z)))
        return nullptr;
    return reinterpret_cast<Fn>(library.resolve(name));
}

} // namespace

TdecryptoForm::TdecryptoForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("decryptoForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("DecryptBKIMG")),
      m_root(std::make_unique<ArchiveNode>()), m_folderIcon(loadRowIcon(true)), m_fileIcon(loadRowIcon(false)) {
    // The window enters itself in both registries here, and closeEvent takes it out of both.
    decryptoForm = this;
    Forms::set(FormDecrypt, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    MinimizeHook::install(this);
    buildWindow();
    ApplyWordings();
}

TdecryptoForm::~TdecryptoForm() = default;

void TdecryptoForm::Open(QWidget* opener) {
    OpenFeatureWindow(decryptoForm, opener);
}

void TdecryptoForm::buildWindow() {
    // The heading stands in the title band, as the program's name does on the other windows.
    m_heading = addTitle(QString(), QStringLiteral("SelectDecryptFileTbl"));
    m_archiveLabel = addLabel(QStringLiteral("DecryptFilePathTbl"), QRect(40, 55, 720, 20), 9);
    m_pathLabel = addLabel(QStringLiteral("CurrentPathTbl"), QRect(40, 80, 720, 20), 9);
    // Both path labels occupy the same rectangle: this one keeps the full path and stays hidden,
    // the shortened one is what the user sees.
    m_pathLabel->hide();
    m_pathSimplified = addLabel(QStringLiteral("CurrentPathTbl_Simplified"), QRect(40, 80, 720, 20), 9);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("FileListView_Decrypt"));
    m_list->setGeometry(40, 105, 720, 345);
    m_list->setColumnCount(1);
    m_list->setColumnWidth(0, 675);
    m_list->setRootIsDecorated(false);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { FileListView_DecryptDblClick(); });
    m_openBtn = addButton(QStringLiteral("openfileBtn"), QRect(270, 468, 150, 36));
    m_openBtn->onClick([this] { openfileBtnClick(); });
    m_decryptBtn = addButton(QStringLiteral("decryptBtn"), QRect(440, 468, 150, 36));
    m_decryptBtn->onClick([this] { decryptBtnClick(); });
    m_cancelBtn = addButton(QStringLiteral("cancelBtn"), QRect(610, 468, 150, 36));
    m_cancelBtn->onClick([this] { cancelBtnClick(); });
    // Comes last because it writes to both path labels, which must exist by then.
    setCurrentPath(QStringLiteral("/"));
}

void TdecryptoForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    const int language = appContext().LanguageIndex;
    setTitle(m_heading, language == 5 ? Wording[267] : QStringLiteral("Select the file you want to decrypt."));
    m_openBtn->setCaption(Wording[1]);
    m_decryptBtn->setCaption(Wording[182]);
    m_cancelBtn->setCaption(Wording[24]);
    const QString column = language == 1 || language == 8 ? QStringLiteral("檔案清單")
                           : language == 5                ? Wording[270]
                                                          : QStringLiteral("File List");
    m_list->setHeaderLabels({column});
}

// Keeps a long path within the label by cutting out its middle. The final slash is taken off first
// and put back at the end, so "/" stays "/". A path of 100 characters with its slash leaves 99,
// which is over the limit, and becomes 30 + 3 + 41 + 1 = 75 characters.
QString TdecryptoForm::SimplifiedPath(const QString& currentPath) {
    const QString s = currentPath.endsWith(QLatin1Char('/')) ? currentPath.chopped(1) : currentPath;
    if (s.size() < 76)
        return s + QLatin1Char('/');
    return s.left(30) + QStringLiteral("...") + s.right(41) + QLatin1Char('/');
}

// The path must end with a slash: EnterRow appends a folder name straight to it and chops one
// character off when going up.
void TdecryptoForm::setCurrentPath(const QString& path) {
    m_currentPath = path;
    m_pathLabel->setText(path);
    m_pathSimplified->setText(SimplifiedPath(path));
}

bool TdecryptoForm::Listing() const {
    return DecryptListThread != nullptr;
}

void TdecryptoForm::cancelListing() {
    // The listing ends on its own thread; its result is dropped when it arrives.
    if (DecryptListThread)
        DecryptListThread->Cancel();
}

void TdecryptoForm::openfileBtnClick() {
    // The dialog starts in the folder of the archive opened last, or in the home folder before the
    // first one.
    const QString chosen = Dialogs::openFile(this, QStringLiteral("Select a ENC File"),
                                             m_archiveFolder.isEmpty() ? QDir::homePath() : m_archiveFolder,
                                             QStringLiteral("ENC files (*.enc *.ENC)"));
    if (!chosen.isEmpty())
        OpenArchive(chosen);
}

// Drops everything known of the previous archive before the new listing starts. The rows go before
// the tree is replaced, since they point into its nodes.
void TdecryptoForm::OpenArchive(const QString& archive) {
    cancelListing();
    m_list->clear();
    m_itemIndexes.clear();
    m_listing.reset();
    m_chosenIndices.clear();
    m_root = std::make_unique<ArchiveNode>();
    m_currentFolder = nullptr;
    setCurrentPath(QStringLiteral("/"));
    m_archivePath = archive;
    m_archiveLabel->setText(archive);
    m_archiveFolder = QFileInfo(archive).absolutePath();
    m_wholeArchive = false;
    // One listing, on its own thread; only an archive that does not list is put to the archive-check library.
    auto* thread = new decryptlistThread(archive);
    thread->FreeOnTerminate = true;
    thread->Check = [](const QString& path) { return CheckZipFile(path); };
    QPointer<TdecryptoForm> self(this);
    // Opening a second archive puts a newer thread in DecryptListThread. The older one then finds
    // itself no longer current, so it neither clears the newer one's pointer nor delivers its
    // result. The window is told only if it still exists and the listing was not terminated.
    thread->OnTerminate = [self, thread] {
        const bool current = DecryptListThread == thread;
        if (current)
            DecryptListThread = nullptr;
        if (self && current && !thread->Terminated())
            self->OnListThreadDone(thread);
    };
    DecryptListThread = thread;
    thread->Start();
}

// Sorts the listing's outcome by CheckResult: below 0 the archive cannot be opened and a box says
// so, 4 brings a tree to show, and any other value means there are no rows to choose from, so the
// password for the whole archive is asked for at once.
void TdecryptoForm::OnListThreadDone(decryptlistThread* thread) {
    if (thread->ArchivePath != m_archivePath)
        return;
    if (thread->CheckResult < 0) {
        Dialogs::messageBox(this, Wording[210], AppName, Dialogs::Icon::Information);
        return;
    }
    if (thread->CheckResult != 4) {
        m_wholeArchive = true;
        askPassword();
        return;
    }
    // The window takes over the tree here and must keep it for as long as rows are shown, because
    // they hold pointers to its nodes.
    m_root = std::move(thread->RootNode);
    m_itemIndexes = std::move(thread->ItemIndexes);
    m_listing = std::move(thread->Listing);
    showTopLevel();
}

// The row comes back without an owner; showRows hands it to the list, which deletes it at the next
// clear. A null node marks the ".." row, which StartDecryptJob passes over.
QTreeWidgetItem* TdecryptoForm::makeRow(const QString& caption, bool folder, ArchiveNode* node) const {
    auto* row = new QTreeWidgetItem;
    row->setText(0, caption);
    row->setIcon(0, folder ? m_folderIcon : m_fileIcon);
    row->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(node)));
    row->setData(0, kFolderRole, folder);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    return row;
}

// The rows go in at once: one by one, a folder of tens of thousands of items takes seconds.
void TdecryptoForm::showRows(const QList<QTreeWidgetItem*>& rows) {
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    m_list->addTopLevelItems(rows);
    m_list->setUpdatesEnabled(true);
}

// Every top-level entry: the root and each node beside it.
void TdecryptoForm::showTopLevel() {
    // Null stands for the top level: EnterRow then looks names up beside the root and ignores
    // "..".
    m_currentFolder = nullptr;
    QList<QTreeWidgetItem*> rows;
    for (ArchiveNode* node = m_root.get(); node; node = node->NextSibling)
        rows.append(makeRow(node->Name, true, node));
    showRows(rows);
}

void TdecryptoForm::showFolder(ArchiveNode* folder) {
    m_currentFolder = folder;
    // The ".." row has to be the first one, as decryptBtnClick looks for it only there.
    QList<QTreeWidgetItem*> rows{makeRow(QStringLiteral(".."), true, nullptr)};
    for (ArchiveNode* child = folder->FirstChild; child; child = child->NextSibling)
        rows.append(makeRow(child->Name, child->Attributes == 16, child));
    showRows(rows);
}

void TdecryptoForm::FileListView_DecryptDblClick() {
    QTreeWidgetItem* row = m_list->currentItem();
    if (!row)
        return;
    // Entering a folder clears the list and so deletes this row. The caption is passed as a string
    // of its own, and the row must not be touched after the call.
    EnterRow(row->text(0));
}

void TdecryptoForm::EnterRow(const QString& caption) {
    if (caption == QLatin1String("..")) {
        if (!m_currentFolder)
            return;
        // Going up drops the last component: "/docs/2024/" loses its slash, is cut after the slash
        // before "2024" and becomes "/docs/"; from "/docs/" the same steps give "/".
        QString path = m_currentPath.chopped(1);
        path.truncate(path.lastIndexOf(QLatin1Char('/')) + 1);
        setCurrentPath(path);
        // A folder without a parent is a top-level entry, so the way up from it leads to the full
        // top-level list.
        if (m_currentFolder->Parent)
            showFolder(m_currentFolder->Parent);
        else
            showTopLevel();
        return;
    }
    ArchiveNode* node = m_currentFolder ? m_currentFolder->child(caption) : m_root->topLevel(caption);
    // A file is not entered; what a node is follows its attributes, not its name.
    if (!node || node->Attributes != 16)
        return;
    setCurrentPath(m_currentPath + caption + QLatin1Char('/'));
    showFolder(node);
}

// Asks for the password and leaves the rest to three callbacks. Each of them checks the window
// first, since it may have been closed while the dialog was open. An empty password is allowed for
// a whole archive only.
void TdecryptoForm::askPassword() {
    QPointer<TdecryptoForm> self(this);
    TdecryptPasswordDlg::Client client;
    client.AllowEmpty = m_wholeArchive;
    client.Ok = [self](const QString& typed, const QString& trimmed) {
        if (!self)
            return true;
        // This must run before the worker below is made, because it sets m_archivePassword. For a
        // whole archive the list has no rows, so it stores the password's digest and returns
        // without starting a job. The password counts exactly as typed there, while for ticked
        // rows it is trimmed.
        self->StartDecryptJob(self->m_wholeArchive ? typed : trimmed);
        if (self->m_wholeArchive && !RunningExtractZip) {
            new TExtractZipProgress(self);
            ExtractZipProgress->show();
            auto* worker =
                new ExtractZipProgressTd(self->m_archivePath, self->m_archiveFolder, self->m_archivePassword);
            worker->FreeOnTerminate = true;
            worker->OnTerminate = [self] {
                // Cleared before the controls are enabled: SetControlsEnabled keeps the buttons
                // locked for as long as this pointer is set.
                RunningExtractZip = nullptr;
                if (self)
                    self->SetControlsEnabled(true);
            };
            RunningExtractZip = worker;
            self->SetControlsEnabled(false);
            worker->Start();
        }
        if (DecryptProgressForm) {
            DecryptProgressForm->show();
            DecryptProgressForm->raise();
        }
        return true;
    };
    // Undoes what decryptBtnClick did before asking: the controls are unlocked, the hidden window
    // returns and the waiting progress window goes.
    client.Cancel = [self] {
        if (self) {
            self->SetControlsEnabled(true);
            self->show();
        }
        if (DecryptProgressForm) {
            DecryptProgressForm->SetFinished(false);
            DecryptProgressForm->hide();
            DecryptProgressForm->close();
        }
    };
    client.Closed = [self](QPoint at) {
        // The progress window is placed by a fixed offset from the point handed over: (500, 400)
        // puts it at (314, 283). Without a progress window this window comes back into view.
        if (DecryptProgressForm)
            DecryptProgressForm->move(at - QPoint(186, 117));
        else if (self)
            self->show();
    };
    // A whole archive is asked for over this window; ticked rows once it has made way for their progress window.
    TdecryptPasswordDlg::Open(this, std::move(client),
                              isVisible() ? TdecryptPasswordDlg::Opener::Stays : TdecryptPasswordDlg::Opener::Hides);
}

// A whole archive needs only the password. For ticked rows this window makes way for a new
// progress window before the ticks are counted, so the path without any tick has to close the one
// and show the other again.
void TdecryptoForm::decryptBtnClick() {
    if (m_wholeArchive && !m_archivePath.isEmpty()) {
        askPassword();
        return;
    }
    SetControlsEnabled(false);
    hide();
    auto* progress = new TDecryptProgressForm;
    progress->move(pos());
    progress->hide();
    m_chosenIndices.clear();
    progress->memo()->clear();
    int ticked = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->checkState(0) == Qt::Checked)
            ++ticked;
    QTreeWidgetItem* first = m_list->topLevelItem(0);
    // A ticked ".." stands for the entire folder. With ".." and three files where only ".." is
    // ticked, the count above is already 1, so the password is asked for, and all four rows end up
    // ticked; StartDecryptJob then collects the three files, as ".." has no node.
    if (first && first->checkState(0) == Qt::Checked && first->text(0) == QLatin1String("..")) {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    if (ticked > 0 && !m_archivePath.isEmpty()) {
        askPassword();
        return;
    }
    progress->close();
    Dialogs::messageBox(this, QStringLiteral("Please select any file to be decrypted."), AppName,
                        Dialogs::Icon::Warning);
    SetControlsEnabled(true);
    show();
}

// Turns the ticked rows into item indices and starts the extraction worker. It also runs for a
// whole archive, where only the stored digest matters to the caller.
void TdecryptoForm::StartDecryptJob(const QString& password) {
    m_archivePassword = ArchivePasswordDigest(password);
    m_chosenIndices.clear();
    // Each ticked row stands for its node; its items are the node's subtree, found without scanning every item.
    QList<qint64> chosen;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        auto* node = static_cast<ArchiveNode*>(row->data(0, kNodeRole).value<void*>());
        if (row->checkState(0) == Qt::Checked && node)
            chosen += node->subtreeItems();
    }
    // Sorting brings equal indices together, which std::unique needs to remove them: 7, 3, 7
    // becomes 3, 7. Each item is thus requested once, in ascending order.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (qint64 index : chosen)
        m_chosenIndices.append(int(index));
    if (m_chosenIndices.isEmpty() || m_archivePassword.isEmpty()) {
        // Nothing to extract (rows without items, or a whole archive, which its own worker extracts): no
        // progress window waits for a job that never starts.
        if (DecryptProgressForm && !m_wholeArchive)
            DecryptProgressForm->close();
        if (!m_wholeArchive) {
            SetControlsEnabled(true);
            show();
        }
        return;
    }
    // The constructor enters the new window in DecryptProgressForm, from where it is picked up
    // below.
    if (!DecryptProgressForm)
        new TDecryptProgressForm;
    TDecryptProgressForm* progress = DecryptProgressForm;
    progress->SetFinished(false);
    QPointer<TdecryptoForm> self(this);
    // The worker's steps run later, when the progress window may be gone, so they hold a guarded
    // pointer to it and not the plain one.
    QPointer<TDecryptProgressForm> progressGuard(progress);
    cryptoThread::Steps steps;
    steps.ShowProgressBars = [progressGuard] {
        if (progressGuard)
            progressGuard->bar()->setVisible(true);
    };
    steps.ShowDecryptError = [progressGuard](int code) {
        // A cancel asks nothing, and neither does the program's end: a box then would hold the close up.
        if ((progressGuard && progressGuard->Cancelled) || appContext().ShuttingDown)
            return;
        // Entry 210 is also the text OnListThreadDone shows for an archive that cannot be opened.
        // An extraction that ran through but could not put some item at its place arrives as
        // FileNotFound and so gets entry 229.
        const int entry = code == SevenZipCode::DataError || code == SevenZipCode::Cancelled ? 210 : 229;
        Dialogs::messageBox(progressGuard, Wording[entry], AppName, Dialogs::Icon::Error);
    };
    auto sink = std::make_shared<CryptoProgressSink>(progress->memo(), progress->bar(), true);
    auto* worker = new cryptoThread(cryptoThread::Mode::Extract, sink, std::move(steps));
    worker->FreeOnTerminate = true;
    // The worker receives its own copies of these values and a share in the listing, so closing
    // this window does not pull anything from under a running job.
    worker->JobPassword = m_archivePassword;
    worker->ArchivePath = m_archivePath;
    worker->ItemIndices = m_chosenIndices;
    worker->Listing = m_listing;
    // The global is cleared first, which releases a StopCryptoJob that is waiting. Succeeded is
    // read here because the worker frees itself once it has ended. If this window is gone, the
    // progress window is still told that the job is over.
    worker->OnTerminate = [self, worker] {
        DecryptJobThread = nullptr;
        const bool succeeded = worker->Succeeded;
        if (self)
            self->OnCryptoThreadDone(succeeded);
        else if (DecryptProgressForm)
            DecryptProgressForm->SetFinished(true);
    };
    // Set before the start, so that StopCryptoJob and closeEvent can reach the job from its first
    // moment.
    DecryptJobThread = worker;
    worker->Start();
}

// After a success the progress window stays up with its messages and this window remains hidden.
// After a failure or a cancel they change places, with the rows still there for another try.
void TdecryptoForm::OnCryptoThreadDone(bool succeeded) {
    SetControlsEnabled(true);
    if (DecryptProgressForm) {
        DecryptProgressForm->SetFinished(true);
        if (succeeded) {
            DecryptProgressForm->show();
        } else {
            DecryptProgressForm->hide();
            show();
        }
    }
    DecryptJobThread = nullptr;
}

// Returns only when the job has ended, and serves events until then, so this window may be closed
// during the call. An extraction of a whole archive is not stopped by it.
void TdecryptoForm::StopCryptoJob() {
    cryptoThread::Stop(DecryptJobThread);
}

void TdecryptoForm::SetControlsEnabled(bool enabled) {
    // Nothing else starts while a whole archive is being extracted.
    const bool allowed = enabled && !RunningExtractZip;
    m_decryptBtn->setEnabled(allowed);
    m_openBtn->setEnabled(allowed);
    // The list follows the argument alone: a call with true during a whole-archive extraction
    // unlocks the list while both buttons stay locked.
    m_list->setEnabled(enabled);
}

// Gives the library's own verdict on the archive, or -1 when the library or its function cannot be
// had. The path is passed as zero-terminated UTF-16 that belongs to the string, so the string has
// to outlive the call.
int TdecryptoForm::CheckZipFile(const QString& archive) {
    SharedLibrary library;
    using Check = int (*)(const char16_t*);
    const auto check = client7z<Check>(library, "Decode7zCheckZipFile");
    if (!check)
        return -1;
    return check(reinterpret_cast<const char16_t*>(archive.utf16()));
}

// Extracts a whole archive through the library and returns when that is finished. The result is -1
// when nothing was started: the library or its function is missing, or the work folder could not
// be noted.
int TdecryptoForm::DecryptZipFiles(const QString& archive, const QString& folder, const QString& password) {
    SharedLibrary library;
    using Extract = void (*)(const char16_t*, const char16_t*, const char16_t*);
    const auto extract = client7z<Extract>(library, "Decode7zExtractZip");
    if (!extract) {
        // The log line carries the library's load error if there is one; otherwise the library was
        // loaded but lacks the function, and the line names that.
        WriteEventLog({}, QString::fromLatin1(kClient7z) + QStringLiteral(" - ") +
                              (library.errorString().isEmpty() ? QStringLiteral("Decode7zExtractZip is missing")
                                                               : library.errorString()));
        return -1;
    }
    // The library unpacks into a work folder inside the target folder: what a killed extraction left there goes, and
    // the folder is noted while this one runs.
    RemoveWorkLeftovers(WorkKind::Extract);
    // Made only after the leftovers were removed, so that the clean-up cannot take this run's own
    // folder for an old one. It lives until the function returns and so covers the whole
    // extraction.
    WorkPlace workPlace(WorkKind::Extract);
    if (workPlace.setFolder(FileName::encode(QDir::cleanPath(folder))) != 0)
        return -1;
    extract(reinterpret_cast<const char16_t*>(archive.utf16()), reinterpret_cast<const char16_t*>(folder.utf16()),
            reinterpret_cast<const char16_t*>(password.utf16()));
    // The files moved to the trash, then what failed, each as a line of the event log.
    using Count = int (*)();
    using Line = const char16_t* (*)(int);
    // Reads a list from the library as a count and a line by number. A library without either
    // function simply yields no lines, and a null line is skipped. Each text is copied into a
    // QString before it is used.
    const auto eachLine = [&](const char* countName, const char* lineName, const auto& write) {
        const auto count = reinterpret_cast<Count>(library.resolve(countName));
        const auto line = reinterpret_cast<Line>(library.resolve(lineName));
        for (int i = 0; count && line && i < count(); ++i)
            if (const char16_t* text = line(i))
                write(QString(reinterpret_cast<const QChar*>(text)));
    };
    eachLine("Decode7zReplacedCount", "Decode7zReplacedFile",
             [](const QString& file) { WriteEventLog({}, CryptoProgressSink::replacedLine(file)); });
    eachLine("Decode7zFailureCount", "Decode7zFailure", [](const QString& line) { WriteEventLog({}, line); });
    // The library's extract function returns nothing, so the outcome is asked for separately.
    return ReturnExtractResult();
}

void TdecryptoForm::cancelBtnClick() {
    // The main window takes over this window's position before closeEvent shows it, so it appears
    // in the same place.
    if (QWidget* main = Forms::get(FormMain))
        main->move(pos());
    close();
}

void TdecryptoForm::closeEvent(QCloseEvent* event) {
    cancelListing();
    // When the program ends, the extraction in hand is cancelled as the progress window's Cancel does (not waited for
    // here: the job may be waiting on a message box further down this very stack).
    if (DecryptJobThread && appContext().ShuttingDown)
        DecryptJobThread->CancelArchive();
    // Outside the program's end only this flag is set. extractItems does not look at it, so an
    // extraction under way carries on after the window has closed.
    if (DecryptJobThread)
        DecryptJobThread->Terminate();
    hide();
    if (QWidget* main = Forms::get(FormMain)) {
        main->setEnabled(true);
        main->show();
    }
    // Deletion on close happens only later, so both entries are cleared here; otherwise Open could
    // still find the closing window.
    Forms::set(FormDecrypt, nullptr);
    decryptoForm = nullptr;
    event->accept();
}

} // namespace qk
