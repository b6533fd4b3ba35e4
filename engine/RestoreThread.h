#pragma once
// The restore of one recorded run: a compressed run is unpacked by the archive engine, a plain run is walked and
// copied file by file, either back to where each item came from or below <chosen folder>/Restored Files QM.
//
// Nothing is half-written: every file goes to a work file beside its target and replaces it only when complete, so a
// cancelled restore leaves each existing file as it was. Restored files keep their stored modification times, which
// is also what the keep-the-newer mode compares.
//
// A plain run's destination is reached folder by folder through descriptors, never through a symbolic link below a
// chosen folder (a link restored there earlier, or put there by hand, would carry files elsewhere); at the original
// place the user's own links lead on, but never one the restore made. Names are the filesystem's bytes throughout.
// Files or bytes that the run's record counts and its folder lacks make the restore fail.

#include "engine/HistoryRecord.h"
#include "engine/TProgressCallback.h"
#include "engine/TreeWalker.h"
#include "engine/WorkLeftovers.h"
#include "platform/Thread.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qk {

class ArchiveJob;

// What a restore tells the window that shows it. Called on the restoring thread; an implementation carries the
// texts to its window itself (and drops them when the window is gone).
class RestoreSink {
public:
    virtual ~RestoreSink() = default;
    // The file being restored, or the result word at the end.
    virtual void showStatus(const QString& text) {}
    // The processed-files line, or the archiver's message when unpacking failed.
    virtual void showProcessed(const QString& text) {}
    // 0..100, told when it changes.
    virtual void showPercent(int percent) {}
};

class restoreThread : public TThread, private TreeWalker::Visitor, private TProgressCallback {
public:
    // What happens to a file that already exists where an item goes.
    enum DuplicateModes { KeepNewer = 0, Overwrite = 1, Skip = 2 };
    // How the restore ended.
    enum class Outcome { Running, Done, Cancelled, WithErrors, NotFound, ExtractFailed };

    explicit restoreThread(std::shared_ptr<RestoreSink> sink);
    ~restoreThread() override;

    // Set by the creator before Start.
    bool ToOriginalPlace = true;
    int DuplicateMode = KeepNewer;
    BackupHistoryRecord ChosenCopyRecord;
    QString TargetFolder; // used when ToOriginalPlace is false
    QString TaskName;     // tag of the event-log lines

    // Any thread: holds the restore at its next file, chunk or archive report, or lets it go on.
    void Pause(bool paused);
    bool Paused() const { return m_paused; }
    // Any thread: cancels the archive job of a compressed run.
    void CancelExtraction();
    // Any thread: lets a pause go, cancels the archive job and ends the walk; the file in progress is dropped.
    void CancelRestore();

    // 0 none, 1 the run was not found, 3 unpacking failed.
    int RestoreStatus() const { return m_status; }
    Outcome Result() const { return m_outcome; }
    int ProcessedCount() const { return m_processed; }
    int FailedCount() const { return m_failed; }
    int SkippedCount() const { return m_skipped; }
    int KeptCount() const { return m_kept; }
    // The processed-files line for the current counts.
    QString ProcessedLine() const;

    // <destination, its special name resolved>/<task>/<run folder> of a record.
    static QString RunFolderOf(const BackupHistoryRecord& record);
    // True when the folder is the run folder of the record or lies inside it: restoring into it would copy the
    // run into itself.
    static bool InsideRunFolder(const QString& folder, const BackupHistoryRecord& record);

protected:
    void Execute() override;

private:
    void restoreArchive(const QString& runFolder);
    void restorePlain(const QString& runFolder);
    void finish();
    void showError();
    void showProcessed();
    void addBytes(quint64 bytes);
    bool waitWhilePaused();
    void checkCompleteness();

    // A destination folder of the walk, held open; fd -1 when it could not be made, error then says why.
    struct DestFolder {
        int fd = -1;
        int error = 0;
        QByteArray path; // for messages
    };
    DestFolder openDestinationRoot();
    int openFolderIn(const DestFolder& parent, const QByteArray& name);
    void reportFolder(const DestFolder& folder);
    bool keepExisting(const struct stat& item, int folder, const QByteArray& name, bool isFile);

    // TreeWalker::Visitor
    bool enterFolder(const TreeWalker::Item& folder) override;
    void leaveFolder(const TreeWalker::Item& folder) override;
    bool file(const TreeWalker::Item& file) override;
    bool link(const TreeWalker::Item& link) override;
    void unreadable(const QString& path, int error) override;
    bool stopRequested() override;

    // TProgressCallback: the archive job's reports.
    void sZipCurrentExtraFileName(const QString& fileName, qint64 fileSize) override;
    bool wantsEveryExtractedFile() const override { return false; }
    void sZipMessage(int code, const QString& message, const QString& fileName) override;
    void sZipPlaced(const QString& fileName, qint64 fileSize, Placed how) override;
    void sZipNotPlaced(const QString& fileName, const QString& why) override;
    void showPercent(int percent) override;

    const std::shared_ptr<RestoreSink> m_sink;
    QByteArray m_root;     // the run folder being walked
    QByteArray m_destRoot; // "" for the original place, else <target>/Restored Files QM
    std::vector<DestFolder> m_dest; // the destination folders of the walk, innermost last
    QSet<QByteArray> m_madeLinks;   // links this restore made, by destination path
    quint32 m_itemsSeen = 0;        // files and links found in the run folder
    quint64 m_bytesSeen = 0;        // and the bytes of those files
    // What the run's record counts when the restore starts.
    std::atomic<quint32> m_expectedItems{0};
    std::atomic<quint64> m_expectedBytes{0};
    std::optional<WorkPlace> m_copyPlace; // while the walk runs

    std::mutex m_jobMutex;
    ArchiveJob* m_job = nullptr;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
    std::atomic<bool> m_paused{false};

    std::atomic<int> m_status{0};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    std::atomic<int> m_processed{0};
    std::atomic<int> m_failed{0};
    std::atomic<int> m_skipped{0};
    std::atomic<int> m_kept{0};
    std::atomic<quint64> m_bytesDone{0};
    int m_percent = -1;
};

} // namespace qk
