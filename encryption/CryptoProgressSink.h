#pragma once
// The archive engine's reports of an encrypt or extract job, written into a progress window's log and bar. The
// engine calls it on the job's thread; every change is made on the GUI thread, in order, and only while the
// controls still exist.

#include "engine/TProgressCallback.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>

namespace qk {

class CryptoProgressSink : public TProgressCallback {
public:
    enum class Kind { Encrypt, Decrypt };
    CryptoProgressSink(Kind kind, QPlainTextEdit* memo, QProgressBar* bar);

    void sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) override;
    void sZipCurrentExtraFileName(const QString& fileName, qint64 fileSize) override;
    void sZipMessage(int code, const QString& message, const QString& fileName) override;
    void updateFinishMessage() override;

protected:
    void showPercent(int percent) override;

private:
    void addLine(const QString& line);

    const Kind m_kind;
    QPointer<QPlainTextEdit> m_memo;
    QPointer<QProgressBar> m_bar;
};

} // namespace qk
