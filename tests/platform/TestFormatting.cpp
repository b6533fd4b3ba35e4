/*
 * Checks the conversions between numbers, dates and text, mostly through tables: a function ending
 * in _data fills rows that the function of the same name then runs one by one. Dates are doubles
 * counting days from 1899-12-30, with the time of day as the fraction, so the number and date
 * tests meet in the same type. Expected texts assume the C locale, set once before the first test;
 * a test that needs another locale switches it through a scope object that puts the old one back.
 * Fixed tables pin the edge cases, while seeded random loops check round trips and agreement with
 * Qt's own output.
 */
#include "platform/Formatting.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace qk;

namespace {

// Sets the locale the formatting reads for one test and restores the previous one after it.
class LocaleScope {
public:
    // The member is initialised before the constructor body runs, so it holds the old default and
    // not the new locale. The destructor also runs when a failing QCOMPARE returns early, which
    // keeps one failure from changing the locale of later tests.
    explicit LocaleScope(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

// Qt's own shortest 15-digit text, written the class library's way (1e+15 -> 1E15, 1.5e-07 -> 1.5E-7).
QString qtGeneralText(double value) {
    // The leading zeros and a plus sign are matched but not written back: "e-07" gives "E-7" and
    // "e+20" gives "E20". Text without an exponent passes through unchanged.
    static const QRegularExpression exponent(QStringLiteral("e([+-])0*(\\d+)$"));
    QString text = QString::number(value, 'g', 15);
    const auto match = exponent.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(),
                     u'E' + (match.captured(1) == u"-" ? QStringLiteral("-") : QString()) + match.captured(2));
    return text;
}

// The date is fixed at Wednesday, 4 March 2015. The default second of 7 is a single digit, so the
// patterns show whether it is padded, and odd, so it never equals a two-second step.
TDateTime sample(int hour, int minute, int second = 7, int msec = 0) {
    return EncodeDateTime(2015, 3, 4, hour, minute, second, msec);
}

} // namespace

class TestFormatting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Qt Test pairs a test with its table by name alone, so a renamed function needs its _data
    // slot renamed with it. Both must stay private slots to be found.
    void floatToStr_data();
    void floatToStr();
    void floatToStrIgnoresTheLocale();
    void floatToStrMatchesFifteenDigitRounding();
    void taskIdsRoundTrip();
    void strToFloat_data();
    void strToFloat();
    void strToFloatRejects_data();
    void strToFloatRejects();
    void formatNumber_data();
    void formatNumber();
    void formatFloat_data();
    void formatFloat();
    void localeSeparators();
    void formatDateTime_data();
    void formatDateTime();
    void dateTimeSeparatorsFollowTheLocale_data();
    void dateTimeSeparatorsFollowTheLocale();
    void encodeDecode_data();
    void encodeDecode();
    void decodeRoundsToTheMillisecond();
    void encodeRejectsInvalidFields_data();
    void encodeRejectsInvalidFields();
    void dayOfWeek_data();
    void dayOfWeek();
    void qDateTimeConversion();
    void fileDate_data();
    void fileDate();
    void fileDateOutOfRange();
    void invalidFileDates_data();
    void invalidFileDates();
    void fileDatesRoundTrip();
};

