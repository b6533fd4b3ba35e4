// The main window in this process, with the numbered probe texts: start-up values, the agreement, texts and
// positions, the latest-task panel, the tray menu, task ids from another process and the shut-down line.

#include "core/AppContext.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "core/Wording.h"
#include "app/eulaForm.h"
#include "core/Log.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace qk;

namespace {

const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");

QLabel* labelOf(QWidget* form, const char* name) { return form->findChild<QLabel*>(QLatin1String(name)); }

void acceptAgreement() { test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2); }

void setLanguage(int index) {
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), index);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

// Clicks a label of a window that will show up modally while the caller is blocked.
void clickWhenShown(const char* windowName, const char* labelName) {
    QTimer::singleShot(200, [windowName, labelName] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(windowName) && w->isVisible())
                if (QLabel* l = labelOf(w, labelName)) {
                    QTest::mouseClick(l, Qt::LeftButton);
                    return;
                }
        clickWhenShown(windowName, labelName);
    });
}

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        appContext().Terminating = false;
    }
    void cleanup() {
        delete MainMenuForm.data();
        m_dialogs.reset();
        m_home.reset();
    }

    void startUpWritesHandleTitleAndLogLine() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QCOMPARE(form->windowTitle(), QStringLiteral("Quillmere Kavra 4.0"));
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

        form->FormCreate();
        QVERIFY(form->isVisible());
        form->close();
        QVERIFY(test::eventLogLines().last().endsWith(QStringLiteral("\t\t\t152")));
    }

    void agreementIAgreeStoresAcceptance() {
        setLanguage(0);
        clickWhenShown("eulaDlg", "AgreeBtn");
        auto* form = new TMainMenuForm;
        QVERIFY(!appContext().Terminating);
        QCOMPARE(test::RawRegistry().value(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License")).number,
                 2);
        QVERIFY(test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(!TeulaDlg::IsEulaPending());
        delete form;
    }

    void agreementIDisagreeEndsStartUp() {
        setLanguage(0);
        clickWhenShown("eulaDlg", "DisagreeBtn");
        auto* form = new TMainMenuForm;
        QVERIFY(appContext().Terminating);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(!test::RawRegistry().value(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License")).exists);
        QVERIFY(test::eventLogLines().isEmpty());
        delete form;
    }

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
        QVERIFY(TeulaDlg::IsEulaPending());
        test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), license);
        QCOMPARE(TeulaDlg::IsEulaPending(), pending);
    }

    void textsAndTilePositionsFollowTheLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("backupLeft");
        QTest::addColumn<int>("backupTop");
        QTest::addColumn<int>("bookmarkTop");
        QTest::addColumn<int>("fontSizeFlag");
        QTest::newRow("english") << 0 << "" << 331 << 273 << 433 << 0;
        QTest::newRow("german") << 2 << "German:" << 320 << 273 << 433 << 0;
        QTest::newRow("japanese") << 4 << "Japanese:" << 311 << 273 << 428 << 0;
        QTest::newRow("russian") << 7 << "Russian:" << 321 << 268 << 433 << 1;
    }
    void textsAndTilePositionsFollowTheLanguage() {
        QFETCH(int, language);
        QFETCH(QString, prefix);
        QFETCH(int, backupLeft);
        QFETCH(int, backupTop);
        QFETCH(int, bookmarkTop);
        QFETCH(int, fontSizeFlag);
        acceptAgreement();
        setLanguage(language);
        auto* form = new TMainMenuForm;
        QCOMPARE(appContext().FontSizeFlag.load(), fontSizeFlag);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), prefix + QStringLiteral("7"));
        QCOMPARE(labelOf(form, "CloudLbl")->text(), prefix + QStringLiteral("317"));
        QCOMPARE(labelOf(form, "BackupLbl")->pos(), QPoint(backupLeft, backupTop));
        QCOMPARE(labelOf(form, "BookmarkLbl")->y(), bookmarkTop);
        QCOMPARE(labelOf(form, "taskNameLbl")->text(), prefix + QStringLiteral("14 : "));
        QLabel* caption = labelOf(form, "taskNameLbl");
        QCOMPARE(labelOf(form, "DetailJobName")->x(), caption->x() + caption->width() + 3);
        QCOMPARE(form->trayItem(QStringLiteral("Open1"))->text(), prefix + QStringLiteral("0"));
    }

    void languageChangeRetextsTheWindow() {
        acceptAgreement();
        setLanguage(0);
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeInteger(QStringLiteral("LastestTaskResult"), 1);
        auto* form = new TMainMenuForm;
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("32"));
        appContext().LanguageIndex = 2;
        form->LoadLanguage();
        form->ApplyWordingsToAllForms();
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("German:7"));
        QCOMPARE(labelOf(form, "SyncFileLbl")->x(), 506);
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("German:32"));
        appContext().LanguageIndex = 0;
        form->LoadLanguage();
        form->ApplyWordingsToAllForms();
        QCOMPARE(labelOf(form, "SyncFileLbl")->x(), 536);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("7"));
    }

    void languageLibraryIsFoundWhateverTheWorkingFolder() {
        acceptAgreement();
        setLanguage(0);
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_home->path()));
        auto* form = new TMainMenuForm;
        QDir::setCurrent(saved);
        QCOMPARE(labelOf(form, "BackupLbl")->text(), QStringLiteral("7"));
    }

    void missingLanguageLeavesEveryTextEmpty() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QCOMPARE(Wording[7], QStringLiteral("7"));
        // The probe folder holds every library; an index that names none falls back to English.
        appContext().LanguageIndex = 42;
        form->LoadLanguage();
        QCOMPARE(Wording[7], QStringLiteral("7"));
        QCOMPARE(appContext().LanguageIndex.load(), 42);
    }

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
        appContext().InstallPath = QStringLiteral(QK_BIN_DIR);
        appContext().LanguageIndex = language;
        m_dialogs->clear();
        QTest::mouseClick(labelOf(form, "GetHelpImg"), Qt::LeftButton);
        QCOMPARE(m_dialogs->requests().size(), 1);
        QCOMPARE(m_dialogs->requests().first().kind, Dialogs::Request::OpenUrl);
        QCOMPARE(QUrl(m_dialogs->requests().first().path).toLocalFile(), QStringLiteral(QK_BIN_DIR "/Doc/") + file);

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
        for (const char* hidden : {"Quickbackup1", "Settings1", "Update1", "About1", "N1"})
            QVERIFY2(!form->trayItem(QLatin1String(hidden))->isVisible(), hidden);
        appContext().ExternalJobRun = true;
        form->PopMenuPopup();
        QVERIFY(!form->trayItem(QStringLiteral("Open1"))->isVisible());
        QVERIFY(!form->trayItem(QStringLiteral("N2"))->isVisible());
        QVERIFY(form->trayItem(QStringLiteral("Exit1"))->isVisible());
        appContext().ExternalJobRun = false;
        form->PopMenuPopup();
        QVERIFY(form->trayItem(QStringLiteral("Open1"))->isVisible());
    }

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
        form->trayItem(QStringLiteral("Open1"))->setEnabled(true);
        form->Open1Click();
        QVERIFY(wizard.isVisible());
        QVERIFY(!taskList.isVisible());
        QVERIFY(!form->isVisible());
        QVERIFY(!form->trayItem(QStringLiteral("Open1"))->isEnabled());
        Forms::set(FormTaskList, nullptr);
        Forms::set(FormTaskWizard, nullptr);
        form->Open1Click();
        QVERIFY(form->isVisible());
    }

    void minimizedStartStaysInTheTray() {
        acceptAgreement();
        setLanguage(0);
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeBool(QStringLiteral("MinimizeAtStart"), true);
        auto* form = new TMainMenuForm;
        form->FormCreate();
        QCoreApplication::processEvents();
        QVERIFY(!form->isVisible() || form->isMinimized());
        QVERIFY(form->trayItem(QStringLiteral("Open1"))->isEnabled());
    }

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
        QCOMPARE(labelOf(form, "DetailLastBackupTime")->text(), QStringLiteral("2015-03-02 02-05-09 PM"));
        QCOMPARE(labelOf(form, "DetailDestination")->text(), QStringLiteral("/media/stick"));
        QCOMPARE(labelOf(form, "DetailResult")->text(), QStringLiteral("33"));
    }

    // A second start of the real program hands the exact id text to this window.
    void secondStartForwardsTheExactId_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("zero after the first fraction digit") << "45276.4038";
        QTest::newRow("one fraction digit") << "12.3";
        QTest::newRow("long id") << "45276.4381249769";
    }
    void secondStartForwardsTheExactId() {
        QFETCH(QString, id);
        acceptAgreement();
        setLanguage(0);
        NamedMutex instance(QString::number(kInstanceHandle));
        QVERIFY(!instance.alreadyExists());
        auto* form = new TMainMenuForm;
        QSignalSpy received(form, &TMainMenuForm::jobIdRequested);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QK_BIN_DIR "/QuillmereKavra"), {id});
        QVERIFY(received.wait(20000));
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(received.first().at(1).toString(), id);
        QCOMPARE(received.first().at(0).toDouble(), id.toDouble());
    }

    void messageWithoutTextRebuildsTheIdFromItsNumbers() {
        acceptAgreement();
        setLanguage(0);
        auto* form = new TMainMenuForm;
        QSignalSpy received(form, &TMainMenuForm::jobIdRequested);
        form->MainWindowProc(WindowMessage{WM_USER, 123, 45, {}});
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("12.345"));
    }

private:
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
};

QTEST_MAIN(TestMainForm)
#include "TestMainForm.moc"
