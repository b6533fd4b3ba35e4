// Archives the given sources through the engine and prints the time taken and the memory this process used.
//
//   archive_bench [-p] <archive> <source>...
//
// With -p the archive password is read from the first line of standard input, as it never goes on a command line.

#include "engine/Crypto.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString password;
    if (!args.isEmpty() && args.first() == QLatin1String("-p")) {
        args.removeFirst();
        std::string line;
        std::getline(std::cin, line);
        password = QString::fromStdString(line);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: archive_bench [-p] <archive> <source>...\n");
        return 2;
    }
    const QString archive = args.takeFirst();
    qk::ArchiveJob job;
    QElapsedTimer timer;
    timer.start();
    const bool ok = qk::SevenZipCompress(args, archive, password, 0, job);
    const double seconds = timer.nsecsElapsed() / 1e9;
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("seconds=%.3f result=%d maxrss_kb=%ld child_maxrss_kb=%ld\n", seconds, job.result(), self.ru_maxrss,
                children.ru_maxrss);
    return ok ? 0 : 1;
}
