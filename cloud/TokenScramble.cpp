/*
 * Turns texts into strings of letters and back. Each string opens with eight decoy characters that
 * reading steps over, then holds one or more pieces: two length bytes and the masked UTF-8 bytes,
 * each byte written as two letters. Reading moves one position through the pieces in the order
 * they were written, and the result is empty unless they end exactly where the string does.
 */
#include "cloud/TokenScramble.h"

#include "engine/PasswordDigest.h"

#include <QUrlQuery>
#include <cstring>

namespace qk {

namespace {

// Sixteen letters stand for the sixteen values of a half byte.
const char kAlphabet[] = "qwhzkmprtvxbnsdg";
constexpr int kDecoyLength = 8;

int letterValue(QChar c) {
    // strchr also finds the terminating zero, so a NUL character gets a pointer here; the test of
    // *at turns it away.
    const char* at = c.unicode() < 128 ? std::strchr(kAlphabet, c.toLatin1()) : nullptr;
    return at && *at ? int(at - kAlphabet) : -1;
}

// Wraps at 256: index 0 gives 165, index 1 gives 196, and index 3 gives 258, kept as 2.
quint8 mask(int index) { return quint8(0xA5 + 31 * index); }

void appendByte(QString& out, quint8 b) {
    out += QLatin1Char(kAlphabet[b >> 4]);
    out += QLatin1Char(kAlphabet[b & 15]);
}

bool takeByte(const QString& in, int& pos, quint8& b) {
    if (pos + 2 > in.size())
        return false;
    const int hi = letterValue(in[pos]), lo = letterValue(in[pos + 1]);
    if (hi < 0 || lo < 0)
        return false;
    // The position moves only after both letters have proved valid.
    b = quint8(hi << 4 | lo);
    pos += 2;
    return true;
}

// "AB" becomes "qqqhdktp": length 0 and 2 give "qq" and "qh", 0x41 masked with 0xA5 is 0xE4, "dk",
// and 0x42 masked with 0xC4 is 0x86, "tp".
void appendPiece(QString& out, const QString& piece) {
    const QByteArray bytes = piece.toUtf8();
    appendByte(out, quint8(bytes.size() >> 8));
    appendByte(out, quint8(bytes.size() & 0xFF));
    for (int i = 0; i < bytes.size(); ++i)
        appendByte(out, quint8(bytes[i]) ^ mask(i));
}

bool takePiece(const QString& in, int& pos, QString& piece) {
    quint8 hi = 0, lo = 0;
    if (!takeByte(in, pos, hi) || !takeByte(in, pos, lo))
        return false;
    // Counts bytes, not characters, so the text is decoded from UTF-8 only once all have been
    // read.
    const int length = hi << 8 | lo;
    QByteArray bytes;
    for (int i = 0; i < length; ++i) {
        quint8 b = 0;
        if (!takeByte(in, pos, b))
            return false;
        bytes.append(char(b ^ mask(i)));
    }
    piece = QString::fromUtf8(bytes);
    return true;
}

QString decoyOf(const QString& piece) { return MD5HexString(piece).left(kDecoyLength).toLower(); }

} // namespace

QString ScrambleToken(const QString& text) {
    QString out = decoyOf(text);
    appendPiece(out, text);
    return out;
}

QString UnscrambleToken(const QString& scrambled, bool* ok) {
    int pos = kDecoyLength;
    QString text;
    // The size is checked first, so reading never starts past the end; letters left over after the
    // piece also make it fail.
    const bool good = scrambled.size() >= kDecoyLength && takePiece(scrambled, pos, text) && pos == scrambled.size();
    if (ok)
        *ok = good;
    return good ? text : QString();
}

QString ScrambleTokenResponse(const QString& response) {
    const QUrlQuery fields(response.trimmed());
    const QString secret = fields.queryItemValue(QStringLiteral("oauth_token_secret"), QUrl::FullyDecoded);
    const QString token = fields.queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded);
    const QString uid = fields.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded);
    if (secret.isEmpty() || token.isEmpty())
        return {};
    // The uid may be empty and is then a piece of length zero. UnscrambleTokenResponse must read
    // the pieces in this same order.
    QString out = decoyOf(uid);
    appendPiece(out, token);
    appendPiece(out, uid);
    appendPiece(out, secret);
    return out;
}

QString UnscrambleTokenResponse(const QString& stored) {
    int pos = kDecoyLength;
    QString token, uid, secret;
    if (stored.size() < kDecoyLength || !takePiece(stored, pos, token) || !takePiece(stored, pos, uid) ||
        !takePiece(stored, pos, secret) || pos != stored.size() || token.isEmpty() || secret.isEmpty())
        return {};
    QUrlQuery fields;
    // QUrlQuery expects encoded values; a raw "&" or "%" in one could be misread as part of the
    // query's syntax.
    fields.addQueryItem(QStringLiteral("oauth_token_secret"), QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    fields.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    fields.addQueryItem(QStringLiteral("uid"), QString::fromLatin1(QUrl::toPercentEncoding(uid)));
    return fields.toString(QUrl::FullyEncoded);
}

} // namespace qk
