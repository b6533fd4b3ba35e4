// Settings of the product key: defaults written when missing, the language from the system, the autostart entry.

#include "core/AppContext.h"
#include "app/MainForm.h"
#include "core/Wording.h"
#include "engine/Job.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QtTest>

using namespace qk;

namespace {

// Drives one main form through the registry: each test writes or deletes values of the product
// key, calls a method of the form, then checks the stored result through a separate reader. The
// form is built once, after the first values are in place, and serves every test. Values stay in
// the key from one test or data row to the next, so a test first sets or deletes those its checks
// depend on.
const QString kRunKey = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

void writeValues(const std::function<void(Registry&)>& write) {
    Registry reg;
    reg.openKey(ProductKey, true);
    write(reg);
}

// A Run key that cannot be opened counts as no entry, since the value is looked up only after
// openKey succeeds.
bool runValueExists() {
    Registry reg;
    return reg.openKey(kRunKey, false) && reg.valueExists(QStringLiteral("StartOn With Windows"));
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
        // LoadSettings reports a missing InstallPath in a dialog, so the path is stored up front
        // for the tests that are not about it.
        writeValues([](Registry& reg) {
            reg.writeInteger(QStringLiteral("Language"), 0);
            reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
        });
        m_form = new TMainMenuForm;
    }
    void cleanupTestCase() { delete m_form; }
    void init() { m_saved = qgetenv("LANG"); }
    void cleanup() { qputenv("LANG", m_saved); }

    void missingLanguageComesFromTheSystem_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("language");
        QTest::newRow("spanish") << "es_ES.UTF-8" << 9;
        QTest::newRow("french") << "fr_FR.UTF-8" << 10;
        QTest::newRow("traditional chinese") << "zh_TW.UTF-8" << 1;
        QTest::newRow("turkish") << "tr_TR.UTF-8" << 12;
        // Run in order, LanguageIndex still holds 12 from the Turkish row, so this row passes only
        // if an unlisted language really sets it back to 0.
        QTest::newRow("unknown") << "nl_NL.UTF-8" << 0;
    }
    void missingLanguageComesFromTheSystem() {
        QFETCH(QString, lang);
        QFETCH(int, language);
        // LC_ALL and LC_MESSAGES take precedence over LANG in the usual locale lookup, so
        // inherited values could hide the row's language.
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang.toUtf8());
        // The previous row's LoadSettings stored its own number; without the delete it would be
        // read back instead of asking the system.
        writeValues([](Registry& reg) { reg.deleteValue(QStringLiteral("Language")); });
        m_form->LoadSettings();
        QCOMPARE(appContext().LanguageIndex.load(), language);
        QCOMPARE(test::RawRegistry().value(ProductKey, QStringLiteral("Language")).number, language);
    }

    void missingSwitchesAreWrittenAsFalse() {
        writeValues([](Registry& reg) {
            for (const char* name : {"StartWithWindows", "MinimizeAtStart", "PCLock", "oneTouchBackupJobId"})
                reg.deleteValue(QLatin1String(name));
        });
        m_form->LoadSettings();
        for (const char* name : {"StartWithWindows", "MinimizeAtStart", "PCLock"}) {
            const test::RawValue v = test::RawRegistry().value(ProductKey, QLatin1String(name));
            QCOMPARE(v.type, 4);
            QCOMPARE(v.number, 0);
        }
        // The id is stored as a double, and 0.0 is eight zero bytes, so the raw bytes are
        // compared.
        QCOMPARE(test::RawRegistry().value(ProductKey, QStringLiteral("oneTouchBackupJobId")).bytes,
                 QByteArray(8, '\0'));
        QVERIFY(!m_form->IsMinimizeAtStart());
        QVERIFY(!m_form->IsPCLockOn());
    }

    void missingInstallPathIsReported() {
        // Must exist before LoadSettings runs, to catch the text. The whole list is compared, so a
        // second dialog would fail the test too.
        test::DialogRecorder dialogs;
        writeValues([](Registry& reg) { reg.deleteValue(QStringLiteral("InstallPath")); });
        m_form->LoadSettings();
        QCOMPARE(dialogs.texts(), QStringList{Wording[154]});
        writeValues([](Registry& reg) {
            reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
        });
    }

    void autostartFollowsTheThreeReasons_data() {
        QTest::addColumn<bool>("startWithSession");
        QTest::addColumn<double>("oneTouch");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("expected");
        QTest::newRow("none") << false << 0.0 << false << false;
        QTest::newRow("start with the session") << true << 0.0 << false << true;
        QTest::newRow("one-touch task") << false << 45276.4381249769 << false << true;
        QTest::newRow("a schedule") << false << 0.0 << true << true;
    }
    void autostartFollowsTheThreeReasons() {
        QFETCH(bool, startWithSession);
        QFETCH(double, oneTouch);
        QFETCH(bool, scheduled);
        QFETCH(bool, expected);
        // All three values are written for each row, so a reason left by the row before cannot
        // keep the entry alive. Nothing reloads the form, so UpdateAutostartEntry has to pick them
        // up from the key.
        writeValues([&](Registry& reg) {
            reg.writeBool(QStringLiteral("StartWithWindows"), startWithSession);
            reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), oneTouch);
            reg.writeBool(QStringLiteral("BackupDateSchedule"), scheduled);
        });
        m_form->UpdateAutostartEntry();
        QCOMPARE(runValueExists(), expected);
        QCOMPARE(Autostart::entryExists(), expected);
        if (expected) {
            Registry reg;
            reg.openKey(kRunKey, false);
            // The entry starts the installed program, never a copy in a temporary folder.
            QCOMPARE(reg.readString(QStringLiteral("StartOn With Windows")), SystemInfo::executablePath());
        }
        m_form->UpdateAutostartEntry(); // deleting an absent value again changes nothing
        // Where an entry is expected, the repeated call must keep it, not toggle it.
        QCOMPARE(runValueExists(), expected);
    }

    void scheduleFlagFollowsTheTaskList() {
        writeValues([](Registry& reg) { reg.writeBool(QStringLiteral("BackupDateSchedule"), true); });
        StartNewJobList();
        m_form->CheckBackupScheduleConfigReg();
        // With an empty list a flag that is already set stays 1: the check does not clear it here.
        QCOMPARE(test::RawRegistry().value(ProductKey, QStringLiteral("BackupDateSchedule")).number, 1);

        JOBNODE weekly;
        weekly.Id = 45276.5;
        weekly.Name = QStringLiteral("Weekly");
        weekly.ScheduleType = ScheduleWeekly;
        AppendJobNode(weekly);
        // The task without a schedule comes last, so it must not undo what the weekly one before
        // it caused.
        JOBNODE plain;
        plain.Id = 45276.6;
        plain.Name = QStringLiteral("Plain");
        AppendJobNode(plain);
        // Cleared first, so the 1 read below can only come from the check finding the weekly task.
        writeValues([](Registry& reg) { reg.writeBool(QStringLiteral("BackupDateSchedule"), false); });
        m_form->CheckBackupScheduleConfigReg();
        QCOMPARE(test::RawRegistry().value(ProductKey, QStringLiteral("BackupDateSchedule")).number, 1);
        m_form->UpdateAutostartEntry();
        QVERIFY(runValueExists());
        StartNewJobList();
    }

private:
    // As a member it exists before initTestCase writes the first value and outlives the form
    // deleted in cleanupTestCase.
    test::TempHome m_home;
    TMainMenuForm* m_form = nullptr;
    QByteArray m_saved;
};

QTEST_MAIN(TestSettings)
#include "TestSettings.moc"
