#pragma once
// Turns a backup's source list into the files 7zz is to add. The engine walks folders with the program's tree walk
// and hands over files only, so an archive holds no folder entries and never anything the walk did not choose.
//
// A source that is a file is taken as it is (a symbolic link named as a source is followed); a source folder gives
// every regular file below it, at any depth, without following symbolic links inside it and without special files;
// a source that is neither is passed over. A walk that starts at a mount point stays on that filesystem.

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
    // Names go into a 7zz list file (one quoted name a line) when the list file can carry them; a name with a line
    // break or bytes that are not UTF-8 cannot and is kept for the command line instead.
    SourceWalker(QIODevice& listFile, QByteArray baseFolder);

    // Paths never to take: the archive being written and its work folder.
    void exclude(const QString& path);
    // False when a folder could not be read (its files would be missing from the archive) or the list file
    // could not be written; error() then names the folder.
    bool walk(const QStringList& sources);

    qint64 fileCount() const { return m_files; }
    qint64 totalBytes() const { return m_bytes; }
    const QList<QByteArray>& otherNames() const { return m_otherNames; }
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
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    QString m_error;
};

} // namespace qk
