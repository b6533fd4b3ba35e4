#pragma once
// Turns a backup's source list into the items 7zz is to add. The engine walks folders with the program's tree walk
// and hands over files and symbolic links only, so an archive holds no folder entries and never anything the walk
// did not choose.
//
// A source that is a file is taken as it is; a source that is a symbolic link is followed, or taken as the link
// itself when the caller resolved the sources it wants followed already. A source folder gives every regular file
// and every symbolic link below it, at any depth, without following those links and without special files; a
// source that is none of these is passed over. A walk that starts at a mount point stays on that filesystem.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace qk {

class SourceWalker {
public:
    struct Skipped {
        QString path;
        int error = 0;   // the system's error number; 0 when message says what it was
        QString message; // empty: the system's text for error
    };
    // What a file or link was when the walk took it.
    struct Stamp {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    // Names go into a 7zz list file, one quoted name a line, as the bytes the filesystem holds (7zz reads the file
    // in the locale's multibyte form, the same as its command line).
    //
    // A name with a line break is never taken: 7zz stores it, but lists it with "_" in its place, so nothing could
    // find the item again to put it back. It counts as unreadable (skipped, or the walk fails).
    SourceWalker(QIODevice& listFile, QByteArray baseFolder);

    // Paths never to take: the archive being written and its work folder.
    void exclude(const QString& path);
    // A source that is a symbolic link is taken as the link rather than followed.
    void keepSourceLinks(bool keep) { m_keepSourceLinks = keep; }
    // A folder or entry that cannot be read is passed over and kept in skipped() instead of ending the walk.
    void skipUnreadable(bool skip) { m_skipUnreadable = skip; }
    // Called with the full path and stamp of every file and link taken.
    void onTaken(std::function<void(const QByteArray& path, const Stamp& stamp)> taken) { m_taken = std::move(taken); }
    // False when a folder could not be read (its files would be missing from the archive) and unreadable items
    // are not skipped, or the list file could not be written; error() then names the folder and errorMessage()
    // says why.
    bool walk(const QStringList& sources);

    // Files and links taken.
    qint64 fileCount() const { return m_files; }
    qint64 totalBytes() const { return m_bytes; }
    const QList<Skipped>& skipped() const { return m_skipped; }
    const QString& error() const { return m_error; }
    const QString& errorMessage() const { return m_errorMessage; }

    // The text of a name that an archive cannot give back.
    static QString lineBreakText();

private:
    struct Root {
        QByteArray path;
        struct stat st;
    };
    class Lister;
    static bool reaches(const Root& outer, const Root& inner);
    bool take(const QByteArray& path, const struct stat& st);
    bool refuse(const QByteArray& path, int error, const QString& message);
    bool excluded(const QByteArray& path) const;

    QIODevice& m_list;
    QByteArray m_base; // empty: names are full paths, 7zz drops the leading slash
    QList<QByteArray> m_excluded;
    QList<Skipped> m_skipped;
    bool m_keepSourceLinks = false;
    bool m_skipUnreadable = false;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    QString m_error;
    QString m_errorMessage;
    std::function<void(const QByteArray&, const Stamp&)> m_taken;
};

} // namespace qk
