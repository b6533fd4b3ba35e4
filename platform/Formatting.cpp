/*
 * Turns numbers and dates into text and back, with patterns for both and locale-dependent
 * separators. Finite numbers to be written pass through toDecimal, which yields 15 significant
 * decimal digits; the formatters then round and lay out those digits, so rounding is done on
 * decimal text rather than on binary values. Dates are doubles counting days from 1899-12-30, and
 * splitDateTime is the gate through which they are read: a value it refuses comes out as zeros or
 * as an invalid result. Pattern code for numbers and dates shares the quote helpers, and the date
 * writer calls itself for locale formats nested in a pattern.
 */
#include "platform/Formatting.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace qk {

namespace {

// Digits a double carries faithfully; every number text starts from this many.
constexpr int DoubleDigits = 15;
// Enough significant digits to write any double exactly.
constexpr int ExactDigits = 770;
// FloatToStrF takes at most this many decimals.
constexpr int MaxDecimals = 18;
// FloatToStr switches to exponent form outside these decimal exponents (value = 0.ddd x 10^exponent).
constexpr int GeneralMaxExponent = 15;
// With the point before the first digit, 0.0001 is 0.1 x 10^-3 and still written in full, while
// 0.00001 has exponent -4 and becomes 1E-5.
constexpr int GeneralMinExponent = -3;

// A number as its significant decimal digits: value = 0.<digits> x 10^exponent.
struct Decimal {
    bool negative = false;
    // Code that reads digits[0], such as exponentText, must rule out zero first, as the string is
    // then empty.
    std::string digits; // no leading or trailing zeros; empty for zero
    int exponent = 0;

    bool isZero() const { return digits.empty(); }
};

// Restores the form the other helpers rely on: 1200 is "12" with exponent 4, and zero has no
// digits and exponent 0. The sign is left alone, so a negative number rounded to zero keeps
// negative set and callers test isZero before writing a minus.
void stripTrailingZeros(Decimal& d) {
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exponent = 0;
}

// Keeps `count` significant digits, halves rounding away from zero as the class library does.
void roundDigits(Decimal& d, int count) {
    if (count >= static_cast<int>(d.digits.size()))
        return;
    // A negative count means the first digit lies more than one place below the last one kept, so
    // nothing can round up: 0.05 to no decimals has exponent -1 and count -1, and gives zero.
    if (count < 0) {
        d.digits.clear();
        stripTrailingZeros(d);
        return;
    }
    // The first dropped digit alone decides. A count of 0 gets here too: 0.5 to no decimals drops
    // the "5", finds no digit left to raise and becomes "1" with exponent 1, which is 1.
    const bool up = d.digits[count] >= '5';
    d.digits.resize(count);
    if (up) {
        int i = count - 1;
        while (i >= 0 && d.digits[i] == '9')
            d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            // The carry ran past the first digit: 9.96 to two digits turns "99" into "00", then
            // "100" with the exponent raised from 1 to 2. The zeros are stripped below, leaving
            // "1", which reads as 10.
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    stripTrailingZeros(d);
}

// Rounded to 15 significant digits from the exact binary value, so that a tie rounds away from zero instead of
// to even; to_chars never looks at the C locale.
Decimal toDecimal(double value) {
    Decimal d;
    d.negative = std::signbit(value);
    // value = m x 2^(binary - 53) with m a whole number below 2^53: below 1 each halving adds at most one decimal
    // digit to m's 16, so that many digits hold the exact value (and spare to_chars writing zeros up to the most
    // any double needs).
    int binary = 0;
    std::frexp(value, &binary);
    const int exact = std::min(ExactDigits, 17 + std::max(0, 53 - binary) + std::max(0, binary));
    // The spare 16 characters hold the point, the exponent and its sign beside the longest run of
    // digits.
    char buf[ExactDigits + 16];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, exact - 1).ptr;
    const std::string_view text(buf, end - buf); // d.ddd...e[+-]xx
    const auto e = text.find('e');
    // The precision asked for is well above zero, so text[1] is the point and the fraction starts
    // at 2. For a fraction of zeros find_last_not_of gives npos, and adding 1 wraps to 0, which
    // leaves it empty.
    std::string_view fraction = text.substr(2, e - 2);
    fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
    d.digits = std::string(1, text[0]) + std::string(fraction);
    int exp10 = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, exp10);
    // Scientific text has one digit before the point and Decimal has none, hence one more: 1.5e+02
    // becomes "15" with exponent 3.
    d.exponent = exp10 + 1;
    stripTrailingZeros(d);
    roundDigits(d, DoubleDigits);
    // Minus zero is written like zero.
    if (d.isZero())
        d.negative = false;
    return d;
}

