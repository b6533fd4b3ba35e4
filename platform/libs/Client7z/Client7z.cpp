// The stand-in runs the system's 7zz (an argument list, the password on its standard input only). Names inside the
// archive are the filesystem's bytes from 7zz's listing to their place and the trash: 7zz lists and unpacks a name
// that is not UTF-8 as the same bytes. The paths the caller gives and the lines it gets back are text that keeps
// every byte (FileName).

#include "platform/libs/Client7z/Client7z.h"

#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/SevenZipProcess.h"
#include "platform/Trash.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Result { Success = 0, Other = 1, WrongPassword = 2, Damaged = 3, Unsafe = 5 };

std::atomic<int> g_lastResult{Other};
// What the last extraction tells besides its result: the files it moved to the trash to put items in their place,
// and why it failed. Kept as text, for the caller's event log.
std::mutex g_reportMutex;
QStringList g_replaced;
QStringList g_failures;

// Taken as the code units they are: a leading U+FEFF is part of a name too.
QString text(const char16_t* s) {
    return s ? QString(reinterpret_cast<const QChar*>(s)) : QString();
}

// A path as a line of the caller's log, which shows each byte that is not UTF-8 as \xNN.
QString shown(const QByteArray& path) {
    return qk::FileName::decode(path);
}

void tellReplaced(const QByteArray& path) {
    const std::lock_guard lock(g_reportMutex);
    g_replaced.append(shown(path));
}

void tellFailure(const QString& line) {
    const std::lock_guard lock(g_reportMutex);
    g_failures.append(line);
}

void tellFailure(const QByteArray& path, const QString& why) {
    tellFailure(shown(path) + QStringLiteral(" - ") + why);
}

const char16_t* lineAt(const QStringList& lines, int index) {
    const std::lock_guard lock(g_reportMutex);
    if (index < 0 || index >= lines.size())
        return nullptr;
    return reinterpret_cast<const char16_t*>(lines.at(index).utf16());
}

struct Run {
    int exitCode = -1;
    int startError = 0; // 7zz did not start
    QByteArray out;
    QByteArray err;
};

Run run7zz(const QList<QByteArray>& args, const QByteArray& input) {
    Run result;
    qk::SevenZipProcess process;
    if (!process.start(args, QByteArray("/"), input)) {
        result.startError = process.startError();
        return result;
    }
    while (process.poll(1000, [&](qk::SevenZipProcess::Channel channel, const QByteArray& bytes) {
        (channel == qk::SevenZipProcess::Channel::Out ? result.out : result.err) += bytes;
    })) {
    }
    result.exitCode = process.exitCode();
    return result;
}

bool asksPassword(const Run& r) {
    return r.out.contains("Enter password") || r.err.contains("Enter password") ||
           r.err.contains("Cannot open encrypted archive");
}

struct Entry {
    QByteArray path;
    QByteArray attributes;
};

// The items of a technical listing ("Path = " blocks after the "----------" line).
QList<Entry> entriesOf(const QByteArray& listing) {
    QList<Entry> entries;
    bool inItems = false;
    for (const QByteArray& line : listing.split('\n')) {
        if (!inItems) {
            inItems = line == "----------";
            continue;
        }
        if (line.startsWith("Path = "))
            entries.append({line.mid(7), {}});
        else if (line.startsWith("Attributes = ") && !entries.isEmpty())
            entries.last().attributes = line.mid(13);
    }
    return entries;
}

