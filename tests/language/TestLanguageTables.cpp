/*
 * Checks the shared libraries that hold the program's texts and the generator that turns a
 * tab-separated table into C++ source. The library tests open a built library by path, confirm
 * that a table was loaded and then read entries by number, so the entry numbers listed here are
 * tied to the order of the table. The data functions supply either library names or entry numbers,
 * and the test of the same name runs once per row. The generator tests build a valid table in
 * memory, alter a line of it, run the generator as a separate process in a temporary folder and
 * examine its exit code, error text and output file.
 */
#include "language/WordingTable.h"

#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <dlfcn.h>

namespace {

// Each name is pasted between a directory and ".so", so its spelling has to match the library's
// file name exactly. English has to stay first, because the translation test skips it with mid(1).
const QStringList kLanguageNames = {"English", "TChinese", "German", "Italian", "Japanese", "Korean", "Portugus",
                                    "Russian", "SChinese", "Espaol", "French",  "Greece",   "Turkish"};

// One language library held open while a test reads its table, exactly as the program reaches it: by absolute
// path and the exported name.
class LoadedLibrary {
public:
    // RTLD_NOW resolves the library's symbols at once, so an unresolved function shows up here as
    // a load error and not later, in the middle of a test.
    explicit LoadedLibrary(const QString& path) : m_handle(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW)) {
        if (!m_handle) {
            // dlerror describes the latest failure and clears it when read, so it is fetched
            // before any other dl call.
            m_error = QString::fromLocal8Bit(::dlerror());
            return;
        }
        // The lookup goes through this handle, so two libraries open together each yield their own
        // loadWordings. The name must be exported unmangled, and the compiler cannot check that
        // the function really matches LoadWordingsFn.
        auto load = reinterpret_cast<LoadWordingsFn>(::dlsym(m_handle, "loadWordings"));
        m_table = load ? load() : nullptr;
        if (!load)
            m_error = "no loadWordings export in " + path;
    }
    ~LoadedLibrary() {
        if (m_handle)
            ::dlclose(m_handle);
    }
    // A copy would close the same handle a second time in its destructor.
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Null after a failed load, so tests check it before anything else. The pointer comes from the
    // library and must not be used once this object is gone.
    const WordingTable* table() const { return m_table; }
    QString error() const { return m_error; }
    // Needs a loaded table and an entry below its count, as neither is checked here. The returned
    // QString is a copy and may outlive the library.
    QString text(int entry) const { return QString::fromUtf8(m_table->texts[entry]); }

private:
    void* m_handle;
    const WordingTable* m_table = nullptr;
    QString m_error;
};

QString englishLibrary() {
    return QStringLiteral(QK_LANGUAGE_DIR "/English.so");
}

// A well-formed table whose entry k reads "text k": item k + 1 of the list, line k + 2 of the file.
QList<QByteArray> validTableLines() {
    QList<QByteArray> lines{"# entry\trole\ttext"};
    for (int k = 0; k < QK_WORDING_COUNT; ++k)
        lines << QByteArray::number(k) + "\trole " + QByteArray::number(k) + "\ttext " + QByteArray::number(k);
    return lines;
}

// The default exit code of -1 stands for a run that could not be set up, did not start, crashed or
// timed out. It satisfies neither the tests that expect 0 nor those that expect a positive code,
// so a crash does not pass as a refusal.
struct GeneratorRun {
    int exitCode = -1;
    QString errors;
    // Kept apart from the output so that an empty file can be told from a missing one.
    bool wroteOutput = false;
    QByteArray output;
};

GeneratorRun runGenerator(const QList<QByteArray>& lines) {
    // The folder and both files vanish on return, so the output has to be read into the result
    // before then.
    QTemporaryDir dir;
    const QString table = dir.filePath("Table.tsv");
    const QString source = dir.filePath("Table.cpp");
    QFile file(table);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.join('\n') + '\n') < 0)
        return {};
    // Closing flushes the buffered table to disk; otherwise the generator could read a file that
    // is still incomplete.
    file.close();

    QProcess generator;
    generator.start(QStringLiteral(QK_WORDGEN_PATH), {table, source});
    GeneratorRun run;
    // waitForFinished also returns false when the program cannot be started, so that case ends
    // here too, as does a run longer than 30 seconds.
    if (!generator.waitForFinished(30000) || generator.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = generator.exitCode();
    run.errors = QString::fromLocal8Bit(generator.readAllStandardError());
    QFile output(source);
    run.wroteOutput = output.open(QIODevice::ReadOnly);
    if (run.wroteOutput)
        run.output = output.readAll();
    return run;
}

} // namespace

