#include "platform/FolderListing.h"

#include "platform/FileName.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qk::FolderListing {

namespace {

FolderEntry fromStat(const QString& name, const struct stat& st) {
    FolderEntry e;
    e.name = name;
    if (S_ISREG(st.st_mode))
        e.kind = FolderEntry::File;
    else if (S_ISDIR(st.st_mode))
        e.kind = FolderEntry::Folder;
    e.size = st.st_size;
    e.modified = st.st_mtim;
    e.changed = st.st_ctim;
    e.device = st.st_dev;
    return e;
}

} // namespace

QList<FolderEntry> entries(const QString& folder, bool* ok) {
    QList<FolderEntry> result;
    DIR* dir = ::opendir(FileName::encode(folder).constData());
    if (ok)
        *ok = dir != nullptr;
    if (!dir)
        return result;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
            names.emplace_back(name);
    }
    // Each entry costs a system call that waits on nothing else, so a large folder is read by a few threads at
    // once, each a run of the names, and the runs are joined in the order the filesystem gave.
    const int fd = ::dirfd(dir);
    const auto statRun = [&](size_t from, size_t to, QList<FolderEntry>& into) {
        into.reserve(qsizetype(to - from));
        for (size_t i = from; i < to; ++i) {
            struct stat st;
            // An entry that went away between the listing and the stat is simply not there any more.
            if (::fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                into.append(fromStat(FileName::decode(names[i].c_str()), st));
        }
    };
    constexpr size_t kNamesPerThread = 2048;
    constexpr size_t kMostThreads = 4;
    const size_t threads = std::clamp<size_t>(names.size() / kNamesPerThread, 1, kMostThreads);
    const size_t run = (names.size() + threads - 1) / threads;
    std::vector<QList<FolderEntry>> runs(threads);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        const size_t from = t * run;
        const size_t to = std::min(names.size(), (t + 1) * run);
        try {
            helpers.emplace_back(statRun, from, to, std::ref(runs[t]));
        } catch (const std::system_error&) {
            statRun(from, to, runs[t]); // no thread to be had: this one reads the run itself
        }
    }
    statRun(0, std::min(names.size(), run), runs[0]);
    for (std::thread& helper : helpers)
        helper.join();
    ::closedir(dir);
    result = std::move(runs[0]);
    for (size_t t = 1; t < threads; ++t)
        result.append(std::move(runs[t]));
    return result;
}

namespace {

// Calls take for each sub-folder of folder until it returns true; most filesystems name the type in the listing, so
// only folders and unknown types cost a stat.
void forEachFolder(const QString& folder, const std::function<bool(FolderEntry&)>& take) {
    DIR* dir = ::opendir(FileName::encode(folder).constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        FolderEntry e = fromStat(FileName::decode(name), st);
        if (take(e))
            break;
    }
    ::closedir(dir);
}

} // namespace

std::optional<FolderEntry> firstFolder(const QString& folder, const std::function<bool(const FolderEntry&)>& accept) {
    std::optional<FolderEntry> found;
    forEachFolder(folder, [&](FolderEntry& e) {
        if (!accept(e))
            return false;
        found = std::move(e);
        return true;
    });
    return found;
}

QList<FolderEntry> folders(const QString& folder) {
    QList<FolderEntry> result;
    forEachFolder(folder, [&](FolderEntry& e) {
        result.append(std::move(e));
        return false;
    });
    return result;
}

std::optional<FolderEntry> entry(const QString& path) {
    struct stat st;
    if (::lstat(FileName::encode(path).constData(), &st) != 0)
        return std::nullopt;
    return fromStat(path, st);
}

} // namespace qk::FolderListing
