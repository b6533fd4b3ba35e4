#pragma once
// Shared set-up of the real-time tests: a private HOME holding sources, a destination with a task's latest run,
// the task itself in the list and the registry, and waits for what the listen threads do.

#include "engine/ChangedFiles.h"
#include "engine/FileSystemWatcher.h"
#include "engine/HistoryRecord.h"
#include "engine/JobStore.h"
#include "core/Log.h"
#include "engine/WatchFolders.h"
#include "platform/Clock.h"
#include "tests/engine/JobTestSupport.h"
#include "tests/support/InotifyCount.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::test {

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(ChangedFiles::FolderOf(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(data);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets a file's modification time, as a TDateTime in local time.
inline void setModified(const QString& path, TDateTime when) {
    const qint64 ms = toQDateTime(when).toMSecsSinceEpoch();
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

inline qint64 modifiedNs(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The stamped copies beside name in folder ("a_2024-01-02_03-04-05.txt" beside "a.txt").
inline QStringList stampedSiblings(const QString& folder, const QString& stem, const QString& extension) {
    const QRegularExpression stamped(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(stem) + R"(_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?)" +
        QRegularExpression::escape(extension)));
    return QDir(folder).entryList(QDir::Files).filter(stamped);
}

inline QString eventLog() {
    return QString::fromUtf8(readFile(EventLogPath()));
}

// Rows of a source written as the desktop's display name and a folder below it ("Desktop" stands for
// <HOME>/Desktop), with either separator.
inline void addDisplayPathRows() {
    appContext().DesktopName = QStringLiteral("Desktop");
    QTest::addColumn<QString>("written");
    QTest::newRow("slash") << "Desktop/notes";
    QTest::newRow("backslash") << "Desktop\\notes";
}

class RealTimeFixture {
public:
    RealTimeFixture() {
        appContext().UserName = QStringLiteral("ann");
        appContext().ComputerName = QStringLiteral("desk");
        QDir().mkpath(path("dest"));
    }
    ~RealTimeFixture() {
        for (FileSystemWatcher* watcher : m_watchers)
            watcher->StopWatching();
    }

    QString path(const QString& relative) const { return jobs.home.path() + "/" + relative; }

    // A real-time backup task of the sources whose latest run started a day ago and whose threshold is a minute
    // back; its run folder exists.
    JOBNODE backupTask(const QStringList& sources) {
        JOBNODE task;
        task.Id = 45000.5 + m_tasks++;
        task.Name = QStringLiteral("Daily");
        task.Incremental = true;
        for (const QString& source : sources)
            task.SourceFile += source + "\r\n";
        task.DestinationFile = path("dest");
        task.LastBackupTime = Clock::Now() - 1;
        task.LastIncrementalTime = task.LastSyncTime = Clock::Now() - 60.0 / 86400;
        QDir().mkpath(RunFolderPath(task.DestinationFile, task.Name, task.LastBackupTime));
        return task;
    }

    // Puts the task into the list and the registry.
    void store(const JOBNODE& task) {
        AppendJobNode(task);
        QVERIFY(SaveCurrentJob(task));
    }

    // Starts watching the given folders for the stored task, and waits until the watches are in place.
    FileSystemWatcher* watch(const JOBNODE& task, const QStringList& paths) {
        FileSystemWatcher* watcher = FileSystemWatcher::create(task.Id);
        AddPathsToWatcher(watcher, paths);
        m_watchers.append(watcher);
        if (!watcher->StartWatching() || !watcher->WaitUntilWatching(10000))
            qWarning("the watch did not start");
        return watcher;
    }

    static QString runOf(const JOBNODE& task) {
        return RunFolderPath(task.DestinationFile, task.Name, task.LastBackupTime);
    }
    static QString copyOf(const JOBNODE& task, const QString& source) { return PlainRunItemPath(runOf(task), source); }

    static JOBNODE stored(TDateTime id) {
        JOBNODE task;
        CopyJobById(id, task);
        return task;
    }

    JobFixture jobs;

private:
    QList<FileSystemWatcher*> m_watchers;
    int m_tasks = 0;
};

} // namespace qk::test
