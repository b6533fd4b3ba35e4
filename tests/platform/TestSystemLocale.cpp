/*
 * Checks which locale name SystemLocale takes from LC_ALL, LC_MESSAGES and LANG, and which Windows
 * language code and abbreviation it gives for a locale. Qt Test calls each _data method first to
 * fill a table, then runs the test of the same name once per row. The test puts the row's values
 * in a ScopedLocale before it asks SystemLocale, so that object has to exist while the answers are
 * read.
 */
#include "platform/SystemLocale.h"
#include "tests/platform/ScopedLocale.h"

#include <QtTest>

using namespace qk;

class TestSystemLocale : public QObject {
    Q_OBJECT

private slots:
    void localeComesFromTheFirstVariableSet_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        // A QString column, because Qt Test stores a bare string literal streamed into a row as a
        // QString.
        QTest::addColumn<QString>("expected");
        QTest::newRow("LC_ALL first") << QByteArray("de_DE.UTF-8") << QByteArray("fr_FR") << QByteArray("it_IT")
                                      << "de_DE.UTF-8";
        QTest::newRow("then LC_MESSAGES") << QByteArray() << QByteArray("fr_FR") << QByteArray("it_IT") << "fr_FR";
        // QByteArray("") is empty but not null, unlike QByteArray(), so a variable set to nothing
        // is a case apart from one not set.
        QTest::newRow("empty is skipped") << QByteArray("") << QByteArray("") << QByteArray("it_IT") << "it_IT";
        QTest::newRow("none set") << QByteArray() << QByteArray() << QByteArray() << "C";
    }
    void localeComesFromTheFirstVariableSet() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        test::ScopedLocale locale(lcAll, lcMessages, lang);
        QTEST(SystemLocale::localeName(), "expected");
    }

    void windowsLanguageOfTheLocale_data() {
        QTest::addColumn<QByteArray>("lang");
        // Compared as text, letter case included: 040c for fr_FR and 0C0C for fr_CA have to match
        // as written.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("abbreviation");
        // Code and abbreviation are listed separately because neither follows from the other:
        // zh_TW and zh_HK share CHT but have 0404 and 0C04, and nl_NL has an empty code yet gives
        // ENU.
        const struct {
            const char* lang;
            const char* code;
            const char* abbreviation;
        } rows[] = {
            {"zh_TW.UTF-8", "0404", "CHT"},
            {"zh_HK.UTF-8", "0C04", "CHT"},
            {"zh_CN.UTF-8", "0804", "CHS"},
            {"zh_SG.UTF-8", "1004", "CHS"},
            {"en_US.UTF-8", "0409", "ENU"},
            {"en_GB.UTF-8", "0809", "ENG"},
            {"de_DE.UTF-8", "0407", "DEU"},
            {"de_AT.UTF-8", "0C07", "DEA"},
            {"de_CH.UTF-8", "0807", "DES"},
            {"de_LU.UTF-8", "1007", "DEL"},
            {"de_LI.UTF-8", "1407", "DEC"},
            {"el_GR.UTF-8", "0408", "ELL"},
            {"fr_FR.UTF-8", "040c", "FRA"},
            {"fr_BE.UTF-8", "080c", "FRB"},
            {"fr_CA.UTF-8", "0C0C", "FRC"},
            {"fr_CH.UTF-8", "100C", "FRS"},
            {"fr_LU.UTF-8", "140C", "FRL"},
            {"it_IT.UTF-8", "0410", "ITA"},
            {"it_CH.UTF-8", "0810", "ITS"},
            {"pt_BR.UTF-8", "0416", "PTB"},
            {"pt_PT.UTF-8", "0816", "PTG"},
            {"ru_RU.UTF-8", "0419", "RUS"},
            {"es_ES.UTF-8", "0C0A", "ESN"},
            {"es_MX.UTF-8", "080A", "ESM"},
            {"es_AR.UTF-8", "2C0A", "ESS"},
            {"ko_KR.UTF-8", "0412", "KOR"},
            {"ja_JP.UTF-8", "0411", "JPN"},
            {"tr_TR.UTF-8", "041F", "TRK"},
            // Spellings and fallbacks.
            {"fr_FR.ISO-8859-15@euro", "040c", "FRA"},
            {"de_BE.UTF-8", "0407", "DEU"},
            {"es", "0C0A", "ESN"},
            {"en_IN", "0409", "ENU"},
            {"C", "", "ENU"},
            {"POSIX", "", "ENU"},
            {"C.UTF-8", "", "ENU"},
            {"nl_NL.UTF-8", "", "ENU"},
        };
        for (const auto& row : rows)
            QTest::newRow(row.lang) << QByteArray(row.lang) << row.code << row.abbreviation;
    }
    void windowsLanguageOfTheLocale() {
        QFETCH(QByteArray, lang);
        // Null for LC_ALL and LC_MESSAGES leaves the choice to LANG, which comes last of the
        // three.
        test::ScopedLocale locale({}, {}, lang);
        QTEST(SystemLocale::installLanguageCode(), "code");
        QTEST(SystemLocale::sLanguage(), "abbreviation");
    }
};

QTEST_GUILESS_MAIN(TestSystemLocale)
#include "TestSystemLocale.moc"
