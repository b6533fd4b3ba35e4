#pragma once
// The catch-up at start-up: for every task with real-time copying, the source files that changed while the program
// was not running are copied into the folder of the task's latest run that is still there; for the watched sync
// pair, into the other folder of the pair. Each task's times then move
// to the moment its scan began, unless a copy failed or the scan was cut short: then they stay, and the next start
// tries again.

#include "engine/ChangedFiles.h"
#include "engine/Job.h"
#include "platform/Thread.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qk {

class incrementalScanThread : public TThread {
public:
    incrementalScanThread() = default;

    // A file time as the packed local date-time that the threshold is compared with. A file is changed when its
    // packed last-write time is later; one inside a source folder also when its status-change time is, which
    // catches files copied or moved in with an older write time.
    static quint32 FileTimeToPackedDate(const timespec& time) { return ChangedFiles::PackedTime(time); }

protected:
    void Execute() override;

private:
    class FolderScan;
    // True when every copy went through and the thread was not stopped.
    bool ScanTask(const JOBNODE& task);
    bool ScanSyncTask(const JOBNODE& task);
    void ScanSources(const QString& sources);
    void ScanFolder(const QString& folder);
    void CopyChangedFile(const QString& source);
    QString targetOf(const QString& path) const;
    bool isOwnCopy(const QString& path) const;

    quint32 m_threshold = 0;
    QString m_taskName;
    QString m_runFolder;
    QString m_ownCopies;
    QList<ChangedFiles::Failure> m_failures;
};

// Starts the scan once per program start (the main window calls it); a second call while it runs does nothing.
void StartIncrementalScan();
// Tells the scan to stop (the program is closing); it then leaves the times as they are.
void TerminateIncrementalScan();

} // namespace qk
