// The main window in this process, with the numbered probe texts: start-up values, the agreement, texts and
// positions, the latest-task panel, the tray menu, task ids from another process and the shut-down line.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/eulaForm.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/PictureButton.h"
#include "app/skin/SkinForm.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "core/Wording.h"
#include "engine/SourceList.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

namespace {

// Builds the real main window inside the test process and checks what it stores, shows, logs and
// sends. Nearly all tests seed the accepted agreement and a language first, because the
// constructor reads both, and then look up labels, tray items and buttons by name. The probe
// language libraries return the entry number as the text, with a prefix such as "German:" for
// other languages, so a comparison shows which entry a label uses. Dialogs and opened pages land
// in a recorder instead of on the screen. Two tests start a second process to cover what one
// process cannot show.
const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
// Set in the run of this program that the missing-language test starts from a folder without the Greek library.
const char* const kMissingLanguageRun = "QK_TEST_MISSING_LANGUAGE_RUN";

// Returns null when the form has no label of that name, so a name passed here has to match the
// form's object names exactly.
QLabel* labelOf(QWidget* form, const char* name) {
    return form->findChild<QLabel*>(QLatin1String(name));
}

// The agreement lives under a different key from the other settings: here Quillmere and Kavra are
// two levels, while kProductKey is one level with a space. Call this before constructing the
// window, or the constructor blocks in the modal agreement.
void acceptAgreement() {
    test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
}

// Stores the language for the next window; a window that already exists does not follow it. Tests
// that switch later set appContext().LanguageIndex and reload instead.
void setLanguage(int index) {
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), index);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

// Clicks a label of a window that will show up modally while the caller is blocked.
void clickWhenShown(const char* windowName, const char* labelName) {
    // The timer fires inside the modal window's own event loop, which is what lets the click
    // happen while the caller is blocked.
    QTimer::singleShot(200, [windowName, labelName] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(windowName) && w->isVisible())
                if (QLabel* l = labelOf(w, labelName)) {
                    QTest::mouseClick(l, Qt::LeftButton);
                    // Ends the polling after one click. Otherwise the next round would press the
                    // label again.
                    return;
                }
        // The window is not up yet, so look again in 200 ms. This repeats until it appears, which
        // means the caller must be certain to open it.
        clickWhenShown(windowName, labelName);
    });
}

// Replaces the probe texts with those of a shipped library, for tests that measure real words. The
// result is false when the library could not be loaded.
bool loadRealTexts(const QString& library) {
    return test::loadLanguageTexts(QStringLiteral(QK_BIN_DIR "/Language"), library);
}

using test::showsWholeText;

// Puts the pointer where no window is, so a window shown next does not come up under it (the offscreen
// platform never sends the leave of a widget that a window brought under a resting pointer).
void pointerOffTheWindows() {
    // The far corner of the screen is outside the window positions used here. The events are
    // processed at once so that the move is over before the next window appears.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QCoreApplication::processEvents();
}

} // namespace

