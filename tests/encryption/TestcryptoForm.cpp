// The encrypt window offscreen, in a private HOME, over the real 7zz: refused choices, the password dialog, a whole
// job with its progress log, and what the delete question sends to the trash.

#include "app/FormRegistry.h"
#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "encryption/EncryptKeyDialog.h"
#include "encryption/cryptoForm.h"
#include "encryption/cryptoTd.h"
#include "encryption/encryptProgress.h"
#include "engine/PasswordDigest.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "tasks/SourcePicker.h"
#include "tests/encryption/CryptoTestSupport.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RawNames.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

// The frozen time behind the archive names expected below: "a.txt" becomes
// "a.txt_2014-05-06_17-03-09.enc".
const TDateTime kStamp = EncodeDateTime(2014, 5, 6, 17, 3, 9);

} // namespace

// Drives the window through the same handlers its buttons use: choose items, encryptBtnClick(),
// fill the password dialog, OKBtnClick(), then wait until EncryptJobThread is null. Since
// probeWordings() makes each text its own index, an expected "196" or "236" is the number of the
// wording shown, and a change of phrasing does not break a test. Boxes are not answered by hand:
// DialogRecorder records them and gives the answers queued beforehand.
class TestcryptoForm : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<test::DialogRecorder> dialogs;
    // A QPointer, so that it reads null once the widget is deleted.
    QPointer<QWidget> main;
    QString root;

    TencryptForm* openWindow() {
        TencryptForm::Open(main);
        return encryptForm;
    }
    QString trashFiles() const { return home->dataHome() + "/Trash/files"; }
    // Finds the fields by object name, so "Password" and "Confirm" must stay the names of those
    // two edits in the dialog.
    void typePassword(const QString& password, const QString& confirm) {
        QVERIFY(encryptPasswordForm);
        encryptPasswordForm->findChild<QLineEdit*>("Password")->setText(password);
        encryptPasswordForm->findChild<QLineEdit*>("Confirm")->setText(confirm);
    }

