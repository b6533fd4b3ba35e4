#pragma once
// Counting the files, folders and bytes that a source list names, with the walk a run uses, so that the counts
// match what a run copies. Files of 4 GiB or more are counted besides, for the FAT32 warning.

#include "engine/TreeWalker.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace qk {

struct JOBNODE;

// Files of 4 GiB or more found by the last count (read by the FAT32 warnings).
extern std::atomic<int> BigFileCount;
constexpr quint64 kBigFileSize = 4294967296ULL;

struct SourceTotals {
    quint64 size = 0;
    int files = 0;
    int folders = 0;
};

class SourceCounter : private TreeWalker::Visitor {
public:
    // stop is polled after every item; a stopped count keeps what it has counted. Empty: never stops.
    explicit SourceCounter(std::function<bool()> stop = {});

    // The counters' own reading of a source list: every entry before a CR LF; the computer's display name counts
    // its drives (not as folders), the special-name rule applies, a folder counts itself and what lies below it.
    SourceTotals CountSources(const QString& sourceList);
    // The sources of a run, as the run will walk them: its work list, never entering the task's destination.
    SourceTotals CountRun(const JOBNODE& task, bool syncRun);

private:
    void countEntry(const QString& entry, const TreeWalker& walker, bool countFolder);
    bool enterFolder(const TreeWalker::Item& folder) override;
    bool file(const TreeWalker::Item& file) override;
    bool link(const TreeWalker::Item& link) override;
    bool stopRequested() override;

    std::function<bool()> m_stop;
    SourceTotals m_totals;
    bool m_countTop = true;
    bool m_top = false;
};

} // namespace qk
