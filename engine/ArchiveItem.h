#pragma once
// One item as an archive listing reports it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace qk {

struct ArchiveItem {
    qint64 index = 0;   // position in the archive, from 0
    QByteArray rawName; // the stored name exactly as the archiver prints it
    QString name;       // the same name as text ('/' between components, no leading slash)
    qint64 size = 0;    // unpacked bytes
    qint64 packedSize = 0;
    qint64 attributes = 0; // Windows-style bits: 1 read-only, 2 hidden, 4 system, 16 folder, 32 archive
    quint32 crc = 0;
    QString method;
    // Kept as the archiver prints it: turning it into a QDateTime for every item of a 50,000-item listing costs a
    // time-zone lookup each, and most listings never read it.
    QByteArray modifiedText;
    bool encrypted = false;
    bool isLink = false; // a symbolic link (the Unix mode the archive stores)

    bool isFolder() const { return attributes & 16; }
    QDateTime modified() const {
        return QDateTime::fromString(QString::fromLatin1(modifiedText.left(19)), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
};

} // namespace qk
