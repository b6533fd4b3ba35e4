#pragma once
// The folders a backup never copies: the operating system's own trees and the volumes' housekeeping folders.
//
// A path is a system folder when it is one of the table's folders or lies below one (whole path components:
// /running is not /run). Folders of the table that the user's own removable drives are mounted below stay open.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qk::SystemFolders {

// The system folders, in the order they are tested.
const QStringList& table();
// The user's own trash folder, which is left out like the system folders.
QString userTrash();
// True for a path at or below a folder of the table, or the user's own trash.
bool isSystemPath(const QString& path);
// The same test on a local 8-bit path, for walks that test every item: built once, then cheap to ask.
class NativeTest {
public:
    NativeTest();
    bool isSystemPath(const QByteArray& path) const;

private:
    QList<QByteArray> m_folders;
    QList<QByteArray> m_open;
};

// True for the housekeeping folders found at the root of a volume: lost+found and the trash folders.
bool isVolumeSystemName(const QString& name);
// The one rule of what no copy takes, for runs, real-time copying and the start-up scan alike: a system path
// (isSystemPath), or a housekeeping folder at the root of a volume.
bool isLeftOut(const QString& path);
// The folders of the table and the user's trash that lie below root, for a watch that must not enter them.
QStringList leftOutBelow(const QString& root);
// The log line for a system folder that a run leaves out.
QString skippedText(const QString& path);

} // namespace qk::SystemFolders
