// The decrypt window over an archive of many items in one folder, against a bare `7zz l -slt` of the same archive
// run the way the program runs 7zz (the same switches, environment and pipes, its output read and dropped):
//   - the engine's listing into the window's tree (at most 2 times the bare run);
//   - the window opening the archive as the user does, until its top level shows (the same bound);
//   - the window opening the widest folder and painting it (at most 0.5 s);
//   - collecting the archive indices of every row of that folder, as Decrypt does with all of them ticked (1 s);
//   - extracting every item so chosen, with the window's kept listing, against a bare `7zz x` of the same names given
//     the same way, in a list file (at most 1.25 times; 7zz itself takes a good part of its time to match the
//     names): names such as IMG_0001.JPG hold a "_", which older archives list for a line break, and must cost
//     neither a second run of 7zz nor a second listing.
// The rounds alternate the sides, so a machine busy with other work slows them alike; each figure is the median.
//
//   decrypt_bench <archive> [rounds]
//
// Runs offscreen in a private temporary HOME; nothing of the user's is touched.

#include "app/FormRegistry.h"
#include "bench/PrivateHome.h"
#include "encryption/decryptForm.h"
#include "engine/ArchiveTree.h"
#include "engine/Crypto.h"
#include "platform/FileTree.h"
#include "platform/SevenZipProcess.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

using namespace qk;

