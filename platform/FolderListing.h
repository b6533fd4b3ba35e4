#pragma once
// What a folder holds, read with lstat: symbolic links are never followed, and FIFOs, sockets and devices come out
// as "other" so that no walk ever opens them.

#include <QList>
#include <QString>
#include <ctime>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace qk {

struct FolderEntry {
    enum Kind { File, Folder, Other };
    QString name; // the entry's own name, or the whole path for FolderListing::entry
    Kind kind = Other;
    qint64 size = 0;
    timespec modified{};
    timespec changed{}; // status change: also moves when a file is copied, moved or linked into a folder
    dev_t device = 0;
};

namespace FolderListing {

// The entries of folder, "." and ".." left out, in the order the filesystem gives. Empty with ok false when the
// folder cannot be read.
QList<FolderEntry> entries(const QString& folder, bool* ok = nullptr);
// The first sub-folder of folder (by lstat: a link is no folder) that accept takes; the rest of the folder is not
// read. Nothing when none does or the folder cannot be read.
std::optional<FolderEntry> firstFolder(const QString& folder, const std::function<bool(const FolderEntry&)>& accept);
// The sub-folders of folder (by lstat: a link is no folder), in the order the filesystem gives; files cost nothing
// but their listing.
QList<FolderEntry> folders(const QString& folder);
// The item at path itself; nothing when it does not exist.
std::optional<FolderEntry> entry(const QString& path);

} // namespace FolderListing
} // namespace qk
