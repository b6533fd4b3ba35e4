// Exec lines of Desktop Entry files split as a desktop splits them: the rule that decides whether a desktop file
// is one of ours before the program replaces or deletes it.

#include "platform/DesktopEntry.h"
#include "tests/support/TempHome.h"

#include <QtTest>

using namespace qk;

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void splitExec_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        // The field code %U comes back as it stands; only a doubled %% is reduced.
        QTest::newRow("plain") << "/usr/bin/viewer %U" << QStringList{"/usr/bin/viewer", "%U"} << true;
        QTest::newRow("quoted blank") << "\"/opt/Quillmere Kavra/QuillmereKavra\" 1.5"
                                      << QStringList{"/opt/Quillmere Kavra/QuillmereKavra", "1.5"} << true;
        // The file's string escapes are undone first: \\ in the file is one backslash inside the quotes.
        QTest::newRow("quoted escapes") << "\"/a\\\\$b/\\\\\"q\\\\\"/back\\\\\\\\slash\""
                                        << QStringList{"/a$b/\"q\"/back\\slash"} << true;
        // The doubled percent sign shrinks to one inside quotes and outside them alike.
        QTest::newRow("percent") << "\"/x/100%%/Q\" a%%b" << QStringList{"/x/100%/Q", "a%b"} << true;
        QTest::newRow("many blanks") << "  a   b  " << QStringList{"a", "b"} << true;
        // Empty quotes are an argument of their own, unlike the runs of blanks in the row above,
        // which yield nothing.
        QTest::newRow("empty quotes") << "a \"\"" << QStringList{"a", ""} << true;
        // An unclosed quote makes the whole line invalid, and no partial list is given. The
        // arguments column is not compared for this row.
        QTest::newRow("open quote") << "\"/opt/Q 1.5" << QStringList{} << false;
    }
    void splitExec() {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        const auto split = DesktopEntry::splitExec(exec);
        QCOMPARE(bool(split), valid);
        // An invalid line leaves nothing to dereference, so the arguments are compared for valid
        // rows only.
        if (valid)
            QCOMPARE(*split, arguments);
    }

    void writtenQuotingSplitsBack() {
        // The second path holds the four characters that quoting escapes, and a percent sign
        // before a letter that could be taken for a field code.
        for (const QString& path : {QStringLiteral("/opt/a b/Q"), QStringLiteral("/x/\"$`\\%y")}) {
            // The string escapes are applied last, over the joined line, because splitExec()
            // undoes them first. The other order would not split back to the same arguments.
            const QString exec = DesktopEntry::escapedValue(DesktopEntry::quotedArgument(path) + QLatin1Char(' ') +
                                                            DesktopEntry::argument(QStringLiteral("1.5")));
            QCOMPARE(*DesktopEntry::splitExec(exec), (QStringList{path, "1.5"}));
        }
    }

    void readValueTakesTheEntryGroupOnly() {
        test::TempHome home;
        const QString path = home.path() + "/x.desktop";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The other group comes first with an Exec of its own, so a reader that ignored groups
        // would return /bin/other. The blanks around the equals sign are not part of the value.
        file.write("[Desktop Action New]\nExec=/bin/other\n[Desktop Entry]\nName=X\nExec = /bin/mine 1\n");
        // Closing flushes the buffered text, which readValue() needs as it opens the file by its
        // path.
        file.close();
        QCOMPARE(*DesktopEntry::readValue(path, "Exec"), QStringLiteral("/bin/mine 1"));
        // A missing key and a missing file both give no value.
        QVERIFY(!DesktopEntry::readValue(path, "Icon"));
        QVERIFY(!DesktopEntry::readValue(home.path() + "/missing.desktop", "Exec"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "TestDesktopEntry.moc"
