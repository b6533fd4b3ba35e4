/*
 * Feeds each source entry to a TreeWalker, which calls back into enterFolder, file and link; these
 * add to m_totals, which the public count returns at the end. Both counts first reset the totals
 * and the global BigFileCount, so counts running at the same time would mix their big-file
 * figures.
 */
#include "engine/SizeCount.h"

#include "core/AppContext.h"
#include "engine/Job.h"
#include "engine/SourceList.h"

#include <QDir>

namespace qk {

std::atomic<int> BigFileCount{0};

SourceCounter::SourceCounter(std::function<bool()> stop) : m_stop(std::move(stop)) {}

SourceTotals SourceCounter::CountSources(const QString& sourceList) {
    m_totals = {};
    BigFileCount = 0;
    const QString computer = appContext().MyComputerName;
    const TreeWalker walker;
    for (const QString& entry : SourceList::entries(sourceList)) {
        if (stopRequested())
            break;
        if (entry == computer) {
            for (const QString& root : SourceList::computerRoots())
                countEntry(root, walker, false);
        } else {
            // Entries are not merged here: a folder listed twice counts twice, whereas CountRun
            // drops the repeat through expand.
            countEntry(SourceList::resolveSpecialName(entry), walker, true);
        }
    }
    return m_totals;
}

SourceTotals SourceCounter::CountRun(const JOBNODE& task, bool syncRun) {
    m_totals = {};
    BigFileCount = 0;
    const QString destination = QDir::cleanPath(SourceList::resolveSpecialName(task.DestinationFile));
    const QString runRoot = syncRun ? destination : destination + QLatin1Char('/') + task.Name;
    const QStringList drives = SourceList::entries(task.SourceFile).contains(appContext().MyComputerName)
                                   ? SourceList::computerRoots()
                                   : QStringList();
    for (const QString& entry : SourceList::expand(task.SourceFile, syncRun)) {
        TreeWalker walker;
        // With destination /b and name T, source /b/x leaves out only /b/T, while source / leaves
        // out all of /b.
        walker.exclude(SourceList::isAtOrBelow(entry, destination) ? runRoot : destination);
        countEntry(entry, walker, !drives.contains(entry));
    }
    return m_totals;
}

void SourceCounter::countEntry(const QString& entry, const TreeWalker& walker, bool countFolder) {
    m_countTop = countFolder;
    m_top = true;
    walker.walk(entry, *this);
}

bool SourceCounter::enterFolder(const TreeWalker::Item& folder) {
    Q_UNUSED(folder);
    // m_top holds only until the first item, so a drive root with two folders gives 2, not 3.
    if (!m_top || m_countTop)
        ++m_totals.folders;
    m_top = false;
    return true;
}

bool SourceCounter::file(const TreeWalker::Item& file) {
    m_top = false;
    ++m_totals.files;
    m_totals.size += quint64(file.st.st_size);
    // Exactly 4294967296 bytes counts as big; one byte less still fits on FAT32.
    if (quint64(file.st.st_size) >= kBigFileSize)
        ++BigFileCount;
    return true;
}

bool SourceCounter::link(const TreeWalker::Item& link) {
    Q_UNUSED(link);
    // A run copies the link itself, which holds no bytes of its own.
    ++m_totals.files;
    return true;
}

bool SourceCounter::stopRequested() {
    return m_stop && m_stop();
}

} // namespace qk
