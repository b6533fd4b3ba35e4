#pragma once
// The cloud windows' service credentials, service addresses and extra trusted certificate authorities. Each is a
// text value under the product key's "Cloud" subkey; a missing or empty value is the built-in default.

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace qk {

struct CloudSettings {
    QString DropboxConsumerKey;
    QString DropboxConsumerSecret;
    QString DropboxApiBase;
    QString DropboxWebBase;
    QString DropboxContentBase;
    QString GoogleAccountsBase;
    QString GoogleApiBase;
    QString GoogleSignOutPage;
    QString GoogleClientId;
    QString GoogleClientSecret;
    QString GoogleRefreshClientId;
    QString GoogleRefreshClientSecret;
    // A PEM file of certificate authorities trusted besides the system's.
    QString CaCertificates;

    static CloudSettings load();
    // The system's authorities plus those of CaCertificates.
    QList<QSslCertificate> trustedAuthorities() const;
};

} // namespace qk
