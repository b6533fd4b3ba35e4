#include "encryption/cryptoForm.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "encryption/CryptoProgressSink.h"
#include "app/FeatureWindow.h"
#include "encryption/EncryptKeyDialog.h"
#include "encryption/cryptoTd.h"
#include "encryption/encryptProgress.h"
#include "engine/PasswordDigest.h"
#include "engine/SevenZipCodes.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Formatting.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <dirent.h>
#include <sys/stat.h>

namespace qk {

QPointer<TencryptForm> encryptForm;
cryptoThread* EncryptJobThread = nullptr;

namespace {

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
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Entries the window never shows nor counts: the system folders and a volume's housekeeping folders.
bool isSystemEntry(const QString& folder, const QString& name) {
    const QString path = joined(folder, name);
    return SystemFolders::isSystemPath(path) ||
           (SystemFolders::isVolumeSystemName(name) && Drives::driveOf(folder).mountPoint == QDir::cleanPath(folder));
}

// A drive root whose contents must never go to the trash: it holds the system or the user's home folder.
bool holdsSystemOrHome(const QString& mountPoint) {
    const QString home = QDir::cleanPath(QDir::homePath());
    return mountPoint == QLatin1String("/") || home == mountPoint ||
           home.startsWith(mountPoint + QLatin1Char('/'));
}

bool isDriveRoot(const QString& path) {
    const QList<DriveInfo> drives = Drives::list();
    return std::any_of(drives.cbegin(), drives.cend(), [&](const DriveInfo& d) { return d.mountPoint == path; });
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
    buildWindow();
    ApplyWordings();
    InitSrcTree();
}

TencryptForm::~TencryptForm() = default;

void TencryptForm::Open(QWidget* opener) {
    OpenFeatureWindow(encryptForm, opener);
}

void TencryptForm::buildWindow() {
    m_heading = addLabel(QStringLiteral("Label8"), QRect(40, 20, 600, 30), 14, true);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("srcTreeView"));
    m_tree->setGeometry(40, 70, 260, 380);
    m_tree->setHeaderHidden(true);
    m_fileList = new QTreeWidget(this);
    m_fileList->setObjectName(QStringLiteral("FileListView"));
    m_fileList->setGeometry(310, 70, 450, 380);
    m_fileList->setRootIsDecorated(false);
    m_fileList->setColumnCount(4);
    const int widths[] = {150, 80, 100, 120};
    for (int c = 0; c < 4; ++c)
        m_fileList->setColumnWidth(c, widths[c]);
    m_fileList->header()->setSectionsClickable(true);
    connect(m_fileList->header(), &QHeaderView::sectionClicked, this, &TencryptForm::FileListViewColumnClick);
    connect(m_fileList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { fileListItemChanged(item); });
    m_chosen = new QListWidget(this);
    m_chosen->setObjectName(QStringLiteral("SeqListView"));
    m_chosen->hide();
    m_encryptBtn = addButton(QStringLiteral("encryptBtn"), QRect(440, 468, 150, 36));
    m_encryptBtn->onClick([this] { encryptBtnClick(); });
    m_cancelBtn = addButton(QStringLiteral("CancelBtn"), QRect(610, 468, 150, 36));
    m_cancelBtn->onClick([this] { CancelBtnClick(); });
}

void TencryptForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_heading->setText(Wording[48]);
    m_encryptBtn->setCaption(Wording[181]);
    m_cancelBtn->setCaption(Wording[24]);
    m_fileList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                                 QStringLiteral("Date")});
}

void TencryptForm::InitSrcTree() {
    m_tree->clear();
}

QStringList TencryptForm::ChosenItems() const {
    QStringList rows;
    for (int i = 0; i < m_chosen->count(); ++i)
        rows.append(m_chosen->item(i)->text());
    return rows;
}

void TencryptForm::SetChosenItems(const QStringList& paths) {
    m_chosen->clear();
    m_chosen->addItems(paths);
}

