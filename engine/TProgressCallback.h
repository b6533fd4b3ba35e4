#pragma once
// The progress sink of an archive job. The caller hands one with the job, so reports reach the window of that
// job's own kind; the windows derive from it and marshal to the GUI thread themselves. Every method is called on
// the job's thread.

#include "engine/ArchiveItem.h"

#include <QString>

namespace qk {

class TProgressCallback {
public:
    TProgressCallback() = default;
    virtual ~TProgressCallback();
    TProgressCallback(const TProgressCallback&) = delete;
    TProgressCallback& operator=(const TProgressCallback&) = delete;

    // The bytes the whole job will process.
    virtual void sZipPreProgress(qint64 total);
    // Bytes done in the whole job; turns them into a percentage and calls showPercent when it changed.
    void sZipProgress(const QString& fileName, qint64 done);
    // A file being added (its source path) or extracted (its final path); never called with an empty name.
    virtual void sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) {}
    virtual void sZipCurrentExtraFileName(const QString& fileName, qint64 fileSize) {}
    // True when every extracted file must be told as it starts (a window that lists them); false when the file in
    // hand, told now and then, is enough (a status line). 7zz is then spared a line per file, which costs an
    // archive of many small files several per cent of its extraction time.
    virtual bool wantsEveryExtractedFile() const { return true; }
    // A failure of the job or of one of its items: the result code, its text, and the file it concerns (may be
    // empty).
    virtual void sZipMessage(int code, const QString& message, const QString& fileName) {}
    // An item a backup's archive is made without, because it could not be read or vanished during the job: its
    // path, the system's error number (0 when unknown) and 7zz's words for it.
    virtual void sZipSkipped(const QString& fileName, int systemError, const QString& message) {}
    // A regular file of an extraction at its final place: written, written after the file there went to the trash,
    // or the file already there left as it was because the job skips existing files or keeps those as new as the
    // item or newer. Called once the archive has unpacked without error, file by file as they are placed.
    enum class Placed { Written, Replaced, Skipped, Kept };
    virtual void sZipPlaced(const QString& fileName, qint64 fileSize, Placed how) {}
    // An item of an extraction that could not be put at its place (fileName), and why; the job goes on with the
    // others.
    virtual void sZipNotPlaced(const QString& fileName, const QString& why) {}
    // Called after every compression and extraction job, successful or not.
    virtual void updateFinishMessage() {}
    // One item of a listing, in archive order.
    virtual void sZiplistfileEvent(const ArchiveItem& item) {}

    qint64 total() const { return m_total; }
    // The bar position for done bytes of total: done*100/total below a total of 100, done/(total/100) above, in
    // integer divisions; 0 for an empty job, never above 100.
    static int percentOf(qint64 done, qint64 total);

protected:
    virtual void showPercent(int percent) {}

private:
    qint64 m_total = 0;
    int m_shown = -1;
};

} // namespace qk
