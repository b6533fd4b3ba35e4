#pragma once
// The plain copy of a run: one source entry (a folder with everything below it, or one file) copied below a
// target root, file by file with the program's copier, keeping modification and access times and permission bits.
// Target folders are made and reached through descriptors, like the walk's source folders.
//
// Outside sync runs an item goes to <root>/<its absolute path without the leading slash> and an existing target
// is never overwritten. In a sync run a folder entry F goes to <root>/<last component of F>/..., a file entry to
// <root>/<file name>, and a file is written to a temporary file beside its target and renamed over it once
// complete, so a stopped or failed copy never leaves a half-written target. A file is read to its end, also when it
// grew since it was listed.

#include "engine/TreeWalker.h"
#include "engine/WorkLeftovers.h"
#include "platform/FileCopy.h"

#include <QByteArray>
#include <QString>
#include <sys/stat.h>
#include <vector>

namespace qk {

class TreeCopy : private TreeWalker::Visitor {
public:
    // How the run follows and steers the copy; called on the copying thread.
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Polled per chunk and per item; true stops the copy (the file being copied fails).
        virtual bool stopRequested() = 0;
        // Blocks while the run is paused.
        virtual void waitWhilePaused() {}
        // Polled per chunk in sync runs: the notice window was closed, so the file stops at once.
        virtual bool forceClosed() { return false; }
        virtual void fileStarted(const QString& source, quint64 size) {}
        // Bytes written since the last call.
        virtual void bytesCopied(quint64 bytes) {}
        virtual void fileEnded() {}
    };

    struct Options {
        QString taskName; // tag of the log lines
        bool syncRun = false;
        bool silent = false;
        FileCopy::DataIo* io = nullptr; // the system's calls when null
        // Sync runs: an item replaces its counterpart only when it is newer, so that a later edit made on the
        // other side survives (two-way sync); otherwise the source always wins.
        bool newerOnly = false;
    };

    // The counters of a whole run (all its tasks).
    struct Counters {
        quint64 copiedBytes = 0;
        int copiedFiles = 0; // files and links
        int failedFiles = 0;
        // What the targets hold once copied, as their folder shows it: files and links, and the bytes of the files.
        // Files passed over, or that shrank or grew since they were counted, are not what the count before the run
        // said.
        quint32 storedItems = 0;
        quint64 storedBytes = 0;
    };

    enum class Outcome { Copied, Denied, Failed };
    struct FileResult {
        Outcome outcome = Outcome::Copied;
        int error = 0;                // errno of the failure
        const char* reason = nullptr; // the failed step, as the debug lines of the log name it
    };

    TreeCopy(const TreeWalker& walker, Hooks& hooks, Counters& counters, Options options);
    ~TreeCopy() override;

    // Copies one entry; true when no file failed and no folder was left unread. A destination that is full, over
    // its quota or read-only ends the copy at its first refusal, told in one log line.
    bool CopyTree(const QString& entry, const QString& targetRoot);
    bool DestinationFull() const { return m_destinationFull; }
    // Copies one file to target (which it creates; in sync runs it replaces it).
    FileResult CopyFileChunked(const QByteArray& source, const QByteArray& target);

private:
    bool enterFolder(const TreeWalker::Item& folder) override;
    void leaveFolder(const TreeWalker::Item& folder) override;
    bool file(const TreeWalker::Item& file) override;
    bool link(const TreeWalker::Item& link) override;
    void systemFolder(const QString& path) override;
    void unreadable(const QString& path, int error) override;
    bool passOverFolder(int error) override;
    bool stopRequested() override;

    QByteArray targetOf(const QByteArray& path) const;
    int targetFolder() const { return m_targets.empty() ? -1 : m_targets.back(); }
    // targetPath names the target's folder (where a sync run's work file is made).
    FileResult copyFileAt(int sourceFolder, const QByteArray& sourceName, int targetFolder,
                          const QByteArray& targetPath, const QByteArray& targetName, bool followSource);
    void report(const QString& path, int error) const;
    // newerOnly: the target holds an item at least as new as the source, which stays as it is.
    bool keepsNewerTarget(int targetFolder, const QByteArray& targetName, const struct stat& source) const;
    // Whether a target-side failure means the destination cannot take more; if so the copy ends, told once.
    bool destinationRefused(int error, const QByteArray& target);

    const TreeWalker& m_walker;
    Hooks& m_hooks;
    Counters& m_counters;
    const Options m_options;
    QByteArray m_root;
    qsizetype m_cut = 0; // sync runs: the part of a path that the target leaves out
    bool m_topFolder = false;
    bool m_failed = false;
    bool m_destinationFull = false;
    std::vector<int> m_targets; // the open target folders, innermost last
    WorkPlace m_workPlace{WorkKind::Copy};
};

} // namespace qk