void TestFormatting::floatToStr_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << 12.345 << "12.345";
    QTest::newRow("task id") << 45276.4381249769 << "45276.4381249769";
    QTest::newRow("zero after first fraction digit") << 45276.4038 << "45276.4038";
    QTest::newRow("small zero after first fraction digit") << 12.305 << "12.305";
    QTest::newRow("one fraction digit") << 45276.5 << "45276.5";
    QTest::newRow("one small fraction digit") << 12.3 << "12.3";
    QTest::newRow("two fraction digits") << 45276.43 << "45276.43";
    QTest::newRow("whole id") << 45276.0 << "45276";
    QTest::newRow("zero") << 0.0 << "0";
    // Zero loses its sign, so both zeros give the same text.
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("negative") << -1.5 << "-1.5";
    QTest::newRow("tenth") << 0.1 << "0.1";
    // The sum is stored as about 0.30000000000000004; the difference lies beyond the fifteenth
    // digit and disappears.
    QTest::newRow("sum noise dropped") << 0.1 + 0.2 << "0.3";
    QTest::newRow("third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("two thirds rounds up") << 2.0 / 3 << "0.666666666666667";
    QTest::newRow("hundred") << 100.0 << "100";
    QTest::newRow("smallest fixed") << 0.0001 << "0.0001";
    QTest::newRow("small fixed digits") << 0.00012345 << "0.00012345";
    QTest::newRow("first exponent below") << 0.00001 << "1E-5";
    QTest::newRow("negative small") << -1.5e-7 << "-1.5E-7";
    QTest::newRow("fifteen integral digits") << 123456789012345.0 << "123456789012345";
    QTest::newRow("first exponent above") << 1e15 << "1E15";
    QTest::newRow("sixteen digits") << 1234567890123456.0 << "1.23456789012346E15";
    // This value is exact in a double and its sixteenth digit is a lone 5. Rounding half to even
    // would leave 1E15; rounding away from zero gives the final 1.
    QTest::newRow("exact tie rounds away from zero") << 1000000000000005.0 << "1.00000000000001E15";
    QTest::newRow("negative exact tie") << -3111461854815565.0 << "-3.11146185481557E15";
    // The notation is chosen after rounding: the value is below 1e15, but its 15-digit rounding
    // carries up to 1e15 and so takes the E form.
    QTest::newRow("rounds into exponent form") << 999999999999999.5 << "1E15";
    QTest::newRow("large") << 1e20 << "1E20";
    QTest::newRow("max") << std::numeric_limits<double>::max() << "1.79769313486232E308";
    QTest::newRow("denormal") << std::numeric_limits<double>::denorm_min() << "4.94065645841247E-324";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NAN";
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "INF";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-INF";
}

void TestFormatting::floatToStr() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FloatToStr(value), text);
}

// Text from these two functions is storage format, not display: under a German locale the point is
// still written and read, and the German decimal comma is refused.
void TestFormatting::floatToStrIgnoresTheLocale() {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(FloatToStr(1234567.25), QStringLiteral("1234567.25"));
    QCOMPARE(StrToFloat(QStringLiteral("1234567.25")), 1234567.25);
    double value = 0;
    QVERIFY(!TryStrToFloat(QStringLiteral("1234567,25"), value));
}

void TestFormatting::floatToStrMatchesFifteenDigitRounding() {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced. The
    // upper bound is exclusive: powers run from -30 to 30.
    QRandomGenerator random(20150304);
    for (int i = 0; i < 20000; ++i) {
        const double magnitude = std::pow(10.0, random.bounded(-30, 31));
        const double value = (random.bounded(2) ? -1 : 1) * random.generateDouble() * magnitude;
        const QString text = FloatToStr(value);
        QCOMPARE(text, qtGeneralText(value));
        // The result is compared with the rounded 15-digit number and not with value, because 15
        // digits cannot hold every double.
        QCOMPARE(StrToFloat(text), QString::number(value, 'g', 15).toDouble());
    }
}

// Ids are registry key and file names: reading one back and printing it again must give the same name.
void TestFormatting::taskIdsRoundTrip() {
    QRandomGenerator random(45276);
    for (int i = 0; i < 20000; ++i) {
        // An id is a day number plus a whole count of milliseconds, 86400000 to the day.
        const double id = random.bounded(36000, 60000) + random.bounded(86400000) / 86400000.0;
        const QString key = FloatToStr(id);
        const double back = StrToFloat(key);
        QCOMPARE(FloatToStr(back), key);
        // Five integral digits leave ten for the fraction, so rounding moves an id by at most
        // about 5e-11 days. One millisecond is about 1.16e-8 days, so ids a millisecond apart
        // still get different keys.
        QVERIFY(std::abs(back - id) < 1e-10);
    }
}

