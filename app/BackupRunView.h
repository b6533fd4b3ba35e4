#pragma once
// Carries a backup run's reports to the windows that show it: the backup progress window of a visible run, or the
// schedule notice window of a silent one. Reports from the worker are merged and applied on the GUI thread at most
// every kFlushMs, so the worker never waits for a repaint and the GUI thread is not woken for every small file;
// the free-space check waits until its message box was answered, and the end of the run until all was shown.

#include "engine/BackupSink.h"

#include <QString>
#include <memory>
#include <mutex>

namespace qk {

class BackupRunView : public BackupSink, public std::enable_shared_from_this<BackupRunView> {
public:
    BackupRunView(bool silent, int silentKind, bool syncRun);

    void freeSpaceChecked(const QString& taskName, quint64 totalSize, bool known, quint64 freeBytes,
                          bool enough) override;
    void showStatus(const QString& text) override;
    void showFile(const QString& path, quint64 size, quint64 unit) override;
    void showCounts(int copied, int total, int failed) override;
    void showArchiveMessage(const QString& text) override;
    void showPercent(int percent) override;
    void taskEnded() override;
    void nextTaskStarted() override;
    void runEnded() override;

    // The notice text of a silent run at a percent: "<prefix>: ( n% )".
    static QString silentProgressText(int percent, int silentKind, bool syncRun);

private:
    static constexpr int kFlushMs = 40;

    struct Pending {
        bool copying = false;
        QString copyingText;
        bool size = false;
        quint64 fileSize = 0;
        quint64 sizeUnit = 0;
        bool counts = false;
        int copied = 0;
        int total = 0;
        int failed = 0;
        bool processed = false;
        QString processedText;
        int percent = -1;
        bool taskEnded = false;
        bool nextTask = false;
        bool runEnded = false;
    };

    template <typename Change> void update(Change change);
    void flush();
    void apply(const Pending& pending);

    const bool m_silent;
    const int m_kind;
    const bool m_syncRun;
    std::mutex m_lock;
    Pending m_pending;
    bool m_posted = false;
    int m_shownPercent = 0; // GUI thread
};

} // namespace qk