// Decimals are counted from the point and digits from the front, so the exponent bridges the two:
// 1234.567 has exponent 4, and two decimals keep 6 digits, 1234.57.
void roundDecimals(Decimal& d, int decimals) {
    roundDigits(d, d.exponent + decimals);
}

// Digits before the point, with the zeros that were stripped put back: "12" with exponent 4 gives
// 1200. Empty below 1, so callers supply their own "0" where they want one.
QString integralDigits(const Decimal& d) {
    if (d.exponent <= 0)
        return {};
    QString s = QString::fromLatin1(d.digits.data(), std::min<int>(d.exponent, d.digits.size()));
    return s.leftJustified(d.exponent, u'0');
}

// Digits after the point, empty for a whole number. A negative exponent stands for zeros right
// after the point: 0.05 is "5" with exponent -1 and gives "05".
QString fractionDigits(const Decimal& d) {
    if (d.exponent >= static_cast<int>(d.digits.size()))
        return {};
    if (d.exponent >= 0)
        return QString::fromLatin1(d.digits.data() + d.exponent);
    return QString(-d.exponent, u'0') + QString::fromLatin1(d.digits.data());
}

// d must not be zero. The exponent drops by one because a digit moves in front of the point:
// "1234" with exponent -4 is written 1.234E-5.
QString exponentText(const Decimal& d, const QString& point) {
    QString s = QString(QLatin1Char(d.digits[0]));
    if (d.digits.size() > 1)
        s += point + QString::fromLatin1(d.digits.data() + 1);
    return s + u'E' + QString::number(d.exponent - 1);
}

// ffGeneral: shortest form, fixed while the exponent stays in range, else d.dddEx.
QString generalText(const Decimal& d, const QString& point) {
    if (d.isZero())
        return QStringLiteral("0");
    const QString sign = d.negative ? QStringLiteral("-") : QString();
    if (d.exponent > GeneralMaxExponent || d.exponent < GeneralMinExponent)
        return sign + exponentText(d, point);
    const QString whole = integralDigits(d);
    const QString fraction = fractionDigits(d);
    return sign + (whole.isEmpty() ? QStringLiteral("0") : whole) + (fraction.isEmpty() ? QString() : point + fraction);
}

std::optional<QString> nonFiniteText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    return std::nullopt;
}