void TestFormatting::strToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "12.345" << 12.345;
    QTest::newRow("negative") << "-1.5" << -1.5;
    QTest::newRow("plus") << "+2" << 2.0;
    QTest::newRow("exponent") << "1E-5" << 1e-5;
    QTest::newRow("lower exponent") << "1e15" << 1e15;
    QTest::newRow("signed exponent") << "1.5E+3" << 1500.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("leading zeros") << "00012" << 12.0;
    QTest::newRow("task id") << "45276.4381249769" << 45276.4381249769;
    // The infinities are accepted in the spelling FloatToStr gives them, while the word "infinity"
    // is among the rejected texts.
    QTest::newRow("inf") << "INF" << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << "-INF" << -std::numeric_limits<double>::infinity();
}

void TestFormatting::strToFloat() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(StrToFloat(text), value);
}

void TestFormatting::strToFloatRejects_data() {
    QTest::addColumn<QString>("text");
    // The whole text has to be a number: blanks at either end, an exponent without digits, a
    // second point and trailing letters are all refused. "1e999" fails as too large instead of
    // becoming infinity.
    for (const char* text : {"abc", "", " 1", "1 ", "1,5", "1e", "1e+", "1.2.3", "--1", "+-1", "0x10", "1e999",
                             "infinity", "nan(1)", "+", ".", "e5", "12abc", "1_000"})
        QTest::newRow(text) << QString::fromLatin1(text);
    // Only ASCII digits count, even though Unicode classes this character as a decimal digit. It
    // has its own row because Latin-1 cannot hold it.
    QTest::newRow("arabic digit") << QStringLiteral("\u0661");
}

void TestFormatting::strToFloatRejects() {
    QFETCH(QString, text);
    // The starting 7 shows that a failed parse leaves the caller's variable untouched.
    double value = 7;
    QVERIFY(!TryStrToFloat(text, value));
    QCOMPARE(value, 7.0);
    try {
        StrToFloat(text);
        // Reached only when StrToFloat returns normally; otherwise control goes to the handler,
        // which checks that the message quotes the rejected text.
        QFAIL("no ConvertError");
    } catch (const ConvertError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
}

// Two roundings follow each other: first to precision significant digits, then to digits decimals,
// padded with zeros.
void TestFormatting::formatNumber_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("pads decimals") << 1.0 << 8 << 2 << "1.00";
    QTest::newRow("half away from zero") << 1234.5 << 8 << 0 << "1,235";
    QTest::newRow("negative half") << -1234.5 << 8 << 0 << "-1,235";
    QTest::newRow("size in KB") << 1536 / 1024. << 8 << 0 << "2";
    QTest::newRow("millions") << 1234567.891 << 15 << 2 << "1,234,567.89";
    // Eight significant digits turn 1234567.891 into 1234567.9, and the second decimal is then
    // padding. The row above, with precision 15, keeps the real .89.
    QTest::newRow("precision cuts digits") << 1234567.891 << 8 << 2 << "1,234,567.90";
    QTest::newRow("precision then padding") << 123.456 << 4 << 2 << "123.50";
    QTest::newRow("decimal half") << 0.125 << 8 << 2 << "0.13";
    // The double lies slightly below 2.675, so rounding its binary value directly would give 2.67.
    // Rounding to 15 digits first restores 2.675, and the half then goes up.
    QTest::newRow("binary near half") << 2.675 << 15 << 2 << "2.68";
    QTest::newRow("carry into thousands") << 999.995 << 15 << 2 << "1,000.00";
    // The sign is dropped once nothing but zeros is left after rounding.
    QTest::newRow("negative rounds to zero") << -0.001 << 8 << 2 << "0.00";
    QTest::newRow("zero") << 0.0 << 8 << 3 << "0.000";
    // Nine integral digits do not fit a precision of 8, so the number falls back to the general E
    // form, without grouping or fixed decimals.
    QTest::newRow("too many integral digits") << 123456789.0 << 8 << 2 << "1.2345679E8";
}

