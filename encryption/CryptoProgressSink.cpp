#include "encryption/CryptoProgressSink.h"

#include "engine/SevenZipCodes.h"
#include "platform/Thread.h"

#include <QDir>
#include <QFileInfo>

namespace qk {

CryptoProgressSink::CryptoProgressSink(Kind kind, QPlainTextEdit* memo, QProgressBar* bar)
    : m_kind(kind), m_memo(memo), m_bar(bar) {}

void CryptoProgressSink::addLine(const QString& line) {
    TThread::Queue([memo = m_memo, line] {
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
    addLine(fileName + QStringLiteral(" - ") + text);
}

void CryptoProgressSink::updateFinishMessage() {
    addLine(QStringLiteral("Finish"));
    if (m_kind == Kind::Encrypt)
        showPercent(100);
}

void CryptoProgressSink::showPercent(int percent) {
    TThread::Queue([bar = m_bar, percent] {
        if (bar)
            bar->setValue(percent);
    });
}

} // namespace qk
