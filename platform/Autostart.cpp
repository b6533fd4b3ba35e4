#include "platform/Autostart.h"

#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qk::Autostart {

namespace {

// An Exec argument in double quotes, where ", `, $ and \ take a backslash and % is doubled for field codes.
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

// The escapes of a string value, which a reader undoes before it splits Exec into arguments.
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

QByteArray entryText(const QString& programPath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmere Kavra\n"
                          "Exec=%1\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapedValue(quotedArgument(programPath)))
        .toUtf8();
}

} // namespace

QString entryPath() {
    return SpecialFolders::configHome() + QStringLiteral("/autostart/QuillmereKavra.desktop");
}

bool writeEntry(const QString& programPath) {
    if (programPath.isEmpty() || !SpecialFolders::makePrivatePath(QFileInfo(entryPath()).absolutePath()))
        return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    file.write(entryText(programPath));
    return file.commit();
}

bool removeEntry() {
    const QString path = entryPath();
    return QFile::remove(path) || !QFileInfo::exists(path);
}

bool entryExists() {
    return QFileInfo::exists(entryPath());
}

} // namespace qk::Autostart
