#pragma once
// The archiver of one job: makes, lists and unpacks 7z archives by running 7zz, and reports to the job's sink.
//
// Every archive it writes is a standard 7z archive: LZMA at the fast level (3) with a 32 KB dictionary, names not
// encrypted (they list without the password), file data in 7zAES when a password is given. A failed or cancelled
// job leaves no trace: an archive is written in a work folder beside its final place and moved there only when
// complete; an extraction is unpacked into a work folder and moved into place only when 7zz succeeded, so an
// existing file is never touched by a failing job.
//
// The engine's functions (Crypto.h) run it under the engine's one-job-at-a-time lock; a window that drives an
// archiver of its own may use it directly.

#include "engine/SevenZipOutput.h"
#include "platform/SevenZipProcess.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

struct stat;

namespace qk {

// Keep mode's test: the existing file's last-write time, at the two-second step of the packed dates that restores
// have always compared, is the same as the stored one or later.
bool ExistingIsAsNew(qint64 existingSecs, qint64 storedSecs);

class ArchiveJob;
class JobFiles;
class KeptListing;
class SourceWalker;
struct ArchiveItem;

class SevenZipArchiver {
public:
    explicit SevenZipArchiver(ArchiveJob& job) : m_job(job) {}

    QString SZFileName;
    // Goes to 7zz through its standard input only. Empty: no encryption, and none offered when unpacking.
    QString Password;
    bool Solid = false;
    // Names are stored relative to this folder; empty: stored as full paths without the leading slash.
    QString BaseFolder;
    // Adding: an item that cannot be read or vanishes during the job is left out of the archive and told to the
    // sink (sZipSkipped) instead of failing the job, as a backup wants it. Write errors still fail it.
    bool SkipUnreadable = false;
    // Adding: a source that is a symbolic link is stored as the link (the caller resolved the ones it wants
    // followed); otherwise it is followed.
    bool KeepSourceLinks = false;
    // Listing: the items are kept here as well, for a later unpacking of chosen items.
    KeptListing* Keep = nullptr;
    // Unpacking chosen items: the listing kept earlier, taken in place of a fresh one while the archive's file is
    // unchanged.
    const KeptListing* Listed = nullptr;

    // Each result is a code of SevenZipCode; the job's result is set to it as well.
    int add(const QStringList& sources);
    // Unpacks every item below folder; "/" puts each item back at the path its name gives.
    int extract(const QString& folder);
    // Unpacks the items with these archive indices below folder.
    int extractItems(const QList<int>& indices, const QString& folder);
    // Hands every item to the sink; the number of items, or minus the result code when the archive cannot be read.
    int list();

private:
    struct Wanted;
    // Runs 7zz to its end; stop asks it to end early. The exit status, or -2 when it could not be started.
    int run(const QList<QByteArray>& args, const QByteArray& workingDir, const QByteArray& input,
            const SevenZipProcess::OutputHandler& handler, const bool& stop);
    int resultOf(int exitCode, const SevenZipOutput& output) const;
    int resultWithSkips(int exitCode, const SevenZipOutput& output, const SourceWalker& walker, QIODevice& list,
                        const QByteArray& prefix, const QSet<QByteArray>& taken,
                        QList<SevenZipOutput::Error>* skipped) const;
    // registered: the job's child, paused and cancelled with it; otherwise (a listing beside the job's own child)
    // only a cancel ends it, and abandon does too.
    int listItems(const std::function<void(const ArchiveItem&)>& onItem, qint64* count, SevenZipOutput& output,
                  bool registered = true, const std::atomic<bool>* abandon = nullptr);
    int unpack(const QString& folder, const QList<int>* indices);
    // The chosen names that 7zz may have missed (see realNames) unpacked once more by a pattern.
    int unpackLineBreakNames(const QString& archive, const QByteArray& stage, const std::vector<Wanted>& wanted);
    // stage: the job's work folder, which holds the list of names given to 7zz.
    int readLinkTargets(const QString& archive, const QByteArray& stage, std::vector<Wanted>& wanted,
                        SevenZipOutput& output);
    // Moves the unpacked items from the work folder to base/name and makes the links; insideBase: nothing may
    // reach base/name through a link already on disk below base.
    int place(const std::vector<Wanted>& wanted, const QByteArray& stage, const QByteArray& base, bool insideBase,
              JobFiles& files);
    // True when the job's mode leaves the file at dest in place of the unpacked item (told to the sink).
    bool keepExisting(const struct stat& item, const QByteArray& dest);
    // In the trash mode, the file or link at dest goes to the trash (replaced tells whether there was one).
    int trashExisting(const QByteArray& dest, bool* replaced);
    static QHash<QByteArray, QList<QByteArray>> lineBreakPaths(const QByteArray& stage);
    // chosenOnly: the items are some of the archive's; listedTimes: how many of the archive's items are listed under
    // each name that holds a "_".
    std::vector<Wanted> realNames(const std::vector<Wanted>& wanted, const QByteArray& stage, const QByteArray& base,
                                  bool chosenOnly, const QHash<QByteArray, int>& listedTimes);
    // An item that cannot be put at dest: told to the sink and counted, the job goes on.
    void notPlaced(const QByteArray& dest, const QString& why);
    static QSet<QByteArray> regularFilesIn(const QByteArray& folder);
    int report(int code, const SevenZipOutput* output, const QString& message = {}, const QString& file = {});
    QByteArray passwordInput() const;

    ArchiveJob& m_job;
    // Why placing failed, when it knows better than the result code.
    struct {
        QString message;
        QString file;
    } m_failure;
    int m_notPlaced = 0;
    // Why 7zz could not be started, when it could not.
    QString m_startFailure;
    bool m_moveWhole = true; // folders not at their place yet may be moved there whole from the work folder
};

} // namespace qk