void TestFormatting::formatNumber() {
    QFETCH(double, value);
    QFETCH(int, precision);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(FormatNumber(value, precision, digits), text);
}

// In a pattern, 0 is a digit that is always written, # one written only if needed, a comma asks
// for grouping, quotes enclose literal text and semicolons separate the sections for positive,
// negative and zero values.
void TestFormatting::formatFloat_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("volume size") << "###0.00" << 1.2345 << "1.23";
    QTest::newRow("volume size small") << "###0.00" << 0.001 << "0.00";
    QTest::newRow("volume size large") << "###0.00" << 1234.567 << "1234.57";
    QTest::newRow("pads decimals") << "0.00" << 2.5 << "2.50";
    QTest::newRow("thousands") << "#,##0" << 1234567.0 << "1,234,567";
    QTest::newRow("thousands short") << "#,##0" << 123.0 << "123";
    QTest::newRow("thousands zero") << "#,##0" << 0.0 << "0";
    QTest::newRow("thousands negative") << "#,##0" << -1234567.0 << "-1,234,567";
    QTest::newRow("thousands decimals") << "#,##0.00" << 1234567.891 << "1,234,567.89";
    QTest::newRow("half away from zero") << "0" << 2.5 << "3";
    QTest::newRow("negative half") << "0" << -2.5 << "-3";
    // With no 0 before the point, even the leading zero is left out.
    QTest::newRow("optional integral") << "#.##" << 0.5 << ".5";
    QTest::newRow("optional decimal used") << "0.0#" << 1.256 << "1.26";
    QTest::newRow("optional decimal dropped") << "0.0#" << 1.2 << "1.2";
    QTest::newRow("required decimal kept") << "0.0#" << 1.0 << "1.0";
    QTest::newRow("leading zeros") << "00000" << 42.0 << "00042";
    QTest::newRow("single quoted") << "0 'KB'" << 12.0 << "12 KB";
    QTest::newRow("double quoted") << "\"x\"0" << 5.0 << "x5";
    QTest::newRow("quoted placeholders") << "0 '0.#,'" << 5.0 << "5 0.#,";
    // A negative section supplies its own marking, here the brackets, so no minus sign is added.
    QTest::newRow("negative section") << "0.0;(0.0);zero" << -1.5 << "(1.5)";
    QTest::newRow("zero section") << "0.0;(0.0);zero" << 0.0 << "zero";
    // The section is chosen by the rounded value: 0.01 becomes 0.0 in the first section and
    // therefore uses the third.
    QTest::newRow("rounds into zero section") << "0.0;(0.0);zero" << 0.01 << "zero";
    // An empty negative section falls back to the first one, and the minus sign returns.
    QTest::newRow("empty negative section") << "0.0;;zero" << -1.5 << "-1.5";
    QTest::newRow("negative rounds to zero") << "0.0" << -0.01 << "0.0";
    QTest::newRow("negative") << "0.0" << -3.14 << "-3.1";
    // Integral digits beyond the placeholders are never cut, and a pattern does not switch to the
    // E form for 1e20.
    QTest::newRow("huge") << "0.00" << 1e20 << "100000000000000000000.00";
    QTest::newRow("empty pattern") << "" << 12.5 << "12.5";
}

void TestFormatting::formatFloat() {
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatFloat(pattern, value), text);
}