void TencryptForm::FillFileList(const QString& folder) {
    m_filling = true;
    m_fileList->clear();
    m_listFolder = folder;
    const QStringList chosen = ChosenItems();
    const bool folderChosen = chosen.contains(folder);
    QMimeDatabase mimes;
    for (const QString& name : entryNames(folder)) {
        if (isSystemEntry(folder, name))
            continue;
        const QString path = joined(folder, name);
        const QFileInfo info(path);
        auto* row = new QTreeWidgetItem(m_fileList);
        row->setText(0, name);
        if (!info.isDir())
            row->setText(1, FormatByteSize(1024, quint64(info.size())));
        const QString type = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
        row->setText(2, type.isEmpty() ? info.suffix() : type);
        row->setText(3, FormatDateTime(QStringLiteral("yyyy/mm/dd AM/PM hh:nn"), toDateTime(info.lastModified())));
        row->setData(0, Qt::UserRole, path);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, folderChosen || chosen.contains(path) ? Qt::Checked : Qt::Unchecked);
    }
    sortFileList();
    m_filling = false;
}

// A ticked row enters the chosen list by its path; every row ticked puts the folder in their place, except for a
// folder that shows a single row, whose own path stays.
void TencryptForm::fileListItemChanged(QTreeWidgetItem* item) {
    if (m_filling || !item)
        return;
    const QString path = item->data(0, Qt::UserRole).toString();
    QStringList chosen = ChosenItems();
    const bool folderChosen = chosen.removeAll(m_listFolder) > 0;
    QStringList ticked;
    for (int i = 0; i < m_fileList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_fileList->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked)
            ticked.append(row->data(0, Qt::UserRole).toString());
    }
    for (int i = 0; i < m_fileList->topLevelItemCount(); ++i)
        chosen.removeAll(m_fileList->topLevelItem(i)->data(0, Qt::UserRole).toString());
    Q_UNUSED(folderChosen);
    Q_UNUSED(path);
    if (ticked.size() == m_fileList->topLevelItemCount() && ticked.size() > 1)
        chosen.append(m_listFolder);
    else
        chosen += ticked;
    SetChosenItems(chosen);
}

int TencryptForm::CompareListItems(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column, bool ascending) {
    const QString x = a.text(column);
    const QString y = b.text(column);
    int result;
    if (column == 1 && x.size() != y.size())
        result = x.size() < y.size() ? -1 : 1;
    else
        result = QString::localeAwareCompare(x.toLower(), y.toLower());
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return ascending ? result : -result;
}

void TencryptForm::sortFileList() {
    QList<QTreeWidgetItem*> rows;
    while (m_fileList->topLevelItemCount() > 0)
        rows.append(m_fileList->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareListItems(*a, *b, m_sortColumn, m_sortAscending) < 0;
    });
    m_fileList->addTopLevelItems(rows);
}

void TencryptForm::FileListViewColumnClick(int column) {
    if (column == m_sortColumn)
        m_sortAscending = !m_sortAscending;
    else
        m_sortColumn = column;
    const bool filling = m_filling;
    m_filling = true;
    sortFileList();
    m_filling = filling;
}

void TencryptForm::SetControlsEnabled(bool enabled) {
    m_encryptBtn->setEnabled(enabled);
    m_tree->setEnabled(enabled);
    m_fileList->setEnabled(enabled);
}

void TencryptForm::resetChoice() {
    m_fileList->clear();
    m_chosen->clear();
    InitSrcTree();
    show();
}

