/*
 * Builds, splits, reads and writes the text of desktop entries, above all their Exec lines. Two
 * layers of escaping lie on top of each other: quotedArgument or argument applies the command-line
 * rules, and escapedValue the rules for values in the file. splitExec removes both in reverse
 * order. readValue returns a value still escaped, so an Exec value can go straight to splitExec.
 */
#include "platform/DesktopEntry.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace qk::DesktopEntry {

namespace {

bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%=");
    return reserved.contains(c);
}

// An unknown escape loses its backslash and keeps its character; a backslash at the very end
// stays.
QString unescapedValue(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == 'n')
            text += QLatin1Char('\n');
        else if (next == 't')
            text += QLatin1Char('\t');
        else if (next == 'r')
            text += QLatin1Char('\r');
        else if (next == 's')
            text += QLatin1Char(' ');
        else
            text += next;
    }
    return text;
}

} // namespace

// A percent sign is doubled because a single one starts a field code such as %f. The argument 5%$
// becomes "5%%\$", quotes included.
QString quotedArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += QLatin1Char('\\');
        else if (c == '%')
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// An empty argument needs its quotes, or it would vanish from the command line.
QString argument(const QString& text) {
    if (text.isEmpty() || std::any_of(text.cbegin(), text.cend(), isReserved))
        return quotedArgument(text);
    return text;
}

QString escapedValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == '\\')
            escaped += QLatin1String("\\\\");
        else if (c == '\n')
            escaped += QLatin1String("\\n");
        else if (c == '\t')
            escaped += QLatin1String("\\t");
        else if (c == '\r')
            escaped += QLatin1String("\\r");
        else
            escaped += c;
    }
    return escaped;
}

// inArgument tells an empty quoted argument, which is kept, from a mere gap between arguments.
// Quoted and bare pieces that touch are joined: a"b c"d gives the single argument ab cd. Field
// codes such as %f stay in the result as they are, and an unclosed quote gives nullopt.
std::optional<QStringList> splitExec(const QString& execValue) {
    const QString text = unescapedValue(execValue);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == ' ' || c == '\t') {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            inArgument = true;
            for (++i;; ++i) {
                if (i == text.size())
                    return std::nullopt;
                const QChar q = text[i];
                if (q == '"')
                    break;
                if (q == '\\' && i + 1 < text.size() && QStringLiteral("\"`$\\").contains(text[i + 1]))
                    current += text[++i];
                else if (q == '%' && i + 1 < text.size() && text[i + 1] == '%')
                    current += text[++i];
                else
                    current += q;
            }
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            current += text[++i];
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

// The first match inside [Desktop Entry] wins; the same key in another group is passed over. Keys
// must match exactly, so Name does not find Name[de]. An unreadable file and a missing key both
// give nullopt.
std::optional<QString> readValue(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

// QSaveFile collects the text in a temporary file, and commit puts it in place; returning earlier
// leaves an existing file as it was. The permissions are set before the text is written, so the
// content does not lie there under wider ones first.
bool writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions))
        return false;
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace qk::DesktopEntry
