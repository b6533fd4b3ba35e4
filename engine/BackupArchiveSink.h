#pragma once
// The archive job's reports of a compressed backup, passed on to the run's sink.

#include "engine/TProgressCallback.h"

namespace qk {

class BackupSink;

class BackupArchiveSink : public TProgressCallback {
public:
    explicit BackupArchiveSink(BackupSink& sink) : m_sink(sink) {}

    void sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) override;
    void sZipMessage(int code, const QString& message, const QString& fileName) override;

protected:
    void showPercent(int percent) override;

private:
    BackupSink& m_sink;
};

} // namespace qk
