#pragma once
// What a backup run tells the window that shows it. The run calls these on its worker thread; an implementation
// carries them to its windows on the GUI thread itself. Progress reports may be merged (only the latest counts);
// freeSpaceChecked returns once it has been shown, so its message box comes before the run goes on.

#include <QString>
#include <QtGlobal>

namespace qk {

class BackupSink {
public:
    virtual ~BackupSink() = default;

    // A task's free-space check: its name and total size, then the destination's free bytes (known false: the
    // filesystem could not be asked) and whether they are enough.
    virtual void freeSpaceChecked(const QString& taskName, quint64 totalSize, bool known, quint64 freeBytes,
                                  bool enough) {}
    // A status text in place of the file being copied.
    virtual void showStatus(const QString& text) {}
    // The file being copied or added and its size; unit as FormatByteSize takes it (0: chosen by size).
    virtual void showFile(const QString& path, quint64 size, quint64 unit) {}
    // Files copied so far, the task's file count, files failed.
    virtual void showCounts(int copied, int total, int failed) {}
    // An archive job's message in place of the counts.
    virtual void showArchiveMessage(const QString& text) {}
    // The run's percent (0-100), reported when it changes.
    virtual void showPercent(int percent) {}
    // A task has ended (its elapsed time stops).
    virtual void taskEnded() {}
    // A further task taken from the run queue is about to run.
    virtual void nextTaskStarted() {}
    // The last task has ended.
    virtual void runEnded() {}
};

} // namespace qk
