/*
 * Text reports are logged under the task's name before the sink shows them, while file names and
 * percents go straight to the sink.
 */
#include "engine/BackupArchiveSink.h"

#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "engine/BackupSink.h"

namespace qk {

namespace {

// "a.txt" and "Denied" give "a.txt - Denied"; without a file name the message stands alone.
QString messageText(const QString& fileName, const QString& message) {
    return fileName.isEmpty() ? message : fileName + QStringLiteral(" - ") + message;
}

} // namespace

void BackupArchiveSink::sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) {
    // The fixed unit 1024 keeps the sink from choosing one by size, as 0 would.
    m_sink.showFile(fileName, quint64(fileSize), 1024);
}

void BackupArchiveSink::sZipMessage(int code, const QString& message, const QString& fileName) {
    Q_UNUSED(code);
    const QString text = messageText(fileName, message);
    WriteEventLog(m_taskName, text);
    m_sink.showArchiveMessage(text);
}

void BackupArchiveSink::sZipSkipped(const QString& fileName, int systemError, const QString& message) {
    // The same line as a plain copy writes for a file it cannot read.
    if (systemError != 0)
        ReportError(m_taskName, fileName, ReportSystemError | ReportWriteLog, systemError);
    else
        WriteEventLog(m_taskName, messageText(fileName, message));
    // Shown in both cases, though a nonzero systemError keeps message out of the log call.
    m_sink.showArchiveMessage(messageText(fileName, message));
}

void BackupArchiveSink::showPercent(int percent) {
    m_sink.showPercent(percent);
}

} // namespace qk
