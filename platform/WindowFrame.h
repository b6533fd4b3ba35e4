#pragma once
// The bytes on a window's socket. A request is a fixed header (little-endian numbers) followed by the text in
// UTF-8; the answer is a fixed record carrying the handler's result, or 0 for the delivery of a post.

#include "platform/WindowMessages.h"

#include <QByteArray>
#include <optional>

namespace qk {

class WindowFrame {
public:
    enum class Kind : quint16 { Send = 0, Post = 1 };
    struct Request {
        Kind kind = Kind::Send;
        WindowMessage message;
    };

    static constexpr qsizetype kHeaderSize = 32;
    static constexpr qsizetype kReplySize = 16;
    static constexpr qsizetype kMaxTextBytes = 64 * 1024;
    static constexpr qsizetype kMaxRequestSize = kHeaderSize + kMaxTextBytes;

    // Empty when the text is too long to travel.
    static QByteArray encodeRequest(const Request& request);
    // The size of the whole request that a header announces; nothing when the header is not one of ours.
    static std::optional<qsizetype> requestSize(const QByteArray& header);
    static std::optional<Request> decodeRequest(const QByteArray& bytes);

    static QByteArray encodeReply(qint64 result);
    static std::optional<qint64> decodeReply(const QByteArray& bytes);
};

} // namespace qk
