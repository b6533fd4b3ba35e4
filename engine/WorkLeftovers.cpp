#include "engine/WorkLeftovers.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "engine/HistoryRecord.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/SpecialFolders.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qk {

namespace {

// The random part of a work folder's name: what mkdtemp puts in place of its six X.
constexpr int kFolderRandomLength = 6;
// A note is a draft for the moment between its making and its renaming: one that nobody holds and that is older than
// this is a killed job's. Generous, for the clock of another computer that shares the home folder.
constexpr qint64 kDeadDraftSeconds = 600;
// A clean-up that a job's letting go of a folder starts waits this long, so that a job going through many files in
// one folder starts one clean-up rather than one a file.
constexpr auto kLetGoPause = std::chrono::milliseconds(300);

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

QByteArray productFolder() {
    return QFile::encodeName(SpecialFolders::appData() + QLatin1Char('/') + AppName);
}

QByteArray notesFolder() {
    return productFolder() + "/work";
}

QByteArray ownHost() {
    return SystemInfo::computerName().toUtf8();
}

// The id that systemd (or D-Bus) gives the installation, kept when the host is renamed; empty when there is none.
QByteArray machineId() {
    static const QByteArray id = [] {
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray read = file.read(64).trimmed();
            if (!read.isEmpty() &&
                std::all_of(read.cbegin(), read.cend(), [](char c) { return std::isxdigit(uchar(c)); }))
                return read;
        }
        return QByteArray();
    }();
    return id;
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An item of this type and name exactly as a job of the kind makes it; a link, or a user's own item that merely
// starts the same, is not.
bool hasWorkShape(WorkKind kind, const QByteArray& name, unsigned type) {
    if (kind == WorkKind::Copy)
        return type == S_IFREG && FileCopy::isWorkFileName(name);
    const QByteArray prefix = WorkPrefix(kind);
    return type == S_IFDIR && name.size() == prefix.size() + kFolderRandomLength && name.startsWith(prefix) &&
           std::all_of(name.cbegin() + prefix.size(), name.cend(), isAlphanumeric);
}

// Only our own: in a folder that others share, another user's item may be their running job's, and root's clean-up
// leaves the other users' items alone too.
bool isWorkItem(WorkKind kind, const QByteArray& name, const struct stat& st) {
    return st.st_uid == ::getuid() && hasWorkShape(kind, name, st.st_mode & S_IFMT);
}

// A removable drive may just not be plugged in: the note of a folder on one is kept until it is.
bool onRemovableDrive(const QByteArray& folder) {
    return folder.startsWith("/media/") || folder.startsWith("/run/media/") || folder.startsWith("/mnt/");
}

// A folder's identity, so that two paths to one folder (a link on the way, a doubled slash) are one folder.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

size_t qHash(const FolderId& id, size_t seed = 0) {
    return ::qHash(std::pair(quint64(id.device), quint64(id.inode)), seed);
}

bool folderId(const QByteArray& folder, FolderId& id) {
    struct stat st;
    if (folder.isEmpty() || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

struct Note {
    QByteArray path;
    QByteArray host;
    QByteArray machine; // empty in notes of earlier versions
    QByteArray folder;  // empty when the note was cut short
    int fd = -1;        // held while the clean-up works on a dead job's note
};

// Whether the note was written on this computer: by its machine id, else (an earlier version's note, or no id known
// here) by its host name.
bool isOwn(const Note& note) {
    if (!note.machine.isEmpty() && !machineId().isEmpty())
        return note.machine == machineId();
    return note.host == ownHost();
}

// "host NUL folder NUL machine NUL"; a note cut short by a kill names no folder. Earlier versions wrote "host NUL
// folder NUL", and before that "folder NUL".
void parseNote(int fd, Note& note) {
    QByteArray content(65536, '\0');
    ssize_t got;
    do
        got = ::pread(fd, content.data(), size_t(content.size()), 0);
    while (got < 0 && errno == EINTR);
    content.truncate(std::max<ssize_t>(got, 0));
    const QList<QByteArray> fields = content.split('\0');
    if (content.startsWith('/')) {
        note.host = ownHost();
        note.folder = fields.size() > 1 ? fields.at(0) : QByteArray();
    } else if (fields.size() > 2) {
        note.host = fields.at(0);
        note.folder = fields.at(1);
        if (fields.size() > 3)
            note.machine = fields.at(2);
    }
}

// Drafts of notes that a kill between their making and their renaming left: never renamed, so they name no folder in
// which their job made anything.
void removeDeadDrafts(WorkKind kind) {
    const QByteArray folder = notesFolder();
    const QByteArray prefix = '.' + kindName(kind) + '-';
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const qint64 now = ::time(nullptr);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!QByteArray(entry->d_name).startsWith(prefix))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Should its writer live after all, its rename fails and the job makes nothing in the folder it would name.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtim.tv_sec > kDeadDraftSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The clean-ups that a folder in use held back: once a job of this program lets a folder go, a clean-up of its kind
// runs on a worker, and again while jobs let folders go during it. Never freed: a worker may outlive the program's
// static objects at its end.
struct HeldBack {
    std::mutex lock;
    bool held[3] = {};
    bool running[3] = {};
    bool again[3] = {};
    quint64 letGos[3] = {}; // how often a job let a folder go
};

HeldBack& heldBack() {
    static HeldBack* state = new HeldBack;
    return *state;
}

class HeldBackRemoval : public TThread {
public:
    explicit HeldBackRemoval(WorkKind kind) : m_kind(kind) {}

protected:
    void Execute() override {
        HeldBack& state = heldBack();
        const int k = int(m_kind);
        for (;;) {
            std::this_thread::sleep_for(kLetGoPause);
            {
                std::lock_guard guard(state.lock);
                if (TThread::ShuttingDown()) {
                    state.running[k] = false;
                    return;
                }
                state.again[k] = false;
                state.held[k] = false;
            }
            RemoveWorkLeftovers(m_kind);
            std::lock_guard guard(state.lock);
            if (!state.again[k]) {
                state.running[k] = false;
                return;
            }
        }
    }

private:
    const WorkKind m_kind;
};

// Under the state's lock.
void startHeldBackRemoval(HeldBack& state, WorkKind kind) {
    const int k = int(kind);
    if (state.running[k]) {
        state.again[k] = true;
        return;
    }
    if (TThread::ShuttingDown())
        return;
    state.running[k] = true;
    auto* removal = new HeldBackRemoval(kind);
    removal->FreeOnTerminate = true;
    removal->Start();
}

quint64 letGoCount(WorkKind kind) {
    HeldBack& state = heldBack();
    std::lock_guard guard(state.lock);
    return state.letGos[int(kind)];
}

// A clean-up that began when letGoCount was `seen` left a dead job's items for a folder that a job of this program
// holds: they go once it lets a folder go, at once when one did so meanwhile.
void holdBack(WorkKind kind, quint64 seen) {
    HeldBack& state = heldBack();
    std::lock_guard guard(state.lock);
    state.held[int(kind)] = true;
    if (state.letGos[int(kind)] != seen)
        startHeldBackRemoval(state, kind);
}

// A job let a folder go.
void letGo(WorkKind kind) {
    HeldBack& state = heldBack();
    std::lock_guard guard(state.lock);
    ++state.letGos[int(kind)];
    if (state.held[int(kind)] || state.running[int(kind)])
        startHeldBackRemoval(state, kind);
}

// The notes of the kind: those that a running job holds (of any program, this one's too, since the lock belongs to
// the open note and this is another opening of it) in live, the dead ones, locked now by the clean-up, in dead.
// Notes in skip were opened before and are passed over.
void readNotes(WorkKind kind, QList<Note>& live, QList<Note>* dead, const QSet<QByteArray>& skip = {}) {
    const QByteArray folder = notesFolder();
    const QByteArray prefix = kindName(kind) + '-';
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const struct dirent* entry = ::readdir(dir)) {
        Note note;
        note.path = folder + '/' + entry->d_name;
        if (!QByteArray(entry->d_name).startsWith(prefix) || skip.contains(note.path))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        parseNote(fd, note);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            live.append(note);
        } else if (dead) {
            // Read again under the lock: the note is whole now, as its job wrote it last.
            parseNote(fd, note);
            note.fd = fd;
            dead->append(note);
        } else {
            ::close(fd);
        }
    }
    ::closedir(dir);
}

struct Candidate {
    QByteArray path;
    FolderId folder;
};

void collectIn(WorkKind kind, const QByteArray& folder, const FolderId& id, QList<Candidate>& candidates) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && isWorkItem(kind, name, st))
            candidates.append({folder + '/' + name, id});
    }
    ::closedir(dir);
}

