#include "engine/SevenZipOutput.h"

#include "engine/SevenZipCodes.h"

#include <array>

namespace qk {

namespace {

constexpr int kMaxErrors = 100;

bool isTokenEnd(char c) {
    return c == '\n' || c == '\r' || c == '\b';
}

// A progress figure: "  45%", " 66% 1", or with -bb0 " 66% 1 - name" and " 66% - name" (the figure after the
// percentage counts finished files, left out while it is 0; the name, shortened to fit a console line, is the file
// in hand). files is -1 when the figure has no count and no name. False for anything else.
bool progressIn(const QByteArray& token, int* percent, qint64* files) {
    const QByteArray t = token.trimmed();
    const qsizetype sign = t.indexOf('%');
    if (sign <= 0 || sign > 3)
        return false;
    bool ok = false;
    *percent = t.left(sign).toInt(&ok);
    if (!ok || *percent < 0 || *percent > 100)
        return false;
    *files = -1;
    const QByteArray rest = t.mid(sign + 1);
    if (rest.isEmpty())
        return true;
    if (rest.at(0) != ' ')
        return false;
    const QList<QByteArray> words = rest.trimmed().split(' ');
    qint64 count = words.at(0).toLongLong(&ok);
    const qsizetype dash = ok ? 1 : 0;
    if (!ok)
        count = 0;
    // Only "- name" may follow the count.
    if (dash < words.size() && (words.at(dash) != "-" || words.size() < dash + 2))
        return false;
    *files = count;
    return true;
}

// "ERROR: Data Error : name" gives "Data Error : name"; "Error:" alone gives an empty text.
bool errorHeader(const QByteArray& line, QByteArray* rest, bool* warning) {
    static const std::array<QByteArray, 6> heads{
        "ERROR:", "WARNING:", "Open ERROR:", "Open WARNING:", "Error:", "System ERROR:"};
    for (const QByteArray& head : heads) {
        if (line.startsWith(head)) {
            *rest = line.mid(head.size()).trimmed();
            *warning = head == "WARNING:";
            return true;
        }
    }
    return false;
}

// "errno=13 : Permission denied" gives 13.
int systemErrorIn(const QString& message) {
    static const QString head = QStringLiteral("errno=");
    if (!message.startsWith(head))
        return 0;
    return message.mid(head.size()).section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

void SevenZipOutput::feedOut(const QByteArray& bytes) {
    m_out += bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_out.size(); ++i) {
        if (isTokenEnd(m_out.at(i))) {
            if (i > start)
                outToken(m_out.mid(start, i - start));
            start = i + 1;
        }
    }
    m_out.remove(0, start);
    // A prompt ends without a new line while 7zz waits for the answer.
    if (m_out.contains("Enter password"))
        m_passwordAsked = true;
}

void SevenZipOutput::feedErr(const QByteArray& bytes) {
    m_err += bytes;
    qsizetype newline;
    while ((newline = m_err.indexOf('\n')) >= 0) {
        errLine(m_err.left(newline));
        m_err.remove(0, newline + 1);
    }
}

void SevenZipOutput::finish() {
    if (!m_out.isEmpty())
        outToken(m_out);
    if (!m_err.isEmpty())
        errLine(m_err);
    m_out.clear();
    m_err.clear();
    for (Error& e : m_errors) {
        e.code = SevenZipCodeOfMessage(e.message);
        e.systemError = systemErrorIn(e.message);
    }
}

int SevenZipOutput::errorCode() const {
    for (const Error& e : m_errors)
        if (e.code != SevenZipCode::FileError)
            return e.code;
    return m_errors.isEmpty() ? SevenZipCode::Success : SevenZipCode::FileError;
}

void SevenZipOutput::outToken(const QByteArray& token) {
    if (token.startsWith("Enter password"))
        m_passwordAsked = true;
    static const QByteArray addHead("Add new data to archive: ");
    if (token.startsWith(addHead)) {
        m_filesToAdd = token.mid(addHead.size()).split(' ').value(0).toLongLong();
        return;
    }
    static const QByteArray scanHead("Scan WARNINGS: ");
    if (token.startsWith(scanHead)) {
        m_scanWarnings = token.mid(scanHead.size()).trimmed().toLongLong();
        return;
    }
    static const QByteArray unopenedHead("WARNING: Cannot open ");
    if (token.startsWith(unopenedHead)) {
        m_unopened = token.mid(unopenedHead.size()).split(' ').value(0).toLongLong();
        return;
    }
    int percent = 0;
    qint64 files = -1;
    if (progressIn(token, &percent, &files)) {
        if (onPercent)
            onPercent(percent);
        if (files >= 0 && onFilesDone)
            onFilesDone(files);
        return;
    }
    if (token.size() > 2 && (token[0] == '+' || token[0] == '-') && token[1] == ' ' && onItem)
        onItem(token[0], token.mid(2));
}

void SevenZipOutput::errLine(const QByteArray& raw) {
    const QByteArray line = raw.trimmed();
    // What 7zz prints on SIGINT is the cancel itself, not an error of the job.
    if (line.isEmpty() || line == "Break signaled")
        return;
    QByteArray rest;
    bool warning = false;
    if (errorHeader(line, &rest, &warning)) {
        openError(rest, warning);
        return;
    }
    if (m_pending == Pending::None || m_errors.isEmpty())
        return;
    Error& last = m_errors.last();
    const QString text = QString::fromUtf8(line);
    switch (m_pending) {
    case Pending::Message:
        last.message = text;
        m_pending = Pending::File;
        return;
    case Pending::File:
        last.file = text;
        last.rawFile = raw.endsWith('\r') ? raw.chopped(1) : raw;
        m_pending = Pending::More;
        return;
    case Pending::FileOrMessage:
        // "ERROR: archive.7z" then "Cannot open the file as archive": the first line named the file.
        if (SevenZipCodeOfMessage(last.message) == SevenZipCode::FileError) {
            if (last.file.isEmpty())
                last.file = last.message;
            last.message = text;
        } else {
            last.message += QLatin1Char(' ') + text;
        }
        break;
    case Pending::More:
        last.message += QLatin1Char(' ') + text;
        break;
    case Pending::None:
        break;
    }
    m_pending = Pending::None;
}

void SevenZipOutput::openError(const QByteArray& rest, bool warning) {
    if (onError)
        onError(warning);
    // "ERROR: archive.7z" then "Open ERROR: Cannot open the file as [7z] archive": one error about that file.
    if (m_pending == Pending::FileOrMessage && !rest.isEmpty() && !rest.contains(" : ") &&
        SevenZipCodeOfMessage(m_errors.last().message) == SevenZipCode::FileError) {
        Error& last = m_errors.last();
        if (last.file.isEmpty())
            last.file = last.message;
        last.message = QString::fromUtf8(rest);
        m_pending = Pending::None;
        return;
    }
    m_pending = Pending::None;
    // Every warning is kept: each names an item the archive is without.
    if (!warning && m_errors.size() >= kMaxErrors)
        return;
    Error error;
    error.warning = warning;
    const qsizetype sep = rest.lastIndexOf(" : ");
    if (rest.isEmpty()) {
        m_pending = Pending::Message; // "Error:" then the message, the file and more on lines of their own
    } else if (rest.startsWith("errno=")) {
        error.message = QString::fromUtf8(rest);
        m_pending = Pending::File; // "errno=2 : No such file or directory", the file on the next line
    } else if (sep > 0) {
        // Mostly "Data Error : name"; a listing says "archive : Cannot open the file as archive" instead.
        const qsizetype first = rest.indexOf(" : ");
        const QString headMessage = QString::fromUtf8(rest.mid(first + 3));
        const bool fileFirst = SevenZipCodeOfMessage(QString::fromUtf8(rest.left(sep))) == SevenZipCode::FileError &&
                               SevenZipCodeOfMessage(headMessage) != SevenZipCode::FileError;
        error.message = fileFirst ? headMessage : QString::fromUtf8(rest.left(sep));
        error.file = QString::fromUtf8(fileFirst ? rest.left(first) : rest.mid(sep + 3));
        if (SevenZipCodeOfMessage(error.message) == SevenZipCode::FileError)
            m_pending = Pending::FileOrMessage;
    } else {
        error.message = QString::fromUtf8(rest);
        m_pending = Pending::FileOrMessage;
    }
    m_errors.append(error);
}

} // namespace qk
