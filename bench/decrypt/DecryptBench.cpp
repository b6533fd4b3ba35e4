// Lists an archive into the decrypt window's tree as its listing thread does, then collects the archive indices of
// every row of the widest folder as Decrypt does with all of them ticked. Prints both times in seconds.

#include "engine/ArchiveTree.h"
#include "engine/Crypto.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: decrypt_bench <archive>\n");
        return 2;
    }
    TreeSink sink;
    ArchiveJob job(ArchiveJob::Kind::Other, &sink);
    QElapsedTimer timer;
    timer.start();
    const int count = SevenZipList(QString::fromLocal8Bit(argv[1]), job);
    const double listing = timer.nsecsElapsed() / 1e9;
    timer.restart();
    QList<qint64> chosen;
    for (const ArchiveNode* row = widestFolder(sink.root)->FirstChild; row; row = row->NextSibling)
        chosen += row->subtreeItems();
    std::sort(chosen.begin(), chosen.end());
    const double collecting = timer.nsecsElapsed() / 1e9;
    std::printf("items %d listing %.3f collecting %.3f chosen %lld\n", count, listing, collecting,
                static_cast<long long>(chosen.size()));
    return count < 0 ? 1 : 0;
}
