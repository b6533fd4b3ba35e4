// The stand-in runs the system's 7zz (an argument list, the password on its standard input only).

#include "platform/libs/Client7z/Client7z.h"

#include "platform/SevenZipProcess.h"
#include "platform/Trash.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Result { Success = 0, Other = 1, WrongPassword = 2, Damaged = 3, Unsafe = 5 };

std::atomic<int> g_lastResult{Other};
// The files the last extraction moved to the trash to put items in their place.
std::mutex g_replacedMutex;
QStringList g_replaced;

QString text(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run7zz(const QList<QByteArray>& args, const QByteArray& input) {
    Run result;
    qk::SevenZipProcess process;
    if (!process.start(args, QByteArray("/"), input))
        return result;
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

int resultOfFailure(const Run& r) {
    const QByteArray all = r.out + r.err;
    if (all.contains("Wrong password") || asksPassword(r))
        return WrongPassword;
    if (all.contains("CRC Failed") || all.contains("Data Error"))
        return Damaged;
    return Other;
}

bool isLinkOrMissingFolder(const QByteArray& path, bool* exists) {
    struct stat st;
    *exists = ::lstat(path.constData(), &st) == 0;
    return *exists && !S_ISDIR(st.st_mode);
}

// Whether moving the unpacked tree src into dest can go: no link on disk is written through, a folder never
// replaces a file nor a file a folder.
bool canPlace(const QByteArray& src, const QByteArray& dest) {
    struct stat s;
    if (::lstat(src.constData(), &s) != 0)
        return false;
    struct stat d;
    if (::lstat(dest.constData(), &d) != 0)
        return true;
    if (S_ISDIR(s.st_mode) != S_ISDIR(d.st_mode) || S_ISLNK(d.st_mode))
        return false;
    if (!S_ISDIR(s.st_mode))
        return S_ISREG(d.st_mode);
    const QStringList names = QDir(QFile::decodeName(src)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                     QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray n = QFile::encodeName(name);
        if (!canPlace(src + '/' + n, dest + '/' + n))
            return false;
    }
    return true;
}

bool place(const QByteArray& src, const QByteArray& dest) {
    struct stat s;
    if (::lstat(src.constData(), &s) != 0)
        return false;
    bool exists = false;
    isLinkOrMissingFolder(dest, &exists);
    if (!S_ISDIR(s.st_mode) && exists) {
        // The file there may be newer than the item: nothing is replaced that is not in the trash first.
        if (!qk::Trash::moveToTrash(QFile::decodeName(dest)))
            return false;
        const std::lock_guard lock(g_replacedMutex);
        g_replaced.append(QFile::decodeName(dest));
    }
    if (!S_ISDIR(s.st_mode) || !exists)
        return ::rename(src.constData(), dest.constData()) == 0;
    const QStringList names = QDir(QFile::decodeName(src)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                     QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray n = QFile::encodeName(name);
        if (!place(src + '/' + n, dest + '/' + n))
            return false;
    }
    return true;
}

int extract(const QString& archive, const QString& folder, const QString& password) {
    const QByteArray input = password.toUtf8() + '\n';
    const QByteArray archivePath = QFile::encodeName(archive);
    const Run listing = run7zz({"l", "-slt", "-sccUTF-8", "--", archivePath}, input);
    if (listing.exitCode != 0)
        return resultOfFailure(listing);
    const QList<Entry> entries = entriesOf(listing.out);
    for (const Entry& e : entries)
        if (!isSafe(e))
            return Unsafe;
    const QByteArray dest = QFile::encodeName(QDir::cleanPath(folder));
    QByteArray work = dest + "/.qk-extract-XXXXXX";
    if (!::mkdtemp(work.data()))
        return Other;
    int result = Other;
    const Run unpacked = run7zz({"x", "-y", "-aoa", "-snl-", "-bd", "-o" + work, "--", archivePath}, input);
    if (unpacked.exitCode != 0) {
        result = resultOfFailure(unpacked);
    } else {
        const QStringList names = QDir(QFile::decodeName(work)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                          QDir::Hidden | QDir::System);
        bool ok = true;
        for (const QString& name : names)
            ok = ok && canPlace(work + '/' + QFile::encodeName(name), dest + '/' + QFile::encodeName(name));
        for (const QString& name : names)
            ok = ok && place(work + '/' + QFile::encodeName(name), dest + '/' + QFile::encodeName(name));
        result = ok ? Success : Other;
    }
    QDir(QFile::decodeName(work)).removeRecursively();
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int Decode7zCheckZipFile(const char16_t* archive) {
    const QString path = text(archive);
    if (path.isEmpty())
        return 1;
    const Run r = run7zz({"l", "-slt", "--", QFile::encodeName(path)}, QByteArray());
    if (r.exitCode == 0)
        return 4;
    return asksPassword(r) ? 2 : 1;
}

__attribute__((visibility("default"))) void Decode7zExtractZip(const char16_t* archive, const char16_t* folder,
                                                                const char16_t* password) {
    {
        const std::lock_guard lock(g_replacedMutex);
        g_replaced.clear();
    }
    g_lastResult = extract(text(archive), text(folder), text(password));
}

__attribute__((visibility("default"))) int Decode7zReplacedCount(void) {
    const std::lock_guard lock(g_replacedMutex);
    return int(g_replaced.size());
}

__attribute__((visibility("default"))) const char16_t* Decode7zReplacedFile(int index) {
    const std::lock_guard lock(g_replacedMutex);
    if (index < 0 || index >= g_replaced.size())
        return nullptr;
    return reinterpret_cast<const char16_t*>(g_replaced.at(index).utf16());
}

__attribute__((visibility("default"))) int ReturnExtractResult(void) {
    return g_lastResult;
}

} // extern "C"
