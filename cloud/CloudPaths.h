#pragma once
// Names from a cloud service become local paths only through here, so that none can leave the folder it is
// written into.

#include <QString>
#include <QStringList>
#include <optional>

namespace qk {

// The components of a service path ("/a/b.txt"), or nothing when a component is "", "." or ".." (beyond one
// leading "/") or holds a NUL: such a path is refused rather than repaired.
std::optional<QStringList> safeComponents(const QString& path);

// A single name as a local path component: "/" and NUL become "_", and "", "." and ".." become "_".
QString safeName(const QString& name);

// `folder` + the components, or nothing when the result would not lie below `folder`.
std::optional<QString> pathBelow(const QString& folder, const QStringList& components);

} // namespace qk
