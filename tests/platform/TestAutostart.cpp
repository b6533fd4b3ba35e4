/*
 * Writes autostart entries into a temporary home and reads the resulting file back, so the checks
 * cover the text on disk, its permissions and the quoting of the program path. Both test functions
 * create their TempHome before the first call to Autostart, because the entry's path follows the
 * home's configuration folder.
 */
#include "platform/Autostart.h"
#include "tests/support/TempHome.h"

#include <QtTest>
#include <sys/stat.h>

using namespace qk;

namespace {

QStringList entryLines() {
    // A file that cannot be opened gives an empty list, so a comparison fails instead of a test
    // crashing.
    QFile file(Autostart::entryPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void entryIsWrittenPrivatelyAndRemoved() {
        test::TempHome home;
        QCOMPARE(Autostart::entryPath(), home.configHome() + "/autostart/QuillmereKavra.desktop");
        QVERIFY(Autostart::writeEntry("/opt/old/QuillmereKavra"));
        // The second write must replace the first: the comparison below leaves no room for a line
        // with /opt/old.
        QVERIFY(Autostart::writeEntry("/opt/Quillmere Kavra/QuillmereKavra"));
        QVERIFY(Autostart::entryExists());
        QCOMPARE(entryLines(),
                 (QStringList{"[Desktop Entry]", "Type=Application", "Name=Quillmere Kavra",
                              "Exec=\"/opt/Quillmere Kavra/QuillmereKavra\"", "X-GNOME-Autostart-enabled=true"}));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(Autostart::entryPath()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);

        QVERIFY(Autostart::removeEntry());
        QVERIFY(!Autostart::entryExists());
        // Removing an entry that is already gone still counts as success.
        QVERIFY(Autostart::removeEntry());
    }

    void execQuotesTheProgramPath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // Quoting escapes ", `, $ and \ with a backslash; the file's string escapes then double every backslash.
        QTest::newRow("dollar") << "/home/a$b/Q"
                                << R"(Exec="/home/a\\$b/Q")";
        QTest::newRow("double quote") << R"(/x/"q"/Q)"
                                      << R"(Exec="/x/\\"q\\"/Q")";
        QTest::newRow("backquote") << "/x/`id`/Q"
                                   << R"(Exec="/x/\\`id\\`/Q")";
        // One backslash in the path becomes two by quoting and four by the string escapes.
        QTest::newRow("backslash") << R"(/x/back\slash)"
                                   << R"(Exec="/x/back\\\\slash")";
        // A single % would start a field code in an Exec line, so it is doubled.
        QTest::newRow("percent") << "/x/100%/Q"
                                 << R"(Exec="/x/100%%/Q")";
    }
    void execQuotesTheProgramPath() {
        QFETCH(QString, program);
        test::TempHome home;
        QVERIFY(Autostart::writeEntry(program));
        // Index 3 is the Exec line, after the group header, Type and Name.
        QTEST(entryLines().value(3), "exec");
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "TestAutostart.moc"
