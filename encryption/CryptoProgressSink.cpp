#include "encryption/CryptoProgressSink.h"

#include "core/Log.h"
#include "engine/SevenZipCodes.h"
#include "platform/FileName.h"
#include "platform/Thread.h"

#include <QDir>
#include <QFileInfo>

namespace qk {

CryptoProgressSink::CryptoProgressSink(QPlainTextEdit* memo, QProgressBar* bar, bool logFailures)
    : m_memo(memo), m_bar(bar), m_logFailures(logFailures) {}

void CryptoProgressSink::addLine(const QString& text) {
    // Paths come with every byte of their names; the memo tells look-alikes apart as the event log does.
    TThread::Queue([memo = m_memo, line = FileName::readable(text)] {
        if (memo)
            memo->appendPlainText(line);
    });
}

void CryptoProgressSink::sZipCurrentAddFileName(const QString& fileName, qint64) {
    addLine(QStringLiteral("Add - ") + fileName);
}

void CryptoProgressSink::sZipCurrentExtraFileName(const QString& fileName, qint64) {
    addLine(QStringLiteral("Extracting ") + QFileInfo(QDir::cleanPath(fileName)).fileName() + QStringLiteral(" to ") +
            fileName);
}

void CryptoProgressSink::sZipMessage(int code, const QString& message, const QString& fileName) {
    const QString text = code == SevenZipCode::DataError ? QStringLiteral("Password incorrect") : message;
    const QString line = fileName + QStringLiteral(" - ") + text;
    // A cancel is the user's own doing.
    if (m_logFailures && code != SevenZipCode::Cancelled)
        WriteEventLog({}, line);
    addLine(line);
}

void CryptoProgressSink::sZipPlaced(const QString& fileName, qint64, Placed how) {
    if (how != Placed::Replaced)
        return;
    const QString line = replacedLine(fileName);
    WriteEventLog({}, line);
    addLine(line);
}

void CryptoProgressSink::sZipNotPlaced(const QString& fileName, const QString& why) {
    const QString line = fileName + QStringLiteral(" - ") + why;
    WriteEventLog({}, line);
    addLine(line);
}

QString CryptoProgressSink::replacedLine(const QString& fileName) {
    return fileName + QStringLiteral(" - replaced; the earlier file is in the Trash");
}

void CryptoProgressSink::updateFinishMessage() {
    addLine(QStringLiteral("Finish"));
    // 7zz's last figure comes before the end of its work, and the placing of the items after it.
    showPercent(100);
}

void CryptoProgressSink::showPercent(int percent) {
    TThread::Queue([bar = m_bar, percent] {
        if (bar)
            bar->setValue(percent);
    });
}

} // namespace qk
