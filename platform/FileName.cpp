/*
 * Converts between the bytes of a file name and the text the program holds. Valid UTF-8 goes
 * straight through Qt, and only the rest is taken apart one sequence at a time, each stray byte
 * becoming a unit at 0xDC00 plus its value. The way back and both display forms find those units
 * through one shared test, so a change to the range or the test affects them all.
 */
#include "platform/FileName.h"

#include <QByteArrayView>

namespace qk::FileName {

namespace {

constexpr char16_t kRawFirst = 0xDC80;
constexpr char16_t kRawLast = 0xDCFF;

// A unit in the raw range that is not the second half of a pair stands for one byte.
bool isRawAt(const QString& text, qsizetype i) {
    // A real pair can end in this range: U+1F480 is D83D DC80, and its second unit must not be
    // read as byte 0x80.
    const char16_t unit = text.at(i).unicode();
    return unit >= kRawFirst && unit <= kRawLast && (i == 0 || !text.at(i - 1).isHighSurrogate());
}

// The length of the valid UTF-8 sequence at bytes[i] and its code point; 0 when the byte starts none.
int sequenceAt(const QByteArray& bytes, qsizetype i, char32_t& code) {
    const uchar lead = uchar(bytes.at(i));
    int length;
    char32_t least;
    // C0 and C1 could only begin over-long forms and F5 upwards only code points past U+10FFFF, so
    // they fall through to 0, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(bytes.at(i + k));
        if ((next & 0xC0) != 0x80)
            return 0;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC, the euro sign.
        code = (code << 6) | (next & 0x3F);
    }
    // Over-long forms, surrogates and code points beyond Unicode are no UTF-8.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

QString decodeByteByByte(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar byte = uchar(bytes.at(i));
        if (byte < 0x80) {
            text += QChar(byte);
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = sequenceAt(bytes, i, code);
        if (length == 0) {
            // Only one byte is consumed, so the next gets its own try: E2 82 41 gives U+DCE2,
            // U+DC82 and "A".
            text += QChar(char16_t(0xDC00 + byte));
            ++i;
            continue;
        }
        if (code > 0xFFFF) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

template <typename Raw> QString replaceRaw(const QString& text, Raw raw) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isRawAt(text, i))
            raw(out, uchar(text.at(i).unicode() - 0xDC00));
        else
            out += text.at(i);
    }
    return out;
}

} // namespace

QString decode(const QByteArray& bytes) {
    // QString::fromUtf8 drops a leading byte order mark, which is part of a name like any character.
    if (QByteArrayView(bytes).isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    return decodeByteByByte(bytes);
}

QString decode(const char* bytes) {
    return decode(QByteArray(bytes));
}

QByteArray encode(const QString& text) {
    if (!holdsRawBytes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isRawAt(text, i))
            continue;
        // The run between raw units is converted as a whole, which keeps surrogate pairs together.
        // "a", U+DCE9, "b" becomes 61 E9 62.
        bytes += QStringView(text).mid(from, i - from).toUtf8();
        bytes += char(text.at(i).unicode() - 0xDC00);
        from = i + 1;
    }
    bytes += QStringView(text).mid(from).toUtf8();
    return bytes;
}

bool holdsRawBytes(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isRawAt(text, i))
            return true;
    return false;
}

// One way only: the byte's value is lost, so the result must not go to encode() to reach the file.
QString shown(const QString& text) {
    if (!holdsRawBytes(text))
        return text;
    return replaceRaw(text, [](QString& out, uchar) { out += QChar::ReplacementCharacter; });
}

QString readable(const QString& text) {
    if (!holdsRawBytes(text))
        return text;
    // Two digits, padded with zero: byte 0xE9 reads \xe9.
    return replaceRaw(text, [](QString& out, uchar byte) {
        out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
    });
}

} // namespace qk::FileName