// Expects bare digits without a sign. A separator goes in wherever the digits still to come are a
// multiple of three: 1234567 gets one before the 2 and one before the 5.
QString groupThousands(const QString& digits, const QString& separator) {
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        const int left = digits.size() - i;
        if (i > 0 && left % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipDigits(std::string_view s, std::size_t i) {
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

// sign? digits ('.' digits)? ([eE] sign? digits)? with at least one mantissa digit.
bool isPlainNumber(std::string_view s) {
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const std::size_t intEnd = skipDigits(s, i);
    std::size_t mantissaDigits = intEnd - i;
    i = intEnd;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracEnd = skipDigits(s, i + 1);
        mantissaDigits += fracEnd - i - 1;
        i = fracEnd;
    }
    if (mantissaDigits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t expEnd = skipDigits(s, i);
        if (expEnd == i)
            return false;
        i = expEnd;
    }
    return i == s.size();
}

// Reads back what nonFiniteText writes, in either case and with an optional sign; the sign of NAN
// is dropped.
std::optional<double> nonFiniteValue(const QString& text) {
    const bool negative = text.startsWith(u'-');
    const QString body = (negative || text.startsWith(u'+')) ? text.mid(1) : text;
    if (body.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0)
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (body.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0)
        return std::nan("");
    return std::nullopt;
}

// ---- FormatFloat ----

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

// Where quoted text that opens at `at` ends (after its closing quote; an unclosed quote runs to the end).
int quotedEnd(const QString& s, int at) {
    const int close = s.indexOf(s[at], at + 1);
    return close < 0 ? s.size() : close + 1;
}

bool isQuoted(QStringView piece) {
    return isQuote(piece.front());
}

QStringView quotedText(QStringView piece) {
    // The size test matters for a lone quote at the end of a pattern: its front and back are the
    // same character, yet nothing closes it.
    const bool closed = piece.size() >= 2 && piece.back() == piece.front();
    return piece.mid(1, piece.size() - (closed ? 2 : 1));
}

// Walks a pattern one character at a time, except that quoted text comes as one piece with its quotes.
template <typename Visit> void forEachPiece(const QString& pattern, Visit visit) {
    for (int i = 0; i < pattern.size();) {
        const int end = isQuote(pattern[i]) ? quotedEnd(pattern, i) : i + 1;
        visit(QStringView(pattern).mid(i, end - i));
        i = end;
    }
}

// Gives at least one section, even for an empty pattern. Quotes stay in the text: a quoted
// semicolon arrives with its quotes and does not split, and later passes can still tell literals
// from placeholders.
QStringList floatSections(const QString& pattern) {
    QStringList sections{QString()};
    forEachPiece(pattern, [&](QStringView piece) {
        if (piece == u";")
            sections.append(QString());
        else
            sections.last() += piece;
    });
    return sections;
}

// Digit places on each side of the point, and how many of them are filled with zeros if the number
// is shorter. "#,##0.0#" gives intPlaces 4, minInt 1, fracPlaces 2, minFrac 1 and thousands set.
struct FloatLayout {
    int intPlaces = 0;
    int minInt = 0;
    int fracPlaces = 0;
    int minFrac = 0;
    bool thousands = false;
};

FloatLayout floatLayout(const QString& section) {
    FloatLayout layout;
    bool afterPoint = false;
    int firstZero = -1;
    forEachPiece(section, [&](QStringView piece) {
        const QChar c = piece.front();
        if (c == u'.') {
            afterPoint = true;
        } else if (c == u',' && !afterPoint) {
            layout.thousands = true;
        } else if ((c == u'0' || c == u'#') && afterPoint) {
            ++layout.fracPlaces;
            if (c == u'0')
                layout.minFrac = layout.fracPlaces;
        } else if (c == u'0' || c == u'#') {
            if (c == u'0' && firstZero < 0)
                firstZero = layout.intPlaces;
            ++layout.intPlaces;
        }
    });
    // Each place from the first 0 up to the point must be filled, even those marked #: "0##" asks
    // for three digits.
    layout.minInt = firstZero < 0 ? 0 : layout.intPlaces - firstZero;
    return layout;
}

// Lays the rounded digits over the pattern: surplus integral digits go at the first placeholder, literals stay.
class FloatWriter {
public:
    // The layout must come from the section later given to write, and d must already be rounded to
    // its fracPlaces, because digits beyond the last placeholder are not written. An object serves
    // one write, as its counters and output are not reset.
    FloatWriter(const FloatLayout& layout, const Decimal& d, const QLocale& locale)
        : layout_(layout), point_(locale.decimalPoint()), group_(locale.groupSeparator()) {
        whole_ = integralDigits(d).rightJustified(layout.minInt, u'0');
        fraction_ = fractionDigits(d).leftJustified(layout.minFrac, u'0');
    }

    QString write(const QString& section) {
        forEachPiece(section, [this](QStringView piece) {
            if (isQuoted(piece))
                out_ += quotedText(piece);
            else
                writeChar(piece.front());
        });
        // Without a point or a whole-number place, the digits have found no spot yet and follow
        // the literals: "x" with 12 gives x12.
        if (!pointSeen_ && layout_.intPlaces == 0)
            writeAllWhole();
        return out_;
    }

private:
    void writeChar(QChar c) {
        const bool placeholder = c == u'0' || c == u'#';
        if (c == u'.' && !pointSeen_) {
            pointSeen_ = true;
            if (layout_.intPlaces == 0)
                writeAllWhole();
            // The point depends on there being decimals to show: "0.##" writes 3 as 3 and 3.5 as
            // 3.5.
            if (!fraction_.isEmpty())
                out_ += point_;
        } else if (c == u',' && !pointSeen_) {
            // Only switches grouping on; the separators come from the digits' positions.
        } else if (placeholder && pointSeen_) {
            if (fracIndex_ < fraction_.size())
                out_ += fraction_[fracIndex_];
            ++fracIndex_;
        } else if (placeholder) {
            writeWholePlace();
        } else {
            // A second point, or a comma after the point, ends up here as a literal; floatLayout
            // passes over both as well.
            out_ += c;
        }
    }

    // Digits are right-aligned to the placeholders; the first one also takes every surplus digit.
    void writeWholePlace() {
        // The last digit that belongs to this place. For 12345 in "000" the first place has last =
        // 0 + 5 - 3 = 2 and writes 123, the next two write 4 and 5. For 12 in "####" last is
        // negative at the first two places, which write nothing.
        const int last = intIndex_ + static_cast<int>(whole_.size()) - layout_.intPlaces;
        for (int i = std::max(intIndex_ == 0 ? 0 : last, 0); i <= last; ++i)
            writeDigit(i);
        ++intIndex_;
    }

    void writeAllWhole() {
        for (int i = 0; i < whole_.size(); ++i)
            writeDigit(i);
    }

    void writeDigit(int index) {
        out_ += whole_[index];
        const int left = static_cast<int>(whole_.size()) - index - 1;
        // Counts the digits still to come, so zeros added by minInt are grouped too: "0,000"
        // writes 5 as 0,005.
        if (layout_.thousands && left > 0 && left % 3 == 0)
            out_ += group_;
    }

    FloatLayout layout_;
    QString point_;
    QString group_;
    QString whole_;
    QString fraction_;
    QString out_;
    bool pointSeen_ = false;
    int intIndex_ = 0;
    int fracIndex_ = 0;
};

Decimal roundedFor(const QString& section, double value) {
    Decimal d = toDecimal(value);
    roundDecimals(d, floatLayout(section).fracPlaces);
    return d;
}

// Sections "positive;negative;zero": an empty or missing one falls back to the first.
int floatSectionFor(const QStringList& sections, double value) {
    // Zero is judged after rounding by the first section, and before the sign: with
    // "0.0;(0.0);none" both 0.04 and -0.04 take the third section.
    if (sections.size() >= 3 && !sections[2].isEmpty() && roundedFor(sections[0], value).isZero())
        return 2;
    if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
        return 1;
    return 0;
}

// ---- TDateTime ----

constexpr qint64 MsPerDay = 86400000;
constexpr qint64 JulianDayOfZero = 2415019; // 1899-12-30
// Days of 0001-01-01 and 9999-12-31 counted from 1899-12-30.
constexpr double FirstDay = -693593;
// This is the day after 9999-12-31, which is day 2958465, and serves as an excluded upper bound.
constexpr double LastDay = 2958466;

struct DayTime {
    qint64 day = 0;  // days since 1899-12-30
    qint64 msec = 0; // into that day
};

// The integral part counts days (also backwards), the fraction's size is the time; rounded to the millisecond.
std::optional<DayTime> splitDateTime(TDateTime value) {
    // The lower bound is a day further out because a negative value's fraction grows away from
    // zero: FirstDay - 0.75 is still 0001-01-01, at 18:00.
    if (!std::isfinite(value) || value <= FirstDay - 1 || value >= LastDay)
        return std::nullopt;
    // Rounding comes before the split, so from 0 upwards a time that rounds to 24:00 moves into
    // the next day. Division truncates towards zero and gives the day its sign: -1.25 is
    // -108000000 ms, so day -1 and 21600000 ms, 06:00.
    const qint64 total = std::llround(value * MsPerDay);
    return DayTime{total / MsPerDay, std::abs(total % MsPerDay)};
}

// The inverse of splitDateTime: the time is moved away from zero, so day -1 at 06:00 is -1.25 and
// not -0.75.
TDateTime joinDateTime(qint64 day, qint64 msec) {
    const double time = static_cast<double>(msec) / MsPerDay;
    return day >= 0 ? day + time : day - time;
}

std::optional<TDateTime> tryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const QDate date(year, month, day);
    const bool timeValid =
        hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000;
    // QDate turns down days such as 30 February but takes years outside 1 to 9999, so the year is
    // checked on its own. Second 60 is refused.
    if (year < 1 || year > 9999 || !date.isValid() || !timeValid)
        return std::nullopt;
    const qint64 ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    return joinDateTime(date.toJulianDay() - JulianDayOfZero, ms);
}

struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

// A value that splitDateTime refuses leaves all parts at zero; month 0 and day 0 mark it, as no
// real date has them.
DateTimeParts decode(TDateTime value) {
    DateTimeParts p;
    const auto split = splitDateTime(value);
    if (!split)
        return p;
    QDate::fromJulianDay(JulianDayOfZero + split->day).getDate(&p.year, &p.month, &p.day);
    p.hour = static_cast<int>(split->msec / 3600000);
    p.minute = static_cast<int>(split->msec / 60000 % 60);
    p.second = static_cast<int>(split->msec / 1000 % 60);
    p.msec = static_cast<int>(split->msec % 1000);
    return p;
}

// ---- FormatDateTime ----

QChar firstSeparator(const QString& qtFormat, QChar fallback) {
    if (QLocale().language() == QLocale::C)
        return fallback;
    bool quoted = false;
    for (const QChar c : qtFormat) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

bool startsWithAt(const QString& s, int at, QLatin1String token) {
    return QStringView(s).mid(at).startsWith(token, Qt::CaseInsensitive);
}

// Looks through the whole pattern up front, since the marker mostly stands after the hour it
// affects. The tokens must stay the same as those writeAmPm writes, or the hour and its marker
// would disagree.
bool hasAmPm(const QString& pattern) {
    for (int i = 0; i < pattern.size(); ++i) {
        if (isQuote(pattern[i]))
            i = quotedEnd(pattern, i) - 1;
        else if (startsWithAt(pattern, i, QLatin1String("am/pm")) || startsWithAt(pattern, i, QLatin1String("a/p")) ||
                 startsWithAt(pattern, i, QLatin1String("ampm")))
            return true;
    }
    return false;
}

// One run of a letter of a Qt date-time format as the same field of a FormatDateTime pattern.
QString fieldFromQt(QChar letter, int n) {
    // Case matters in a Qt format, where M is the month and m the minute; the patterns here ignore
    // case and use n for the minute. h and H both become h, because the am/pm field decides
    // between the 12 and 24 hour clock.
    switch (letter.unicode()) {
    case 'd':
        return QString(n, u'd');
    case 'M':
        return QString(n, u'm');
    case 'y':
        return n <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
    case 'h':
    case 'H':
        return QString(std::min(n, 2), u'h');
    case 'm':
        return QString(std::min(n, 2), u'n');
    case 's':
        return QString(std::min(n, 2), u's');
    case 'z':
        return QStringLiteral("zzz");
    case 'a':
    case 'A':
        return QStringLiteral("ampm");
    case 't':
        return {}; // no time zone field
    default:
        // Quoted, so that DateTimeWriter copies the letters instead of reading them as fields.
        return u'"' + QString(n, letter) + u'"';
    }
}

// The user's date and time formats, rewritten as FormatDateTime patterns (for "c", "ddddd", "t", ...).
QString patternFromQt(const QString& qtFormat) {
    QString out;
    for (int i = 0; i < qtFormat.size();) {
        const QChar c = qtFormat[i];
        if (c == u'\'') {
            const int end = quotedEnd(qtFormat, i);
            out += u'"' + quotedText(QStringView(qtFormat).mid(i, end - i)).toString() + u'"';
            i = end;
            continue;
        }
        int n = 1;
        while (c.isLetter() && i + n < qtFormat.size() && qtFormat[i + n] == c)
            ++n;
        out += c.isLetter() ? fieldFromQt(c, n) : QString(c);
        i += n;
        if (c.toLower() == u'a' && i < qtFormat.size() && qtFormat[i].toLower() == u'p')
            ++i; // "AP" is one field
    }
    // A dropped time zone leaves its space behind: "h:mm:ss AP t" becomes "h:nn:ss ampm" once
    // trimmed.
    return out.trimmed();
}

// The "C" locale has no user formats of its own; it reads as US English, as its "/" separator does.
QLocale userFormatsLocale() {
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

QString userDatePattern(QLocale::FormatType type) {
    return patternFromQt(userFormatsLocale().dateFormat(type));
}
QString userTimePattern(QLocale::FormatType type) {
    return patternFromQt(userFormatsLocale().timeFormat(type));
}

QString padded(int number, int width) {
    return QString::number(number).rightJustified(width, u'0');
}

// Walks the pattern once from i_, and each kind of token must move i_ forward or write would not
// end. The value is decoded once at the start; nested formats get a writer of their own, with
// their own position and their own choice of 12 or 24 hours.
class DateTimeWriter {
public:
    DateTimeWriter(const QString& pattern, TDateTime value)
        : pattern_(pattern), value_(value), p_(decode(value)), twelveHour_(hasAmPm(pattern)) {}

    QString write() {
        while (i_ < pattern_.size())
            writeToken();
        return out_;
    }

private:
    // letter must be upper case. Steps over the run as well as counting it, so it is called once
    // per field.
    int runOf(QChar letter) {
        int n = 0;
        while (i_ + n < pattern_.size() && pattern_[i_ + n].toUpper() == letter)
            ++n;
        i_ += n;
        return n;
    }

    void writeToken() {
        const QChar c = pattern_[i_];
        if (isQuote(c)) {
            const int end = quotedEnd(pattern_, i_);
            out_ += quotedText(QStringView(pattern_).mid(i_, end - i_));
            i_ = end;
        } else if (c.unicode() < 128 && c.isLetter()) {
            QChar token = c.toUpper();
            // "m" right after an hour is the minute, however many separators stand between.
            if (token == u'M' && last_ == u'H')
                token = u'N';
            // Quoted text and separators leave last_ alone, so the mm in "hh:mm" and in "hh'h'mm"
            // is the minute. Any other unquoted letter replaces it, and a later m is the month
            // again.
            last_ = token;
            // Both forms are needed: token picks the field, while letter is what the pattern
            // holds. For a minute written as m, runOf(N) would find nothing and not move on.
            writeLetterToken(token, c.toUpper());
        } else {
            out_ += c == u'/' ? dateSeparator() : c == u':' ? timeSeparator() : c;
            ++i_;
        }
    }

    void writeLetterToken(QChar token, QChar letter) {
        switch (token.unicode()) {
        case 'Y':
            out_ += runOf(letter) <= 2 ? padded(p_.year % 100, 2) : padded(p_.year, 4);
            break;
        case 'M':
            writeMonth(runOf(letter));
            break;
        case 'D':
            writeDay(runOf(letter));
            break;
        case 'H':
            out_ += padded(hour(), std::min(runOf(letter), 2));
            break;
        case 'N':
            out_ += padded(p_.minute, std::min(runOf(letter), 2));
            break;
        case 'S':
            out_ += padded(p_.second, std::min(runOf(letter), 2));
            break;
        case 'Z':
            out_ += padded(p_.msec, std::min(runOf(letter), 3));
            break;
        case 'T':
            // This nesting ends, because patternFromQt puts out no unquoted t or c.
            writeNested(userTimePattern(runOf(letter) == 1 ? QLocale::ShortFormat : QLocale::LongFormat));
            break;
        case 'C':
            runOf(letter);
            writeFullDateTime();
            break;
        case 'A':
            writeAmPm();
            break;
        default:
            out_ += pattern_[i_++];
        }
    }

    int hour() const {
        if (!twelveHour_)
            return p_.hour;
        // Hours 0 and 12 both show as 12, and 15 as 3.
        return p_.hour % 12 == 0 ? 12 : p_.hour % 12;
    }

    void writeMonth(int n) {
        if (n <= 2)
            out_ += padded(p_.month, n);
        else
            out_ += QLocale().monthName(p_.month, n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
    }

    void writeDay(int n) {
        // For a refused value the date is invalid and the weekday 0, for which QLocale has no
        // name, so the name comes out empty.
        const int qtWeekDay = QDate(p_.year, p_.month, p_.day).dayOfWeek();
        if (n <= 2)
            out_ += padded(p_.day, n);
        else if (n <= 4)
            out_ += QLocale().dayName(qtWeekDay, n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        else
            writeNested(userDatePattern(n == 5 ? QLocale::ShortFormat : QLocale::LongFormat));
    }

    void writeFullDateTime() {
        writeNested(userDatePattern(QLocale::ShortFormat));
        // Midnight shows the date alone. Milliseconds are not looked at, so half a second past
        // midnight does too.
        if (p_.hour != 0 || p_.minute != 0 || p_.second != 0)
            writeNested(u' ' + userTimePattern(QLocale::LongFormat));
    }

    void writeAmPm() {
        const bool pm = p_.hour >= 12;
        if (startsWithAt(pattern_, i_, QLatin1String("am/pm"))) {
            // Copied from the pattern to keep its case: with "AM/PM" the afternoon takes the two
            // characters from offset 3, "PM".
            out_ += pattern_.mid(i_ + (pm ? 3 : 0), 2);
            i_ += 5;
        } else if (startsWithAt(pattern_, i_, QLatin1String("a/p"))) {
            out_ += pattern_[i_ + (pm ? 2 : 0)];
            i_ += 3;
        } else if (startsWithAt(pattern_, i_, QLatin1String("ampm"))) {
            out_ += pm ? userFormatsLocale().pmText() : userFormatsLocale().amText();
            i_ += 4;
        } else {
            // An a that starts none of the three markers is written as it stands.
            out_ += pattern_[i_++];
        }
    }

    void writeNested(const QString& pattern) { out_ += DateTimeWriter(pattern, value_).write(); }

    QString pattern_;
    TDateTime value_;
    DateTimeParts p_;
    bool twelveHour_;
    QString out_;
    int i_ = 0;
    QChar last_ = u' ';
};

} // namespace

// Uses a full stop in every locale, so TryStrToFloat can read the result anywhere. With 15 digits
// the text may not give back the very same double: 0.1 + 0.2 is written 0.3.
QString FloatToStr(double value) {
    if (const auto text = nonFiniteText(value))
        return *text;
    return generalText(toDecimal(value), QStringLiteral("."));
}

// value is changed only on success. Surrounding spaces, grouping and a decimal comma are refused,
// and so is a number beyond a double's range such as 1e999.
bool TryStrToFloat(const QString& text, double& value) {
    if (const auto special = nonFiniteValue(text)) {
        value = *special;
        return true;
    }
    const QByteArray bytes = text.toLatin1();
    if (bytes.size() != text.size() || !isPlainNumber(std::string_view(bytes.constData(), bytes.size())))
        return false;
    // from_chars refuses a leading plus, which isPlainNumber allows.
    const char* begin = bytes.constData() + (bytes.startsWith('+') ? 1 : 0);
    const char* end = bytes.constData() + bytes.size();
    double parsed = 0;
    const auto result = std::from_chars(begin, end, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

double StrToFloat(const QString& text) {
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString());
    return value;
}

QString IntToStr(qint64 value) {
    return QString::number(value);
}

// precision is the number of significant digits and digits the number of decimals; both are
// clamped rather than refused. 1234.5 with 15 and 2 gives 1,234.50 in an English locale, but with
// precision 3 its four whole digits do not fit and it becomes 1.23E3.
QString FormatNumber(double value, int precision, int digits) {
    if (const auto text = nonFiniteText(value))
        return *text;
    precision = std::clamp(precision, 1, DoubleDigits);
    digits = std::clamp(digits, 0, MaxDecimals);
    const QLocale locale;
    Decimal d = toDecimal(value);
    if (d.exponent > precision) {
        roundDigits(d, precision);
        return (d.negative ? QStringLiteral("-") : QString()) + exponentText(d, locale.decimalPoint());
    }
    // Whichever limit is reached first wins; places beyond the precision are filled with zeros
    // below.
    roundDigits(d, std::min(precision, d.exponent + digits));
    const QString whole = integralDigits(d);
    QString text = groupThousands(whole.isEmpty() ? QStringLiteral("0") : whole, locale.groupSeparator());
    if (digits > 0)
        text += locale.decimalPoint() + fractionDigits(d).leftJustified(digits, u'0');
    // Zero is tested after rounding, so -0.001 with two decimals is 0.00 without a minus.
    return (d.negative && !d.isZero() ? QStringLiteral("-") : QString()) + text;
}

QString FormatFloat(const QString& pattern, double value) {
    if (const auto text = nonFiniteText(value))
        return *text;
    if (pattern.isEmpty())
        return generalText(toDecimal(value), QLocale().decimalPoint());
    const QStringList sections = floatSections(pattern);
    const int chosen = floatSectionFor(sections, value);
    const QString& section = sections[chosen];
    const Decimal d = roundedFor(section, value);
    const QString body = FloatWriter(floatLayout(section), d, QLocale()).write(section);
    // Only the first section gets an automatic minus, put before its literals: "$0.00" writes -5
    // as -$5.00. The negative section has to show the sign itself, for instance with brackets.
    return (chosen == 0 && d.negative && !d.isZero() ? QStringLiteral("-") : QString()) + body;
}

QString FormatDateTime(const QString& pattern, TDateTime value) {
    return DateTimeWriter(pattern.isEmpty() ? QStringLiteral("c") : pattern, value).write();
}

QChar dateSeparator() {
    return firstSeparator(QLocale().dateFormat(QLocale::ShortFormat), u'/');
}

QChar timeSeparator() {
    return firstSeparator(QLocale().timeFormat(QLocale::ShortFormat), u':');
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    if (const auto value = tryEncodeDateTime(year, month, day, hour, minute, second, msec))
        return *value;
    throw ConvertError(QStringLiteral("'%1-%2-%3 %4:%5:%6.%7' is not a valid date and time")
                           .arg(year)
                           .arg(month)
                           .arg(day)
                           .arg(hour)
                           .arg(minute)
                           .arg(second)
                           .arg(msec)
                           .toStdString());
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
    const DateTimeParts p = decode(value);
    year = p.year;
    month = p.month;
    day = p.day;
    hour = p.hour;
    minute = p.minute;
    second = p.second;
    msec = p.msec;
}

// An invalid date gives 0.0, which is also 1899-12-30 00:00, so a caller who must tell them apart
// checks first. Other time zones are converted to local time, as a TDateTime carries no zone.
TDateTime toDateTime(const QDateTime& local) {
    if (!local.isValid())
        return 0.0;
    const QDateTime inZone = local.toLocalTime();
    return joinDateTime(inZone.date().toJulianDay() - JulianDayOfZero, inZone.time().msecsSinceStartOfDay());
}

// Gives an invalid QDateTime for a value out of range, and otherwise reads the value as local
// time.
QDateTime toQDateTime(TDateTime value) {
    const auto split = splitDateTime(value);
    if (!split)
        return {};
    return QDateTime(QDate::fromJulianDay(JulianDayOfZero + split->day),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(split->msec)), Qt::LocalTime);
}

// Sunday is 1 and Saturday 7; 0 means the value is out of range. Day 0 gives (0 + 6) % 7 + 1 = 7.
int DayOfWeek(TDateTime value) {
    const auto split = splitDateTime(value);
    if (!split)
        return 0;
    // 1899-12-30 was a Saturday.
    const qint64 fromSaturday = ((split->day % 7) + 7) % 7;
    return static_cast<int>((fromSaturday + 6) % 7 + 1);
}

// Packs the date into the high 16 bits and the time into the low 16. The year has seven bits,
// hence 1980 to 2107, and seconds are halved to fit five, so an odd second loses one. 2000-01-02
// 03:04:06 gives 10274 and 6275. A year outside the range gives 0, as does a value decode refuses.
quint32 DateTimeToFileDate(TDateTime value) {
    const DateTimeParts p = decode(value);
    if (p.year < 1980 || p.year > 2107)
        return 0;
    const quint32 date = (quint32(p.year - 1980) << 9) | (quint32(p.month) << 5) | quint32(p.day);
    const quint32 time = (quint32(p.hour) << 11) | (quint32(p.minute) << 5) | quint32(p.second / 2);
    return (date << 16) | time;
}

TDateTime FileDateToDateTime(quint32 packed) {
    const quint32 date = packed >> 16;
    const quint32 time = packed & 0xFFFF;
    // The bit fields can hold what no date has, such as month 0 or 15, hour 31 or second 62;
    // tryEncodeDateTime refuses these and the result is 0.0. A packed 0 has month 0 and so ends
    // there too.
    return tryEncodeDateTime(int(date >> 9) + 1980, int((date >> 5) & 15), int(date & 31), int(time >> 11),
                             int((time >> 5) & 63), int(time & 31) * 2, 0)
        .value_or(0.0);
}

} // namespace qk
