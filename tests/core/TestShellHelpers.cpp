// The small shell helpers: byte-size texts, the error reporter, the trash, special folders and their names.

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "core/Log.h"
#include "platform/SpecialFolders.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtTest>
#include <cerrno>

using namespace qk;

// Calls the shell helpers one by one inside a temporary home and checks their return values, the
// files they leave and the boxes they ask for. A DialogRecorder takes the boxes and the requests
// to open a URL, so a test can count them and nothing waits for a user. The log, trash and special
// folders are looked up below the home that init creates anew for each test, so files left by one
// test do not reach the next.
class TestShellHelpers : public QObject {
    Q_OBJECT

private slots:
    // Fixes the separators, so that texts such as "5,000 KB" and "1.46 GB" do not depend on the
    // machine's language.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init() {
        m_home = std::make_unique<test::TempHome>();
        test::useEventLogOf(QStringLiteral("desk"), QStringLiteral("ann"));
    }
    void cleanup() { m_home.reset(); }

    // A unit of 0 lets the size choose its own unit, while 1024 or 1073741824 forces KB or GB.
    // Bytes, KB and MB are shown whole, GB and TB with two decimals.
    void formatsByteSizes_data() {
        QTest::addColumn<quint64>("unit");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("text");
        // The shift needs a 64-bit operand; a plain int is too narrow for 40 bits.
        const quint64 TB = quint64(1) << 40;
        QTest::newRow("bytes") << quint64(0) << quint64(1023) << "1023 Bytes";
        QTest::newRow("one KB") << quint64(0) << quint64(1024) << "1 KB";
        // 1536 / 1024 is 1.5, which rounds up to 2.
        QTest::newRow("rounded KB") << quint64(0) << quint64(1536) << "2 KB";
        QTest::newRow("one MB") << quint64(0) << quint64(1048576) << "1 MB";
        QTest::newRow("one GB") << quint64(0) << quint64(1073741824) << "1.00 GB";
        QTest::newRow("TB") << quint64(0) << 5 * TB << "5.00 TB";
        // 1500 MB has passed 1024 MB and so moves to the next unit: 1500 / 1024 = 1.4648, shown as
        // 1.46.
        QTest::newRow("thousands") << quint64(0) << quint64(1500) * 1048576 << "1.46 GB";
        // The forced unit holds even for a size below it: 100 / 1024 is about 0.1 and rounds to 0.
        QTest::newRow("forced KB") << quint64(1024) << quint64(100) << "0 KB";
        QTest::newRow("forced KB separators") << quint64(1024) << quint64(5000) * 1024 << "5,000 KB";
        QTest::newRow("forced GB") << quint64(1073741824) << quint64(536870912) << "0.50 GB";
        // A unit the function does not know gives an empty text, not a guess.
        QTest::newRow("unknown unit") << quint64(1000) << quint64(5000) << "";
    }
    void formatsByteSizes() {
        QFETCH(quint64, unit);
        QFETCH(quint64, size);
        QFETCH(QString, text);
        QCOMPARE(FormatByteSize(unit, size), text);
    }

    void reportErrorFollowsItsFlags() {
        test::DialogRecorder dialogs;
        // ReportSystemError puts the text of the given errno value and " -- " before the message,
        // and ReportWriteLog sends it to the log. Without ReportShowBox no box may appear, which
        // is checked below.
        ReportError(QStringLiteral("Photos"), QStringLiteral("copy failed"), ReportSystemError | ReportWriteLog, ENOSPC);
        QFile log(EventLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(log.readAll());
        QVERIFY2(line.contains(QStringLiteral("\tPhotos\t\tNo space left on device -- copy failed\r\n")),
                 qPrintable(line));
        QVERIFY(dialogs.requests().isEmpty());

        // With the box flag alone the message is shown as it is, without a system text in front.
        ReportError(QStringLiteral("Photos"), QStringLiteral("shown"), ReportShowBox);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("shown")});
        QCOMPARE(dialogs.requests().first().caption, QStringLiteral("Error"));
    }

    void recycleBinTakesNamesWithCommasWhole() {
        const QString folder = m_home->path() + QStringLiteral("/work");
        QDir().mkpath(folder + QStringLiteral("/sub, with comma"));
        QFile a(folder + QStringLiteral("/a,b.txt"));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.close();
        // The paths travel as a list, one file and one folder; a comma in a name must not split it
        // into two.
        const QStringList paths = {folder + QStringLiteral("/a,b.txt"), folder + QStringLiteral("/sub, with comma")};
        QCOMPARE(DeleteFilesToRecycleBin(paths, false), 0);
        QVERIFY(!QFile::exists(paths[0]));
        QVERIFY(!QFile::exists(paths[1]));
        const QString trash = SpecialFolders::appData() + QStringLiteral("/Trash/files/");
        QVERIFY(QFile::exists(trash + QStringLiteral("a,b.txt")));
        QVERIFY(QFile::exists(trash + QStringLiteral("sub, with comma")));
        // A path that does not exist is reported as 1, where the successful call above gave 0.
        QCOMPARE(DeleteFilesToRecycleBin({folder + QStringLiteral("/missing")}, false), 1);
    }

    void specialFoldersAndNames() {
        // Created first because a special folder that does not exist can come back as an empty
        // path, as Documents does below.
        QDir().mkpath(SpecialFolders::desktop());
        QCOMPARE(GetSpecialFolderPath(CSIDL_DESKTOP), m_home->path() + QStringLiteral("/Desktop"));
        QCOMPARE(GetSpecialFolderPath(CSIDL_APPDATA), m_home->dataHome());
        QVERIFY(GetSpecialFolderPath(CSIDL_PERSONAL).isEmpty()); // no Documents folder yet
        QCOMPARE(GetSpecialFolderPath(99), QString());
        // 2 lies outside the known texts and gives this fixed message; 0 and 1 have texts of their
        // own, which must differ.
        QCOMPARE(GetShellString(2), QStringLiteral("Invalid Folder Request"));
        QVERIFY(!GetShellString(0).isEmpty());
        QVERIFY(GetShellString(0) != GetShellString(1));
    }

    void eventLogViewerNeedsTheFile() {
        test::DialogRecorder dialogs;
        // Nothing has been logged in this new home, so there is no file to open and a message box
        // comes up instead of a viewer.
        OpenEventLog();
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().kind, Dialogs::Request::MessageBox);
        WriteEventLog(QString(), QStringLiteral("hello"));
        // Drops the first request, so that the count of 1 below belongs to the second call alone.
        dialogs.clear();
        OpenEventLog();
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().kind, Dialogs::Request::OpenUrl);
        // The request holds a URL, so it is turned back into a local path before it is compared
        // with the log's.
        QCOMPARE(QUrl(dialogs.requests().first().path).toLocalFile(), EventLogPath());
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TestShellHelpers)
#include "TestShellHelpers.moc"
