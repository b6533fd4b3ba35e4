#pragma once
// Certificate authorities and server certificates made for one test run with the openssl tool: a server
// certificate for 127.0.0.1 signed by a test CA that the test trusts explicitly, and one signed by another CA.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace qk::test {

class TestCertificates {
public:
    TestCertificates();
    bool ok() const { return m_ok; }

    QString caPath() const { return m_dir.filePath("ca.pem"); } // the CA the program is told to trust
    QSslCertificate serverCertificate() const;
    QSslKey serverKey() const;
    // A server certificate for the same address from a CA nobody trusts.
    QSslCertificate strangerCertificate() const;
    QSslKey strangerKey() const;

private:
    bool run(const QStringList& args);
    bool makeCa(const QString& name);
    bool makeServer(const QString& name, const QString& ca);

    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace qk::test
