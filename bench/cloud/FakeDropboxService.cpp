// The tests' fake Dropbox as a program of its own, serving a local folder as the account: for trying the Dropbox
// window by hand and for the download benchmark. It makes a test CA and a certificate for 127.0.0.1, prints
//
//   base https://127.0.0.1:<port>
//   ca <path of the CA to trust>
//
// and serves until it is ended. Files are streamed from the disk, so their size is not bounded by memory. The
// program is pointed at it by its "Cloud" settings (DropboxApiBase, DropboxWebBase, DropboxContentBase set to the
// base, CaCertificates to the CA), which the caller writes.
//
//   fake_dropbox_service <folder> [trickle-ms]    trickle-ms > 0 sends every file in 64 KiB pieces that far apart

#include "tests/support/FakeDropbox.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace qk::test;

namespace {

QJsonObject metadata(const QString& cloudPath, const QFileInfo& info) {
    return QJsonObject{{QStringLiteral("path"), cloudPath},
                       {QStringLiteral("is_dir"), info.isDir()},
                       {QStringLiteral("bytes"), info.isDir() ? 0.0 : double(info.size())},
                       {QStringLiteral("size"), QStringLiteral("%1 bytes").arg(info.size())}};
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Every folder's listing and every file's metadata and body, below `root`.
void serveFolder(FakeDropbox& fake, const QString& root, int trickleMs) {
    QStringList folders{QString()};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString rel = folders.at(i);
        QJsonObject self = metadata(rel.isEmpty() ? QStringLiteral("/") : rel, QFileInfo(root + rel));
        QJsonArray contents;
        QDirIterator it(root + rel, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            const QString cloudPath = rel + QLatin1Char('/') + it.fileName();
            const QFileInfo info = it.fileInfo();
            contents.append(metadata(cloudPath, info));
            if (info.isDir()) {
                folders.append(cloudPath);
                continue;
            }
            fake.listings[cloudPath] = json(metadata(cloudPath, info));
            fake.files[cloudPath] = QByteArray();
            HttpResponse shape;
            shape.bodyFile = info.absoluteFilePath();
            fake.fileShapes[cloudPath] = shape;
            if (trickleMs > 0) {
                // A slow line, to watch the progress dialog and press Cancel: the file is held in memory then.
                QFile file(info.absoluteFilePath());
                if (file.open(QIODevice::ReadOnly))
                    fake.files[cloudPath] = file.readAll();
                shape.bodyFile.clear();
                shape.trickleMs = trickleMs;
                shape.trickleBytes = 64 << 10;
                fake.fileShapes[cloudPath] = shape;
            }
        }
        self.insert(QStringLiteral("contents"), contents);
        fake.listings[rel.isEmpty() ? QStringLiteral("/") : rel] = json(self);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args.at(1)).isDir()) {
        std::fprintf(stderr, "usage: fake_dropbox_service <folder> [trickle-ms]\n");
        return 2;
    }
    TestCertificates certificates;
    if (!certificates.ok()) {
        std::fprintf(stderr, "could not make the test certificates (is openssl installed?)\n");
        return 1;
    }
    FakeDropbox fake(certificates.serverCertificate(), certificates.serverKey());
    serveFolder(fake, QFileInfo(args.at(1)).absoluteFilePath(), args.value(2).toInt());
    if (!fake.listen()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("base %s\nca %s\n", qPrintable(fake.base()), qPrintable(certificates.caPath()));
    std::fflush(stdout);
    return app.exec();
}