void TestFormatting::localeSeparators() {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(FormatNumber(1234567.891, 15, 2), QStringLiteral("1.234.567,89"));
    QCOMPARE(FormatNumber(123456789.0, 8, 2), QStringLiteral("1,2345679E8"));
    // In the pattern, comma and point keep their meaning as grouping and decimal marks; only the
    // output takes the German characters.
    QCOMPARE(FormatFloat(QStringLiteral("#,##0.00"), 1234.5), QStringLiteral("1.234,50"));
    QCOMPARE(FormatFloat(QStringLiteral("###0.00"), 1234.5), QStringLiteral("1234,50"));
}

void TestFormatting::formatDateTime_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const TDateTime evening = sample(21, 5);
    const TDateTime morning = sample(9, 5);
    QTest::newRow("folder name") << "yyyy-mm-dd_hh-nn-ss" << evening << "2015-03-04_21-05-07";
    QTest::newRow("log line") << "yyyy/mm/dd hh:nn:ss-AM/PM" << evening << "2015/03/04 09:05:07-PM";
    QTest::newRow("latest task") << "yyyy-mm-dd hh-nn-ss AM/PM" << evening << "2015-03-04 09-05-07 PM";
    // The marker switches hh to the 12-hour clock even when it stands before the hour, so the hour
    // cannot be written without knowing what the rest of the pattern holds.
    QTest::newRow("am/pm before hour") << "yyyy/mm/dd AM/PM hh:nn" << evening << "2015/03/04 PM 09:05";
    QTest::newRow("morning") << "hh:nn AM/PM" << morning << "09:05 AM";
    // On the 12-hour clock, hour 0 is written as 12 AM and hour 12 as 12 PM.
    QTest::newRow("past midnight") << "hh:nn AM/PM" << sample(0, 30) << "12:30 AM";
    QTest::newRow("past noon") << "hh:nn AM/PM" << sample(12, 30) << "12:30 PM";
    QTest::newRow("midnight 24-hour") << "hh:nn" << sample(0, 30) << "00:30";
    QTest::newRow("lower am/pm") << "h am/pm" << evening << "9 pm";
    // The slashed markers print the half the pattern itself spells, letter case included; "ampm"
    // below prints PM although it is written in lower case.
    QTest::newRow("mixed case am/pm") << "Am/Pm" << morning << "Am";
    QTest::newRow("A/P") << "h A/P" << evening << "9 P";
    QTest::newRow("a/p") << "h a/p" << morning << "9 a";
    QTest::newRow("ampm") << "h ampm" << evening << "9 PM";
    QTest::newRow("unpadded") << "h:n:s d/m/yy" << morning << "9:5:7 4/3/15";
    QTest::newRow("names") << "mmm mmmm ddd dddd" << evening << "Mar March Wed Wednesday";
    QTest::newRow("milliseconds") << "hh:nn:ss.zzz" << sample(21, 5, 7, 7) << "21:05:07.007";
    // Quoted letters are copied as they are and do not count as fields.
    QTest::newRow("quoted") << "'hh' \"mm:\" hh" << evening << "hh mm: 21";
    QTest::newRow("m after hour is minute") << "hh:mm" << evening << "21:05";
    // An m directly after an hour field means minutes, even across a blank. Before an hour, or
    // after an AM/PM marker, it means the month, as the next two rows show; nn is minutes in
    // either place.
    QTest::newRow("m after hour and blank") << "hh mm" << evening << "21 05";
    QTest::newRow("m before hour is month") << "mm hh" << evening << "03 21";
    QTest::newRow("m after am/pm is month") << "hh AM/PM mm" << evening << "09 PM 03";
    QTest::newRow("other letter kept") << "yyyy Q" << evening << "2015 Q";
    QTest::newRow("short year padded") << "yyyy" << EncodeDateTime(5, 1, 1) << "0005";
    QTest::newRow("before 1899-12-30") << "yyyy-mm-dd hh:nn" << -1.5 << "1899-12-29 12:00";
    QTest::newRow("default pattern") << "" << evening << "3/4/15 9:05:07 PM";
    // The default pattern leaves out the time when it is exactly midnight.
    QTest::newRow("default pattern at midnight") << "" << EncodeDateTime(2015, 3, 4) << "3/4/15";
    QTest::newRow("short date") << "ddddd" << evening << "3/4/15";
    QTest::newRow("short time") << "t" << evening << "9:05 PM";
}

