/*
 * Creates, removes and looks for the desktop entry that starts a program at login. No state is
 * kept in memory: the other functions ask entryPath for the place, and the file's presence is the
 * answer.
 */
#include "platform/Autostart.h"

#include "platform/DesktopEntry.h"
#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>

namespace qk::Autostart {

namespace {

// The order matters: quoting for the command line comes first, escaping for the file second, and a
// reader undoes them in reverse. A $ in the path becomes \$ and then \\$.
QByteArray entryText(const QString& programPath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmere Kavra\n"
                          "Exec=%1\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(DesktopEntry::escapedValue(DesktopEntry::quotedArgument(programPath)))
        .toUtf8();
}

} // namespace

QString entryPath() {
    return SpecialFolders::configHome() + QStringLiteral("/autostart/QuillmereKavra.desktop");
}

bool writeEntry(const QString& programPath) {
    if (programPath.isEmpty() || !SpecialFolders::makePrivatePath(QFileInfo(entryPath()).absolutePath()))
        return false;
    return DesktopEntry::writeFile(entryPath(), entryText(programPath), QFile::ReadOwner | QFile::WriteOwner);
}

bool removeEntry() {
    const QString path = entryPath();
    // remove also fails when there is no file, so the second test turns that case into success.
    return QFile::remove(path) || !QFileInfo::exists(path);
}

bool entryExists() {
    return QFileInfo::exists(entryPath());
}

} // namespace qk::Autostart
