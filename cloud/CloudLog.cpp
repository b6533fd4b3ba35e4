/*
 * Keeps log lines in memory and masks credentials as the lines go in. AddLog passes a line through
 * redact before storing it, so the list, and what is later read from it, holds the masked form.
 */
#include "cloud/CloudLog.h"

#include <QRegularExpression>

namespace qk {

namespace {

// Query and form fields, JSON members and authorization headers that carry a credential.
const QString kSecretNames =
    QStringLiteral("oauth_token|oauth_token_secret|oauth_signature|code|access_token|refresh_token|client_secret|"
                   "id_token|token|secret");

} // namespace

QString CloudLog::redact(const QString& text) {
    // The name must start the text or follow a delimiter, so "mycode=1" keeps its value although
    // it ends in a listed name.
    static const QRegularExpression field(QStringLiteral("(^|[?&\\s;,])(%1)=[^&\\s;,]*").arg(kSecretNames),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression member(QStringLiteral("(\"(?:%1)\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\s]+)")
                                               .arg(kSecretNames),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(Bearer|OAuth)\\s+\\S+"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The passes cover different shapes: "?oauth_token=abc&x=1" becomes "?oauth_token=***&x=1",
    // the JSON member "token": 5 becomes "token": "***", and "Bearer abc" becomes "Bearer ***".
    QString out = text;
    out.replace(field, QStringLiteral("\\1\\2=***"));
    out.replace(member, QStringLiteral("\\1\"***\""));
    out.replace(bearer, QStringLiteral("\\1 ***"));
    return out;
}

void CloudLog::AddLog(const QString& text) {
    if (text == QLatin1String("Clear")) {
        m_lines.clear();
        return;
    }
    m_lines << redact(text);
}

} // namespace qk