void TestFormatting::formatDateTime() {
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatDateTime(pattern, value), text);
}

// Slash and colon in a pattern stand for the locale's separators and are not literal characters,
// so the same pattern gives "2015.03.04 21.05" in Finnish.
void TestFormatting::dateTimeSeparatorsFollowTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("separators");
    QTest::addColumn<QString>("text");
    QTest::newRow("C") << QLocale::c() << "/:"
                       << "2015/03/04 21:05";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "/:"
                           << "2015/03/04 21:05";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << ".:"
                           << "2015.03.04 21:05";
    QTest::newRow("nl_NL") << QLocale(QLocale::Dutch, QLocale::Netherlands) << "-:"
                           << "2015-03-04 21:05";
    QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland) << ".."
                           << "2015.03.04 21.05";
    QTest::newRow("ko_KR") << QLocale(QLocale::Korean, QLocale::SouthKorea) << ".:"
                           << "2015.03.04 21:05";
}

void TestFormatting::dateTimeSeparatorsFollowTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, separators);
    QFETCH(QString, text);
    LocaleScope scope(locale);
    QCOMPARE(QString(dateSeparator()) + timeSeparator(), separators);
    QCOMPARE(FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn"), sample(21, 5)), text);
}

void TestFormatting::encodeDecode_data() {
    QTest::addColumn<QList<int>>("fields");
    QTest::addColumn<double>("value");
    QTest::newRow("2015-03-04") << QList<int>{2015, 3, 4, 0, 0, 0, 0} << 42067.0;
    QTest::newRow("2015-03-04 noon") << QList<int>{2015, 3, 4, 12, 0, 0, 0} << 42067.5;
    QTest::newRow("day zero") << QList<int>{1899, 12, 30, 0, 0, 0, 0} << 0.0;
    // Before day zero the whole part counts backwards but the fraction still runs forward from
    // midnight: -1.5 is day -1 plus half a day, noon on 29 December, and not one and a half days
    // before day zero.
    QTest::newRow("day before, noon") << QList<int>{1899, 12, 29, 12, 0, 0, 0} << -1.5;
    QTest::newRow("day zero, morning") << QList<int>{1899, 12, 30, 6, 0, 0, 0} << 0.25;
    QTest::newRow("1900-01-01") << QList<int>{1900, 1, 1, 0, 0, 0, 0} << 2.0;
    QTest::newRow("leap day") << QList<int>{2016, 2, 29, 18, 0, 0, 0} << 42429.75;
    QTest::newRow("first day") << QList<int>{1, 1, 1, 0, 0, 0, 0} << -693593.0;
    QTest::newRow("last day") << QList<int>{9999, 12, 31, 0, 0, 0, 0} << 2958465.0;
}

void TestFormatting::encodeDecode() {
    QFETCH(QList<int>, fields);
    QFETCH(double, value);
    QCOMPARE(EncodeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]), value);
    QList<int> decoded(7);
    DecodeDateTime(value, decoded[0], decoded[1], decoded[2], decoded[3], decoded[4], decoded[5], decoded[6]);
    QCOMPARE(decoded, fields);
}

