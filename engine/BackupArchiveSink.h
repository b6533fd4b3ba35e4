#pragma once
// The archive job's reports of a compressed backup, passed on to the run's sink; every failure and every item the
// archive is made without also goes to the event log under the task's name.

#include "engine/TProgressCallback.h"

namespace qk {

class BackupSink;

class BackupArchiveSink : public TProgressCallback {
public:
    BackupArchiveSink(BackupSink& sink, QString taskName) : m_sink(sink), m_taskName(std::move(taskName)) {}

    void sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) override;
    void sZipMessage(int code, const QString& message, const QString& fileName) override;
    void sZipSkipped(const QString& fileName, int systemError, const QString& message) override;

protected:
    void showPercent(int percent) override;

private:
    BackupSink& m_sink;
    const QString m_taskName;
};

} // namespace qk
