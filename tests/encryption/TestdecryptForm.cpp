// The decrypt window offscreen over archives made with the real 7zz in a private HOME: browsing, the items a tick
// collects, extraction with the right and a wrong password, and whole-archive extraction through the archive-check
// library for archives whose names are encrypted or unsafe.

#include "app/FormRegistry.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "encryption/CryptoProgressSink.h"
#include "encryption/ExtractZipProgress.h"
#include "encryption/decryptForm.h"
#include "encryption/decryptProgress.h"
#include "engine/PasswordDigest.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "tasks/PwdDlg.h"
#include "tests/encryption/CryptoTestSupport.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/SevenZipStandIn.h"
#include "tests/support/TempHome.h"
#include "tests/support/WorkNotes.h"

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTreeWidget>
#include <QtTest>
#include <fcntl.h>
#include <future>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Files by their bytes: names that are not UTF-8 are never read as text.
void writeBytes(const QByteArray& path, const QByteArray& data) {
    // Opened with the system call because the path is handed over as bytes; a QString on the way
    // could change a name that is not UTF-8.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

QByteArray readBytes(const QByteArray& path) {
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // QFile takes over the descriptor and closes it. A file that cannot be opened reads as
    // "<missing>", so it never compares equal to an empty file and the failed comparison shows the
    // reason.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return "<missing>";
    return file.readAll();
}

// Gives paths relative to the folder, sorted so that they can be compared as a list. Folders
// themselves are left out: an empty one left behind shows only through entries().
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The folder is passed without a trailing slash and the 1 covers the separator: for "/v" and
    // "/v/in/x" the cut is at 3, which leaves "in/x".
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

} // namespace

