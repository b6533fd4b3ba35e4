#pragma once
// Desktop Entry files (.desktop): the quoting of an Exec line, the reading of one as a desktop would split it into
// arguments, and the writing of a whole file so that a reader never sees half of it.

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <optional>

namespace qk::DesktopEntry {

// An Exec argument in double quotes, where ", `, $ and \ take a backslash and % is doubled for field codes.
QString quotedArgument(const QString& argument);
// The argument as it is when it needs no quotes, else quotedArgument.
QString argument(const QString& argument);
// The escapes of a string value (\\, \n, \t, \r), which a reader undoes before it splits Exec into arguments.
QString escapedValue(const QString& value);

// The arguments of an Exec value as a desktop splits them (string escapes undone, quoting removed, %% made %);
// nothing when the value breaks the quoting rules.
std::optional<QStringList> splitExec(const QString& execValue);
// The value of key in the [Desktop Entry] group of the file; nothing when the file or the key is missing.
std::optional<QString> readValue(const QString& path, const QString& key);

// Writes text to a temporary file beside path and renames it into place with the given permissions; false when
// any step fails (nothing is then changed at path).
bool writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions);

} // namespace qk::DesktopEntry