// A name that stays inside the folder: relative, no empty, "." or ".." component, not a link.
bool isSafe(const Entry& e) {
    if (e.path.isEmpty() || e.path.startsWith('/') || e.path.contains('\\'))
        return false;
    for (const QByteArray& part : e.path.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    const qsizetype space = e.attributes.indexOf(' ');
    return !(space >= 0 && e.attributes.mid(space + 1).startsWith('l'));
}

// A failed run of 7zz: its result, and its error lines (or why it did not start) told as failures.
int resultOfFailure(const Run& r) {
    if (r.startError != 0) {
        tellFailure(qk::SevenZipProcess::startFailureText(r.startError));
        return Other;
    }
    bool told = false;
    for (const QByteArray& line : r.err.split('\n')) {
        if (line.startsWith("ERROR: ")) {
            tellFailure(QString::fromUtf8(line.mid(7)).trimmed());
            told = true;
        }
    }
    if (!told)
        tellFailure(QStringLiteral("7zz ended with exit code %1").arg(r.exitCode));
    const QByteArray all = r.out + r.err;
    if (all.contains("Wrong password") || asksPassword(r))
        return WrongPassword;
    if (all.contains("CRC Failed") || all.contains("Data Error"))
        return Damaged;
    return Other;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

// Whether moving the unpacked tree src into dest can go: no link on disk is written through, a folder never
// replaces a file nor a file a folder. What cannot go is told.
bool canPlace(const QByteArray& src, const QByteArray& dest) {
    struct stat s;
    if (::lstat(src.constData(), &s) != 0) {
        tellFailure(dest, systemError(errno));
        return false;
    }
    struct stat d;
    if (::lstat(dest.constData(), &d) != 0)
        return true;
    QString why;
    if (S_ISLNK(d.st_mode))
        why = QStringLiteral("A symbolic link is in its place");
    else if (S_ISDIR(s.st_mode) && !S_ISDIR(d.st_mode))
        why = QStringLiteral("A file is in the place of this folder");
    else if (!S_ISDIR(s.st_mode) && S_ISDIR(d.st_mode))
        why = QStringLiteral("A folder is in the place of this file");
    else if (!S_ISDIR(s.st_mode) && !S_ISREG(d.st_mode))
        why = QStringLiteral("Something other than a file is in its place");
    if (!why.isEmpty()) {
        tellFailure(dest, why);
        return false;
    }
    if (!S_ISDIR(s.st_mode))
        return true;
    bool ok = true;
    for (const QByteArray& name : qk::FileTree::namesIn(src))
        ok = canPlace(src + '/' + name, dest + '/' + name) && ok;
    return ok;
}

// Moves the unpacked tree src to dest: what is not there yet in one rename, a folder there item by item. An item
// that cannot be placed is told and the others still go; false when any failed.
bool place(const QByteArray& src, const QByteArray& dest) {
    struct stat s;
    if (::lstat(src.constData(), &s) != 0) {
        tellFailure(dest, systemError(errno));
        return false;
    }
    struct stat d;
    const bool exists = ::lstat(dest.constData(), &d) == 0;
    if (S_ISDIR(s.st_mode) && exists) {
        bool ok = true;
        for (const QByteArray& name : qk::FileTree::namesIn(src))
            ok = place(src + '/' + name, dest + '/' + name) && ok;
        return ok;
    }
    if (exists) {
        // The file there may be newer than the item: nothing is replaced that is not in the trash first.
        QString why;
        if (!qk::Trash::moveToTrash(dest, &why)) {
            tellFailure(dest, QStringLiteral("Cannot move to the Trash: ") + why);
            return false;
        }
        tellReplaced(dest);
    }
    if (::rename(src.constData(), dest.constData()) != 0) {
        tellFailure(dest, systemError(errno));
        return false;
    }
    return true;
}

int extract(const QString& archive, const QString& folder, const QString& password) {
    const QByteArray input = password.toUtf8() + '\n';
    const QByteArray archivePath = qk::FileName::encode(archive);
    const Run listing = run7zz({"l", "-slt", "-sccUTF-8", "--", archivePath}, input);
    if (listing.exitCode != 0)
        return resultOfFailure(listing);
    const QList<Entry> entries = entriesOf(listing.out);
    for (const Entry& e : entries) {
        if (!isSafe(e)) {
            tellFailure(e.path, QStringLiteral("Unsafe item name"));
            return Unsafe;
        }
    }
    const QByteArray dest = qk::FileName::encode(QDir::cleanPath(folder));
    QByteArray work = dest + "/.qk-extract-XXXXXX";
    if (!::mkdtemp(work.data())) {
        tellFailure(dest, systemError(errno));
        return Other;
    }
    int result = Other;
    const Run unpacked = run7zz({"x", "-y", "-aoa", "-snl-", "-bd", "-o" + work, "--", archivePath}, input);
    if (unpacked.exitCode != 0) {
        result = resultOfFailure(unpacked);
    } else {
        const QList<QByteArray> names = qk::FileTree::namesIn(work);
        bool ok = true;
        for (const QByteArray& name : names)
            ok = canPlace(work + '/' + name, dest + '/' + name) && ok;
        // Nothing goes unless everything can; then an item that still fails does not keep the others back.
        const bool placeable = ok;
        for (const QByteArray& name : names)
            ok = placeable && place(work + '/' + name, dest + '/' + name) && ok;
        result = ok ? Success : Other;
    }
    qk::FileTree::removeTree(work);
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int Decode7zCheckZipFile(const char16_t* archive) {
    const QString path = text(archive);
    if (path.isEmpty())
        return 1;
    const Run r = run7zz({"l", "-slt", "--", qk::FileName::encode(path)}, QByteArray());
    if (r.exitCode == 0)
        return 4;
    return asksPassword(r) ? 2 : 1;
}

__attribute__((visibility("default"))) void Decode7zExtractZip(const char16_t* archive, const char16_t* folder,
                                                               const char16_t* password) {
    {
        const std::lock_guard lock(g_reportMutex);
        g_replaced.clear();
        g_failures.clear();
    }
    g_lastResult = extract(text(archive), text(folder), text(password));
}

__attribute__((visibility("default"))) int Decode7zReplacedCount(void) {
    const std::lock_guard lock(g_reportMutex);
    return int(g_replaced.size());
}

__attribute__((visibility("default"))) const char16_t* Decode7zReplacedFile(int index) {
    return lineAt(g_replaced, index);
}

__attribute__((visibility("default"))) int Decode7zFailureCount(void) {
    const std::lock_guard lock(g_reportMutex);
    return int(g_failures.size());
}

__attribute__((visibility("default"))) const char16_t* Decode7zFailure(int index) {
    return lineAt(g_failures, index);
}

__attribute__((visibility("default"))) int ReturnExtractResult(void) {
    return g_lastResult;
}

} // extern "C"