private slots:
    // Runs before each test and each data row, so every one starts with a new HOME, an empty
    // record of dialogs and a visible opener. The home comes first because the source folder root
    // lies inside it.
    void init() {
        home = std::make_unique<test::TempHome>();
        QDir().mkpath(home->dataHome());
        dialogs = std::make_unique<test::DialogRecorder>();
        probeWordings();
        test::useEventLogOf(QStringLiteral("PC"), QStringLiteral("ann"));
        Clock::setSource([] { return kStamp; });
        root = home->path() + "/D";
        QDir().mkpath(root);
        main = new QWidget;
        // A place away from the origin, so that a window which merely opened at (0, 0) would not
        // pass for one that follows its opener.
        main->move(100, 80);
        main->show();
        Forms::set(FormMain, main);
    }
    // Runs after a failed test too, so everything a test may have left open or set is undone here
    // and not at the end of the test itself.
    void cleanup() {
        if (encryptForm)
            encryptForm->close();
        // The worker has to be gone before the progress window is deleted and the temporary HOME,
        // with the files being packed, is removed. The macro runs the event loop while it waits,
        // which lets a finishing job be handled.
        QTRY_VERIFY(EncryptJobThread == nullptr);
        QTRY_VERIFY(!encryptForm);
        if (encryptPasswordForm)
            encryptPasswordForm->close();
        delete EncryptProgressForm.data();
        delete main.data();
        Clock::setSource({});
        // Only some tests call fakeMounts(), but unsetting variables that were never set does no
        // harm.
        realMounts();
        dialogs.reset();
        home.reset();
    }

    // The opener is hidden while the window is open and shown again when it is cancelled. The
    // window itself goes away a little later, hence the polling check before the opener is looked
    // at.
    void opensAtTheOpenersPlaceAndHidesIt() {
        TencryptForm* form = openWindow();
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->pos(), main->pos());
        QVERIFY(!main->isVisible());
        form->CancelBtnClick();
        QTRY_VERIFY(!encryptForm);
        QVERIFY(main->isVisible());
    }

    // The refusal is an error box over a window that stays open, and the password dialog is never
    // reached.
    void nothingTickedIsRefused() {
        TencryptForm* form = openWindow();
        form->encryptBtnClick();
        QCOMPARE(dialogs->texts(), QStringList{"196"});
        QCOMPARE(int(dialogs->requests().first().icon), int(Dialogs::Icon::Error));
        QVERIFY(form->isVisible());
        QVERIFY(!encryptPasswordForm);
    }

    // The name column holds raw bytes because two rows are not valid UTF-8. The expected text is
    // only the ending; the test puts the item's path in front of it.
    void refusedChoices_data() {
        QTest::addColumn<QByteArray>("rawName");
        QTest::addColumn<QString>("suffix"); // "" when the choice passes
        QTest::newRow("system file") << QByteArray("x.sys") << " can not be system file.";
        // The system file rule looks at case: "x.sys" is refused while "X.SYS" with the same
        // content passes.
        QTest::newRow("upper-case system name passes") << QByteArray("X.SYS") << "";
        // The folder is not literally empty: it holds a file of zero bytes and nested folders
        // without files. What counts is whether there is a byte anywhere below.
        QTest::newRow("folder of empty items") << QByteArray("empty") << " can not be empty file/folder";
        QTest::newRow("folder holding a link to itself") << QByteArray("loop") << " can not be empty file/folder";
        // The single byte lies in a/b/c.txt, beside an empty file one level up, so the search must
        // go down the whole tree and not stop at the first empty file.
        QTest::newRow("one byte deep down passes") << QByteArray("deep") << "";
        // A name that is not UTF-8 is judged by its own file, and named by its bytes.
        QTest::newRow("not UTF-8 passes") << QByteArray("\xff.txt") << "";
        QTest::newRow("empty, not UTF-8") << QByteArray("\xfe.txt") << " can not be empty file/folder";
    }
    void refusedChoices() {
        QFETCH(QByteArray, rawName);
        QFETCH(QString, suffix);
        const QString name = FileName::decode(rawName);
        // Every row creates all the files and then chooses one of them. The two raw names differ
        // in a single byte, 3000 bytes long for \xff and empty for \xfe, so confusing them would
        // flip the result of both rows.
        QVERIFY(writeRaw(QFile::encodeName(root) + "/\xff.txt", QByteArray(3000, 'x')));
        QVERIFY(writeRaw(QFile::encodeName(root) + "/\xfe.txt", {}));
        writeFile(root + "/x.sys", "driver");
        writeFile(root + "/X.SYS", "driver");
        writeFile(root + "/empty/e.txt", "");
        QDir().mkpath(root + "/empty/sub/subsub");
        QDir().mkpath(root + "/loop");
        QVERIFY(QFile::link(root + "/loop", root + "/loop/self"));
        writeFile(root + "/deep/a/b/c.txt", "1");
        writeFile(root + "/deep/a/empty.txt", "");
        writeFile(root + "/other.txt", "other");
        TencryptForm* form = openWindow();
        // The item under test comes second, behind one that is fine, so the check has to go past
        // the first item.
        form->SetChosenItems({root + "/other.txt", root + "/" + name});
        form->encryptBtnClick();
        if (suffix.isEmpty()) {
            QVERIFY(dialogs->texts().isEmpty());
            QVERIFY(encryptPasswordForm && encryptPasswordForm->isVisible());
            // The dialog is placed relative to the window: with the window at (100, 80) it opens
            // at (286, 197). cancelInThePasswordDialogGivesTheWindowBack() checks the same offset
            // in reverse.
            QCOMPARE(encryptPasswordForm->pos(), form->pos() + QPoint(186, 117));
            QVERIFY(!form->isVisible());
            encryptPasswordForm->CancelBtnClick();
            return;
        }
        QCOMPARE(dialogs->texts(), QStringList{root + "/" + FileName::readable(name) + suffix});
        // One refused item clears the whole choice, the acceptable other.txt included.
        QVERIFY(form->ChosenItems().isEmpty());
        QVERIFY(form->isVisible());
        QVERIFY(!encryptPasswordForm);
    }

    // The rows also fix the order of the checks. Two empty fields give 165 and not 166, so the
    // password is judged before its confirmation; three spaces give 165 and not 249, so blankness
    // is judged before the rule on spaces.
    void passwordRules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("box"); // "" when the job starts
        QTest::newRow("empty") << ""
                               << ""
                               << "165";
        QTest::newRow("blank") << "   "
                               << "   "
                               << "165";
        QTest::newRow("space inside") << "ab c"
                                      << "ab c"
                                      << "249";
        QTest::newRow("no confirmation") << "abc"
                                         << ""
                                         << "166";
        QTest::newRow("different confirmation") << "abc"
                                                << "abd"
                                                << "167";
        QTest::newRow("letters and digits twice") << "Abc123"
                                                  << "Abc123"
                                                  << "";
    }
    // A refused password leaves the dialog open for another try. An accepted one closes it and
    // runs a real job, so that row takes as long as 7zz does.
    void passwordRules() {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, box);
        writeFile(root + "/a.txt", "content");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/a.txt"});
        form->encryptBtnClick();
        typePassword(password, confirm);
        encryptPasswordForm->OKBtnClick();
        if (!box.isEmpty()) {
            QCOMPARE(dialogs->texts(), QStringList{box});
            QVERIFY(encryptPasswordForm && encryptPasswordForm->isVisible());
            encryptPasswordForm->CancelBtnClick();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        QVERIFY(!encryptPasswordForm);
        QVERIFY(QFileInfo(root + "/a.txt_2014-05-06_17-03-09.enc").isFile());
        // The window keeps the digest of the password rather than the typed text. The same digest
        // is what opens the archive in aRowThatIsNotUtf8IsTheFileEncrypted().
        QCOMPARE(form->ArchivePassword(), ArchivePasswordDigest("Abc123"));
    }

    void aPasswordKeepsTwentyCharacters() {
        writeFile(root + "/a.txt", "content");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/a.txt"});
        form->encryptBtnClick();
        auto* edit = encryptPasswordForm->findChild<QLineEdit*>("Password");
        edit->setFocus();
        // Types the 25 letters a to y; the 20 from a to t remain, so further keys are dropped and
        // do not push out earlier ones.
        QTest::keyClicks(edit, QStringLiteral("abcdefghijklmnopqrstuvwxy"));
        QCOMPARE(edit->text(), QStringLiteral("abcdefghijklmnopqrst"));
        encryptPasswordForm->CancelBtnClick();
    }

    void enterInTheConfirmationActsAsOk() {
        writeFile(root + "/a.txt", "content");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/a.txt"});
        form->encryptBtnClick();
        // The two differ on purpose: box 167 shows that Enter went through the OK checks, and no
        // job is started that would have to be waited for.
        typePassword("abc", "abd");
        QTest::keyClick(encryptPasswordForm->findChild<QLineEdit*>("Confirm"), Qt::Key_Return);
        QCOMPARE(dialogs->texts(), QStringList{"167"});
        encryptPasswordForm->CancelBtnClick();
    }

    void cancelInThePasswordDialogGivesTheWindowBack() {
        writeFile(root + "/a.txt", "content");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/a.txt"});
        form->encryptBtnClick();
        QVERIFY(!form->findChild<QTreeWidget*>("FileListView")->isEnabled());
        // Moved so that the window's new place can only come from the dialog: (500, 400) less the
        // offset gives (314, 283), not the window's old position.
        encryptPasswordForm->move(500, 400);
        encryptPasswordForm->CancelBtnClick();
        QTRY_VERIFY(!encryptPasswordForm);
        QVERIFY(form->isVisible());
        QCOMPARE(form->pos(), QPoint(500 - 186, 400 - 117));
        QVERIFY(form->findChild<QTreeWidget*>("FileListView")->isEnabled());
        QVERIFY(form->findChild<QLabel*>("encryptBtn")->isEnabled());
        // Unlike a refused choice, a cancelled password keeps the items, so the user can go on
        // from there.
        QCOMPARE(form->ChosenItems(), QStringList{root + "/a.txt"});
    }

    void aJobLogsEachFileAndOffersTheTrash() {
        writeFile(root + "/Docs/a.txt", "a");
        writeFile(root + "/Docs/b.txt", "b");
        writeFile(root + "/c.txt", "c");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/Docs", root + "/c.txt"});
        // Queued before the job starts, because the question comes up inside the wait below, where
        // the test has no chance to answer it.
        dialogs->enqueueAnswer(Dialogs::Yes); // 236
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        QVERIFY(EncryptProgressForm->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        QCOMPARE(dialogs->texts(), QStringList{"236"});
        QCOMPARE(dialogs->requests().first().defaultButton, int(Dialogs::No)); // Enter keeps the originals
        const QStringList memo = EncryptProgressForm->memo()->toPlainText().split('\n');
        QCOMPARE(memo.first(), QStringLiteral("Start..."));
        // Counts files, not chosen items: two in Docs and c.txt itself make three lines, although
        // only two archives are made.
        QCOMPARE(memo.filter(QRegularExpression("^Add - ")).size(), 3);
        QVERIFY(memo.contains("Add - " + root + "/Docs/a.txt"));
        QCOMPARE(memo.last(), QStringLiteral("Finish"));
        QCOMPARE(EncryptProgressForm->bar()->value(), 100);
        QVERIFY(EncryptProgressForm->IsFinished());
        // One archive for each chosen item, next to where the item was. entries() sorts by name
        // with capitals before small letters, so "Docs" comes ahead of "c.txt".
        QCOMPARE(entries(root), QStringList({"Docs_2014-05-06_17-03-09.enc", "c.txt_2014-05-06_17-03-09.enc"}));
        QCOMPARE(entries(trashFiles()), QStringList({"Docs", "c.txt"}));
        QVERIFY(form->ChosenItems().isEmpty());
        // The main window comes back only through this button, not by the job's end alone.
        EncryptProgressForm->OKBtnClick();
        QVERIFY(form->isVisible());
    }

    // The question may stay open for any time: what changed before Yes no longer matches its archive and stays.
    void sourcesChangedWhileTheQuestionIsOpenAreKept() {
        writeFile(root + "/Docs/a.txt", "a");
        writeFile(root + "/c.txt", "c");
        writeFile(root + "/d.txt", "d");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/Docs", root + "/c.txt", root + "/d.txt"});
        // The callback changes two of the three sources while the question is being answered. Docs
        // gains a file although a.txt is untouched, and c.txt grows from 1 byte to 10; d.txt stays
        // the same and shows that Yes still works for the rest.
        dialogs->enqueueAnswer(Dialogs::Yes, {}, [&] {
            writeFile(root + "/Docs/new.txt", "new");
            QFile c(root + "/c.txt");
            QVERIFY(c.open(QIODevice::Append));
            c.write(" and more");
        });
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        const QString kept =
            "Changed since they were archived, so they stay where they are:\n" + root + "/Docs\n" + root + "/c.txt";
        // The kept items are reported in a second box after the question, since they were still
        // unchanged when it was asked. Compare sourcesThatChangedWhileArchivedAreKept(), where the
        // notice is part of the question.
        QCOMPARE(dialogs->texts(), QStringList({"236", kept}));
        QCOMPARE(entries(trashFiles()), QStringList{"d.txt"});
        QCOMPARE(entries(root + "/Docs"), QStringList({"a.txt", "new.txt"}));
        QCOMPARE(readFile(root + "/c.txt"), QByteArray("c and more"));
        QVERIFY(eventLogHas({}, root + "/Docs - changed since it was archived; kept"));
        QVERIFY(eventLogHas({}, root + "/c.txt - changed since it was archived; kept"));
    }

    void itemsTickedInTheTreeAndTheFileListAreEncrypted() {
        AppContext& ctx = appContext();
        // The names must be set before the window opens, as the tree nodes and the chosen paths
        // below begin with them: "Desktop/Photos", not the full path.
        ctx.DesktopName = "Desktop";
        ctx.MyDocumentsName = "Documents";
        const QString desktop = home->path() + "/Desktop";
        writeFile(desktop + "/Photos/p.jpg", "p");
        writeFile(desktop + "/Notes/n.txt", "n");
        writeFile(desktop + "/Other/o.txt", "o");
        TencryptForm* form = openWindow();
        SourcePicker* picker = form->picker();
        QCOMPARE(picker->tree()->objectName(), QStringLiteral("srcTreeView"));
        QVERIFY(!picker->tree()->favoritesNode());
        // Clicks the check box itself as a user would, not setCheckState(). The row has to be
        // scrolled into view first, because the click goes to viewport coordinates.
        const auto press = [](QTreeWidget* view, QTreeWidgetItem* item) {
            QVERIFY(item);
            view->scrollToItem(item);
            const QRect box = SourcePicker::checkBoxRect(view, view->indexFromItem(item));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
            QCoreApplication::processEvents();
        };
        press(picker->tree(), picker->selection()->nodeOf("Desktop/Photos"));
        // The only row of a folder is chosen as itself, while its folder shows ticked.
        picker->tree()->setCurrentItem(picker->selection()->nodeOf("Desktop/Notes"));
        press(picker->fileList(), picker->fileList()->topLevelItem(0));
        QCOMPARE(form->ChosenItems(), QStringList({"Desktop/Photos", "Desktop/Notes/n.txt"}));
        // The tick on the folder is display only: the choice holds n.txt, so its archive is
        // expected inside Notes and not next to it.
        QCOMPARE(picker->selection()->nodeOf("Desktop/Notes")->checkState(0), Qt::Checked);
        dialogs->enqueueAnswer(Dialogs::No); // 236
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        // The answer was No, so each original stands beside its archive; Other was never ticked
        // and has none.
        QCOMPARE(entries(desktop), QStringList({"Notes", "Other", "Photos", "Photos_2014-05-06_17-03-09.enc"}));
        QCOMPARE(entries(desktop + "/Notes"), QStringList({"n.txt", "n.txt_2014-05-06_17-03-09.enc"}));
        // A finished job leaves nothing ticked.
        QVERIFY(form->ChosenItems().isEmpty());
        QCOMPARE(picker->selection()->nodeOf("Desktop/Photos")->checkState(0), Qt::Unchecked);
    }

    // A row keeps its name's bytes: of a name that is not UTF-8 and its look-alike holding U+FFFD, the ticked one
    // is archived, under its own name, and only it goes to the trash. The archive's name shows the byte as \xNN.
    void aRowThatIsNotUtf8IsTheFileEncrypted() {
        AppContext& ctx = appContext();
        ctx.DesktopName = "Desktop";
        ctx.MyDocumentsName = "Documents";
        const QByteArray desktop = QFile::encodeName(home->path()) + "/Desktop";
        QVERIFY(QDir().mkpath(QFile::decodeName(desktop)));
        const QByteArray content(3 * 1024, 'r');
        QVERIFY(writeRaw(desktop + "/\xff.txt", content));
        QVERIFY(writeRaw(desktop + "/\xef\xbf\xbd.txt", "twin!\n"));
        TencryptForm* form = openWindow();
        SourcePicker* picker = form->picker();
        picker->tree()->setCurrentItem(picker->selection()->nodeOf("Desktop"));
        const QList<SourceSelection::FileRow>& rows = picker->selection()->rows();
        // Both rows show the same text, so only the size tells them apart: 3072 bytes against the
        // 6 of the look-alike.
        const auto big = std::find_if(rows.cbegin(), rows.cend(), [](const auto& row) { return row.size == 3072; });
        QVERIFY(big != rows.cend());
        // Relies on the file list showing its rows in the order of rows(), so an index in one is
        // an index in the other.
        QTreeWidgetItem* row = picker->fileList()->topLevelItem(int(big - rows.cbegin()));
        // Only the shown text is decoded.
        QCOMPARE(row->text(0), QString(QChar::ReplacementCharacter) + ".txt");
        picker->fileList()->scrollToItem(row);
        const QRect box = SourcePicker::checkBoxRect(picker->fileList(), picker->fileList()->indexFromItem(row));
        QTest::mouseClick(picker->fileList()->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(form->ChosenItems().size(), 1);
        // Encoding the chosen path must give back the single byte 0xFF. Had the path been built
        // from the shown text, it would hold the three bytes of U+FFFD and name the look-alike.
        QCOMPARE(FileName::encode(form->ChosenItems().first()), QByteArray("Desktop/\xff.txt"));

        dialogs->enqueueAnswer(Dialogs::Yes); // 236
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        QCOMPARE(dialogs->texts(), QStringList{"236"});
        // The archive's own name is UTF-8, so that the decrypt window's file dialog lists it.
        const QByteArray archive = "\\xff.txt_2014-05-06_17-03-09.enc";
        // The archive's name starts with four plain characters, a backslash, x, f and f, while the
        // file in the trash keeps the raw byte. The look-alike is still in place with its own
        // content.
        QCOMPARE(rawNames(desktop), QList<QByteArray>({archive, "\xef\xbf\xbd.txt"}));
        QCOMPARE(readRaw(desktop + "/\xef\xbf\xbd.txt"), QByteArray("twin!\n"));
        QCOMPARE(rawNames(QFile::encodeName(trashFiles())), QList<QByteArray>{"\xff.txt"});
        QCOMPARE(readRaw(QFile::encodeName(trashFiles()) + "/\xff.txt"), content);
        // The archive holds the ticked file under its name.
        // A command line is text: 7zz finds the archive by a pattern.
        QProcess list;
        list.setWorkingDirectory(QFile::decodeName(desktop));
        // The pattern can match just one file, as the folder's listing above showed a single
        // archive. The -slt listing prints a Size line for each entry, which the check below
        // reads.
        list.start("/usr/bin/7zz", {"l", "-slt", "-p" + ArchivePasswordDigest("Abc123"), "*.enc"});
        QVERIFY(list.waitForFinished(30000));
        const QByteArray listing = list.readAllStandardOutput();
        // Three signs together: the raw name is in the archive, the replacement character is not,
        // and the size is that of the ticked file.
        QVERIFY2(listing.contains("\xff.txt\n") && !listing.contains("\xef\xbf\xbd") &&
                     listing.contains("Size = 3072\n"),
                 listing.constData());
        QVERIFY(!eventLogHas({}, QStringLiteral("Encrypt failed - ") + home->path() + "/Desktop/\\xff.txt\r\n"));
    }

    void onlyArchivedSourcesGoToTheTrash() {
        writeFile(root + "/one/f.txt", "1");
        writeFile(root + "/three/f.txt", "3");
        TencryptForm* form = openWindow();
        dialogs->enqueueAnswer(Dialogs::Yes);
        // Calls the question directly, without a job. The first list holds the sources on offer,
        // the second the archives that were made, and the optional third the sources that changed
        // during packing.
        form->AskDeleteSources({root + "/one", root + "/three"}, {});
        QCOMPARE(entries(trashFiles()), QStringList({"one", "three"}));
    }

    void sourcesThatChangedWhileArchivedAreKept() {
        writeFile(root + "/one/f.txt", "1");
        writeFile(root + "/two/f.txt", "2");
        TencryptForm* form = openWindow();
        dialogs->enqueueAnswer(Dialogs::Yes);
        // The changed folder is in both lists: being named in the third takes it off the offer.
        // The question is still asked for "one", with the notice after a blank line.
        form->AskDeleteSources({root + "/one", root + "/two"}, {}, {root + "/two"});
        const QString kept = "Changed while they were archived, so they stay where they are:\n" + root + "/two";
        QCOMPARE(dialogs->texts(), QStringList{"236\n\n" + kept});
        QCOMPARE(entries(trashFiles()), QStringList{"one"});
        QVERIFY(eventLogHas({}, root + "/two - changed while it was archived; kept"));

        // Nothing left to offer: no question, only what was kept.
        dialogs->clear();
        // With the only source already changed there is nothing to delete, so the notice appears
        // alone, without 236 in front of it.
        form->AskDeleteSources({root + "/two"}, {}, {root + "/two"});
        QCOMPARE(dialogs->texts(), QStringList{kept});
        QCOMPARE(entries(trashFiles()), QStringList{"one"});
    }

    void answeringNoKeepsEverything() {
        writeFile(root + "/one/f.txt", "1");
        TencryptForm* form = openWindow();
        dialogs->enqueueAnswer(Dialogs::No);
        form->AskDeleteSources({root + "/one"}, {});
        // entries() also gives an empty list for a folder that does not exist, so this holds
        // whether or not the trash has been created.
        QVERIFY(entries(trashFiles()).isEmpty());
        QVERIFY(QFileInfo(root + "/one/f.txt").isFile());
    }

    void aDriveRootKeepsItsArchivesAndHousekeeping() {
        const QString stick = home->path() + "/media/ann/STICK";
        const QString archive = stick + "/STICK_2014-05-06_17-03-09.enc";
        writeFile(stick + "/photo.jpg", "p");
        writeFile(stick + "/Work/w.txt", "w");
        writeFile(archive, "archive");
        QDir().mkpath(stick + "/lost+found");
        QDir().mkpath(stick + "/.Trash-0");
        // In the second line the stick's folder is a mount point with its own device number, 8:17
        // against 8:1 for "/". That is what makes it the root of a drive and not an ordinary
        // folder.
        fakeMounts(home->path() + "/fake", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / " +
                                               QFile::encodeName(stick) + " rw - vfat /dev/sdb1 rw\n");
        TencryptForm* form = openWindow();
        dialogs->enqueueAnswer(Dialogs::Yes);
        // A drive's root cannot be moved to the trash as one item, so its contents go one by one.
        // The archive lies among them and is passed in the second list to be left out.
        form->AskDeleteSources({stick}, {archive});
        QCOMPARE(entries(stick), QStringList({".Trash-0", "STICK_2014-05-06_17-03-09.enc", "lost+found"}));
        QCOMPARE(entries(trashFiles()), QStringList({"Work", "photo.jpg"}));
    }

    void theHomeFilesystemsRootIsNeverEmptied() {
        // The temporary HOME lies on the fake root filesystem.
        const QString fakeRoot = home->path();
        // Here the mount point is the temporary HOME itself, so offering it as a source would mean
        // emptying the file system that HOME is on.
        fakeMounts(home->path() + "/fake", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / " +
                                               QFile::encodeName(fakeRoot) + " rw - ext4 /dev/sdb1 rw\n");
        writeFile(fakeRoot + "/keep.txt", "k");
        // Taken after fakeMounts() and keep.txt have added their entries, so the later comparison
        // sees only what the deletion does.
        const QStringList before = entries(fakeRoot);
        TencryptForm* form = openWindow();
        dialogs->enqueueAnswer(Dialogs::Yes);
        form->AskDeleteSources({fakeRoot}, {});
        // Yes was answered, yet nothing moves: the refusal comes after the question, as a box that
        // names the folder.
        QCOMPARE(dialogs->texts(), QStringList({"236", "can not delete " + fakeRoot}));
        QCOMPARE(entries(fakeRoot), before);
    }

    void cancellingABigItemAsksNothing() {
        const QString big = root + "/big";
        // Large enough that 7zz should still be packing it when the cancel arrives.
        writeBigFile(big + "/data.bin", 200);
        writeFile(root + "/next.txt", "n");
        TencryptForm* form = openWindow();
        form->SetChosenItems({big, root + "/next.txt"});
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        // The first "Add - " line shows that packing has begun, so the cancel meets an item in
        // hand and not a job that is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(EncryptProgressForm->memo()->toPlainText().contains("Add - "), 30000);
        EncryptProgressForm->cancelBtnClick();
        // A plain check without waiting: the cancel must return only once the worker is gone.
        QVERIFY(EncryptJobThread == nullptr);
        QVERIFY(form->isVisible());
        QVERIFY(dialogs->texts().isEmpty());
        // Neither a partial archive of the item in hand nor one of the next item may be left.
        QCOMPARE(entries(root), QStringList({"big", "next.txt"}));
    }

    void closingDuringAJobLetsTheWorkerEnd() {
        writeFile(root + "/one/f.txt", QByteArray(1 << 20, 'x'));
        writeFile(root + "/two/f.txt", "2");
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/one", root + "/two"});
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        // Closed straight after the start, with ShuttingDown unset. The window may go at once
        // while the worker finishes in its own time, and without the window the delete question is
        // not asked.
        form->close();
        QTRY_VERIFY(!encryptForm);
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 30000);
        QVERIFY(dialogs->texts().isEmpty());
        QVERIFY(EncryptProgressForm->IsFinished());
    }

    // When the program ends, the item in hand is cancelled rather than packed to the end: the close neither waits
    // for it nor leaves a half-made archive or the engine's work folder.
    void closingAsTheProgramEndsCancelsTheItemInHand() {
        writeBigFile(root + "/big/data.bin", 300);
        TencryptForm* form = openWindow();
        form->SetChosenItems({root + "/big"});
        form->encryptBtnClick();
        typePassword("Abc123", "Abc123");
        encryptPasswordForm->OKBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(EncryptProgressForm->memo()->toPlainText().contains("Add - "), 30000);
        // This flag is the difference from the test before: with it set, a close cancels the item
        // in hand.
        appContext().ShuttingDown = true;
        QElapsedTimer clock;
        clock.start();
        form->close();
        QVERIFY(clock.elapsed() < 1000); // the close itself never waits on the worker
        // The limit is shorter than the 30 seconds given elsewhere, as the job is cut off here and
        // not run to its end.
        QTRY_VERIFY_WITH_TIMEOUT(EncryptJobThread == nullptr, 10000);
        appContext().ShuttingDown = false;
        QCOMPARE(entries(root), QStringList({"big"}));
        // The work folders' names begin with a dot, so without QDir::Hidden the search would find
        // none and the check would pass whatever was left behind.
        QDirIterator work(home->path(), {".qk-archive-*"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!work.hasNext(), qPrintable(work.next()));
        QVERIFY(dialogs->texts().isEmpty());
    }
};

QTEST_MAIN(TestcryptoForm)
#include "TestcryptoForm.moc"
