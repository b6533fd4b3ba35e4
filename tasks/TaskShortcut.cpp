/*
 * Writes and deletes one desktop entry per task in the user's desktop folder. TaskShortcutPath
 * turns a task name into a path or refuses it with an empty string, and both the writer and the
 * remover ask it first. A file already standing there is then judged by isOurs from its content,
 * so a matching name alone permits neither an overwrite nor a delete. Nothing is kept between
 * calls, and the caller hears of no failure.
 */
#include "tasks/TaskShortcut.h"

#include "platform/DesktopEntry.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qk {

namespace {

const QString kProgramName = QStringLiteral("QuillmereKavra");

// What the program's shortcut looks like to the desktop: it runs a program file of this program's name, wherever
// it was installed at the time.
bool isOurs(const QString& path) {
    const QFileInfo info(path);
    // isFile() follows links, so a link to one of our shortcuts would pass without the first test.
    if (info.isSymLink() || !info.isFile())
        return false;
    const std::optional<QString> exec = DesktopEntry::readValue(path, QStringLiteral("Exec"));
    if (!exec)
        return false;
    const std::optional<QStringList> arguments = DesktopEntry::splitExec(*exec);
    // "/opt/a/QuillmereKavra 12" splits into two words; only the file name of the first is
    // compared.
    return arguments && !arguments->isEmpty() && QFileInfo(arguments->first()).fileName() == kProgramName;
}

QByteArray shortcutText(const QString& targetPath, const QString& linkName, const QString& arguments) {
    const QString icon = QFileInfo(targetPath).absolutePath() + QStringLiteral("/icon/kavra.ico");
    // One arg() call fills all three places in one pass, so a "%2" inside a task name stays plain
    // text.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n")
        .arg(DesktopEntry::escapedValue(linkName),
             DesktopEntry::escapedValue(DesktopEntry::quotedArgument(targetPath) + QLatin1Char(' ') +
                                        DesktopEntry::argument(arguments)),
             DesktopEntry::escapedValue(icon))
        .toUtf8();
}

} // namespace

QString TaskShortcutPath(const QString& linkName) {
    // A name is one file name in the desktop folder, never a way out of it.
    if (linkName.isEmpty() || linkName == QLatin1String(".") || linkName == QLatin1String("..") ||
        linkName.contains(QLatin1Char('/')) || linkName.contains(QChar(0)))
        return {};
    return SpecialFolders::desktop() + QLatin1Char('/') + linkName + QStringLiteral(".desktop");
}

void CreateTaskShortcut(const QString& targetPath, const QString& linkName, const QString& arguments) {
    const QString path = TaskShortcutPath(linkName);
    if (path.isEmpty())
        return;
    const QFileInfo existing(path);
    // exists() is false for a link whose target is gone, hence the second question.
    if ((existing.exists() || existing.isSymLink()) && !isOurs(path))
        return;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    DesktopEntry::writeFile(path, shortcutText(targetPath, linkName, arguments),
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

void RemoveTaskShortcut(const QString& linkName) {
    const QString path = TaskShortcutPath(linkName);
    if (!path.isEmpty() && isOurs(path))
        QFile::remove(path);
}

} // namespace qk
