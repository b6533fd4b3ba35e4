/*
 * Hashes text with OpenSSL's MD5 and chains that hash three times. A failure in any step comes
 * back as an empty string.
 */
#include "engine/PasswordDigest.h"

#include <QByteArray>
#include <memory>
#include <openssl/evp.h>

namespace qk {

namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Keeps only the low eight bits of each UTF-16 unit, so U+20AC gives the single byte AC and the
// byte count equals text.size().
QByteArray lowBytes(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = char(text.at(i).unicode() & 0xFF);
    return bytes;
}

} // namespace

QString MD5HexString(const QString& text) {
    const QByteArray bytes = lowBytes(text);
    std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.constData(), size_t(bytes.size())) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

QString ArchivePasswordDigest(const QString& typed) {
    QString digest = typed;
    for (int pass = 0; pass < 3; ++pass) {
        // Each later pass hashes the 32 upper-case hex digits of the one before, not its 16 raw
        // bytes, so changing the letter case would change the result.
        digest = MD5HexString(digest);
        if (digest.isEmpty())
            return {};
    }
    return digest;
}

} // namespace qk