class TestLanguageTables : public QObject {
    Q_OBJECT
private slots:
    void englishTableIsCompleteAndClean();
    void everyLanguageIsCompleteAndTranslated_data();
    void everyLanguageIsCompleteAndTranslated();
    void composedCaptionsCarryNoColon_data();
    void composedCaptionsCarryNoColon();
    void messagesEndAsSentences_data();
    void messagesEndAsSentences();
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();
    void pairedTextsDiffer_data();
    void pairedTextsDiffer();
    void computerNameFallbackIsAFolderName();
    void probeTablesNumberEveryEntry_data();
    void probeTablesNumberEveryEntry();
    void generatorRefusesFaultyTable_data();
    void generatorRefusesFaultyTable();
    void generatorWritesEscapedTexts();
};

void TestLanguageTables::englishTableIsCompleteAndClean() {
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    // Comes before the loop because the loop indexes up to QK_WORDING_COUNT, and a shorter table
    // would be read past its end. A failed check returns from the test function.
    QCOMPARE(english.table()->count, QK_WORDING_COUNT);
    for (int k = 0; k < QK_WORDING_COUNT; ++k) {
        const char* raw = english.table()->texts[k];
        QVERIFY2(raw && *raw, qPrintable(QString("entry %1 is empty").arg(k)));
        // Stateless makes a sequence cut off at the end of a text count as an error, instead of
        // being held back for further input. A new decoder per entry keeps an earlier error from
        // carrying over.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The type has to be QString, not auto: the decoder returns a lazy object, and decoding
        // happens only in this conversion. hasError means nothing before it.
        const QString text = strict(QByteArrayView(raw));
        QVERIFY2(!strict.hasError(), qPrintable(QString("entry %1 is not valid UTF-8").arg(k)));
        QVERIFY2(text == text.trimmed(), qPrintable(QString("entry %1 has surrounding blanks").arg(k)));
    }
}

void TestLanguageTables::everyLanguageIsCompleteAndTranslated_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kLanguageNames.mid(1))
        QTest::newRow(qPrintable(name)) << name;
}

void TestLanguageTables::everyLanguageIsCompleteAndTranslated() {
    QFETCH(QString, name);
    LoadedLibrary english(englishLibrary());
    LoadedLibrary language(QStringLiteral(QK_LANGUAGE_DIR "/") + name + QStringLiteral(".so"));
    QVERIFY2(english.table(), qPrintable(english.error()));
    QVERIFY2(language.table(), qPrintable(language.error()));
    QCOMPARE(language.table()->count, QK_WORDING_COUNT);
    int translated = 0;
    for (int k = 0; k < QK_WORDING_COUNT; ++k) {
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // A null text gives an empty view and so is reported as empty below.
        const QString text = strict(QByteArrayView(language.table()->texts[k]));
        QVERIFY2(!strict.hasError(), qPrintable(QString("entry %1 is not valid UTF-8").arg(k)));
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(QString("entry %1 is empty").arg(k)));
        if (text != english.text(k))
            ++translated;
    }
    // Names of products and folders stay as they are; nearly everything else reads in the language.
    QVERIFY2(translated > QK_WORDING_COUNT * 9 / 10, qPrintable(QString::number(translated)));
    for (int entry : {14, 19, 20, 31}) {
        const QString caption = language.text(entry);
        // U+FF1A is the full-width colon used in East Asian text, which a test for ':' alone would
        // miss.
        QVERIFY2(!caption.endsWith(':') && !caption.endsWith(QChar(0xFF1A)), qPrintable(caption));
    }
}

void TestLanguageTables::composedCaptionsCarryNoColon_data() {
    QTest::addColumn<int>("entry");
    // Entries that windows follow with " : ", ": " or ":" (and 39, followed by " (").
    for (int entry : {4,  14, 15, 16, 17, 18, 19, 20, 21, 26,  27,  31,  38,  39,  47,  52,  53, 57,
                      62, 80, 81, 83, 84, 85, 86, 98, 99, 101, 102, 105, 107, 114, 260, 273, 296})
        QTest::addRow("%d", entry) << entry;
}

