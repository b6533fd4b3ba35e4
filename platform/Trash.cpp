#include "platform/Trash.h"

#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>

namespace qk::Trash {

bool moveToTrash(const QString& path, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return fail(QStringLiteral("No such file or directory"));
    // Without its data folder Qt would put the trash into the working directory.
    if (!SpecialFolders::makePrivatePath(SpecialFolders::appData()))
        return fail(QStringLiteral("The trash folder cannot be made"));
    QFile item(info.absoluteFilePath());
    return item.moveToTrash() || fail(item.errorString());
}

} // namespace qk::Trash
