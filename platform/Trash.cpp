#include "platform/Trash.h"

#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>

namespace qk::Trash {

bool moveToTrash(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    // Without its data folder Qt would put the trash into the working directory.
    if (!SpecialFolders::makePrivatePath(SpecialFolders::appData()))
        return false;
    return QFile::moveToTrash(info.absoluteFilePath());
}

} // namespace qk::Trash