void TestLanguageTables::composedCaptionsCarryNoColon() {
    QFETCH(int, entry);
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    QVERIFY2(!english.text(entry).endsWith(':'), qPrintable(english.text(entry)));
}

void TestLanguageTables::messagesEndAsSentences_data() {
    QTest::addColumn<int>("entry");
    // Message boxes and questions, alone or followed by a line break and "- " with a path or name.
    for (int entry :
         {119, 120, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 142, 143, 144,
          145, 146, 147, 148, 149, 150, 154, 155, 157, 161, 162, 163, 164, 165, 166, 167, 196, 199, 202, 204, 205, 206,
          209, 210, 213, 214, 215, 220, 221, 223, 229, 233, 234, 236, 239, 240, 242, 245, 248, 249, 254, 255, 256, 257,
          258, 261, 262, 264, 272, 274, 282, 283, 285, 286, 287, 291, 293, 294, 304, 305, 311, 312, 315, 316, 318, 319})
        QTest::addRow("%d", entry) << entry;
}

void TestLanguageTables::messagesEndAsSentences() {
    QFETCH(int, entry);
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    const QString text = english.text(entry);
    // An empty text fails here and ends the test, which keeps at(0) below from reading a character
    // that does not exist.
    QVERIFY2(text.endsWith('.') || text.endsWith('?') || text.endsWith(':'), qPrintable(text));
    QVERIFY2(text.at(0).isUpper(), qPrintable(text));
}

void TestLanguageTables::captionsFitTheirControls_data() {
    QTest::addColumn<int>("entry");
    // Limits count UTF-16 units, not pixels, so they only approximate the drawn width. A button
    // caption of 12 characters passes and one of 13 fails.
    QTest::addColumn<int>("maxLength");
    // Main window tiles: a caption centred under a 100-pixel picture.
    for (int entry : {7, 93, 181, 182, 251, 297, 317})
        QTest::addRow("tile %d", entry) << entry << 14;
    // Skinned buttons of 119 to 140 pixels.
    for (int entry : {24, 37, 44, 45, 54, 55, 79, 89, 90, 91, 92, 103, 104, 106, 308, 310, 313})
        QTest::addRow("button %d", entry) << entry << 12;
    // The wider buttons of the Settings and drive-lock windows.
    for (int entry : {183, 184, 284, 303})
        QTest::addRow("wide button %d", entry) << entry << 20;
}

void TestLanguageTables::captionsFitTheirControls() {
    QFETCH(int, entry);
    QFETCH(int, maxLength);
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    QVERIFY2(english.text(entry).size() <= maxLength, qPrintable(english.text(entry)));
    QVERIFY(!english.text(entry).contains('\n'));
}

void TestLanguageTables::pairedTextsDiffer_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("success / failure") << 32 << 33;
    QTest::newRow("yes / no") << 103 << 104;
    QTest::newRow("start / pause") << 89 << 90;
    QTest::newRow("pause / resume") << 90 << 91;
    QTest::newRow("back / cancel") << 24 << 45;
    QTest::newRow("next / last step") << 44 << 79;
    QTest::newRow("start-up / shut-down log") << 151 << 152;
    QTest::newRow("run succeeded / failed") << 158 << 159;
    QTest::newRow("run failed / cancelled") << 159 << 160;
    QTest::newRow("daily / weekly") << 66 << 67;
    QTest::newRow("weekly / monthly") << 67 << 68;
    QTest::newRow("original place / other folder") << 108 << 109;
    QTest::newRow("overwrite / skip") << 112 << 113;
    QTest::newRow("left / right sync folder") << 300 << 301;
}

void TestLanguageTables::pairedTextsDiffer() {
    QFETCH(int, first);
    QFETCH(int, second);
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    QVERIFY2(english.text(first) != english.text(second), qPrintable(english.text(first)));
}

void TestLanguageTables::computerNameFallbackIsAFolderName() {
    // The fallback computer name becomes a folder of the event log's path.
    LoadedLibrary english(englishLibrary());
    QVERIFY2(english.table(), qPrintable(english.error()));
    const QString name = english.text(153);
    QVERIFY(!name.contains('/') && !name.contains('\\'));
    QVERIFY(name != "." && name != "..");
}

