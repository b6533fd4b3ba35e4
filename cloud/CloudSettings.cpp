// Reading the cloud settings, with the built-in defaults.

#include "cloud/CloudSettings.h"

#include "core/AppContext.h"
#include "platform/Registry.h"

#include <QSslConfiguration>

namespace qk {

namespace {

// Appended to both built-in client ids. A configured id replaces the whole string, so it has to
// include this ending itself.
const QString kGoogleClientDomain = QStringLiteral(".apps.googleusercontent.com");

} // namespace

// Fills in the built-in values first and then lays the configured ones over them one by one, so a
// key holding a single value changes just that setting. CaCertificates has no built-in value and
// stays empty unless configured.
CloudSettings CloudSettings::load() {
    CloudSettings s;
    s.DropboxConsumerKey = QStringLiteral("m7tq3vzp1hcwd6s");
    s.DropboxConsumerSecret = QStringLiteral("b5rx9fyle0mzu4p");
    s.DropboxApiBase = QStringLiteral("https://api.dropbox.com");
    s.DropboxWebBase = QStringLiteral("https://www.dropbox.com");
    s.DropboxContentBase = QStringLiteral("https://api-content.dropbox.com");
    s.GoogleAccountsBase = QStringLiteral("https://accounts.google.com");
    s.GoogleApiBase = QStringLiteral("https://www.googleapis.com");
    s.GoogleSignOutPage = QStringLiteral("https://www.google.com/accounts/Logout2");
    s.GoogleClientId = QStringLiteral("572039946203-kq8wz1fhx7cyt0aps6jmd9ege3lbn2wo") + kGoogleClientDomain;
    s.GoogleClientSecret = QStringLiteral("Qm7-tLzcW2hRb9Ua4dYnE8vk");
    s.GoogleRefreshClientId = QStringLiteral("830417762594-wgc3hna0zkx5mre7yb1lvs2pt6iuod9q") + kGoogleClientDomain;
    s.GoogleRefreshClientSecret = QStringLiteral("Tz9kWr2nHs5xQp8bLd3yFc6u");

    Registry reg;
    // When the key cannot be opened the built-in values are a complete answer, so this is no
    // error.
    if (!reg.openKeyReadOnly(ProductKey + QStringLiteral("\\Cloud")))
        return s;
    // The pointers lead into the local s, so the loop must finish before s is returned. A new
    // setting needs a row here besides its field, or a configured value for it is ignored.
    const std::pair<const char*, QString*> values[] = {
        {"DropboxConsumerKey", &s.DropboxConsumerKey},
        {"DropboxConsumerSecret", &s.DropboxConsumerSecret},
        {"DropboxApiBase", &s.DropboxApiBase},
        {"DropboxWebBase", &s.DropboxWebBase},
        {"DropboxContentBase", &s.DropboxContentBase},
        {"GoogleAccountsBase", &s.GoogleAccountsBase},
        {"GoogleApiBase", &s.GoogleApiBase},
        {"GoogleSignOutPage", &s.GoogleSignOutPage},
        {"GoogleClientId", &s.GoogleClientId},
        {"GoogleClientSecret", &s.GoogleClientSecret},
        {"GoogleRefreshClientId", &s.GoogleRefreshClientId},
        {"GoogleRefreshClientSecret", &s.GoogleRefreshClientSecret},
        {"CaCertificates", &s.CaCertificates},
    };
    for (const auto& [name, target] : values) {
        // A value of another type is no setting of ours; the default stands.
        if (reg.valueType(QLatin1String(name)) != RegType::String)
            continue;
        const QString text = reg.readString(QLatin1String(name));
        if (!text.isEmpty())
            *target = text;
    }
    return s;
}

// Reads the PEM file afresh on each call. One file may hold several certificates and they are all
// appended; a file that yields none leaves the system's list as it is.
QList<QSslCertificate> CloudSettings::trustedAuthorities() const {
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (!CaCertificates.isEmpty())
        cas += QSslCertificate::fromPath(CaCertificates, QSsl::Pem);
    return cas;
}

} // namespace qk
