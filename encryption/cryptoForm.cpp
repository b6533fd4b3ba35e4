/*
 * Lets the user choose files and folders to encrypt, runs the job on a worker thread and then
 * offers to move the sources to the trash. Control goes from encryptBtnClick, which checks the
 * choice, to the password dialog, whose OK calls StartCryptoJob; the worker reports through the
 * steps it was given, and OnCryptoThreadDone makes the window usable again. encryptForm and
 * EncryptJobThread are shared: the first is cleared when the window closes, the second when the
 * job ends. The window can close during a job, so the callbacks hold guarded pointers.
 */
#include "encryption/cryptoForm.h"

#include "app/FeatureWindow.h"
#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "encryption/CryptoProgressSink.h"
#include "encryption/EncryptKeyDialog.h"
#include "encryption/cryptoTd.h"
#include "encryption/encryptProgress.h"
#include "engine/PasswordDigest.h"
#include "engine/SevenZipCodes.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/FileName.h"
#include "tasks/SourcePicker.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>
#include <dirent.h>
#include <sys/stat.h>

namespace qk {

QPointer<TencryptForm> encryptForm;
cryptoThread* EncryptJobThread = nullptr;

namespace {

// Added to this window's position to centre the password dialog on it; the dialog subtracts its
// own copy of the same value to find the way back.
const QPoint kDialogOffset(186, 117);

QWidget* mainWindow() {
    return Forms::get(FormMain);
}

QString resolved(const QString& row) {
    return QDir::cleanPath(SourceList::resolveSpecialName(row));
}

// The entries of a folder as lstat sees them, "." and ".." left out.
QStringList entryNames(const QString& folder) {
    QStringList names;
    // A folder that cannot be opened gives an empty list, so IsEmptyItem finds no content in it.
    DIR* dir = ::opendir(FileName::encode(folder).constData());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(FileName::decode(name));
    }
    ::closedir(dir);
    return names;
}

// Avoids a doubled slash at the root: "/" and "a" give "/a", "/b" and "a" give "/b/a".
// AskDeleteSources compares such paths with the job's outputs as text.
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Entries the window never shows nor counts: the system folders and a volume's housekeeping folders.
bool isSystemEntry(const QString& folder, const QString& name) {
    // A housekeeping name counts only directly in a volume's root; a folder of the same name
    // deeper down is the user's own and is treated as content.
    const QString path = joined(folder, name);
    return SystemFolders::isSystemPath(path) ||
           (SystemFolders::isVolumeSystemName(name) && Drives::driveOf(folder).mountPoint == QDir::cleanPath(folder));
}

// A drive root whose contents must never go to the trash: it holds the system or the user's home folder.
bool holdsSystemOrHome(const QString& mountPoint) {
    const QString home = QDir::cleanPath(QDir::homePath());
    // The added slash keeps the match to whole folder names: a home of /Volumes/AB/me lies on
    // /Volumes/AB but not on /Volumes/A.
    return mountPoint == QLatin1String("/") || home == mountPoint || home.startsWith(mountPoint + QLatin1Char('/'));
}

bool isDriveRoot(const QString& path) {
    const QList<DriveInfo> drives = Drives::list();
    return std::any_of(drives.cbegin(), drives.cend(), [&](const DriveInfo& d) { return d.mountPoint == path; });
}

// Sources that no longer hold what their archive holds stay: one event-log line each, and the text that names them.
// `when` tells whether they changed while they were archived or since.
QString keptSources(const QStringList& sources, const QString& when) {
    // The event log gets the path as it is; only the text for the message box goes through
    // FileName::readable.
    for (const QString& source : sources)
        WriteEventLog({}, source + QStringLiteral(" - changed ") + when + QStringLiteral(" it was archived; kept"));
    return QStringLiteral("Changed ") + when + QStringLiteral(" they were archived, so they stay where they are:\n") +
           FileName::readable(sources.join(QLatin1Char('\n')));
}

} // namespace

