#pragma once
// The class library's number and date texts, and TDateTime.
//
// TDateTime is a double counting days since 1899-12-30 00:00 local time, the time of day as its fraction
// (negative values: the integral part counts days back, the fraction still moves forward within the day).

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

namespace qk {

using TDateTime = double;

// Raised where the class library raises EConvertError.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Up to 15 significant digits, shortest form, "." always (never the user's separator): 12.345, 45276.4381249769,
// 0, -1.5, 1E20 for large and 1E-5 for small magnitudes as the class library prints them.
QString FloatToStr(double value);
// Accepts what FloatToStr prints (and surrounding blanks are not allowed); raises ConvertError otherwise.
double StrToFloat(const QString& text);
bool TryStrToFloat(const QString& text, double& value);
QString IntToStr(qint64 value);

// FloatToStrF with ffNumber: thousands and decimal separators of the user's locale, `precision` significant
// digits, `digits` decimals; a value with more integral digits than `precision` comes out in exponent form.
QString FormatNumber(double value, int precision, int digits);

// FormatFloat with a "0.00" / "#,##0.0" style pattern ("." and "," in the pattern mean the locale's separators).
QString FormatFloat(const QString& pattern, double value);

// FormatDateTime patterns: yyyy yy mm m dd d hh h nn n ss s zzz, "AM/PM" "am/pm" "A/P" (which also turn hh into
// the 12-hour clock), "/" (date separator), ":" (time separator), text in "..." or '...' copied as it stands.
// mm right after hh/h means minutes as the class library reads it. Separators are "/" and ":" unless the user's
// locale gives others (dateSeparator()/timeSeparator()).
QString FormatDateTime(const QString& pattern, TDateTime value);
QChar dateSeparator();
QChar timeSeparator();

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);
TDateTime toDateTime(const QDateTime& local);
QDateTime toQDateTime(TDateTime value); // local time
// 1 = Sunday ... 7 = Saturday, as the class library's DayOfWeek.
int DayOfWeek(TDateTime value);

// DOS packed date-time (high word date, low word time; two-second resolution); 0 when the value is out of range.
quint32 DateTimeToFileDate(TDateTime value);
TDateTime FileDateToDateTime(quint32 packed);

} // namespace qk
