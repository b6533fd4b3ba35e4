/*
 * Turns window messages into byte frames and back, touching no socket itself. The sender encodes a
 * request and later decodes the reply. The receiver calls requestSize on the first bytes to learn
 * how much to wait for, then decodeRequest on the complete frame. Input that breaks a rule gives
 * an empty result, not a partly filled one.
 */
#include "platform/WindowFrame.h"

#include <QtEndian>

namespace qk {

namespace {

constexpr quint32 kRequestMagic = 0x4D574B51; // "QKWM" on the wire
constexpr quint32 kReplyMagic = 0x52574B51;   // "QKWR"
constexpr quint16 kVersion = 1;

// Header layout: magic u32, version u16, kind u16, msg u32, wParam i64, lParam i64, text length u32.
enum Offset : qsizetype { Magic = 0, Version = 4, KindAt = 6, Msg = 8, WParam = 12, LParam = 20, TextLength = 28 };

// Neither put nor get checks bounds, so the caller must make sure that `at` plus the size of T
// fits in the buffer.
template <typename T> void put(QByteArray& bytes, qsizetype at, T value) {
    qToLittleEndian<T>(value, bytes.data() + at);
}

template <typename T> T get(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<T>(bytes.constData() + at);
}

} // namespace

QByteArray WindowFrame::encodeRequest(const Request& request) {
    const QByteArray text = request.message.text.toUtf8();
    // The limit counts UTF-8 bytes, not characters: a text of 40000 "é" takes 80000 bytes and is
    // refused.
    if (text.size() > kMaxTextBytes)
        return {};
    QByteArray bytes(kHeaderSize, '\0');
    put<quint32>(bytes, Magic, kRequestMagic);
    put<quint16>(bytes, Version, kVersion);
    put<quint16>(bytes, KindAt, quint16(request.kind));
    put<quint32>(bytes, Msg, request.message.msg);
    put<qint64>(bytes, WParam, request.message.wParam);
    put<qint64>(bytes, LParam, request.message.lParam);
    put<quint32>(bytes, TextLength, quint32(text.size()));
    return bytes + text;
}

std::optional<qsizetype> WindowFrame::requestSize(const QByteArray& header) {
    // The size is tested first, because the reads after it need all 32 header bytes.
    if (header.size() < kHeaderSize || get<quint32>(header, Magic) != kRequestMagic ||
        get<quint16>(header, Version) != kVersion)
        return std::nullopt;
    const quint16 kind = get<quint16>(header, KindAt);
    const quint32 textLength = get<quint32>(header, TextLength);
    // The kind is checked here so that the cast in decodeRequest yields a declared Kind, and the
    // length is bounded before anyone waits for that many bytes. A text length of 5 gives 37.
    if ((kind != quint16(Kind::Send) && kind != quint16(Kind::Post)) || textLength > quint32(kMaxTextBytes))
        return std::nullopt;
    return kHeaderSize + qsizetype(textLength);
}

std::optional<WindowFrame::Request> WindowFrame::decodeRequest(const QByteArray& bytes) {
    const std::optional<qsizetype> size = requestSize(bytes);
    // The match must be exact: a frame with bytes missing or left over is refused.
    if (!size || bytes.size() != *size)
        return std::nullopt;
    Request request;
    request.kind = Kind(get<quint16>(bytes, KindAt));
    request.message.msg = get<quint32>(bytes, Msg);
    request.message.wParam = get<qint64>(bytes, WParam);
    request.message.lParam = get<qint64>(bytes, LParam);
    request.message.text = QString::fromUtf8(bytes.constData() + kHeaderSize, *size - kHeaderSize);
    return request;
}

QByteArray WindowFrame::encodeReply(qint64 result) {
    QByteArray bytes(kReplySize, '\0');
    put<quint32>(bytes, 0, kReplyMagic);
    // Bytes 4 to 7 stay zero, and the result fills 8 to 15.
    put<qint64>(bytes, 8, result);
    return bytes;
}

std::optional<qint64> WindowFrame::decodeReply(const QByteArray& bytes) {
    if (bytes.size() != kReplySize || get<quint32>(bytes, 0) != kReplyMagic)
        return std::nullopt;
    return get<qint64>(bytes, 8);
}

} // namespace qk