bool moveToTrash(const QByteArray& path) {
    QString why;
    if (Trash::moveToTrash(path, &why)) {
        WriteEventLog(FileName::decode(path),
                      QStringLiteral("Left by a job that ended with the program: moved to the trash"));
        return true;
    }
    // Another clean-up may have taken it first.
    struct stat st;
    if (::lstat(path.constData(), &st) == 0)
        WriteEventLog(FileName::decode(path),
                      QStringLiteral("Left by a job that ended with the program: could not be moved to the trash: ") +
                          why);
    return false;
}

QByteArray randomPart() {
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

class LeftoverRemoval : public TThread {
protected:
    void Execute() override { RemoveAllWorkLeftovers(); }
};

} // namespace

QByteArray WorkPrefix(WorkKind kind) {
    return ".qk-" + kindName(kind) + '-';
}

bool IsWorkItem(const QByteArray& name, unsigned type) {
    // Most names are told apart by their first letters.
    if (!name.startsWith(".qk-"))
        return false;
    for (const WorkKind kind : {WorkKind::Copy, WorkKind::Extract, WorkKind::Archive})
        if (hasWorkShape(kind, name, type))
            return true;
    return type == S_IFDIR && IsRunWorkFolderName(QString::fromLatin1(name));
}

WorkPlace::WorkPlace(WorkKind kind) : m_kind(kind) {}

