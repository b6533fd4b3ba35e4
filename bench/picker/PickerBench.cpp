// The folder trees as the windows build them: the trees of the task wizard with a desktop of many folders, a
// folder of very many sub-folders expanded on screen (until the rows in view are drawn), each against
// `find <folder> -mindepth 1 -maxdepth 1 -type d`, and scrolled through page by page; then
// the CPU time the process uses while the trees watch thousands of folders and nothing changes: the watch must
// not poll. The source picker: the file list of a folder of many files against `ls -l` of it, and a press on a
// box while the selection list holds many entries. The process time zone is set as the program sets it.
//
//   picker_bench [desktop-folders] [sub-folders] [watched-folders] [idle-seconds] [files] [entries]
//
// Runs offscreen in a private temporary HOME; nothing of the user's is touched.

#include "bench/PrivateHome.h"
#include "core/AppContext.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "tasks/DiskWatchService.h"
#include "tasks/FolderTree.h"
#include "tasks/SourcePicker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

using namespace qk;

namespace {

void makeFolders(const QString& parent, int count, const char* prefix) {
    for (int i = 0; i < count; ++i)
        ::mkdir(QFile::encodeName(parent + QStringLiteral("/%1%2").arg(QLatin1String(prefix)).arg(i)).constData(), 0755);
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The plain tool's time for the same listing, best of three (its output thrown away).
double toolMs(const QString& program, const QStringList& arguments) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.start(program, arguments);
        tool.waitForFinished(-1);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

double findMs(const QString& folder) {
    return toolMs(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                           QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-type"),
                                           QStringLiteral("d")});
}

double lsMs(const QString& folder) {
    return toolMs(QStringLiteral("ls"), {QStringLiteral("-l"), folder});
}

void makeFiles(const QString& parent, int count) {
    for (int i = 0; i < count; ++i) {
        QFile file(parent + QStringLiteral("/file%1.txt").arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(i % 4096, 'x'));
    }
}

// The file list of a folder of many files, and presses with many entries in the selection list.
void benchSourcePicker(QApplication& app, const QString& files, int fileCount, int entryCount) {
    QWidget host;
    host.resize(800, 533);
    SourcePicker picker(FolderTree::Variant::WizardSource, &host);
    picker.setSizeRequestsEnabled(false);
    picker.tree()->setGeometry(10, 10, 380, 450);
    picker.fileList()->setGeometry(400, 10, 390, 450);
    host.show();
    app.processEvents();

    QTreeWidgetItem* folder = picker.selection()->nodeOf(QStringLiteral("Documents/files"));
    QElapsedTimer timer;
    timer.start();
    picker.tree()->setCurrentItem(folder);
    app.processEvents();
    const double fillMs = double(timer.nsecsElapsed()) / 1e6;
    const double ls = lsMs(files);
    std::printf("file list of %d files: %.1f ms (ls -l: %.1f ms, ratio %.1f)\n", fileCount, fillMs, ls, fillMs / ls);
    // Shown again, once the first showing has loaded what every later one shares (the file types' database).
    picker.tree()->setCurrentItem(picker.tree()->desktopNode());
    app.processEvents();
    timer.restart();
    picker.tree()->setCurrentItem(folder);
    app.processEvents();
    const double againMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("the same file list again: %.1f ms (ratio %.1f)\n", againMs, againMs / ls);

    QStringList entries;
    for (int i = 1; i <= entryCount; ++i)
        entries << QStringLiteral("Desktop/d%1").arg(i);
    picker.selection()->loadEntries(entries);
    QTreeWidgetItem* pressed = picker.selection()->nodeOf(QStringLiteral("Desktop/d0"));
    const int presses = 20;
    timer.restart();
    for (int i = 0; i < presses; ++i) {
        picker.selection()->pressNode(pressed);
        picker.selection()->sizeRequestText();
    }
    const double pressMs = double(timer.nsecsElapsed()) / 1e6 / presses;
    std::printf("a press with %d entries: %.2f ms per press (with its size request)\n", entryCount, pressMs);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program starts.
    qk::Clock::fixTimeZone();
    qk::UseQtEventLoop();
    QApplication app(argc, argv);
    const int desktopFolders = argc > 1 ? atoi(argv[1]) : 2000;
    const int subFolders = argc > 2 ? atoi(argv[2]) : 10000;
    const int watched = argc > 3 ? atoi(argv[3]) : 5000;
    const int idleSeconds = argc > 4 ? atoi(argv[4]) : 10;
    const int fileCount = argc > 5 ? atoi(argv[5]) : 10000;
    const int entryCount = argc > 6 ? atoi(argv[6]) : 300;

    QTemporaryDir root;
    bench::usePrivateHome(root.path());
    for (const char* folder : {"Desktop", "Documents"})
        QDir(root.path()).mkpath(QString::fromLatin1(folder));
    AppContext& ctx = appContext();
    ctx.ComputerName = QStringLiteral("bench");
    ctx.DesktopName = QStringLiteral("Desktop");
    ctx.MyDocumentsName = QStringLiteral("Documents");
    ctx.MyComputerName = QStringLiteral("Computer");
    const QString desktop = root.path() + QStringLiteral("/Desktop");
    makeFolders(desktop, desktopFolders, "d");
    makeFolders(desktop + QStringLiteral("/d0"), 1, "inner");
    const QString big = root.path() + QStringLiteral("/Documents/big");
    QDir().mkpath(big);
    makeFolders(big, subFolders, "s");

    // The task wizard's two trees, as it opens.
    QElapsedTimer timer;
    timer.start();
    FolderTree source(FolderTree::Variant::WizardSource);
    FolderTree destination(FolderTree::Variant::WizardDestination);
    source.InitDstTree();
    destination.InitDstTree();
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;
    const double findDesktop = findMs(desktop);
    std::printf("build two trees, %d desktop folders: %.1f ms (find: %.1f ms, ratio %.1f per tree)\n", desktopFolders,
                buildMs, findDesktop, buildMs / 2 / findDesktop);

    // The expand as the user sees it: the tree on screen, timed until the rows in view are drawn.
    destination.resize(380, 450);
    destination.show();
    app.processEvents();
    timer.restart();
    destination.SelectDstPath(QStringLiteral("Documents/big"));
    destination.expandItem(destination.searchNode());
    destination.scrollToItem(destination.searchNode(), QAbstractItemView::PositionAtTop);
    destination.repaint();
    app.processEvents();
    const double expandMs = double(timer.nsecsElapsed()) / 1e6;
    const double findBig = findMs(big);
    std::printf("expand a folder of %d sub-folders: %.1f ms (find: %.1f ms, ratio %.1f)\n", subFolders, expandMs,
                findBig, expandMs / findBig);
    // Scrolling through it page by page: each page's rows are checked for sub-folders as they come into view.
    timer.restart();
    QTreeWidgetItem* bigNode = destination.searchNode();
    const int pages = 20;
    for (int page = 1; page <= pages; ++page) {
        destination.scrollToItem(bigNode->child(bigNode->childCount() * page / (pages + 1)),
                                 QAbstractItemView::PositionAtTop);
        destination.repaint();
    }
    std::printf("%d pages scrolled through it: %.2f ms per page\n", pages, double(timer.nsecsElapsed()) / 1e6 / pages);
    destination.hide();

    const QString files = root.path() + QStringLiteral("/Documents/files");
    QDir().mkpath(files);
    makeFiles(files, fileCount);
    benchSourcePicker(app, files, fileCount, std::min(entryCount, desktopFolders - 1));

    // Watched folders: the trees follow every loaded folder and every childless one.
    std::printf("watched folders: %d\n", DiskWatchService::instance().watchCount());
    const QString more = root.path() + QStringLiteral("/Documents/more");
    QDir().mkpath(more);
    const int missing = std::max(0, watched - DiskWatchService::instance().watchCount());
    makeFolders(more, missing, "w");
    if (missing > 0) {
        destination.SelectDstPath(QStringLiteral("Documents/more"));
        destination.expandItem(destination.searchNode());
    }
    std::printf("watched folders now: %d\n", DiskWatchService::instance().watchCount());
    const double cpuBefore = cpuSeconds();
    QTimer::singleShot(idleSeconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("idle %d s: %.3f s CPU (%.3f %%)\n", idleSeconds, cpu, 100.0 * cpu / idleSeconds);
    return 0;
}
