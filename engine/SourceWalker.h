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
#include <sys/stat.h>
#include <sys/types.h>

namespace qk {

class SourceWalker {
public:
    struct Skipped {
        QString path;
        int error = 0;
    };

    // Names go into a 7zz list file, one quoted name a line, as the bytes the filesystem holds (7zz reads the file
    // in the locale's multibyte form, the same as its command line). A name with a line break cannot be a line and
    // is kept for the command line instead.
    SourceWalker(QIODevice& listFile, QByteArray baseFolder);

    // Paths never to take: the archive being written and its work folder.
    void exclude(const QString& path);
    // A source that is a symbolic link is taken as the link rather than followed.
    void keepSourceLinks(bool keep) { m_keepSourceLinks = keep; }
    // A folder or entry that cannot be read is passed over and kept in skipped() instead of ending the walk.
    void skipUnreadable(bool skip) { m_skipUnreadable = skip; }
    // False when a folder could not be read (its files would be missing from the archive) and unreadable items
    // are not skipped, or the list file could not be written; error() then names the folder.
    bool walk(const QStringList& sources);

    // Files and links taken.
    qint64 fileCount() const { return m_files; }
    qint64 totalBytes() const { return m_bytes; }
    const QList<QByteArray>& otherNames() const { return m_otherNames; }
    const QList<Skipped>& skipped() const { return m_skipped; }
    const QString& error() const { return m_error; }

private:
    struct Root {
        QByteArray path;
        struct stat st;
    };
    class Lister;
    static bool reaches(const Root& outer, const Root& inner);
    bool take(const QByteArray& path, qint64 size);
    bool excluded(const QByteArray& path) const;

    QIODevice& m_list;
    QByteArray m_base; // empty: names are full paths, 7zz drops the leading slash
    QList<QByteArray> m_excluded;
    QList<QByteArray> m_otherNames;
    QList<Skipped> m_skipped;
    bool m_keepSourceLinks = false;
    bool m_skipUnreadable = false;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    QString m_error;
};

} // namespace qk
