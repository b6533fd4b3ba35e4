/*
 * Runs the openssl tool in a temporary folder to make two unrelated CAs and a server certificate
 * under each, then reads the PEM files back as Qt objects on request. The constructor does all the
 * making and the accessors only read, so ok() is to be checked first: after a failed step they can
 * return null certificates and keys.
 */
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace qk::test {

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TestCertificates::TestCertificates() {
    QFile ext(m_dir.filePath("server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return;
    // Signing a request with x509 does not carry over its extensions by default, so they come from
    // this file, which makeServer names with -extfile.
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // The chain stops at the first failure. Each CA comes before the server it signs, as
    // makeServer reads that CA's .pem and .key.
    m_ok = makeCa("ca") && makeServer("server", "ca") && makeCa("strangerca") && makeServer("stranger", "strangerca");
}

bool TestCertificates::run(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool TestCertificates::makeCa(const QString& name) {
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".pem", "-days", "3", "-subj", "/CN=Kavra test " + name, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificates::makeServer(const QString& name, const QString& ca) {
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"}) &&
           run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "3", "-extfile", "server.ext"});
}

QSslCertificate TestCertificates::serverCertificate() const {
    return QSslCertificate(readAll(m_dir.filePath("server.pem")), QSsl::Pem);
}
QSslKey TestCertificates::serverKey() const {
    // The algorithm has to match the keys that makeServer generates (ec); with another one QSslKey
    // would be null.
    return QSslKey(readAll(m_dir.filePath("server.key")), QSsl::Ec, QSsl::Pem);
}
QSslCertificate TestCertificates::strangerCertificate() const {
    return QSslCertificate(readAll(m_dir.filePath("stranger.pem")), QSsl::Pem);
}
QSslKey TestCertificates::strangerKey() const {
    return QSslKey(readAll(m_dir.filePath("stranger.key")), QSsl::Ec, QSsl::Pem);
}

} // namespace qk::test