TencryptForm::TencryptForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("encryptForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("Image3")) {
    encryptForm = this;
    Forms::set(FormEncrypt, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    MinimizeHook::install(this);
    buildWindow(); // the picker builds its tree
    // Must follow buildWindow, which makes the heading, buttons and picker that this call writes
    // to.
    ApplyWordings();
}

TencryptForm::~TencryptForm() = default;

void TencryptForm::Open(QWidget* opener) {
    OpenFeatureWindow(encryptForm, opener);
}

void TencryptForm::buildWindow() {
    // The heading stands in the title band, as the program's name does on the other windows.
    m_heading = addTitle(QString(), QStringLiteral("Label8"));
    m_picker = new SourcePicker(FolderTree::Variant::EncryptSource, this);
    m_picker->tree()->setGeometry(40, 70, 260, 380);
    m_picker->fileList()->setGeometry(310, 70, 450, 380);
    m_encryptBtn = addButton(QStringLiteral("encryptBtn"), QRect(440, 468, 150, 36));
    m_encryptBtn->onClick([this] { encryptBtnClick(); });
    m_cancelBtn = addButton(QStringLiteral("CancelBtn"), QRect(610, 468, 150, 36));
    m_cancelBtn->onClick([this] { CancelBtnClick(); });
}

void TencryptForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    setTitle(m_heading, Wording[48]);
    m_encryptBtn->setCaption(Wording[181]);
    m_cancelBtn->setCaption(Wording[24]);
    m_picker->ApplyWordings();
}

void TencryptForm::InitSrcTree() {
    m_picker->tree()->InitDstTree();
}

// Rows come back as the selection holds them. encryptBtnClick resolves them for its checks, while
// the job receives them unresolved.
QStringList TencryptForm::ChosenItems() const {
    return m_picker->selection()->entries();
}

void TencryptForm::SetChosenItems(const QStringList& paths) {
    m_picker->selection()->loadEntries(paths);
}

void TencryptForm::SetControlsEnabled(bool enabled) {
    m_encryptBtn->setEnabled(enabled);
    m_picker->tree()->setEnabled(enabled);
    m_picker->fileList()->setEnabled(enabled);
}

// Used after an item is refused: encryptBtnClick has already hidden the window, so it must be
// shown again.
void TencryptForm::resetChoice() {
    InitSrcTree();
    show();
}

