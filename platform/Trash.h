#pragma once
// The recycle bin: the freedesktop Trash. Nothing is ever deleted for good in its place.

#include <QByteArray>
#include <QString>

namespace qk::Trash {

// Moves a file or a whole folder into the user's trash; false (and the item left where it was) on failure, with
// the system's reason in why when given. The item is never followed when it is a symbolic link.
bool moveToTrash(const QString& path, QString* why = nullptr);
// The same for a path given as the filesystem's bytes: a name that is not UTF-8 is moved, and recorded, as it is.
bool moveToTrash(const QByteArray& path, QString* why = nullptr);

} // namespace qk::Trash
