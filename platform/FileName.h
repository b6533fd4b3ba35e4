#pragma once
// File names as text without the loss of a byte. A Linux name is bytes, mostly but not always UTF-8, and two names
// that differ only in bytes that are not UTF-8 (or one such name and its look-alike holding U+FFFD) are two files.
//
// decode() keeps every byte: valid UTF-8 becomes its characters (a leading byte order mark too) and each other byte
// becomes one of the code units U+DC80..U+DCFF, which no UTF-8 text decodes to; encode() gives back the very bytes.
// For UTF-8 bytes and for every text without such units (anything typed, stored or read from a file) they agree
// with QFile::decodeName and QFile::encodeName. A path in the program is such a text from the listing to the
// system call; QFile, QFileInfo and QDir would take it through a lossy conversion, so paths go to the system
// through encode().
//
// Only what the user reads is decoded for reading: shown() in lists and trees (each byte that is not UTF-8 as
// U+FFFD, as file managers show it), readable() in the event log and in messages (as \xNN, so that look-alikes
// are told apart).

#include <QByteArray>
#include <QString>

namespace qk::FileName {

QString decode(const QByteArray& bytes);
QString decode(const char* bytes);
QByteArray encode(const QString& text);

// Whether the text holds bytes that are not UTF-8.
bool holdsRawBytes(const QString& text);
// The text as a list shows it.
QString shown(const QString& text);
// The text as a log line or a message names it.
QString readable(const QString& text);

} // namespace qk::FileName
