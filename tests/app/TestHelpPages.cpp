// The help pages that the main window's help icon opens: one per language, beside the program in Doc/, each a
// self-contained UTF-8 page in its own language.

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtTest>

namespace {

const QString kDocDir = QStringLiteral(QK_BIN_DIR "/Doc/");

QString readPage(const QString& fileName, bool* validUtf8) {
    QFile file(kDocDir + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    *validUtf8 = !decoder.hasError();
    return text;
}

void addPage(const char* row, const char* fileName, const char* lang) {
    QTest::newRow(row) << QString::fromUtf8(fileName) << QString::fromUtf8(lang);
}

QSet<QString> captures(const QString& text, const QString& pattern) {
    QSet<QString> found;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found.insert(it.next().captured(1));
    return found;
}

} // namespace

class TestHelpPages : public QObject {
    Q_OBJECT

private slots:
    void page_data();
    void page();
};

void TestHelpPages::page_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("lang");
    // The names are the ones the help icon opens, extensions included; Spanish shares the English page.
    addPage("English", "Quillmere Kavra Help File_EN.html", "en");
    addPage("Traditional Chinese", "Quillmere Kavra Help File_TC.html", "zh-Hant");
    addPage("German", "Quillmere Kavra Help File_DE.html", "de");
    addPage("Italian", "Quillmere Kavra Help File_IT.htm", "it");
    addPage("Japanese", "Quillmere Kavra Help File_JP.htm", "ja");
    addPage("Korean", "Quillmere Kavra Help File_KR.htm", "ko");
    addPage("Portuguese", "Quillmere Kavra Help File_PT.html", "pt-BR");
    addPage("Russian", "Quillmere Kavra Help File_RU.htm", "ru");
    addPage("Simplified Chinese", "Quillmere Kavra Help File_SC.html", "zh-Hans");
    addPage("French", "Quillmere Kavra Help File_FR.htm", "fr");
    addPage("Greek", "Quillmere Kavra Help File_GR.html", "el");
    addPage("Turkish", "Quillmere Kavra Help File_TR.htm", "tr");
}

void TestHelpPages::page() {
    QFETCH(QString, fileName);
    QFETCH(QString, lang);

    QVERIFY2(QFile::exists(kDocDir + fileName), qPrintable(kDocDir + fileName));
    bool validUtf8 = false;
    const QString text = readPage(fileName, &validUtf8);
    QVERIFY(validUtf8);
    QVERIFY2(text.size() > 8000, "a help page covers every feature, not a stub");

    QVERIFY(text.contains(
        QRegularExpression(QStringLiteral("<meta\\s+charset=\"utf-8\">"), QRegularExpression::CaseInsensitiveOption)));
    const QRegularExpressionMatch html = QRegularExpression(QStringLiteral("<html\\s+lang=\"([^\"]+)\"")).match(text);
    QVERIFY(html.hasMatch());
    QCOMPARE(html.captured(1), lang);
    QVERIFY(text.contains(QStringLiteral("Quillmere Kavra")));
    QVERIFY(text.trimmed().endsWith(QStringLiteral("</html>")));

    // The table of contents and the cross references must land on a section of the same page.
    const QSet<QString> ids = captures(text, QStringLiteral("\\sid=\"([^\"]+)\""));
    const QSet<QString> targets = captures(text, QStringLiteral("href=\"#([^\"]+)\""));
    QVERIFY(targets.size() >= 15);
    for (const QString& target : targets)
        QVERIFY2(ids.contains(target), qPrintable(QStringLiteral("#") + target));

    // The page opens offline in any browser: nothing fetched, nothing run.
    QVERIFY(!text.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    QVERIFY(!text.contains(QRegularExpression(QStringLiteral("(src|href)=\"(?!#)"))));
    QVERIFY(!text.contains(QStringLiteral("@import"), Qt::CaseInsensitive));
    QVERIFY(!text.contains(QStringLiteral("url("), Qt::CaseInsensitive));
}

QTEST_GUILESS_MAIN(TestHelpPages)
#include "TestHelpPages.moc"