// The window, its dialogs and its jobs are reached through global pointers, as the program reaches
// them. A test opens the window, waits for the listing, ticks rows or answers the password dialog,
// waits until the job's pointer is null again, and then compares the boxes shown, the files in the
// vault, the trash and the event log. cleanup() has to bring all those pointers back to null for
// the next test.
class TestdecryptForm : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempHome> home;
    // Boxes are recorded instead of waiting for a click; texts() is what the tests compare, in the
    // order shown.
    std::unique_ptr<test::DialogRecorder> dialogs;
    QPointer<QWidget> main;
    QString src;   // the tree the archives are made of
    QString vault; // where the archives lie
    // The archives are made with the digest, while the tests type "abc123" into the dialog: the
    // window has to turn one into the other.
    const QString digest = ArchivePasswordDigest("abc123");

    TdecryptoForm* openWindow() {
        TdecryptoForm::Open(main);
        return decryptoForm;
    }
    QTreeWidget* list() const { return decryptoForm->findChild<QTreeWidget*>("FileListView_Decrypt"); }
    // The captions in the order shown, of the folder the window is in at the moment; the row ".."
    // is included where there is one.
    QStringList rows() const {
        QStringList captions;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            captions << list()->topLevelItem(i)->text(0);
        return captions;
    }
    // The folder mark is read from the row's own data, not guessed from its caption.
    QList<bool> folderRows() const {
        QList<bool> folders;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            folders << list()->topLevelItem(i)->data(0, Qt::UserRole + 1).toBool();
        return folders;
    }
    // Ticks the rows by caption, as a user would. A caption that is not in the current folder
    // ticks nothing, so the window has to be in the right folder first.
    void tick(const QString& caption) {
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            if (list()->topLevelItem(i)->text(0) == caption)
                list()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    // The archive of home/ann/{a.txt, Docs/b.txt, Docs2/c.txt}, names not encrypted.
    QString annArchive() {
        writeFile(src + "/home/ann/a.txt", "a");
        writeFile(src + "/home/ann/Docs/b.txt", "bee bytes");
        // Docs2 begins with the name Docs: a choice made by comparing beginnings without the
        // separator would take it along with Docs.
        writeFile(src + "/home/ann/Docs2/c.txt", "c");
        const QString archive = vault + "/ann.enc";
        // QVERIFY returns without a value, which a method that returns a QString does not allow;
        // the lambda gives it a void function to return from.
        [&] { QVERIFY(make7z(archive, src, {"home/ann/a.txt", "home/ann/Docs", "home/ann/Docs2"}, digest)); }();
        return archive;
    }
    QString trashFiles() const { return home->dataHome() + "/Trash/files"; }
    // The listing runs on its own thread and its result reaches the window through the event loop,
    // which the QTRY macro keeps going while it waits.
    void openAndList(const QString& archive) {
        decryptoForm->OpenArchive(archive);
        QTRY_VERIFY_WITH_TIMEOUT(!decryptoForm->Listing(), 30000);
    }
    void typeInDialog(const QString& password) {
        QVERIFY(decryptPasswordDlg);
        decryptPasswordDlg->findChild<QLineEdit*>("Password")->setText(password);
        decryptPasswordDlg->OKBtnClick();
    }

private slots:
    void init() {
        home = std::make_unique<test::TempHome>();
        dialogs = std::make_unique<test::DialogRecorder>();
        probeWordings();
        test::useEventLogOf(QStringLiteral("PC"), QStringLiteral("ann"));
        src = home->path() + "/src";
        vault = home->path() + "/vault";
        QDir().mkpath(src);
        QDir().mkpath(vault);
        // A plain widget takes the place of the main window, registered under its name so that
        // code that looks it up finds one.
        main = new QWidget;
        main->show();
        Forms::set(FormMain, main);
    }
    void cleanup() {
        if (decryptoForm)
            decryptoForm->close();
        // The window's pointer turns null only once the event loop has deleted it, so this waits
        // instead of checking once.
        QTRY_VERIFY(!decryptoForm);
        // Jobs and threads have to be over before the progress windows are deleted, since a job's
        // sink works on their text field and bar. The home folder goes last, when nothing writes
        // into it any more.
        QTRY_VERIFY_WITH_TIMEOUT(RunningExtractZip == nullptr && DecryptJobThread == nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(TThread::LiveCount() == 0, 30000);
        if (decryptPasswordDlg)
            decryptPasswordDlg->close();
        // The pointers clear themselves when their widget is gone, and deleting null does nothing,
        // so this also holds for tests that never showed these windows.
        delete DecryptProgressForm.data();
        delete ExtractZipProgress.data();
        delete main.data();
        dialogs.reset();
        home.reset();
    }

    void browsingFollowsTheStoredFolders() {
        const QString archive = annArchive();
        openWindow();
        openAndList(archive);
        // The top level has no row "..", as there is nothing above it.
        QCOMPARE(rows(), QStringList{"home"});
        decryptoForm->EnterRow("home");
        QCOMPARE(rows(), QStringList({"..", "ann"}));
        decryptoForm->EnterRow("ann");
        // In listing order: 7zz stores the folders first.
        QCOMPARE(rows(), QStringList({"..", "Docs", "Docs2", "a.txt"}));
        QCOMPARE(folderRows(), QList<bool>({true, true, true, false}));
        QCOMPARE(decryptoForm->findChild<QLabel*>("CurrentPathTbl_Simplified")->text(), QStringLiteral("/home/ann/"));
        decryptoForm->EnterRow("a.txt"); // a file is not entered
        QCOMPARE(decryptoForm->CurrentPath(), QStringLiteral("/home/ann/"));
        decryptoForm->EnterRow("..");
        decryptoForm->EnterRow("..");
        QCOMPARE(rows(), QStringList{"home"});
        QCOMPARE(decryptoForm->findChild<QLabel*>("CurrentPathTbl_Simplified")->text(), QStringLiteral("/"));
    }

    void everyTopLevelEntryAndNodeKindShows() {
        // A file without a dot and a folder with one: whether a row can be entered has to come
        // from the archive's entry, not from the look of its name.
        writeFile(src + "/home/README", "no dot, still a file");
        QDir().mkpath(src + "/home/v1.2");
        writeFile(src + "/srv/x.txt", "x");
        const QString archive = vault + "/top.enc";
        QVERIFY(make7z(archive, src, {"home", "srv"}, digest));
        openWindow();
        openAndList(archive);
        QCOMPARE(rows(), QStringList({"home", "srv"}));
        decryptoForm->EnterRow("srv");
        QCOMPARE(rows(), QStringList({"..", "x.txt"}));
        decryptoForm->EnterRow("..");
        decryptoForm->EnterRow("home");
        decryptoForm->EnterRow("README");
        QCOMPARE(decryptoForm->CurrentPath(), QStringLiteral("/home/"));
        decryptoForm->EnterRow("v1.2");
        QCOMPARE(decryptoForm->CurrentPath(), QStringLiteral("/home/v1.2/"));
        // An empty folder can be entered too and shows only the way back.
        QCOMPARE(rows(), QStringList{".."});
    }

    void aLongPathIsShortened() {
        const QString path = "/" + QString(89, 'p');
        QCOMPARE(path.size(), 90);
        // With its slash the path has 91 characters. The first 30 stay, then come three dots and
        // the last 41 with the slash: 30 + 3 + 41 + 1 = 75 characters.
        QCOMPARE(TdecryptoForm::SimplifiedPath(path + "/"), path.left(30) + "..." + path.right(41) + "/");
        QCOMPARE(TdecryptoForm::SimplifiedPath("/home/ann/"), QStringLiteral("/home/ann/"));
    }

    void tickedItemsComeBackWithTheRightPassword() {
        const QString archive = annArchive();
        // A file of the same name, newer than the item: it goes to the trash, not away.
        const QString replaced = vault + "/home/ann/Docs/b.txt";
        // Items go back below the archive's own folder under their stored path, so this is the
        // place b.txt will take.
        writeFile(replaced, "newer bytes");
        openWindow();
        openAndList(archive);
        decryptoForm->EnterRow("home");
        decryptoForm->EnterRow("ann");
        tick("Docs");
        decryptoForm->decryptBtnClick();
        QVERIFY(decryptPasswordDlg);
        typeInDialog("abc123");
        QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
        // A ticked folder stands for its own entry and for everything below it, which makes two
        // indices here.
        QCOMPARE(decryptoForm->ChosenIndices().size(), 2); // the folder Docs and b.txt, not Docs2
        QCOMPARE(filesBelow(vault), QStringList({"ann.enc", "home/ann/Docs/b.txt"}));
        QCOMPARE(readFile(vault + "/home/ann/Docs/b.txt"), QByteArray("bee bytes"));
        // The memo is filled through the event loop and can lag behind the end of the thread, so
        // this check waits.
        QTRY_VERIFY(DecryptProgressForm->memo()->toPlainText().contains("Finish"));
        QVERIFY(DecryptProgressForm->IsFinished());
        QCOMPARE(DecryptProgressForm->bar()->value(), 100);
        QVERIFY(dialogs->texts().isEmpty());
        QCOMPARE(entries(trashFiles()), QStringList{"b.txt"});
        QCOMPARE(readFile(trashFiles() + "/b.txt"), QByteArray("newer bytes"));
        // One and the same line goes to the memo and to the event log, so it is built once with
        // the sink's own helper.
        const QString line = CryptoProgressSink::replacedLine(replaced);
        QVERIFY(DecryptProgressForm->memo()->toPlainText().split('\n').contains(line));
        QVERIFY(eventLogHas({}, line));
    }

    // An older archive lists a line break in a name as "_": a ticked folder with one (its folder is no item of the
    // archive) comes back under its real name.
    void aTickedFolderWithALineBreakComesBack() {
        writeFile(src + "/home/ann/ok.txt", "ok");
        writeFile(src + "/home/ann/c\nd/g.txt", "g");
        const QString archive = vault + "/odd.enc";
        // Only ok.txt and the odd folder are named to 7zz, so home/ann has no entry of its own:
        // ticking it has to find the items by the path they lie under.
        QVERIFY(make7z(archive, src, {"home/ann/ok.txt", "home/ann/c\nd"}, digest));
        openWindow();
        openAndList(archive);
        decryptoForm->EnterRow("home");
        tick("ann");
        decryptoForm->decryptBtnClick();
        typeInDialog("abc123");
        QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
        QVERIFY(dialogs->texts().isEmpty());
        // The file is back under the name with the line break, and the next check makes sure that
        // the folder of the listed name, c_d, was not left beside it.
        QCOMPARE(filesBelow(vault), QStringList({"home/ann/c\nd/g.txt", "home/ann/ok.txt", "odd.enc"}));
        QVERIFY(!QFileInfo::exists(vault + "/home/ann/c_d"));
    }

    // 7zz's last figure comes before the end of its work: the finish fills the bar of an extraction too.
    void theFinishFillsTheBar() {
        auto* progress = new TDecryptProgressForm;
        CryptoProgressSink sink(progress->memo(), progress->bar());
        sink.sZipPreProgress(400);
        // 272 of 400 is 68 percent, which is where the bar stays until the finish message sets it
        // to 100.
        sink.sZipProgress({}, 272);
        // The sink's calls reach the bar through the event loop, so its value is waited for.
        QTRY_COMPARE(progress->bar()->value(), 68);
        sink.updateFinishMessage();
        QTRY_COMPARE(progress->bar()->value(), 100);
    }

    void aWrongPasswordWritesNothing() {
        const QString archive = annArchive();
        openWindow();
        openAndList(archive);
        decryptoForm->EnterRow("home");
        tick("ann");
        decryptoForm->decryptBtnClick();
        typeInDialog("wrong1");
        QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
        // 210 is the box for a wrong password; a failure of another kind shows 229 instead, as in
        // the next test.
        QCOMPARE(dialogs->texts(), QStringList{"210"});
        // Only the archive is there: neither a folder nor a partly written file stays behind, and
        // the window is open for another try.
        QCOMPARE(filesBelow(vault), QStringList{"ann.enc"});
        QVERIFY(decryptoForm->isVisible());
    }

    // A failure that is not the password is not told as one, and the event log names what failed.
    void aTickedFolderThatCannotBePlacedIsNamed() {
        const QString archive = annArchive();
        // A file where the extraction needs the folder home. The password is right, so this is the
        // only thing that can stop it.
        writeFile(vault + "/home", "a file where the archive has a folder");
        openWindow();
        openAndList(archive);
        tick("home");
        decryptoForm->decryptBtnClick();
        typeInDialog("abc123");
        QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
        QCOMPARE(dialogs->texts(), QStringList{"229"});
        QVERIFY2(eventLogHas({}, vault + "/home - A file is in the place of this folder"),
                 qPrintable(eventLogLines().join('\n')));
        // The file in the way is kept as it was; it is not moved to the trash to make room.
        QCOMPARE(filesBelow(vault), QStringList({"ann.enc", "home"}));
    }

    void tickingTheUpRowTicksEveryRow() {
        const QString archive = annArchive();
        openWindow();
        openAndList(archive);
        decryptoForm->EnterRow("home");
        decryptoForm->EnterRow("ann");
        tick("..");
        decryptoForm->decryptBtnClick();
        // The loop includes the row ".." itself, which stays ticked like the others.
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            QCOMPARE(list()->topLevelItem(i)->checkState(0), Qt::Checked);
        // The window made way for the progress window: the password is asked on its own.
        QVERIFY(!decryptPasswordDlg->parentWidget());
        // Cancelling the password brings the window back, which had been put away for the progress
        // window.
        decryptPasswordDlg->CancelBtnClick();
        QVERIFY(decryptoForm->isVisible());
    }

    void nothingTickedIsRefused() {
        const QString archive = annArchive();
        openWindow();
        // Refused twice for different reasons: here no archive is open yet, and below one is
        // listed but has no ticked row. Both give the same text.
        decryptoForm->decryptBtnClick();
        openAndList(archive);
        decryptoForm->decryptBtnClick();
        QCOMPARE(dialogs->texts(), QStringList(2, "Please select any file to be decrypted."));
        QVERIFY(!decryptPasswordDlg);
        QVERIFY(decryptoForm->isVisible());
    }

    // Only a wrong password is told as one; any other failure says "Decryption failed" and names what failed in the
    // event log (logged: the end of that line).
    void wholeArchiveExtraction_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("logged");
        // The blanks at both ends belong to the password: trimming them would give another digest
        // and the box for a wrong password.
        QTest::newRow("names encrypted, right password with blanks") << "hidden" << true << 32 << "";
        QTest::newRow("names encrypted, wrong password") << "hidden" << false << 210 << "";
        // For this row and the next only the refusal by the library is tested. The test returns
        // before a password is asked, so the columns for password and box are not used.
        QTest::newRow("a name leading up") << "up" << false << 229 << "";
        QTest::newRow("an absolute name") << "absolute" << false << 229 << "";
        QTest::newRow("not an archive") << "text" << false << 229 << "x.enc : Cannot open the file as archive";
        QTest::newRow("a file where the archive has a folder")
            << "file in place" << true << 229 << "/vault/in - A file is in the place of this folder";
        QTest::newRow("7zz not installed") << "no 7zz" << true << 229 << "install the package 7zip";
    }
    void wholeArchiveExtraction() {
        QFETCH(QString, kind);
        QFETCH(bool, rightPassword);
        QFETCH(int, box);
        QFETCH(QString, logged);
        const QString archive = vault + "/x.enc";
        const QString outside = home->path() + "/outside";
        writeFile(src + "/in/data.txt", "data");
        // The file named in blocks the folder in that the archive holds. In the other cases an
        // older data.txt lies at the item's place, so a replacement or a loss can be seen.
        if (kind == "file in place")
            writeFile(vault + "/in", "a file");
        else
            writeFile(vault + "/in/data.txt", "older");
        std::unique_ptr<SevenZipStandIn> standIn;
        if (kind == "hidden" || kind == "file in place" || kind == "no 7zz") {
            // -mhe=on encrypts the archive's headers, so without the password not even the names
            // can be read. That is what brings the window into whole-archive mode.
            QVERIFY(make7z(archive, src, {"in"}, ArchivePasswordDigest(" abc 1 "), {"-mhe=on"}));
            if (kind == "no 7zz") {
                // Made after the archive, which still needs the real 7zz, and held until the test
                // ends, so that the extraction meets a system without it.
                standIn = std::make_unique<SevenZipStandIn>(SevenZipStandIn::Kind::Missing, home->path() + "/7zz");
                if (!standIn->active())
                    QSKIP("no mount namespace of the test's own to take 7zz away in");
            }
        } else if (kind == "up") {
            writeFile(home->path() + "/x", "evil");
            // -spf makes 7zz store the path as given; otherwise it would drop the leading part and
            // the archive would hold a harmless name.
            QVERIFY(make7z(archive, src, {"../x"}, {}, {"-spf"}));
        } else if (kind == "absolute") {
            writeFile(outside + "/evil.txt", "evil");
            QVERIFY(make7z(archive, src, {outside + "/evil.txt"}, {}, {"-spf"}));
            // The original is removed, so if the file exists later, the extraction wrote it
            // outside the vault.
            QFile::remove(outside + "/evil.txt");
        } else {
            writeFile(archive, "just text");
        }
        const QStringList before = filesBelow(vault);
        openWindow();
        openAndList(archive);
        // 4 is returned for names that lead out of the target folder and must not be returned for
        // the other kinds.
        QCOMPARE(TdecryptoForm::CheckZipFile(archive) == 4, kind == "up" || kind == "absolute");
        if (kind == "up" || kind == "absolute") {
            // They list: the window extracts them whole only through the library, which refuses them.
            QCOMPARE(TdecryptoForm::DecryptZipFiles(archive, vault, digest), 5);
            QCOMPARE(filesBelow(vault), before);
            QVERIFY(!QFileInfo::exists(home->path() + "/outside/evil.txt"));
            return;
        }
        QVERIFY(decryptoForm->WholeArchiveMode());
        QVERIFY(decryptPasswordDlg);
        // Asked over the window, which stays and waits for the answer.
        QCOMPARE(decryptPasswordDlg->parentWidget(), decryptoForm.data());
        QCOMPARE(decryptPasswordDlg->windowModality(), Qt::WindowModal);
        typeInDialog(rightPassword ? " abc 1 " : "abc123");
        // The progress window has to exist as soon as OK is clicked, before the job is waited for.
        QVERIFY(ExtractZipProgress);
        QTRY_VERIFY_WITH_TIMEOUT(RunningExtractZip == nullptr, 30000);
        QCOMPARE(dialogs->texts(), QStringList{QString::number(box)});
        if (box == 32) {
            QCOMPARE(readFile(vault + "/in/data.txt"), QByteArray("data"));
            // The older file is in the trash, not overwritten, and the event log names it.
            QCOMPARE(readFile(trashFiles() + "/data.txt"), QByteArray("older"));
            QVERIFY(eventLogHas({}, CryptoProgressSink::replacedLine(vault + "/in/data.txt")));
        } else {
            // On a failure nothing may have moved: the trash is empty, the files are the same, and
            // entries() makes sure that no empty work folder was left either, which filesBelow
            // does not show.
            QVERIFY(entries(trashFiles()).isEmpty());
            QCOMPARE(filesBelow(vault), before);
            QCOMPARE(entries(vault), QStringList({"in", "x.enc"}));
        }
        const QStringList lines = eventLogLines();
        // The text is compared with the end of a line, as the start holds what changes from run to
        // run. An empty column means that nothing is asked of the log.
        if (!logged.isEmpty())
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.endsWith(logged); }),
                     qPrintable(lines.join('\n')));
    }

    // Names are the filesystem's bytes from the archive to the trash, in both modes: the file an item replaces is
    // the one of its own name, never one whose name reads the same as text, and the item is put in its place. The
    // archive may lie in a folder whose name is not UTF-8 too (the window is given its path; its file dialog lists
    // no such name); the event log names the file by its bytes.
    void aNameThatIsNotUtf8ReplacesItsOwnFile_data() {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QByteArray>("folder"); // of the archive, below the vault
        // Two modes, each with the archive directly in the vault and in a folder whose name is not
        // UTF-8: four rows.
        for (const bool whole : {false, true}) {
            const char* mode = whole ? "whole archive" : "ticked rows";
            QTest::addRow("%s", mode) << whole << QByteArray();
            QTest::addRow("%s, in a folder not UTF-8", mode) << whole << QByteArray("/\xfe-box");
        }
    }
    void aNameThatIsNotUtf8ReplacesItsOwnFile() {
        QFETCH(bool, whole);
        QFETCH(QByteArray, folder);
        const QByteArray odd = "/docs/\xff.txt";
        // Reading the odd name as text gives exactly this one, so code that takes the way through
        // text would replace this file instead.
        const QByteArray twin = "/docs/\xef\xbf\xbd.txt"; // the same name read as text
        const QByteArray there = QFile::encodeName(vault) + folder;
        QVERIFY(QDir().mkpath(src + "/docs") && FileTree::makePath(there + "/docs"));
        writeBytes(QFile::encodeName(src) + odd, "NEW");
        // The archive is made under a plain name and moved by its bytes afterwards, since a
        // process's arguments go through text and could not name the folder.
        QVERIFY(make7z(vault + "/docs.enc", src, {"docs"}, digest, {whole ? "-mhe=on" : "-mhe=off"}));
        if (!folder.isEmpty())
            QCOMPARE(::rename(QFile::encodeName(vault + "/docs.enc").constData(), (there + "/docs.enc").constData()),
                     0);
        writeBytes(there + odd, "OLD");
        writeBytes(there + twin, "OTHER");
        openWindow();
        openAndList(FileName::decode(there + "/docs.enc"));
        QCOMPARE(decryptoForm->WholeArchiveMode(), whole);
        if (whole) {
            typeInDialog("abc123");
            QTRY_VERIFY_WITH_TIMEOUT(RunningExtractZip == nullptr, 30000);
            QCOMPARE(dialogs->texts(), QStringList{"32"});
        } else {
            tick("docs");
            decryptoForm->decryptBtnClick();
            typeInDialog("abc123");
            QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
            QVERIFY(dialogs->texts().isEmpty());
        }
        // Three contents tell the files apart: NEW is the item, OLD is what it replaced, and OTHER
        // is the look-alike that must stay untouched.
        QCOMPARE(readBytes(there + odd), QByteArray("NEW"));
        QCOMPARE(readBytes(there + twin), QByteArray("OTHER"));
        const QByteArray trash = QFile::encodeName(trashFiles());
        // The file in the trash keeps its bytes as well, so it can be told from its look-alike
        // there.
        QCOMPARE(FileTree::namesIn(trash), QList<QByteArray>{"\xff.txt"});
        QCOMPARE(readBytes(trash + "/\xff.txt"), QByteArray("OLD"));
        QVERIFY2(eventLogHas({}, CryptoProgressSink::replacedLine(FileName::readable(FileName::decode(there + odd)))),
                 qPrintable(eventLogLines().join('\n')));
        // Nothing but the target folder and the archive is left: the work folder of the extraction
        // is gone.
        QCOMPARE(FileTree::namesIn(there), (QList<QByteArray>{"docs", "docs.enc"}));
        // The temporary HOME goes by names as text, which these are not.
        FileTree::removeTree(folder.isEmpty() ? there + "/docs" : there);
        FileTree::removeTree(QFile::encodeName(src) + "/docs");
        FileTree::removeTree(QFile::encodeName(home->dataHome() + "/Trash"));
    }

    // The library unpacks into a work folder inside the target folder; while it does, a note names that folder, so
    // that the next start finds what an extraction killed with the program left there. The note goes with it.
    void aWholeArchiveExtractionNotesItsWorkFolder() {
        QFile big(src + "/in/big.bin");
        QVERIFY(QDir().mkpath(src + "/in"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // resize makes a large file of zeros without writing it out. It packs quickly, but
        // unpacking it takes long enough for the work folder to be seen.
        QVERIFY(big.resize(256 * 1024 * 1024));
        big.close();
        // The archive lies outside the vault, so the vault holds nothing but what the extraction
        // puts there.
        const QString archive = home->path() + "/x.enc";
        QVERIFY(make7z(archive, src, {"in"}, digest, {"-mx=1", "-mhe=on"}));
        // Runs on a thread of its own, because the call returns only at the end and the folder has
        // to be watched meanwhile.
        auto extraction =
            std::async(std::launch::async, [&] { return TdecryptoForm::DecryptZipFiles(archive, vault, digest); });
        QStringList work;
        QStringList noted;
        // Ends when the work folder is seen or the extraction is over, so it cannot hang. The note
        // is read after the folder in the same pass: once the folder exists, its note has to be
        // there already.
        while (work.isEmpty() && extraction.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            work = QDir(vault).entryList({".qk-extract-*"}, QDir::Dirs | QDir::Hidden);
            noted = notedWorkFolders("extract");
        }
        QCOMPARE(extraction.get(), 0);
        QCOMPARE(work.size(), 1);
        QCOMPARE(noted, QStringList{vault});
        // After a finished extraction the note is gone, so the next start has nothing to look for.
        QCOMPARE(notedWorkFolders("extract"), QStringList());
        QCOMPARE(QFileInfo(vault + "/in/big.bin").size(), 256 * 1024 * 1024);
    }

    void cancellingAFailingExtractionShowsNoBox() {
        const QString archive = annArchive();
        openWindow();
        openAndList(archive);
        tick("home");
        decryptoForm->decryptBtnClick();
        typeInDialog("wrong1");
        QVERIFY(DecryptProgressForm);
        // The wrong password would bring up the box 210. Cancelled before the failure is told, the
        // run has to end in silence.
        DecryptProgressForm->cancelBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(DecryptJobThread == nullptr, 30000);
        QVERIFY(dialogs->texts().isEmpty());
        QCOMPARE(filesBelow(vault), QStringList{"ann.enc"});
    }

    void openingAgainOrClosingDuringAListingIsSafe() {
        const QString archive = annArchive();
        openWindow();
        decryptoForm->OpenArchive(archive);
        // The second call comes while the first listing is still running. A single row "home"
        // afterwards shows that the two results were not added together.
        decryptoForm->OpenArchive(archive);
        QTRY_VERIFY_WITH_TIMEOUT(!decryptoForm->Listing(), 30000);
        QCOMPARE(rows(), QStringList{"home"});
        decryptoForm->OpenArchive(archive);
        // Closed in the middle of a listing: the window has to go away, and the thread has to end
        // by itself without touching it.
        decryptoForm->close();
        QTRY_VERIFY(!decryptoForm);
        QTRY_VERIFY_WITH_TIMEOUT(TThread::LiveCount() == 0, 30000);
    }
};

// A QApplication, since the tests use widgets, started with private mounts so that the test can
// take 7zz away without changing the system for others.
int main(int argc, char** argv) {
    return qk::test::runWithPrivateMounts<TestdecryptForm, QApplication>(argc, argv);
}
#include "TestdecryptForm.moc"
