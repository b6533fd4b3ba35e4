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
    // logFailures: what fails is named in the event log too (an extraction: nothing else tells it once the window
    // has gone).
    CryptoProgressSink(QPlainTextEdit* memo, QProgressBar* bar, bool logFailures = false);

    void sZipCurrentAddFileName(const QString& fileName, qint64 fileSize) override;
    void sZipCurrentExtraFileName(const QString& fileName, qint64 fileSize) override;
    void sZipMessage(int code, const QString& message, const QString& fileName) override;
    // A file an extracted item replaced went to the trash: the log and the event log name it.
    void sZipPlaced(const QString& fileName, qint64 fileSize, Placed how) override;
    // An item that could not be extracted: the log and the event log name it.
    void sZipNotPlaced(const QString& fileName, const QString& why) override;
    void updateFinishMessage() override;

    // The line that names a file an extraction sent to the trash to put an item in its place.
    static QString replacedLine(const QString& fileName);

protected:
    void showPercent(int percent) override;

private:
    void addLine(const QString& line);

    QPointer<QPlainTextEdit> m_memo;
    QPointer<QProgressBar> m_bar;
    const bool m_logFailures;
};

} // namespace qk