namespace {

class TreeSink : public TProgressCallback {
public:
    ArchiveNode root;
    QList<ItemIndex> items;
    void sZiplistfileEvent(const ArchiveItem& item) override {
        items.append({item.name, item.index});
        AddItemToArchiveTree(root, item.name, item.index, item.isFolder() ? 16 : item.attributes & ~16);
    }
};

const ArchiveNode* widestFolder(const ArchiveNode& root) {
    const ArchiveNode* best = &root;
    qsizetype bestCount = 0;
    std::vector<const ArchiveNode*> pending{&root};
    while (!pending.empty()) {
        const ArchiveNode* node = pending.back();
        pending.pop_back();
        qsizetype count = 0;
        for (const ArchiveNode* child = node->FirstChild; child; child = child->NextSibling) {
            ++count;
            if (child->FirstChild)
                pending.push_back(child);
        }
        if (count > bestCount) {
            best = node;
            bestCount = count;
        }
    }
    return best;
}

double seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// The bare run: the listing's own switches, started and read as the engine starts and reads it.
double bareListing(const QByteArray& archive) {
    QElapsedTimer timer;
    timer.start();
    SevenZipProcess process;
    if (!process.start({"l", "-slt", "-sccUTF-8", "-bsp0", "-bso1", "-bse2", "-spd", archive}, "/", {}))
        return -1;
    qint64 bytes = 0;
    while (process.poll(100, [&](SevenZipProcess::Channel, const QByteArray& data) { bytes += data.size(); })) {
    }
    return process.exitCode() == 0 && bytes > 0 ? seconds(timer) : -1;
}

struct Engine {
    double listing = 0;
    double collecting = 0;
    int count = 0;
    qsizetype chosen = 0;
    QStringList path; // from the top level down to the widest folder
    QList<int> indices;
    QByteArray names; // a list file's lines, one name each
    KeptListing kept;
};

// The bare run: 7zz unpacks the chosen names into a fresh folder, started and read as the engine does.
double bareExtraction(const QByteArray& archive, const QByteArray& out, const QByteArray& names) {
    QTemporaryFile list;
    if (!list.open() || list.write(names) != names.size() || !list.flush())
        return -1;
    QElapsedTimer timer;
    timer.start();
    SevenZipProcess process;
    if (!process.start({"x", "-aoa", "-snl-", "-o" + out, "-bsp1", "-bb1", "-bso1", "-bse2", "-sccUTF-8", "-scsWIN",
                        "-spd", "-y", archive, '@' + QFile::encodeName(list.fileName())},
                       "/", {}))
        return -1;
    while (process.poll(100, [](SevenZipProcess::Channel, const QByteArray&) {})) {
    }
    const double elapsed = seconds(timer);
    FileTree::removeTree(out);
    return process.exitCode() == 0 ? elapsed : -1;
}

// Every item of the widest folder extracted as the decrypt window's job extracts them: on a worker thread, beside
// the archive.
double engineExtraction(const QString& archive, const Engine& e, const QString& out) {
    TreeSink sink;
    ArchiveJob job(ArchiveJob::Kind::Decrypt, &sink);
    job.setExisting(ArchiveJob::Existing::Trash);
    QElapsedTimer timer;
    timer.start();
    const bool done = std::async(std::launch::async, [&] {
                          return SevenZipExtractItems(e.indices, archive, out, {}, job, &e.kept);
                      }).get();
    const double elapsed = seconds(timer);
    FileTree::removeTree(QFile::encodeName(out));
    return done && job.notPlaced() == 0 ? elapsed : -1;
}

void engineListing(const QString& archive, Engine& e) {
    TreeSink sink;
    ArchiveJob job(ArchiveJob::Kind::Other, &sink);
    QElapsedTimer timer;
    timer.start();
    e.count = SevenZipList(archive, job, &e.kept);
    e.listing = seconds(timer);
    const ArchiveNode* widest = widestFolder(sink.root);
    timer.restart();
    QList<qint64> chosen;
    for (const ArchiveNode* row = widest->FirstChild; row; row = row->NextSibling)
        chosen += row->subtreeItems();
    std::sort(chosen.begin(), chosen.end());
    e.collecting = seconds(timer);
    e.chosen = chosen.size();
    e.indices.clear();
    e.names.clear();
    for (qint64 index : std::as_const(chosen)) {
        e.indices.append(int(index));
        e.names += '"' + sink.items.at(index).Path.toUtf8() + "\"\n";
    }
    e.path.clear();
    for (const ArchiveNode* node = widest; node; node = node->Parent)
        e.path.prepend(node->Name);
}

struct Window {
    double listing = 0;
    double folder = 0;
    int rows = 0;
};

// As the user does it: the archive opened, its top level shown, then the widest folder entered and painted.
Window windowOpening(const QString& archive, const QStringList& path) {
    Window w;
    TdecryptoForm::Open(Forms::get(FormMain));
    TdecryptoForm* form = decryptoForm;
    auto* list = form->findChild<QTreeWidget*>(QStringLiteral("FileListView_Decrypt"));
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    {
        // Waits as the program does, in its event loop, until the rows arrive.
        QEventLoop loop;
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &loop, &QEventLoop::quit);
        form->OpenArchive(archive);
        loop.exec();
    }
    w.listing = seconds(timer);
    for (qsizetype i = 0; i + 1 < path.size(); ++i)
        form->EnterRow(path[i]);
    timer.restart();
    form->EnterRow(path.last());
    list->viewport()->repaint();
    QApplication::processEvents();
    w.folder = seconds(timer);
    w.rows = list->topLevelItemCount();
    form->close();
    // The window goes now, not inside the next round's figures.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return w;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: decrypt_bench <archive> [rounds]\n");
        return 2;
    }
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QWidget main;
    main.show();
    Forms::set(FormMain, &main);

    std::vector<double> bare, listing, collecting, windowListing, folder, bareX, extraction;
    Engine last;
    int rows = 0;
    const QString out = home.path() + QStringLiteral("/out");
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first.
        const bool bareFirst = round % 2 == 0;
        const auto bareListingRun = [&] { bare.push_back(bareListing(QFile::encodeName(archive))); };
        const auto bareExtractionRun = [&] {
            bareX.push_back(bareExtraction(QFile::encodeName(archive), QFile::encodeName(out), last.names));
        };
        if (bareFirst)
            bareListingRun();
        engineListing(archive, last);
        listing.push_back(last.listing);
        collecting.push_back(last.collecting);
        if (bareFirst)
            bareExtractionRun();
        extraction.push_back(engineExtraction(archive, last, out));
        if (!bareFirst)
            bareExtractionRun();
        const Window w = windowOpening(archive, last.path);
        windowListing.push_back(w.listing);
        folder.push_back(w.folder);
        rows = w.rows;
        if (!bareFirst)
            bareListingRun();
        std::printf("round %d: 7zz l -slt %.3f s, engine listing %.3f s, window listing %.3f s, folder %.3f s, "
                    "7zz x %.3f s, extraction %.3f s\n",
                    round + 1, bare.back(), listing.back(), windowListing.back(), folder.back(), bareX.back(),
                    extraction.back());
    }
    const double b = median(bare);
    std::printf("items %d (median of %d rounds):\n", last.count, rounds);
    std::printf("  7zz l -slt (as the program runs it)  %.3f s\n", b);
    std::printf("  engine listing into the tree         %.3f s  ratio %.2f  (goal <= 2)\n", median(listing),
                median(listing) / b);
    std::printf("  window: open until the top shows     %.3f s  ratio %.2f  (goal <= 2)\n", median(windowListing),
                median(windowListing) / b);
    std::printf("  window: open the folder of %d rows %.3f s  (goal < 0.5)\n", rows - 1, median(folder));
    std::printf("  collecting %lld indices             %.3f s  (goal < 1)\n", static_cast<long long>(last.chosen),
                median(collecting));
    const double x = median(bareX);
    std::printf("  7zz x of the chosen names            %.3f s\n", x);
    std::printf("  extracting the %lld chosen items      %.3f s  ratio %.2f  (goal <= 1.25)\n",
                static_cast<long long>(last.chosen), median(extraction), median(extraction) / x);
    const bool failed = std::any_of(extraction.cbegin(), extraction.cend(), [](double s) { return s < 0; }) ||
                        std::any_of(bareX.cbegin(), bareX.cend(), [](double s) { return s < 0; });
    return last.count < 0 || failed ? 1 : 0;
}
