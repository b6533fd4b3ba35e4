#include "engine/BackupArchiveSink.h"

#include "engine/BackupSink.h"

namespace qk {

void BackupArchiveSink::sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) {
    m_sink.showFile(fileName, quint64(fileSize), 1024);
}

void BackupArchiveSink::sZipMessage(int code, const QString& message, const QString& fileName) {
    Q_UNUSED(code);
    Q_UNUSED(fileName);
    m_sink.showArchiveMessage(message);
}

void BackupArchiveSink::showPercent(int percent) {
    m_sink.showPercent(percent);
}

} // namespace qk
