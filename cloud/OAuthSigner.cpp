// The signature comes from liboauth; its header needs size_t before it.

#include "cloud/OAuthSigner.h"

#include <cstddef>
#include <cstdlib>
#include <oauth.h>

namespace qk {

// A failed signing gives an empty array, so callers test for that before sending.
QByteArray signGetUrl(const QByteArray& url, const OAuthCredentials& credentials) {
    // liboauth leaves oauth_token out only for a null key; an empty string would still add it.
    const char* tokenKey = credentials.token.isEmpty() ? nullptr : credentials.token.constData();
    char* signedUrl = oauth_sign_url2(url.constData(), nullptr, OA_HMAC, "GET", credentials.consumerKey.constData(),
                                      credentials.consumerSecret.constData(), tokenKey,
                                      credentials.tokenSecret.constData());
    if (!signedUrl)
        return {};
    // QByteArray copies the text, so liboauth's malloc'd string can be freed here.
    QByteArray result(signedUrl);
    std::free(signedUrl);
    return result;
}

} // namespace qk