void TestLanguageTables::probeTablesNumberEveryEntry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    // English expects the bare number and the others their own name in front: entry 5 reads "5" in
    // English and "German:5" in German. A wrong library is therefore noticed as well as a shifted
    // entry.
    for (const QString& name : kLanguageNames)
        QTest::newRow(qPrintable(name)) << name << (name == "English" ? QString() : name + ':');
}

void TestLanguageTables::probeTablesNumberEveryEntry() {
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    LoadedLibrary probe(QStringLiteral(QK_PROBE_LANGUAGE_DIR "/") + name + ".so");
    QVERIFY2(probe.table(), qPrintable(probe.error()));
    QCOMPARE(probe.table()->count, QK_WORDING_COUNT);
    for (int k = 0; k < QK_WORDING_COUNT; ++k)
        QCOMPARE(probe.text(k), prefix + QString::number(k));
}

void TestLanguageTables::generatorRefusesFaultyTable_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("faultyLine");
    const QList<QByteArray> valid = validTableLines();
    auto with = [&valid](int index, const QByteArray& line) {
        QList<QByteArray> lines = valid;
        lines[index] = line;
        return lines;
    };
    QList<QByteArray> missing = valid;
    missing.removeAt(6); // entry 5
    QList<QByteArray> duplicated = valid;
    duplicated.insert(7, valid[6]);
    QList<QByteArray> swapped = valid;
    swapped.swapItemsAt(6, 7);
    QList<QByteArray> truncated = valid;
    truncated.removeLast();
    QList<QByteArray> overlong = valid;
    overlong << QByteArray::number(QK_WORDING_COUNT) + "\trole\ttext";

    QTest::newRow("missing entry") << missing << 7;
    QTest::newRow("duplicated entry") << duplicated << 8;
    QTest::newRow("entries out of order") << swapped << 7;
    // The shortened file has exactly QK_WORDING_COUNT lines, header included, so the error is
    // expected on the line after the last, where the absent entry belongs.
    QTest::newRow("one entry short") << truncated << QK_WORDING_COUNT + 1;
    QTest::newRow("one entry past the last") << overlong << QK_WORDING_COUNT + 2;
    QTest::newRow("two columns") << with(11, "10\ttext 10") << 12;
    QTest::newRow("four columns") << with(11, "10\trole\ttext\tmore") << 12;
    // The second character is the letter O, not a zero.
    QTest::newRow("not a number") << with(11, "1O\trole\ttext") << 12;
    QTest::newRow("empty role") << with(11, "10\t\ttext") << 12;
    QTest::newRow("unknown escape") << with(11, "10\trole\tbad \\q") << 12;
    QTest::newRow("lone backslash") << with(11, "10\trole\tbad \\") << 12;
    QTest::newRow("invalid UTF-8") << with(11, "10\trole\tbad \xff") << 12;
    QTest::newRow("blank line") << with(11, "") << 12;
}

void TestLanguageTables::generatorRefusesFaultyTable() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, faultyLine);
    const GeneratorRun run = runGenerator(lines);
    QVERIFY2(run.exitCode > 0, qPrintable(run.errors));
    // The colons on both sides make the match exact: ":7: error" is not found in ":17: error".
    QVERIFY2(run.errors.contains(QString(":%1: error").arg(faultyLine)), qPrintable(run.errors));
    QVERIFY(!run.wroteOutput);
}

void TestLanguageTables::generatorWritesEscapedTexts() {
    QList<QByteArray> lines = validTableLines();
    lines[8] = "7\trole\tline\\nbreak\\ttab\\\\ \"quoted\" caf\xc3\xa9";
    const GeneratorRun run = runGenerator(lines);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // The generated source is compared as text, so the escapes must appear in it unexpanded. Bytes
    // C3 and A9 become octal 303 and 251; an octal escape ends after three digits, so a following
    // character cannot be drawn into it.
    QVERIFY(run.output.contains("\"line\\nbreak\\ttab\\\\ \\\"quoted\\\" caf\\303\\251\""));
    // Holds only while QK_WORDING_COUNT is at least 321, so a smaller table needs a different
    // number here.
    QVERIFY(run.output.contains("\"text 320\""));
    // The same name that LoadedLibrary looks up.
    QVERIFY(run.output.contains("loadWordings"));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLanguageTables)
#include "TestLanguageTables.moc"
