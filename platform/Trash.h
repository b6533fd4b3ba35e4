#pragma once
// The recycle bin: the freedesktop Trash. Nothing is ever deleted for good in its place.

#include <QString>

namespace qk::Trash {

// Moves a file or a whole folder into the user's trash; false (and the item left where it was) on failure, with
// the system's reason in why when given.
bool moveToTrash(const QString& path, QString* why = nullptr);

} // namespace qk::Trash
