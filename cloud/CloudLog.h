#pragma once
// The cloud windows' hidden debug log of their request steps. It is never shown or saved, and every secret that a
// line could carry (tokens, secrets, signatures, codes) is written as "***".

#include <QString>
#include <QStringList>

namespace qk {

class CloudLog {
public:
    // Appends one line; the text "Clear" empties the log.
    void AddLog(const QString& text);
    const QStringList& lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

    // The text with the value of every secret-bearing field masked.
    static QString redact(const QString& text);

private:
    QStringList m_lines;
};

} // namespace qk
