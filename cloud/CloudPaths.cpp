/*
 * Checks names that come from the service and joins them below a local folder. safeComponents and
 * pathBelow refuse a bad part, while safeName alters it so that a single name still yields a
 * component.
 */
#include "cloud/CloudPaths.h"

#include <QDir>

namespace qk {

std::optional<QStringList> safeComponents(const QString& path) {
    QString rest = path;
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    // "" and "/" both give an empty list, a valid answer meaning the root, which callers must tell
    // apart from the refusal below.
    if (rest.isEmpty())
        return QStringList();
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return std::nullopt;
    return parts;
}

QString safeName(const QString& name) {
    QString out = name;
    // The result is not unique: "a/b" and "a_b" both end up as "a_b".
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QChar(0), QLatin1Char('_'));
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("_");
    return out;
}

std::optional<QString> pathBelow(const QString& folder, const QStringList& components) {
    const QString root = QDir::cleanPath(folder);
    QString path = root;
    for (const QString& part : components) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QLatin1Char('/')) || part.contains(QChar(0)))
            return std::nullopt;
        path += QLatin1Char('/') + part;
    }
    // With no components the path is still the root itself and is refused, because it has to
    // continue past the root's "/".
    if (QDir::cleanPath(path) != path || !path.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return path;
}

} // namespace qk
