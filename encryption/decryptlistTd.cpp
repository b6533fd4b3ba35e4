/*
 * Lists an archive on a worker thread: the sink puts each reported item into the flat index list
 * and the tree, while the kept listing is passed along for a later extraction.
 */
#include "encryption/decryptlistTd.h"

#include "engine/Crypto.h"
#include "engine/TProgressCallback.h"

namespace qk {

class decryptlistThread::Sink : public TProgressCallback {
public:
    explicit Sink(decryptlistThread& owner) : m_owner(owner) {}
    void sZiplistfileEvent(const ArchiveItem& item) override {
        m_owner.ItemIndexes.append({item.name, item.index});
        // A folder goes in as exactly 16, even from 17; a file's 33 stays 33.
        AddItemToArchiveTree(*m_owner.RootNode, item.name, item.index, item.isFolder() ? 16 : item.attributes & ~16);
    }

private:
    decryptlistThread& m_owner;
};

decryptlistThread::decryptlistThread(QString archivePath)
    : ArchivePath(std::move(archivePath)), RootNode(std::make_unique<ArchiveNode>()),
      Listing(std::make_shared<KeptListing>()), m_sink(std::make_unique<Sink>(*this)),
      m_job(std::make_unique<ArchiveJob>(ArchiveJob::Kind::Other, m_sink.get())) {}

decryptlistThread::~decryptlistThread() = default;

void decryptlistThread::Cancel() {
    // Set first, so that Execute does not ask Check when the cancelled listing fails.
    Terminate();
    SevenZipCancel(*m_job);
}

void decryptlistThread::Execute() {
    if (SevenZipList(ArchivePath, *m_job, Listing.get()) < 0 && !Terminated() && Check)
        CheckResult = Check(ArchivePath);
}

} // namespace qk
