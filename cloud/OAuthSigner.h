#pragma once
// OAuth 1.0 signing of a GET (HMAC-SHA1, parameters in the query), as the Dropbox requests are signed.

#include <QByteArray>

namespace qk {

struct OAuthCredentials {
    QByteArray consumerKey;
    QByteArray consumerSecret;
    QByteArray token;       // empty for the request-token step, which signs with the consumer alone
    QByteArray tokenSecret;
};

// The URL to send: `url` (already percent-encoded) with the OAuth parameters and the signature added to its query.
// A nonce and a time stamp already in the URL are kept. Empty when signing fails.
QByteArray signGetUrl(const QByteArray& url, const OAuthCredentials& credentials);

} // namespace qk