void TestFormatting::decodeRoundsToTheMillisecond() {
    const auto decoded = [](TDateTime value) {
        int y, mo, d, h, mi, s, ms;
        DecodeDateTime(value, y, mo, d, h, mi, s, ms);
        return QList<int>{y, mo, d, h, mi, s, ms};
    };
    QCOMPARE(decoded(42067 + 1000.4 / 86400000), (QList<int>{2015, 3, 4, 0, 0, 1, 0}));
    QCOMPARE(decoded(42067 + 1000.6 / 86400000), (QList<int>{2015, 3, 4, 0, 0, 1, 1}));
    // This is less than a microsecond before midnight; rounding to the millisecond reaches 24:00,
    // which must carry into the next day.
    QCOMPARE(decoded(0.99999999999), (QList<int>{1899, 12, 31, 0, 0, 0, 0}));
    // With a whole part of zero the sign has no effect: -0.25 decodes to the same 06:00 as 0.25.
    QCOMPARE(decoded(-0.25), (QList<int>{1899, 12, 30, 6, 0, 0, 0}));
    QCOMPARE(decoded(-2.75), (QList<int>{1899, 12, 28, 18, 0, 0, 0}));
    // A value that is not a number decodes to zeros throughout, a date that EncodeDateTime would
    // refuse.
    QCOMPARE(decoded(std::nan("")), (QList<int>{0, 0, 0, 0, 0, 0, 0}));
}

// Each row breaks a single field. Out-of-range values are refused and not carried over, so minute
// 60 does not become the next hour.
void TestFormatting::encodeRejectsInvalidFields_data() {
    QTest::addColumn<QList<int>>("fields");
    QTest::newRow("no leap day") << QList<int>{2015, 2, 29, 0, 0, 0, 0};
    QTest::newRow("month 13") << QList<int>{2015, 13, 1, 0, 0, 0, 0};
    QTest::newRow("day 0") << QList<int>{2015, 1, 0, 0, 0, 0, 0};
    QTest::newRow("year 0") << QList<int>{0, 1, 1, 0, 0, 0, 0};
    QTest::newRow("year 10000") << QList<int>{10000, 1, 1, 0, 0, 0, 0};
    QTest::newRow("hour 24") << QList<int>{2015, 1, 1, 24, 0, 0, 0};
    QTest::newRow("minute 60") << QList<int>{2015, 1, 1, 0, 60, 0, 0};
    QTest::newRow("second 60") << QList<int>{2015, 1, 1, 0, 0, 60, 0};
    QTest::newRow("msec 1000") << QList<int>{2015, 1, 1, 0, 0, 0, 1000};
    QTest::newRow("negative minute") << QList<int>{2015, 1, 1, 0, -1, 0, 0};
}

void TestFormatting::encodeRejectsInvalidFields() {
    QFETCH(QList<int>, fields);
    QVERIFY_THROWS_EXCEPTION(
        ConvertError, EncodeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]));
}

void TestFormatting::dayOfWeek_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("day");
    QTest::newRow("Wednesday") << 42067.9 << 4;
    QTest::newRow("Sunday") << 42071.0 << 1;
    QTest::newRow("Saturday, day zero") << 0.0 << 7;
    QTest::newRow("Friday before") << -1.5 << 6;
    QTest::newRow("Sunday a week before") << -6.0 << 1;
}

void TestFormatting::dayOfWeek() {
    QFETCH(double, value);
    QFETCH(int, day);
    QCOMPARE(DayOfWeek(value), day);
}

void TestFormatting::qDateTimeConversion() {
    const QDateTime local(QDate(2015, 3, 4), QTime(21, 5, 7, 123), Qt::LocalTime);
    const TDateTime value = EncodeDateTime(2015, 3, 4, 21, 5, 7, 123);
    QCOMPARE(toDateTime(local), value);
    // A UTC time is converted to local time before its fields are taken, so the same instant gives
    // the same value.
    QCOMPARE(toDateTime(local.toUTC()), value);
    QCOMPARE(toQDateTime(value), local);
    QCOMPARE(toQDateTime(-1.5), QDateTime(QDate(1899, 12, 29), QTime(12, 0), Qt::LocalTime));
    QCOMPARE(toDateTime(QDateTime(QDate(1899, 12, 29), QTime(12, 0), Qt::LocalTime)), -1.5);
    // An invalid QDateTime becomes 0.0, which is also the value of midnight on 1899-12-30, so the
    // two cannot be told apart afterwards.
    QCOMPARE(toDateTime(QDateTime()), 0.0);
    QVERIFY(!toQDateTime(std::numeric_limits<double>::infinity()).isValid());
}

