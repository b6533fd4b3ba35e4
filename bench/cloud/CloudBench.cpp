// One Dropbox download run, as the Dropbox window starts it, from a running fake_dropbox_service: prints the wall
// time of the run and the process's peak memory.
//
//   cloud_bench <base> <ca.pem> <cloud path> <destination folder>
//   cloud_bench --print-url <base> <ca.pem> <cloud path> <destination folder>
//
// The second form prints the signed address of the file's download instead, for a plain tool to fetch.
//
// Runs in a private temporary HOME; nothing of the user's is touched.

#include "bench/PrivateHome.h"
#include "cloud/CloudDownloadRun.h"
#include "cloud/CloudSettings.h"
#include "cloud/DropboxDownload.h"
#include "cloud/DropboxListing.h"
#include "cloud/OAuthSigner.h"
#include "platform/Thread.h"
#include "tests/support/FakeDropbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace qk;

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool printUrl = args.value(1) == QLatin1String("--print-url");
    if (printUrl)
        args.removeAt(1);
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: cloud_bench <base> <ca.pem> <cloud path> <destination folder>\n");
        return 2;
    }
    CloudSettings settings;
    settings.DropboxApiBase = settings.DropboxWebBase = settings.DropboxContentBase = args.at(1);
    settings.CaCertificates = args.at(2);
    using Fake = test::FakeDropbox;
    const OAuthCredentials credentials{Fake::kConsumerKey, Fake::kConsumerSecret, Fake::kAccessToken,
                                       Fake::kAccessSecret};
    if (printUrl) {
        const QByteArray url = settings.DropboxContentBase.toUtf8() + "/1/files/dropbox" + encodeCloudPath(args.at(3));
        std::printf("%s\n", signGetUrl(url, credentials).constData());
        return 0;
    }
    const QString runFolder = args.at(4) + QStringLiteral("/Dropbox Download/bench/run");
    CloudDownloadRun run(std::make_unique<DropboxDownload>(settings, credentials, args.at(3)),
                         settings.trustedAuthorities(), args.at(4), runFolder, {});
    QElapsedTimer clock;
    run.OnTerminate = [&] { app.quit(); };
    clock.start();
    run.Start();
    app.exec();
    run.WaitFor();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const bool done = run.outcome() == CloudDownloadRun::Outcome::Done;
    std::printf("%s %.3f %ld\n", done ? "done" : "failed", seconds, usage.ru_maxrss / 1024);
    return done ? 0 : 1;
}
