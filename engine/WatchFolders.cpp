/*
 * Turns the text of a source list into paths and adds them to a watcher. ExpandSourceList works
 * through a queue, so that one entry can be replaced by several in its place; AddWatchFolders
 * passes the result to AddPathsToWatcher, and expands nothing for a task without a watcher.
 */
#include "engine/WatchFolders.h"

#include "core/AppContext.h"
#include "engine/FileSystemWatcher.h"
#include "engine/Job.h"
#include "engine/SourceList.h"
#include "platform/Drives.h"

#include <deque>

namespace qk {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// Every text before a CR LF is an entry; a list without any CR LF is one entry.
std::deque<QString> entriesOf(QString text) {
    // "A" gives A, "A\r\nB\r\n" gives A and B, and an empty text gives one empty entry.
    if (!text.contains(kLineBreak))
        text += kLineBreak;
    std::deque<QString> entries;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(kLineBreak); end >= 0; end = text.indexOf(kLineBreak, start)) {
        entries.push_back(text.mid(start, end - start));
        start = end + kLineBreak.size();
    }
    return entries;
}

} // namespace

QStringList ExpandSourceList(const QString& sources) {
    const AppContext& ctx = appContext();
    std::deque<QString> pending = entriesOf(sources);
    QStringList paths;
    while (!pending.empty()) {
        const QString entry = pending.front();
        pending.pop_front();
        // Without the test for an empty name, an empty entry would match it and bring in the
        // drives.
        if (!ctx.MyComputerName.isEmpty() && entry == ctx.MyComputerName) {
            // Each root becomes an entry of its own, the highest first.
            for (const QString& root : Drives::computerRoots(ctx.IncludeNetworkDrives))
                pending.push_front(root);
            continue;
        }
        paths.append(SourceList::resolveSpecialName(entry));
    }
    return paths;
}

void AddWatchFolders(const JOBNODE& task, const QString& sources) {
    if (task.Watcher)
        AddPathsToWatcher(task.Watcher, ExpandSourceList(sources));
}

void AddPathsToWatcher(FileSystemWatcher* watcher, const QStringList& paths) {
    if (!watcher)
        return;
    for (const QString& path : paths)
        watcher->AddPath(path);
}

} // namespace qk
