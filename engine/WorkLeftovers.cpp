#include "engine/WorkLeftovers.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "platform/SpecialFolders.h"
#include "platform/Thread.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

struct timespec realNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Taken when the program is loaded, before any job can run.
const struct timespec kProgramStart = realNow();

std::mutex g_notesMutex;
QSet<QByteArray> g_liveNotes; // the notes of this program's running jobs
std::atomic<int> g_noteNumber{0};

QByteArray kindName(WorkKind kind) {
    switch (kind) {
    case WorkKind::Copy:
        return "copy";
    case WorkKind::Extract:
        return "extract";
    case WorkKind::Archive:
        return "archive";
    }
    return {};
}

QString productFolder() {
    return SpecialFolders::appData() + QLatin1Char('/') + AppName;
}

QString notesFolder() {
    return productFolder() + QStringLiteral("/work");
}

bool changedBefore(const struct stat& st, const struct timespec& limit) {
    return st.st_ctim.tv_sec < limit.tv_sec ||
           (st.st_ctim.tv_sec == limit.tv_sec && st.st_ctim.tv_nsec < limit.tv_nsec);
}

// A removable drive may just not be plugged in: the note of a folder on one is kept until it is.
bool onRemovableDrive(const QByteArray& folder) {
    return folder.startsWith("/media/") || folder.startsWith("/run/media/") || folder.startsWith("/mnt/");
}

// The folder a note names: the bytes up to its NUL; nothing when the note was cut short.
QByteArray readNote(const QByteArray& path) {
    QFile note(QFile::decodeName(path));
    if (!note.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = note.read(65536);
    const qsizetype end = content.indexOf('\0');
    return end > 0 ? content.left(end) : QByteArray();
}

void collectIn(const QByteArray& folder, const QByteArray& prefix, const struct timespec& limit,
               QStringList& leftovers) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        struct stat st;
        if (name.startsWith(prefix) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            changedBefore(st, limit))
            leftovers.append(QFile::decodeName(folder + '/' + name));
    }
    ::closedir(dir);
}

class LeftoverRemoval : public TThread {
protected:
    void Execute() override { RemoveAllWorkLeftovers(); }
};

} // namespace

QByteArray WorkPrefix(WorkKind kind) {
    return ".qk-" + kindName(kind) + '-';
}

WorkPlace::WorkPlace(WorkKind kind) : m_kind(kind) {}

WorkPlace::~WorkPlace() {
    if (m_note.isEmpty())
        return;
    ::unlink(m_note.constData());
    std::lock_guard lock(g_notesMutex);
    g_liveNotes.remove(m_note);
}

void WorkPlace::setFolder(const QByteArray& folder) {
    if (folder == m_folder)
        return;
    if (m_note.isEmpty()) {
        if (!SpecialFolders::makePrivatePath(notesFolder()))
            return;
        m_note = QFile::encodeName(notesFolder()) + '/' + kindName(m_kind) + '-' + QByteArray::number(::getpid()) +
                 '-' + QByteArray::number(++g_noteNumber);
        std::lock_guard lock(g_notesMutex);
        g_liveNotes.insert(m_note);
    }
    // Written in place: the NUL ends the folder, so a note cut short by a kill names nothing.
    const int fd = ::open(m_note.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray content = folder + '\0';
    if (::pwrite(fd, content.constData(), size_t(content.size()), 0) == content.size()) {
        ::ftruncate(fd, content.size());
        m_folder = folder;
    }
    ::close(fd);
}

int RemoveWorkLeftovers(WorkKind kind, const struct timespec* since) {
    const struct timespec limit = since ? *since : kProgramStart;
    QList<QByteArray> folders;
    if (kind == WorkKind::Extract)
        folders.append(QFile::encodeName(productFolder()));
    if (kind == WorkKind::Copy)
        folders.append(QFile::encodeName(QDir::homePath()));
    QList<QByteArray> notes;
    {
        const QByteArray own = kindName(kind) + '-';
        std::lock_guard lock(g_notesMutex);
        const QByteArray notesPath = QFile::encodeName(notesFolder());
        if (DIR* dir = ::opendir(notesPath.constData())) {
            while (const struct dirent* entry = ::readdir(dir)) {
                const QByteArray note = notesPath + '/' + entry->d_name;
                if (QByteArray(entry->d_name).startsWith(own) && !g_liveNotes.contains(note))
                    notes.append(note);
            }
            ::closedir(dir);
        }
    }
    QList<QByteArray> spent;
    for (const QByteArray& note : std::as_const(notes)) {
        const QByteArray folder = readNote(note);
        struct stat st;
        if (!folder.isEmpty() && ::stat(folder.constData(), &st) == 0) {
            if (!folders.contains(folder))
                folders.append(folder);
        } else if (!folder.isEmpty() && onRemovableDrive(folder)) {
            continue;
        }
        spent.append(note);
    }
    QStringList leftovers;
    for (const QByteArray& folder : std::as_const(folders))
        collectIn(folder, WorkPrefix(kind), limit, leftovers);
    const int moved = leftovers.isEmpty() ? 0 : int(leftovers.size()) - DeleteFilesToRecycleBin(leftovers, false);
    for (const QByteArray& note : std::as_const(spent))
        ::unlink(note.constData());
    return moved;
}

void RemoveAllWorkLeftovers() {
    for (const WorkKind kind : {WorkKind::Copy, WorkKind::Extract, WorkKind::Archive})
        RemoveWorkLeftovers(kind);
}

void StartWorkLeftoversRemoval() {
    auto* removal = new LeftoverRemoval;
    removal->FreeOnTerminate = true;
    removal->Start();
}

} // namespace qk
