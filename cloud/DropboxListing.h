#pragma once
// Reading Dropbox metadata answers and writing Dropbox paths into request URLs.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qk {

struct CloudEntry {
    QString path; // the service's path, "/Photos (2014)/a, b.txt"
    bool isDir = false;
    qint64 bytes = 0;
};

struct DropboxMetadata {
    CloudEntry self;
    QList<CloudEntry> contents;
};

// The listed item and, for a folder, its entries; nothing when the answer is not such a JSON object.
std::optional<DropboxMetadata> parseDropboxMetadata(const QByteArray& body);

// A cloud path as it goes into a request URL: each component percent-encoded as UTF-8 (only letters, digits and
// "-._~" stay), the "/" between them kept.
QByteArray encodeCloudPath(const QString& path);

} // namespace qk
