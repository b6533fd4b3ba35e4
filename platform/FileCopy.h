#pragma once
// The program's one file copier: the data (holes of sparse files stay holes), the modification and access times and
// the permission bits of a regular file, in chunks between which the caller can pause or stop the copy.
//
// A copy is either written under its name at once (never over an existing file), or written to a hidden work file
// beside the target and moved into place when complete, replacing the target or not. A reader or a watcher of the
// target folder then never sees half a file under the real name, and a failed or stopped copy leaves nothing.
//
// Both ends are given as a folder descriptor and a name, so paths of any length can be copied; the path forms take
// the current directory as folder. The source is never followed when it is a symbolic link (unless asked) and must
// be a regular file: a FIFO or device put in its place is refused without a wait.

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>

namespace qk::FileCopy {

enum class Placement {
    New,          // written under its name, which must be free
    AtomicNew,    // through a work file, moved to its name only when that is still free
    AtomicReplace // through a work file, moved over whatever has the name
};

// Which step failed, for callers that tell reading from writing.
enum class Step { None, OpenSource, StatSource, OpenTarget, Read, Write, SetTimes, Place, Stopped };

struct Result {
    int error = 0; // errno of the failed step; ECANCELED when stopped, EEXIST when the name is taken
    Step step = Step::None;
    bool ok() const { return error == 0; }
};

// The calls that move a file's bytes. A test puts in one that fails as a full or broken drive would.
class DataIo {
public:
    virtual ~DataIo() = default;
    virtual ssize_t copyRange(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t size);
    virtual ssize_t readAt(int fd, void* buffer, size_t size, off_t offset);
    virtual ssize_t writeAt(int fd, const void* buffer, size_t size, off_t offset);
    // Writes everything the filesystem holding fd keeps in memory to the drive. 0 or an errno.
    virtual int syncFileSystem(int fd);
};

struct Options {
    Placement placement = Placement::AtomicNew;
    // Asked before every chunk (it may wait while the caller is paused); true stops the copy.
    std::function<bool()> stop;
    // Told after every chunk how many bytes it moved.
    std::function<void(qint64)> copied;
    // Opens a source that is a symbolic link through it (a link the user named as a source).
    bool followSourceLink = false;
    DataIo* io = nullptr; // the system's calls when null
};

// The step of a copy through user space (and of progress, pause and stop for it).
constexpr qint64 kChunkSize = 524288;
// The kernel copies within the filesystem without a buffer; asked for 512 KiB at a time its per-call cost makes a big
// file a quarter slower than cp, so it takes 16 chunks per call (still a few milliseconds between checks).
constexpr qint64 kKernelCopyBytes = 16 * kChunkSize;

// The target's folder must exist. A name may hold a folder part, taken relative to its folder; the work file is
// always made in the target's own folder, so it is on the target's filesystem.
Result copyAt(int sourceFolder, const QByteArray& sourceName, int targetFolder, const QByteArray& targetName,
              const Options& options);
Result copy(const QString& source, const QString& target, const Options& options);
// The same for paths as the filesystem's bytes (names that are not UTF-8).
Result copy(const QByteArray& source, const QByteArray& target, const Options& options);

// A fresh name of the work files above (hidden and random), for a file that arrives by other means and is moved
// into place by its writer, who creates it only where no file has that name yet.
QByteArray newWorkFileName();

// True for the names of the work files above, exactly as they are made (the prefix and the random part of its length
// and letters), so that a user's own file that merely starts the same is never taken for one: watchers and walks
// pass them over, and the clean-up of killed jobs takes nothing else.
bool isWorkFileName(const QString& fileName);
bool isWorkFileName(const QByteArray& fileName);

// Puts everything written to the filesystem that holds the folder on the drive (a copy is not safe from an unplug or
// a power cut before). 0 or an errno: a drive that failed a write since it was mounted says so here.
int flushFileSystem(const QString& folder, DataIo* io = nullptr);

// True when the error means the destination cannot take more: full, over quota, or read-only.
bool isDestinationFull(int error);

// Gives an item (a folder after its content was copied, or a link itself) the times of a stat result. Failures are
// ignored: an item's times are not worth a failed copy.
void setTimesAt(int folder, const QByteArray& name, const struct timespec& accessed, const struct timespec& modified);
// The same from one path to another, the source read without following a link.
void copyFolderTimes(const QString& source, const QString& target);

} // namespace qk::FileCopy