// A function ending in _data supplies the rows for the test of the same name, and init and cleanup
// run around each row, so a row starts with an empty home and no recorded dialogs.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        // Declining the agreement leaves this flag true, and it belongs to the process, so without
        // the reset a later test would begin as if the program were ending.
        appContext().Terminating = false;
    }
    void cleanup() {
        // Does nothing when the test has already deleted its window, as the global is null by
        // then. The window goes before the recorder and the temporary home it may still use while
        // closing down.
        delete MainMenuForm.data();
        m_dialogs.reset();
        m_home.reset();
    }

    // Constructing the window does the start-up work: it stores its handle for other processes,
    // creates the task folders and logs one line with entry 151. Closing logs entry 152.
    void startUpWritesHandleTitleAndLogLine() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QCOMPARE(form->windowTitle(), QStringLiteral("Quillmere Kavra 4.0"));
        // The stored number has to equal the live handle, since another process finds this window
        // by it.
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).number,
                 qlonglong(form->windowHandle()));
        QVERIFY(IsWindow(form->windowHandle()));
        const QStringList lines = test::eventLogLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral("\t\t\t151")), qPrintable(lines.first()));
        // The product key's task folders exist after the settings were loaded.
        Registry reg;
        QVERIFY(reg.keyExists(kProductKey + QStringLiteral("\\Backup")));
        QVERIFY(reg.keyExists(kProductKey + QStringLiteral("\\Sync")));
        QVERIFY(m_dialogs->texts().isEmpty());

        // The constructor does not have to show anything; showing is the job of FormCreate, which
        // is why visibility is checked after this call.
        form->FormCreate();
        QVERIFY(form->isVisible());
        form->close();
        QVERIFY(test::eventLogLines().last().endsWith(QStringLiteral("\t\t\t152")));
    }

    // A new account may have no desktop folder yet: the trees still name it, and what is ticked below it once it
    // is made reads as an entry of the desktop.
    void theDesktopKeepsItsNameWhileItsFolderIsMissing() {
        acceptAgreement();
        setLanguage(0);
        const QString desktop = m_home->path() + QStringLiteral("/Desktop");
        // Guards the premise: if the temporary home came with a desktop folder, the rest would
        // prove nothing.
        QVERIFY(!QFileInfo::exists(desktop));
        new TMainMenuForm;
        QCOMPARE(appContext().DesktopName, QStringLiteral("Desktop"));
        // The folder is made after the window exists, so the name has to have been settled at
        // start-up without it. Desktop/calm.txt then resolves to calm.txt inside this folder.
        QVERIFY(QDir().mkpath(desktop));
        QCOMPARE(SourceList::resolveSpecialName(QStringLiteral("Desktop/calm.txt")),
                 desktop + QStringLiteral("/calm.txt"));
    }

    void agreementIAgreeStoresAcceptance() {
        setLanguage(0);
        // Has to be armed before the constructor, which does not return until the agreement has
        // been answered.
        clickWhenShown("eulaDlg", "AgreeBtn");
        auto* form = new TMainMenuForm;
        QVERIFY(!appContext().Terminating);
        // Agreeing stores 2, the lowest of the values tried below that count as accepted.
        QCOMPARE(
            test::RawRegistry().value(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License")).number,
            2);
        QVERIFY(test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(!TeulaDlg::IsEulaPending());
        // Deleted here already; cleanup then finds the global empty.
        delete form;
    }

    // Declining stops start-up before it leaves traces: no handle, no License value and no log
    // line. The object itself is still constructed and has to be deleted, with Terminating telling
    // the program to end.
    void agreementIDisagreeEndsStartUp() {
        setLanguage(0);
        clickWhenShown("eulaDlg", "DisagreeBtn");
        auto* form = new TMainMenuForm;
        QVERIFY(appContext().Terminating);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(
            !test::RawRegistry().value(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License")).exists);
        QVERIFY(test::eventLogLines().isEmpty());
        delete form;
    }

    // Acceptance is a threshold and not one exact number: 1 still asks, while 2 and 5 do not.
    void agreementValues_data() {
        QTest::addColumn<int>("license");
        QTest::addColumn<bool>("pending");
        QTest::newRow("1 is not accepted") << 1 << true;
        QTest::newRow("2 accepted") << 2 << false;
        QTest::newRow("5 accepted") << 5 << false;
    }
    void agreementValues() {
        QFETCH(int, license);
        QFETCH(bool, pending);
        // Without a stored value the agreement is pending too. This is checked before the row's
        // value is seeded.
        QVERIFY(TeulaDlg::IsEulaPending());
        test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), license);
        QCOMPARE(TeulaDlg::IsEulaPending(), pending);
    }

    // Each row gives the language index, the prefix its probe library puts before the entry
    // number, and the font flag expected after start-up, which is 1 for Russian and 0 for the
    // other three.
    void textsAndTilePositionsFollowTheLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("fontSizeFlag");
        QTest::newRow("english") << 0 << "" << 0;
        QTest::newRow("german") << 2 << "German:" << 0;
        QTest::newRow("japanese") << 4 << "Japanese:" << 0;
        QTest::newRow("russian") << 7 << "Russian:" << 1;
    }
    // Compares texts built from the prefix, so a label that kept its English text or used a wrong
    // entry fails, and then the geometry that has to be worked out anew for each caption width.
    void textsAndTilePositionsFollowTheLanguage() {
        QFETCH(int, language);
        QFETCH(QString, prefix);
        QFETCH(int, fontSizeFlag);
        acceptAgreement();
        setLanguage(language);
        auto* form = new TMainMenuForm;
        QCOMPARE(appContext().FontSizeFlag.load(), fontSizeFlag);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), prefix + QStringLiteral("7"));
        QCOMPARE(labelOf(form, "CloudLbl")->text(), prefix + QStringLiteral("317"));
        // Captions on one line stand on their row's line, centred under their tiles.
        QCOMPARE(labelOf(form, "BackupLbl")->y(), 273);
        QCOMPARE(labelOf(form, "BookmarkLbl")->y(), 433);
        const QRect backup = form->findChild<QWidget*>(QStringLiteral("backupBtn"))->geometry();
        // One pixel of tolerance, because halving an odd width rounds.
        QVERIFY(std::abs(labelOf(form, "BackupLbl")->geometry().center().x() - backup.center().x()) <= 1);
        // The " : " is added by the window and is not part of the library text, here entry 14.
        QCOMPARE(labelOf(form, "taskNameLbl")->text(), prefix + QStringLiteral("14 : "));
        QLabel* caption = labelOf(form, "taskNameLbl");
        // The value starts 3 pixels after its caption, so it moves when a translation is longer or
        // shorter.
        QCOMPARE(labelOf(form, "DetailJobName")->x(), caption->x() + caption->width() + 3);
        QCOMPARE(form->trayItem(QStringLiteral("Open1"))->text(), prefix + QStringLiteral("0"));
    }

    // The real texts of every language keep to the window: the tile captions whole, inside it and apart, the
    // latest-task values inside the panel and their rows, whole or with the whole text as the tip.
    void everyLanguageFitsTheWindow_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("library");
        // The position in this array is the language index, for example 7 for Russian and 11 for
        // Greece. The strings are library file names, so their spelling must stay as it is.
        const char* const libraries[13] = {"English", "TChinese", "German", "Italian", "Japanese", "Korean", "Portugus",
                                           "Russian", "SChinese", "Espaol", "French",  "Greece",   "Turkish"};
        for (int index = 0; index < 13; ++index)
            QTest::newRow(libraries[index]) << index << QString::fromLatin1(libraries[index]);
    }
    void everyLanguageFitsTheWindow() {
        QFETCH(int, language);
        QFETCH(QString, library);
        acceptAgreement();
        // The window starts on the English probe texts; the real library is loaded over them
        // further down and applied to the finished window.
        setLanguage(0);
        // Name and destination are long on purpose, so that the values have to be wrapped or
        // shortened in the panel.
        const QString name = QStringLiteral("Photos and scanned letters of the whole family since the year 2009");
        const QString destination = QStringLiteral("/media/ann/BACKUP DRIVE/Quillmere Kavra/Photos and letters");
        Registry reg;
        reg.openKey(kProductKey, true);
        reg.writeString(QStringLiteral("LastestTaskName"), name);
        reg.writeDateTime(QStringLiteral("LastestTaskLastBackupTime"), EncodeDateTime(2026, 12, 17, 23, 58, 59));
        reg.writeString(QStringLiteral("LastestTaskDestinationFile"), destination);
        reg.writeInteger(QStringLiteral("LastestTaskResult"), 1);
        auto* form = new TMainMenuForm;
        appContext().LanguageIndex = language;
        // Set by hand because loading the texts through the test helper does not go through the
        // window's own language loading. Indexes 1, 7 and 8 are Traditional Chinese, Russian and
        // Simplified Chinese.
        appContext().FontSizeFlag = language == 1 || language == 7 || language == 8 ? 1 : 0;
        QVERIFY(loadRealTexts(library));
        // Loading changes just the table of texts; labels keep their old text and place until the
        // wordings are applied.
        form->ApplyWordingsToAllForms();

        QList<QLabel*> captions;
        for (const char* caption :
             {"BackupLbl", "RestoreLbl", "cryptoLbl", "decryptLbl", "BookmarkLbl", "SyncFileLbl", "CloudLbl"})
            captions << labelOf(form, caption);
        // Each caption must have a text, lie inside the window, show in full, keep clear of the
        // other captions and sit centred under its tile.
        for (QLabel* caption : captions) {
            const QString what = caption->objectName() + QLatin1Char(' ') + caption->text();
            QVERIFY2(!caption->text().isEmpty(), qPrintable(what));
            QVERIFY2(caption->x() >= 0 && caption->geometry().right() < form->width(), qPrintable(what));
            QVERIFY2(showsWholeText(caption), qPrintable(what));
            // Dividing y by 100 sorts captions into rows: 273 gives 2 and 433 gives 4. Captions
            // with the same result must share one font size, so shrinking one for a long word has
            // to shrink its whole row.
            for (QLabel* other : captions) {
                QVERIFY2(other == caption || !other->geometry().intersects(caption->geometry()), qPrintable(what));
                // A row is one size.
                if (other->y() / 100 == caption->y() / 100)
                    QVERIFY2(other->font().pixelSize() == caption->font().pixelSize(), qPrintable(what));
            }
            // Centred under its tile.
            for (PictureButton* button : form->findChildren<PictureButton*>())
                if (button->caption() == caption)
                    QVERIFY2(std::abs(caption->geometry().center().x() - button->geometry().center().x()) <= 1,
                             qPrintable(what));
        }

        // The right edge of the panel picture is the limit for all three values. The row below
        // sets the limit downwards, so a wrapped value cannot run into the next caption.
        const int panelRight = labelOf(form, "infoBackgroundImg")->geometry().right();
        const struct {
            const char* value;
            const char* nextRow;
            QString text;
        } rows[] = {{"DetailJobName", "lastBackupTimeLbl", name},
                    {"DetailLastBackupTime", "destinationLbl", QStringLiteral("2026-12-17 11-58-59 PM")},
                    {"DetailDestination", "resultLbl", destination}};
        for (const auto& row : rows) {
            QLabel* value = labelOf(form, row.value);
            QVERIFY2(value->geometry().right() <= panelRight, row.value);
            QVERIFY2(value->geometry().bottom() < labelOf(form, row.nextRow)->y(), row.value);
            // The window may put non-breaking spaces into a value, so they are turned back before
            // comparing. An equal text must be fully visible; a different one has been shortened
            // and must carry the full text as its tool tip.
            if (QString(value->text()).replace(QChar::Nbsp, QLatin1Char(' ')) == row.text)
                QVERIFY2(showsWholeText(value), row.value);
            else
                QCOMPARE(value->toolTip(), row.text);
        }
        // The time is short enough to be shown whole in every language, the date above the time when it wraps.
        QCOMPARE(labelOf(form, "DetailLastBackupTime")->text().replace(QChar::Nbsp, QLatin1Char(' ')), rows[1].text);
        // The context outlives this window, so language and font flag go back to English for the
        // tests that follow.
        appContext().LanguageIndex = 0;
        appContext().FontSizeFlag = 0;
    }

    // Switches from English to German and back on a living window. The latest result is included
    // because its text comes from the library as well: a stored 1 reads as entry 32.
    void languageChangeRetextsTheWindow() {
        acceptAgreement();
        setLanguage(0);
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeInteger(QStringLiteral("LastestTaskResult"), 1);
        auto* form = new TMainMenuForm;
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("32"));
        // The order matters: the index selects the library, LoadLanguage reads it, and
        // ApplyWordingsToAllForms writes the texts into the windows.
        appContext().LanguageIndex = 2;
        form->LoadLanguage();
        form->ApplyWordingsToAllForms();
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("German:7"));
        // Taken once and used for both languages, since the tile stays put and just the caption
        // changes width around it.
        const int syncCentre = form->findChild<QWidget*>(QStringLiteral("SyncFileBtn"))->geometry().center().x();
        QVERIFY(std::abs(labelOf(form, "SyncFileLbl")->geometry().center().x() - syncCentre) <= 1);
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("German:32"));
        appContext().LanguageIndex = 0;
        form->LoadLanguage();
        form->ApplyWordingsToAllForms();
        QVERIFY(std::abs(labelOf(form, "SyncFileLbl")->geometry().center().x() - syncCentre) <= 1);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("7"));
    }

    void languageLibraryIsFoundWhateverTheWorkingFolder() {
        acceptAgreement();
        setLanguage(0);
        const QString saved = QDir::currentPath();
        // The temporary home has no language libraries, so a lookup relative to the working folder
        // would find nothing.
        QVERIFY(QDir::setCurrent(m_home->path()));
        auto* form = new TMainMenuForm;
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and later tests would run in the wrong folder.
        QDir::setCurrent(saved);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("7"));
    }

    // A language whose library is not beside the program: the error names it, every text stays empty and the
    // window goes on; picking a language again retries. The probe folder holds every library, so this program
    // runs again from a folder that lacks the Greek one.
    void missingLanguageLeavesEveryTextEmpty() {
        // The same function plays two parts. With the variable set it is the inner run that makes
        // the checks; without it, it prepares the folder and starts that inner run.
        if (qEnvironmentVariableIsSet(kMissingLanguageRun)) {
            acceptAgreement();
            setLanguage(11);
            auto* form = new TMainMenuForm;
            QCOMPARE(m_dialogs->texts(),
                     QStringList{QStringLiteral("The language library Language/Greece.so could not be loaded.")});
            // A sample of entries from different parts of the table. They must be empty, not left
            // over from another language.
            for (int entry : {0, 6, 7, 14, 151, 182, 317})
                QVERIFY2(Wording[entry].isEmpty(), qPrintable(Wording[entry]));
            QVERIFY(labelOf(form, "BackupLbl")->text().isEmpty());
            // What remains is the separator the window adds itself, which shows that the caption
            // was applied with an empty entry.
            QCOMPARE(labelOf(form, "taskNameLbl")->text(), QStringLiteral(" : "));
            QVERIFY(form->trayItem(QStringLiteral("Open1"))->text().isEmpty());
            // A failed load does not fall back to English by itself; the chosen index is kept
            // until another language is picked.
            QCOMPARE(appContext().LanguageIndex.load(), 11);
            // English is present in the inner run's folder, so picking it has to bring the texts
            // back without a restart.
            appContext().LanguageIndex = 0;
            form->LoadLanguage();
            form->ApplyWordingsToAllForms();
            QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("7"));
            return;
        }
        const QString self = QCoreApplication::applicationFilePath();
        // QTemporaryDir removes the folder with its links and the copied program when the function
        // ends, also after a failed check.
        QTemporaryDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/missing-language-XXXXXX"));
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Language")));
        const QDir probes(QCoreApplication::applicationDirPath() + QStringLiteral("/Language"));
        // Links are enough for the libraries, and leaving out one of them creates the missing case
        // while the retry with English can still work.
        for (const QString& library : probes.entryList({QStringLiteral("*.so")}, QDir::Files))
            if (library != QLatin1String("Greece.so"))
                QVERIFY(QFile::link(probes.filePath(library), folder.filePath(QStringLiteral("Language/") + library)));
        // The program is copied, not linked: on Linux Qt takes the program's folder from the
        // resolved path, so a link would lead back to the folder that has all the libraries.
        const QString copy = folder.filePath(QFileInfo(self).fileName());
        QVERIFY(QFile::copy(self, copy));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the inner run which part to play; without it that run would prepare a folder and
        // start yet another one.
        env.insert(QString::fromLatin1(kMissingLanguageRun), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        run.setProcessEnvironment(env);
        // Both output channels are joined so that the failure message below can quote everything
        // the inner run printed.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the function limits the inner run to this one test.
        run.start(copy, {QStringLiteral("missingLanguageLeavesEveryTextEmpty")});
        QVERIFY(run.waitForFinished(60000));
        // Qt Test returns the number of failed tests as the exit code, so 0 after a normal exit
        // means the inner checks passed.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAll().constData());
    }

    // Index 9 has no page of its own and 42 is no language at all; both must end at the English
    // page. The extensions differ between languages and are part of the name.
    void helpOpensThePageOfTheLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("file");
        QTest::newRow("english") << 0 << "Quillmere Kavra Help File_EN.html";
        QTest::newRow("german") << 2 << "Quillmere Kavra Help File_DE.html";
        QTest::newRow("japanese") << 4 << "Quillmere Kavra Help File_JP.htm";
        QTest::newRow("spanish reads english") << 9 << "Quillmere Kavra Help File_EN.html";
        QTest::newRow("unknown index") << 42 << "Quillmere Kavra Help File_EN.html";
    }
    void helpOpensThePageOfTheLanguage() {
        QFETCH(int, language);
        QFETCH(QString, file);
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        // Set after construction, so that the page is looked up in the build folder, where Doc
        // stands.
        appContext().InstallPath = QStringLiteral(QK_BIN_DIR);
        appContext().LanguageIndex = language;
        m_dialogs->clear();
        QTest::mouseClick(form->findChild<QWidget*>(QStringLiteral("GetHelpBtn")), Qt::LeftButton);
        // The recorder takes the request in place of a browser, so the test can read the address
        // that would have been opened.
        QCOMPARE(m_dialogs->requests().size(), 1);
        QCOMPARE(m_dialogs->requests().first().kind, Dialogs::Request::OpenUrl);
        QCOMPARE(QUrl(m_dialogs->requests().first().path).toLocalFile(), QStringLiteral(QK_BIN_DIR "/Doc/") + file);

        // The temporary home has no Doc folder. The missing page must produce message 125 and no
        // attempt to open anything.
        appContext().InstallPath = m_home->path();
        m_dialogs->clear();
        form->GetHelpImgClick();
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("125")});
        appContext().LanguageIndex = 0;
    }

    void trayMenuHidesOpenDuringExternalRuns() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        // These items exist in the menu but stay hidden, so they can still be found by name.
        for (const char* hidden : {"Quickbackup1", "Settings1", "Update1", "About1", "N1"})
            QVERIFY2(!form->trayItem(QLatin1String(hidden))->isVisible(), hidden);
        // The menu sets visibility anew each time it pops up, so changing the flag has no effect
        // until PopMenuPopup runs. During an external run Open1 and the separator-like N2 go,
        // while Exit1 stays.
        appContext().ExternalJobRun = true;
        form->PopMenuPopup();
        QVERIFY(!form->trayItem(QStringLiteral("Open1"))->isVisible());
        QVERIFY(!form->trayItem(QStringLiteral("N2"))->isVisible());
        QVERIFY(form->trayItem(QStringLiteral("Exit1"))->isVisible());
        appContext().ExternalJobRun = false;
        form->PopMenuPopup();
        QVERIFY(form->trayItem(QStringLiteral("Open1"))->isVisible());
    }

    // A window minimized after the main window has gone (at the end of the program) must not reach its tray menu.
    void aMinimizeAfterTheMainWindowWentIsHarmless() {
        acceptAgreement();
        setLanguage(0);
        // Creates the main window and removes it at once, which leaves the state in which the
        // global is empty but other windows can still be minimized.
        delete new TMainMenuForm;
        SkinForm form(nullptr, QStringLiteral("Form"), skin::Background::Feature);
        MinimizeHook::install(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        // The hook undoes the minimize even when there is no main window left whose tray menu it
        // could update.
        QVERIFY(!(form.windowState() & Qt::WindowMinimized));
    }

    // Open brings back the window registered for the furthest step, not the main window: with both
    // registered, the wizard is shown and the task list stays hidden.
    void trayOpenShowsTheWindowTheUserWorkedIn() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        form->FormCreate();
        QWidget taskList;
        QWidget wizard;
        Forms::set(FormTaskList, &taskList);
        Forms::set(FormTaskWizard, &wizard);
        form->hide();
        // Hiding the form directly bypasses its own minimize path, so the item is enabled by hand
        // to make the later switch to disabled visible.
        form->trayItem(QStringLiteral("Open1"))->setEnabled(true);
        form->Open1Click();
        QVERIFY(wizard.isVisible());
        QVERIFY(!taskList.isVisible());
        QVERIFY(!form->isVisible());
        QVERIFY(!form->trayItem(QStringLiteral("Open1"))->isEnabled());
        // The two widgets live on this function's stack and must leave the registry before they
        // are destroyed. With nothing registered, Open falls back to the main window.
        Forms::set(FormTaskList, nullptr);
        Forms::set(FormTaskWizard, nullptr);
        form->Open1Click();
        QVERIFY(form->isVisible());
    }

    // Goes through two rounds of leaving and returning: first from the start-up setting, then from
    // the minimize button. Open1 is enabled just while the window is away.
    void minimizedStartComesBackWithOpen() {
        acceptAgreement();
        setLanguage(0);
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeBool(QStringLiteral("MinimizeAtStart"), true);
        auto* form = new TMainMenuForm;
        form->FormCreate();
        QCoreApplication::processEvents();
        // Either form of being out of the way is accepted, since the setting does not prescribe
        // whether the window is hidden or minimized.
        QVERIFY(!form->isVisible() || form->isMinimized());
        QAction* open = form->trayItem(QStringLiteral("Open1"));
        QVERIFY(open->isEnabled());

        open->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // Whatever the first showing and activation bring, the window stays.
        QTest::qWait(100);
        QVERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
        QVERIFY(!open->isEnabled());
        form->MinimizeMouseEnterImgClick();
        QVERIFY(open->isEnabled());
        open->trigger();
        QTest::qWait(50);
        QVERIFY(form->isVisible() && !form->isMinimized());
    }

    // Pairs each button's object name with the name a screen reader gets. The numbers are library
    // entries; Minimize is a fixed word that no language changes.
    void tilesAndIconsArePushButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::newRow("backup") << "backupBtn"
                                << "7";
        QTest::newRow("restore") << "restoreBtn"
                                 << "93";
        QTest::newRow("crypto") << "cryptoBtn"
                                << "181";
        QTest::newRow("decrypt") << "decryptBtn"
                                 << "182";
        QTest::newRow("bookmark") << "bookmarkBtn"
                                  << "251";
        QTest::newRow("sync") << "SyncFileBtn"
                              << "297";
        QTest::newRow("cloud") << "CloudBtn"
                               << "317";
        QTest::newRow("settings") << "managementBtn"
                                  << "3";
        QTest::newRow("help") << "GetHelpBtn"
                              << "10";
        QTest::newRow("drive lock") << "hddLockBtn"
                                    << "179";
        QTest::newRow("exit") << "ExitBtn"
                              << "6";
        QTest::newRow("minimize") << "MinimizeBtn"
                                  << "Minimize";
    }
    // The picture buttons have to behave as ordinary push buttons for assistive tools and the
    // keyboard: role, name, press action and a place in the tab order.
    void tilesAndIconsArePushButtons() {
        QFETCH(QString, button);
        QFETCH(QString, name);
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        auto* widget = form->findChild<PictureButton*>(button);
        QVERIFY(widget);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(iface->state().focusable);
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(widget->focusPolicy() & Qt::TabFocus);
        // The name follows the language.
        appContext().LanguageIndex = 2;
        form->LoadLanguage();
        form->ApplyWordings();
        // The fixed word is left out, because it gets no language prefix.
        if (name != QLatin1String("Minimize"))
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("German:") + name);
        appContext().LanguageIndex = 0;
    }

    void keyboardPressesTheHelpIcon() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        appContext().InstallPath = QStringLiteral(QK_BIN_DIR);
        form->FormCreate();
        // Keyboard focus takes effect in an active window, so the focus checks have to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* help = form->findChild<PictureButton*>(QStringLiteral("GetHelpBtn"));
        help->setFocus(Qt::TabFocusReason);
        // Focus lights the icon as the pointer does, so a keyboard user sees where they are.
        QVERIFY(help->showsHover());
        m_dialogs->clear();
        QTest::keyClick(help, Qt::Key_Space);
        QTest::keyClick(help, Qt::Key_Return);
        QAccessible::queryAccessibleInterface(help)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        // Space, Return and the accessibility press must each open the page exactly once, which
        // makes 3 requests; a press handled twice would raise the number.
        QCOMPARE(m_dialogs->requests().size(), 3);
        for (const Dialogs::Request& request : m_dialogs->requests())
            QCOMPARE(request.kind, Dialogs::Request::OpenUrl);
        form->findChild<PictureButton*>(QStringLiteral("backupBtn"))->setFocus(Qt::TabFocusReason);
        QVERIFY(!help->showsHover());
        // Moving the focus also moves the light: the backup caption now has the lit colour, and
        // Restore serves as the unlit one to compare with.
        QVERIFY(labelOf(form, "BackupLbl")->palette().color(QPalette::WindowText) !=
                labelOf(form, "RestoreLbl")->palette().color(QPalette::WindowText));
    }

    // The pointer's ways onto and across the tiles, icons and corner buttons; every picture switch used to make
    // new enter and leave events until the stack ran out.
    void pointerApproachPathsNeverRecurse_data() {
        // Points are in window coordinates. The first is where the pointer starts, and it travels
        // to the others in turn.
        QTest::addColumn<QList<QPoint>>("path");
        QTest::newRow("from the corner onto backup") << QList<QPoint>{{5, 5}, {360, 220}};
        QTest::newRow("backup caption up into its picture") << QList<QPoint>{{360, 285}, {360, 200}};
        QTest::newRow("backup picture down over its caption") << QList<QPoint>{{360, 200}, {360, 315}};
        QTest::newRow("along the top row") << QList<QPoint>{{290, 220}, {799, 220}};
        QTest::newRow("along the top row's captions") << QList<QPoint>{{290, 280}, {799, 280}};
        QTest::newRow("along the bottom row") << QList<QPoint>{{340, 380}, {760, 380}};
        QTest::newRow("down through restore and bookmark") << QList<QPoint>{{480, 130}, {420, 470}};
        QTest::newRow("decrypt from the window edge") << QList<QPoint>{{799, 160}, {700, 300}};
        QTest::newRow("settings, help and drive-lock icons")
            << QList<QPoint>{{50, 452}, {170, 452}, {110, 430}, {75, 480}, {150, 430}};
        QTest::newRow("corner buttons") << QList<QPoint>{{700, 8}, {799, 8}, {760, 30}, {790, 0}};
    }
    void pointerApproachPathsNeverRecurse() {
        QFETCH(QList<QPoint>, path);
        acceptAgreement();
        setLanguage(0);
        pointerOffTheWindows();
        auto* form = new TMainMenuForm;
        form->FormCreate();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QList<PictureButton*> buttons = form->findChildren<PictureButton*>();
        // Twelve matches the rows of tilesAndIconsArePushButtons; a button added to the window
        // needs a row there and a path here.
        QCOMPARE(buttons.size(), 12);
        QPoint at = path.first();
        QTest::mouseMove(form, at);
        // The first target equals the start, so its inner loop does no step.
        for (const QPoint& to : path) {
            while (at != to) {
                const QPoint step = to - at;
                // Moves up to 4 pixels on each axis without overshooting. From 5,5 to 360,220 that
                // is diagonal for 54 steps, then along x alone until step 89, so narrow edges are
                // crossed slowly enough to be noticed.
                at += QPoint(std::clamp(step.x(), -4, 4), std::clamp(step.y(), -4, 4));
                QTest::mouseMove(form, at);
                for (PictureButton* button : buttons) {
                    // Where a button has a hover picture, exactly one of its two pictures is
                    // visible after each step, also in the middle of a switch from one button to
                    // the next.
                    if (QLabel* hover = button->hoverPicture()) {
                        QCOMPARE(hover->isVisible(), button->showsHover());
                        QCOMPARE(button->normalPicture()->isVisible(), !button->showsHover());
                    }
                    // A tile is lit from its own area and from its caption, so both are compared
                    // with the pointer's place. Buttons without a caption go by their area alone.
                    const bool overArea = button->geometry().contains(at);
                    const bool overCaption = button->caption() && button->caption()->geometry().contains(at);
                    QVERIFY2(
                        button->isLit() == (overArea || overCaption),
                        qPrintable(QStringLiteral("%1 at %2,%3").arg(button->objectName()).arg(at.x()).arg(at.y())));
                    if (overArea && button->hoverPicture())
                        QVERIFY2(button->showsHover(), qPrintable(button->objectName()));
                }
            }
        }
    }

    // The panel is filled from the stored values during construction. 14:05:09 becomes 02-05-09 PM
    // with a non-breaking space before PM, and the result 2 reads as entry 33, where 1 reads as
    // 32.
    void latestTaskPanelShowsStoredRun() {
        acceptAgreement();
        setLanguage(0);
        Registry reg;
        reg.openKey(kProductKey, true);
        reg.writeString(QStringLiteral("LastestTaskName"), QStringLiteral("Photos"));
        reg.writeDateTime(QStringLiteral("LastestTaskLastBackupTime"), EncodeDateTime(2015, 3, 2, 14, 5, 9));
        reg.writeString(QStringLiteral("LastestTaskDestinationFile"), QStringLiteral("/media/stick"));
        reg.writeInteger(QStringLiteral("LastestTaskResult"), 2);
        auto* form = new TMainMenuForm;
        QCOMPARE(labelOf(form, "DetailJobName")->text(), QStringLiteral("Photos"));
        QCOMPARE(labelOf(form, "DetailLastBackupTime")->text(), QStringLiteral("2015-03-02 02-05-09\u00a0PM"));
        QCOMPARE(labelOf(form, "DetailDestination")->text(), QStringLiteral("/media/stick"));
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("33"));
    }

    // A second start of the real program hands the exact id text to this window.
    void secondStartForwardsTheExactId_data() {
        // Ids are passed as text because their digits must survive exactly: 45276.4038 has a zero
        // inside its fraction, and the long id has ten fraction digits.
        QTest::addColumn<QString>("id");
        QTest::newRow("zero after the first fraction digit") << "45276.4038";
        QTest::newRow("one fraction digit") << "12.3";
        QTest::newRow("long id") << "45276.4381249769";
    }
    void secondStartForwardsTheExactId() {
        QFETCH(QString, id);
        acceptAgreement();
        setLanguage(0);
        // Held by this process for the length of the test, so the started program finds an
        // instance already running and hands over its id instead of opening its own window.
        NamedMutex instance(QString::number(kInstanceHandle));
        QVERIFY(!instance.alreadyExists());
        auto* form = new TMainMenuForm;
        QSignalSpy received(form, &TMainMenuForm::jobIdRequested);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QK_BIN_DIR "/QuillmereKavra"), {id});
        // Waiting on the spy keeps this process's events running, without which the window could
        // not take the message from the other process.
        QVERIFY(received.wait(20000));
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        // The signal carries the id twice, as a number first and as the original text second; the
        // text is the one that must match exactly.
        QCOMPARE(received.first().at(1).toString(), id);
        QCOMPARE(received.first().at(0).toDouble(), id.toDouble());
    }

    void messageWithoutTextRebuildsTheIdFromItsNumbers() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QSignalSpy received(form, &TMainMenuForm::jobIdRequested);
        // A message without text has two numbers to work from: 123 and 45 must come back as
        // 12.345. The result 1 says the message was handled.
        QCOMPARE(form->MainWindowProc(WindowMessage{WM_USER, 123, 45, {}}), 1);
        // The signal is not sent from within MainWindowProc but later from the event loop, so the
        // spy has to wait for it.
        QVERIFY(received.wait());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("12.345"));
    }

    // The launcher's request: a shown window comes to the front, one in the tray stays there.
    void aFrontRequestRaisesOnlyAShownWindow_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("in the tray") << false;
    }
    void aFrontRequestRaisesOnlyAShownWindow() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QWidget other;
        other.show();
        QFETCH(bool, shown);
        form->setVisible(shown);
        // Another window is made active first; otherwise the main window might already be in front
        // and the request would prove nothing.
        QApplication::setActiveWindow(&other);
        QCOMPARE(form->MainWindowProc(WindowMessage{WM_BRINGTOFRONT, 0, 0, {}}), 1);
        QTest::qWait(50);
        QCOMPARE(form->isVisible(), shown);
        // Compares both facts at once: the form is the active window exactly in the row where it
        // was shown, and in the tray row it must not take over.
        QCOMPARE(QApplication::activeWindow() == form, shown);
    }

private:
    // The folder and registry of one test, made in init and released after the window in cleanup.
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
};

// Supplies a main function with a widget application and the handling of test names as arguments,
// which the missing-language test uses to run one function in its copy.
QTEST_MAIN(TestMainForm)
#include "TestMainForm.moc"
