#pragma once
// What the cloud windows and their sign-in page helper (KavraSignIn) say to each other, one line at a time over the
// helper's standard input and output: a word, then blank-separated arguments. Addresses, scripts and answers travel
// in base64, so that nothing a page holds can end a line or add one.
//
// To the helper: "trust <pem>" (the authorities a certificate may chain to), "embed <window id>" (the page lies
// inside that window of the program, as a part of it), "place <x> <y> <w> <h>" (in the window it is embedded in,
// else on the screen), "show", "hide", "focus <time>" (the page takes the keyboard if the window still holds it,
// <time> being the X server's time at which it did), "go <address>", "run <n> <script>"; the end of its input ends
// it.
// From the helper: "ready" (the page exists), "url <address>", "loaded <0|1>", "result <n> <text>", "focused" (a
// click into the page took the keyboard).

#include <QByteArray>
#include <QList>
#include <QString>
#include <initializer_list>

namespace qk::signin {

inline QByteArray pack(const QString& text) {
    return text.toUtf8().toBase64();
}

inline QString unpack(const QByteArray& packed) {
    return QString::fromUtf8(QByteArray::fromBase64(packed));
}

inline QByteArray line(const QByteArray& word, std::initializer_list<QByteArray> args = {}) {
    QByteArray out = word;
    for (const QByteArray& arg : args)
        out += ' ' + arg;
    return out + '\n';
}

// Takes the complete lines off the front of `buffer`, each split into its word and arguments.
inline QList<QList<QByteArray>> takeLines(QByteArray& buffer) {
    QList<QList<QByteArray>> lines;
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
        const QList<QByteArray> parts = buffer.left(end).trimmed().split(' ');
        buffer.remove(0, end + 1);
        if (!parts.first().isEmpty())
            lines.append(parts);
    }
    return lines;
}

} // namespace qk::signin