// Walks the item with its own stack instead of recursion and stops at the first regular file
// larger than 0 bytes. A folder holding a 0-byte file and a link to a large one is empty; one more
// file of 1 byte makes it not empty.
bool TencryptForm::IsEmptyItem(const QString& item) {
    // lstat only: a link is no content and never leads anywhere, so a loop of links cannot recurse.
    QStringList pending{resolved(item)};
    while (!pending.isEmpty()) {
        const QString path = pending.takeLast();
        struct stat st;
        // A path that cannot be examined, such as one deleted meanwhile, adds no content, so a
        // chosen item that no longer exists is reported as empty.
        if (::lstat(FileName::encode(path).constData(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            if (st.st_size > 0)
                return false;
        } else if (S_ISDIR(st.st_mode)) {
            for (const QString& name : entryNames(path))
                if (!isSystemEntry(path, name))
                    pending.append(joined(path, name));
        }
    }
    return true;
}

void TencryptForm::encryptBtnClick() {
    hide();
    if (!EncryptProgressForm)
        new TEncryptProgressForm;
    EncryptProgressForm->move(pos());
    EncryptProgressForm->hide();
    const QStringList rows = ChosenItems();
    if (rows.isEmpty()) {
        Dialogs::messageBox(this, Wording[196], AppName, Dialogs::Icon::Error);
        show();
        return;
    }
    // The whole choice is checked before a password is asked for, and the first refused row ends
    // the attempt. The .sys test looks at the end of the path, so it applies to folders too.
    for (const QString& row : rows) {
        const QString path = resolved(row);
        if (path.endsWith(QLatin1String(".sys")) || SystemFolders::isSystemPath(path)) {
            Dialogs::messageBox(this, FileName::readable(path) + QStringLiteral(" can not be system file."), AppName,
                                Dialogs::Icon::None);
            resetChoice();
            return;
        }
        if (IsEmptyItem(path)) {
            Dialogs::messageBox(this, FileName::readable(path) + QStringLiteral(" can not be empty file/folder"),
                                AppName, Dialogs::Icon::None);
            resetChoice();
            return;
        }
    }
    // Stays so until the password dialog is cancelled or OnCryptoThreadDone runs.
    SetControlsEnabled(false);
    // Not kept or deleted here: the dialog has no parent and deletes itself when it closes.
    auto* dialog = new TencryptPasswordForm;
    dialog->move(pos() + kDialogOffset);
    dialog->show();
}

void TencryptForm::StartCryptoJob(const QString& typedPassword) {
    // The job gets this digest, never the typed text. An empty digest means failure;
    // OnCryptoThreadDone then runs although no thread was started, because the progress window is
    // already in the running state.
    m_archivePassword = ArchivePasswordDigest(typedPassword);
    if (m_archivePassword.isEmpty()) {
        Dialogs::messageBox(this, Wording[223], AppName, Dialogs::Icon::Error);
        OnCryptoThreadDone();
        return;
    }
    if (!EncryptProgressForm)
        new TEncryptProgressForm;
    TEncryptProgressForm* progress = EncryptProgressForm;
    progress->memo()->clear();
    progress->memo()->appendPlainText(QStringLiteral("Start..."));
    progress->bar()->setValue(0);
    progress->raise();

    // The steps can run after either window has gone, so they capture guarded pointers instead of
    // this and the bare progress pointer.
    QPointer<TencryptForm> self(this);
    QPointer<TEncryptProgressForm> progressGuard(progress);
    cryptoThread::Steps steps;
    steps.ShowProgressBars = [progressGuard] {
        if (progressGuard)
            progressGuard->bar()->setVisible(true);
    };
    // The check passed to AskDeleteSources refers to the worker itself, so it may be used only
    // during that call and must not be stored.
    steps.NotifyJobFinished = [self, progressGuard](const cryptoThread& worker) {
        if (progressGuard)
            progressGuard->bar()->setVisible(true);
        if (self)
            self->AskDeleteSources(worker.Archived, worker.Outputs, worker.Changed,
                                   [&worker](const QString& source) { return worker.StillAsArchived(source); });
    };
    // A cancel brings no error box, but the bar still goes back to 0.
    steps.ShowEncryptError = [self, progressGuard](int code) {
        if (code != SevenZipCode::Cancelled)
            Dialogs::messageBox(self, Wording[223], AppName, Dialogs::Icon::Error);
        if (progressGuard)
            progressGuard->bar()->setValue(0);
    };
    auto sink = std::make_shared<CryptoProgressSink>(progress->memo(), progress->bar());
    auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, sink, std::move(steps));
    worker->FreeOnTerminate = true;
    worker->JobPassword = m_archivePassword;
    worker->Sources = ChosenItems();
    // When this window has gone, the progress window is all that is left to update, and it still
    // needs its OK button enabled.
    worker->OnTerminate = [self] {
        EncryptJobThread = nullptr;
        if (self)
            self->OnCryptoThreadDone();
        else if (EncryptProgressForm)
            EncryptProgressForm->SetFinished(true);
    };
    // Stored before Start: stored afterwards, it could overwrite the null that OnTerminate sets
    // when a job ends at once, leaving a pointer to a finished thread.
    EncryptJobThread = worker;
    worker->Start();
}

void TencryptForm::OnCryptoThreadDone() {
    SetControlsEnabled(true);
    InitSrcTree();
    if (EncryptProgressForm)
        EncryptProgressForm->SetFinished(true);
    EncryptJobThread = nullptr;
}

void TencryptForm::StopCryptoJob() {
    cryptoThread::Stop(EncryptJobThread);
}

// Sources that changed during the job are never offered. With a, b and c archived and b changed,
// the question covers a and c and names b as kept. If c changes before its turn, only a goes to
// the trash and a last box names c.
void TencryptForm::AskDeleteSources(const QStringList& archived, const QStringList& outputs, const QStringList& changed,
                                    const std::function<bool(const QString& source)>& stillAsArchived) {
    QStringList offered;
    for (const QString& source : archived)
        if (!changed.contains(source))
            offered.append(source);
    const QString kept = changed.isEmpty() ? QString() : keptSources(changed, QStringLiteral("while"));
    // With nothing left to offer there is no question, only the note about kept sources, if there
    // are any.
    if (offered.isEmpty()) {
        if (!kept.isEmpty())
            Dialogs::messageBox(this, kept, AppName, Dialogs::Icon::Information);
        return;
    }
    const QString question = kept.isEmpty() ? Wording[236] : Wording[236] + QStringLiteral("\n\n") + kept;
    if (Dialogs::messageBox(this, question, AppName, Dialogs::Icon::Question, Dialogs::YesNo, {}, Dialogs::No) !=
        Dialogs::Yes)
        return;
    QStringList changedSince;
    for (const QString& source : std::as_const(offered)) {
        // Checked for each source just before it is moved, since the question may have stood open
        // for a long time. Without a callback the check is skipped.
        if (stillAsArchived && !stillAsArchived(source)) {
            changedSince.append(source);
            continue;
        }
        // An ordinary source goes to the trash whole. A drive root is emptied entry by entry
        // instead, and left alone if it holds the system or the home folder. The false leaves out
        // a second confirmation, as the user has just answered.
        if (!isDriveRoot(source)) {
            DeleteToRecycleBin(source, false);
            continue;
        }
        if (holdsSystemOrHome(source)) {
            Dialogs::messageBox(this, QStringLiteral("can not delete ") + FileName::readable(source), AppName,
                                Dialogs::Icon::None);
            continue;
        }
        // Archives the job wrote straight into this root are skipped, or the result would go to
        // the trash with its sources. The names are all read before the first move, so the folder
        // does not change while it is being listed.
        for (const QString& name : entryNames(source)) {
            const QString path = joined(source, name);
            if (!SystemFolders::isVolumeSystemName(name) && !SystemFolders::isSystemPath(path) &&
                !outputs.contains(path))
                DeleteToRecycleBin(path, false);
        }
    }
    if (!changedSince.isEmpty())
        Dialogs::messageBox(this, keptSources(changedSince, QStringLiteral("since")), AppName,
                            Dialogs::Icon::Information);
}

int TencryptForm::DeleteToRecycleBin(const QString& path, bool confirm) {
    return DeleteFilesToRecycleBin({path}, confirm);
}

void TencryptForm::CancelBtnClick() {
    // The main window takes this window's place on screen. closeEvent shows it too, but does not
    // move it, so the move belongs here.
    if (QWidget* main = mainWindow()) {
        main->move(pos());
        main->show();
    }
    close();
}

void TencryptForm::closeEvent(QCloseEvent* event) {
    // A job going on ends after its current item; its steps find this window gone. When the program ends, the item
    // in hand is cancelled as the progress window's Cancel does: no half-made archive or work folder is left.
    // Not waited for here: the job may be waiting on a message box further down this very stack.
    if (EncryptJobThread && appContext().ShuttingDown)
        EncryptJobThread->CancelArchive();
    if (EncryptJobThread)
        EncryptJobThread->Terminate();
    hide();
    if (QWidget* main = mainWindow()) {
        main->setEnabled(true);
        main->show();
    }
    // Cleared now because Qt deletes the window later; until then a lookup would find a window
    // that is closing.
    Forms::set(FormEncrypt, nullptr);
    encryptForm = nullptr;
    event->accept();
}

} // namespace qk
