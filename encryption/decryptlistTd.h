#pragma once
// Lists an archive into a tree of its own, away from the GUI thread; the window takes the tree over on the GUI
// thread once the listing has ended.

#include "engine/ArchiveJob.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveTree.h"
#include "platform/Thread.h"

#include <QList>
#include <functional>
#include <memory>

namespace qk {

class decryptlistThread : public TThread {
public:
    explicit decryptlistThread(QString archivePath);
    ~decryptlistThread() override;

    const QString ArchivePath;
    // Asked only when the archive does not list (its names may be encrypted): the archive-check library's
    // answer, which the thread keeps in CheckResult. An archive that lists leaves 4 there.
    std::function<int(const QString&)> Check;
    int CheckResult = 4;
    // Filled by the listing; handed over when the thread has ended.
    std::unique_ptr<ArchiveNode> RootNode;
    QList<ItemIndex> ItemIndexes;
    // The listing kept for the extraction of chosen items.
    std::shared_ptr<KeptListing> Listing;

    // Any thread: ends the listing early.
    void Cancel();

protected:
    void Execute() override;

private:
    class Sink;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<ArchiveJob> m_job;
};

} // namespace qk
