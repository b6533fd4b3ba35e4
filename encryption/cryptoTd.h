#pragma once
// The worker of the encrypt and decrypt windows: packs each chosen file or folder into a password-protected
// "<source>_<stamp>.enc" beside it, or extracts chosen items of one archive into the archive's folder. All archive
// work goes through the archive engine; the worker never touches a window: what a window shows is done by the
// window's own steps, which the worker runs on the GUI thread and waits for.
//
// One job at a time: the worker holds the unit's lock for its whole run, so an encrypt job and an extract job
// started close together run one after the other.

#include "engine/ArchiveJob.h"
#include "engine/ArchiveListing.h"
#include "engine/SourceSnapshot.h"
#include "platform/Formatting.h"
#include "platform/Thread.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace qk {

class TProgressCallback;

class cryptoThread : public TThread {
public:
    enum class Mode { Encrypt, Extract };

    // The window's steps, each run on the GUI thread while the worker waits. A window that has gone must make
    // them do nothing (they are given at creation, so they capture guarded references).
    struct Steps {
        std::function<void()> ShowProgressBars;
        // After the last item was archived (encrypt mode): the window's delete question. Outputs and Archived
        // are stable meanwhile.
        std::function<void(const cryptoThread&)> NotifyJobFinished;
        // An encrypt item failed with this result code (not a cancel): the window's failure box and bar reset.
        std::function<void(int code)> ShowEncryptError;
        // The extraction failed with this result code.
        std::function<void(int code)> ShowDecryptError;
    };

    // sink: where the engine's progress goes; kept alive by the worker for its whole run.
    cryptoThread(Mode mode, std::shared_ptr<TProgressCallback> sink, Steps steps);
    ~cryptoThread() override;

    const bool EncryptMode;
    const bool ExtractMode;
    // The derived archive password; an encrypt job with an empty one writes nothing.
    QString JobPassword;
    // Extract mode: the archive and the indices of the items to extract.
    QString ArchivePath;
    QList<int> ItemIndices;
    // Extract mode: the archive's listing as the window holds it (it maps the indices to names while the archive is
    // unchanged); null: listed again.
    std::shared_ptr<const KeptListing> Listing;
    // Encrypt mode: the paths to pack, display names allowed.
    QStringList Sources;
    // Encrypt mode: the archive made for each source attempted, in source order, the sources (resolved) whose
    // archive was written, and those of them that changed while they were archived (a file's size or modification
    // time differs, or a file appeared), so their archive may not hold what they hold now. Written by the worker
    // only; read by a window only inside NotifyJobFinished.
    QStringList Outputs;
    QStringList Archived;
    QStringList Changed;
    // Encrypt mode, inside NotifyJobFinished: whether an archived source still holds what its archive holds. The
    // question that step asks may stay open for any time, so a source is compared again just before it goes.
    bool StillAsArchived(const QString& source) const;
    // Extract mode: every chosen item was extracted.
    bool Succeeded = false;

    // Any thread: stops the running archive job and every later one.
    void CancelArchive();
    // GUI thread: cancels the worker held in running and serves events (its steps among them) until its end has
    // cleared running; nothing when running is null.
    static void Stop(cryptoThread* const& running);

    // The path unchanged when neither it nor it + ".enc" exists; else the path + "." + the first counter from 1
    // for which neither exists, so an older archive is never replaced.
    static QString MakeUniqueName(const QString& path);
    // The archive of a source at a moment: "<source>_yyyy-mm-dd_hh-nn-ss[.n].enc" beside it, the bytes of the
    // source's name that are not UTF-8 written as \xNN; a drive root's archive goes inside it, named after its last
    // component.
    static QString EncryptedFileName(const QString& source, TDateTime stamp);

protected:
    void Execute() override;
    // One item through the archive engine; the seam where a test makes an item fail.
    virtual bool compress(const QString& source, const QString& output);

private:
    void encryptItems();
    void extractItems();
    void failItem(const QString& source);

    struct Taken {
        SourceSnapshot before;
        QString output;
    };

    std::shared_ptr<TProgressCallback> m_sink;
    // Each archived source as it was when its archive began.
    QHash<QString, Taken> m_taken;
    Steps m_steps;
    ArchiveJob m_job;
};

} // namespace qk