bool TencryptForm::IsEmptyItem(const QString& item) {
    // lstat only: a link is no content and never leads anywhere, so a loop of links cannot recurse.
    QStringList pending{resolved(item)};
    while (!pending.isEmpty()) {
        const QString path = pending.takeLast();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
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
    for (const QString& row : rows) {
        const QString path = resolved(row);
        if (path.endsWith(QLatin1String(".sys")) || SystemFolders::isSystemPath(path)) {
            Dialogs::messageBox(this, path + QStringLiteral(" can not be system file."), AppName, Dialogs::Icon::None);
            resetChoice();
            return;
        }
        if (IsEmptyItem(path)) {
            Dialogs::messageBox(this, path + QStringLiteral(" can not be empty file/folder"), AppName,
                                Dialogs::Icon::None);
            resetChoice();
            return;
        }
    }
    SetControlsEnabled(false);
    auto* dialog = new TencryptPasswordForm;
    dialog->move(pos() + kDialogOffset);
    dialog->show();
}

void TencryptForm::StartCryptoJob(const QString& typedPassword) {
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

    QPointer<TencryptForm> self(this);
    QPointer<TEncryptProgressForm> progressGuard(progress);
    cryptoThread::Steps steps;
    steps.ShowProgressBars = [progressGuard] {
        if (progressGuard)
            progressGuard->bar()->setVisible(true);
    };
    steps.NotifyJobFinished = [self, progressGuard](const cryptoThread& worker) {
        if (progressGuard)
            progressGuard->bar()->setVisible(true);
        if (self)
            self->AskDeleteSources(worker.Archived, worker.Outputs);
    };
    steps.ShowEncryptError = [self, progressGuard](int code) {
        if (code != SevenZipCode::Cancelled)
            Dialogs::messageBox(self, Wording[223], AppName, Dialogs::Icon::Error);
        if (progressGuard)
            progressGuard->bar()->setValue(0);
    };
    auto sink = std::make_shared<CryptoProgressSink>(CryptoProgressSink::Kind::Encrypt, progress->memo(),
                                                     progress->bar());
    auto* worker = new cryptoThread(cryptoThread::Mode::Encrypt, sink, std::move(steps));
    worker->FreeOnTerminate = true;
    worker->JobPassword = m_archivePassword;
    worker->Sources = ChosenItems();
    worker->OnTerminate = [self] {
        EncryptJobThread = nullptr;
        if (self)
            self->OnCryptoThreadDone();
        else if (EncryptProgressForm)
            EncryptProgressForm->SetFinished(true);
    };
    EncryptJobThread = worker;
    worker->Start();
}

void TencryptForm::OnCryptoThreadDone() {
    SetControlsEnabled(true);
    m_chosen->clear();
    m_fileList->clear();
    InitSrcTree();
    if (EncryptProgressForm)
        EncryptProgressForm->SetFinished(true);
    EncryptJobThread = nullptr;
}

void TencryptForm::StopCryptoJob() {
    cryptoThread::Stop(EncryptJobThread);
}

void TencryptForm::AskDeleteSources(const QStringList& archived, const QStringList& outputs) {
    if (Dialogs::messageBox(this, Wording[236], AppName, Dialogs::Icon::Question, Dialogs::YesNo) != Dialogs::Yes)
        return;
    for (const QString& source : archived) {
        if (!isDriveRoot(source)) {
            DeleteToRecycleBin(source, false);
            continue;
        }
        if (holdsSystemOrHome(source)) {
            Dialogs::messageBox(this, QStringLiteral("can not delete ") + source, AppName, Dialogs::Icon::None);
            continue;
        }
        for (const QString& name : entryNames(source)) {
            const QString path = joined(source, name);
            if (!SystemFolders::isVolumeSystemName(name) && !SystemFolders::isSystemPath(path) &&
                !outputs.contains(path))
                DeleteToRecycleBin(path, false);
        }
    }
}

int TencryptForm::DeleteToRecycleBin(const QString& path, bool confirm) {
    return DeleteFilesToRecycleBin({path}, confirm);
}

void TencryptForm::CancelBtnClick() {
    if (QWidget* main = mainWindow()) {
        main->move(pos());
        main->show();
    }
    close();
}

void TencryptForm::closeEvent(QCloseEvent* event) {
    // A job going on ends after its current item; its steps find this window gone.
    if (EncryptJobThread)
        EncryptJobThread->Terminate();
    hide();
    if (QWidget* main = mainWindow()) {
        main->setEnabled(true);
        main->show();
    }
    Forms::set(FormEncrypt, nullptr);
    encryptForm = nullptr;
    event->accept();
}

} // namespace qk