WorkPlace::~WorkPlace() {
    if (m_fd < 0)
        return;
    ::unlink(m_note.constData());
    ::close(m_fd);
    letGo(m_kind);
}

int WorkPlace::setFolder(const QByteArray& folder) {
    if (folder == m_folder)
        return 0;
    errno = 0;
    int error = 0;
    const QString notes = QFile::decodeName(notesFolder());
    // Something else in the folder's place leaves EEXIST behind.
    if (!SpecialFolders::makePrivatePath(notes))
        error = errno != 0 && errno != EEXIST ? errno : ENOTDIR;
    // Each folder gets a note of its own, locked and whole before it takes its name, so that no clean-up ever sees
    // this job's note unlocked or half written. Names are never used twice.
    const QByteArray name = kindName(m_kind) + '-' + QByteArray::number(::getpid()) + '-' + randomPart();
    const QByteArray note = notesFolder() + '/' + name;
    const QByteArray draft = notesFolder() + "/." + name;
    const int fd = error ? -1 : ::open(draft.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && !error)
        error = errno;
    if (fd >= 0) {
        const QByteArray content = ownHost() + '\0' + folder + '\0' + machineId() + '\0';
        errno = 0;
        if (::flock(fd, LOCK_EX) != 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() ||
            ::rename(draft.constData(), note.constData()) != 0) {
            error = errno ? errno : ENOSPC;
            ::unlink(draft.constData());
            ::close(fd);
        }
    }
    if (error) {
        WriteEventLog(FileName::decode(folder),
                      QStringLiteral("No work file or folder is made here: the note that keeps "
                                     "it from the clean-up cannot be written in ") +
                          notes + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        return error;
    }
    // The note of the folder before goes only now: the job's item there is finished, and the new folder was named
    // before the job makes anything in it.
    const bool hadFolder = m_fd >= 0;
    if (hadFolder) {
        ::unlink(m_note.constData());
        ::close(m_fd);
    }
    m_fd = fd;
    m_note = note;
    m_folder = folder;
    if (hadFolder)
        letGo(m_kind);
    return 0;
}

int RemoveWorkLeftovers(WorkKind kind) {
    const quint64 letGos = letGoCount(kind);
    removeDeadDrafts(kind);
    QList<Note> live, dead;
    readNotes(kind, live, &dead);
    // The folders that dead jobs of this host named, and the places where such items were always made.
    QList<QByteArray> places;
    if (kind == WorkKind::Extract)
        places.append(productFolder());
    if (kind == WorkKind::Copy)
        places.append(QFile::encodeName(QDir::homePath()));
    QList<Note> spent;
    for (Note& note : dead) {
        FolderId id;
        if (isOwn(note) && folderId(note.folder, id))
            places.append(note.folder);
        // Another computer that shares this home cleans its own; a drive may come back.
        if (!isOwn(note) || (!folderId(note.folder, id) && onRemovableDrive(note.folder)))
            ::close(std::exchange(note.fd, -1));
        else
            spent.append(note);
    }
    QList<Candidate> candidates;
    QSet<FolderId> listed;
    for (const QByteArray& place : std::as_const(places)) {
        FolderId id;
        if (folderId(place, id) && !listed.contains(id)) {
            listed.insert(id);
            collectIn(kind, place, id, candidates);
        }
    }

    // Read after the listing: a job that names one of these folders only now can have made nothing there that the
    // listing holds. A note of another host names a folder that may be in use, whether or not its lock is seen here.
    QSet<QByteArray> opened;
    for (const Note& note : std::as_const(dead))
        opened.insert(note.path);
    readNotes(kind, live, nullptr, opened);
    for (const Note& note : std::as_const(dead))
        if (!isOwn(note))
            live.append(note);
    QSet<FolderId> inUse;
    // The folders that a job of this program holds: it runs the clean-up again when it lets them go.
    QSet<FolderId> inUseHere;
    const QByteArray ownNotes = notesFolder() + '/' + kindName(kind) + '-' + QByteArray::number(::getpid()) + '-';
    for (const Note& note : std::as_const(live)) {
        FolderId id;
        if (folderId(note.folder, id)) {
            inUse.insert(id);
            if (note.path.startsWith(ownNotes))
                inUseHere.insert(id);
        }
    }

    int moved = 0;
    for (const Candidate& item : std::as_const(candidates))
        if (!inUse.contains(item.folder) && moveToTrash(item.path))
            ++moved;
    // A dead job's note whose folder a running job uses now stays for a later clean-up: the one that runs when a job
    // lets a folder go.
    for (Note& note : spent) {
        FolderId id;
        if (!folderId(note.folder, id) || !inUse.contains(id))
            ::unlink(note.path.constData());
        else if (inUseHere.contains(id))
            holdBack(kind, letGos);
        ::close(note.fd);
    }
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
