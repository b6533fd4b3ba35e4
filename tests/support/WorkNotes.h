#pragma once
// The notes in which running jobs name the folder of their work items (under the program's data folder).

#include "core/AppContext.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace qk::test {

inline QString workNotesFolder() {
    return SpecialFolders::appData() + '/' + AppName + "/work";
}

// The folders that the notes of a kind ("copy", "extract", "archive") name.
inline QStringList notedWorkFolders(const QString& kind) {
    QStringList folders;
    for (const QString& name : QDir(workNotesFolder()).entryList({kind + "-*"}, QDir::Files)) {
        QFile note(workNotesFolder() + '/' + name);
        // "host NUL folder NUL"
        if (note.open(QIODevice::ReadOnly))
            folders << QFile::decodeName(note.readAll().split('\0').value(1));
    }
    return folders;
}

} // namespace qk::test