void TestFormatting::fileDate_data() {
    QTest::addColumn<QList<int>>("fields");
    QTest::addColumn<uint>("packed");
    QTest::addColumn<int>("secondBack");
    // The upper 16 bits hold year minus 1980, month and day, the lower 16 hour, minute and half
    // the second. Here 35, 3 and 4 give 0x4664, and 21, 5 and 7 / 2 = 3 give 0xA8A3; the second
    // therefore comes back as 6.
    QTest::newRow("odd second drops to even") << QList<int>{2015, 3, 4, 21, 5, 7} << 0x4664A8A3u << 6;
    QTest::newRow("first") << QList<int>{1980, 1, 1, 0, 0, 0} << 0x00210000u << 0;
    QTest::newRow("last") << QList<int>{2107, 12, 31, 23, 59, 58} << 0xFF9FBF7Du << 58;
    // From 2044 on the top bit is set, so the packed value has to stay unsigned.
    QTest::newRow("high bit") << QList<int>{2100, 6, 15, 12, 30, 20} << 0xF0CF63CAu << 20;
}

void TestFormatting::fileDate() {
    QFETCH(QList<int>, fields);
    QFETCH(uint, packed);
    QFETCH(int, secondBack);
    const TDateTime value = EncodeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    QCOMPARE(DateTimeToFileDate(value), packed);
    QCOMPARE(FileDateToDateTime(packed),
             EncodeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], secondBack));
}

void TestFormatting::fileDateOutOfRange() {
    // Seven bits hold the years 1980 to 2107; dates on either side give 0, which is no valid
    // packed date because its month and day are zero.
    QCOMPARE(DateTimeToFileDate(EncodeDateTime(1979, 12, 31, 23, 59, 59)), 0u);
    QCOMPARE(DateTimeToFileDate(EncodeDateTime(2108, 1, 1)), 0u);
    QCOMPARE(DateTimeToFileDate(-1.5), 0u);
}

// The fields are wide enough for values that no clock or calendar has: five bits of half seconds
// reach 31, which means second 62. Such values are refused as a whole, not adjusted to a nearby
// date.
void TestFormatting::invalidFileDates_data() {
    QTest::addColumn<uint>("packed");
    QTest::newRow("zero") << 0u;
    QTest::newRow("second 62") << 0x0021001Fu;
    QTest::newRow("hour 24") << 0x0021C000u;
    QTest::newRow("minute 60") << 0x00210780u;
    QTest::newRow("February 30") << 0x465E0000u;
    QTest::newRow("month 13") << 0x01A10000u;
}

void TestFormatting::invalidFileDates() {
    QFETCH(uint, packed);
    QCOMPARE(FileDateToDateTime(packed), 0.0);
}

void TestFormatting::fileDatesRoundTrip() {
    QRandomGenerator random(1980);
    for (int i = 0; i < 5000; ++i) {
        // Upper bounds are exclusive, so days stop at 28 and each generated date exists in its
        // month.
        const quint32 date = (random.bounded(128u) << 9) | (random.bounded(1u, 13u) << 5) | random.bounded(1u, 29u);
        const quint32 time = (random.bounded(24u) << 11) | (random.bounded(60u) << 5) | random.bounded(30u);
        const quint32 packed = (date << 16) | time;
        // The trip starts from the packed form because that direction loses nothing; starting from
        // a time would drop odd seconds.
        QCOMPARE(DateTimeToFileDate(FileDateToDateTime(packed)), packed);
    }
}

QTEST_GUILESS_MAIN(TestFormatting)
#include "TestFormatting.moc"
