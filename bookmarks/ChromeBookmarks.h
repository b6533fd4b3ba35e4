#pragma once
// Chrome's bookmarks file merged into another one: what the source has and the target lacks is added, folder by
// folder and bookmark by bookmark; nothing of the target is removed. The target is replaced whole, through a
// flushed temporary file beside it, and its previous text is kept as the backup file.

#include <QString>
#include <json/value.h>

#include <functional>
#include <string>

namespace qk {

class chrome {
public:
    // The PC's Bookmarks file: the first candidate that exists, each candidate logged with the tag that buffer holds
    // on entry. On success buffer holds the path.
    static bool FindChromeBookmarksFile(QString& buffer);
    // A Chrome of this machine has the profile of bookmarksFile open (its SingletonLock names a live process).
    static bool IsChromeRunning(const QString& bookmarksFile);

    // Parses a Bookmarks file into tree; false (tree as it was) when it cannot be read or is no JSON object.
    static bool LoadBookmarks(Json::Value& tree, const QString& path);
    bool LoadBookmarks(const QString& path) { return LoadBookmarks(m_tree, path); }

    // Merges the loaded source into ChromeTargetPath and replaces it; the previous target goes to ChromeBakPath.
    // False, with both files as they were, when the source is empty, the target exists but cannot be read, the new
    // text cannot be written whole, StopRequested answered true (Stopped) or DrivePresent answered false before a
    // write (DriveLost). Source nodes whose members do not have the types Chrome writes are skipped and logged.
    bool MergeAndSave();

    // Asked between items while merging; true ends the merge before anything is written.
    std::function<bool()> StopRequested;
    // Asked right before each write of a file; false ends the job there: the drive it writes to is gone.
    std::function<bool()> DrivePresent;
    bool Stopped() const { return m_stopped; }
    bool DriveLost() const { return m_driveLost; }

    QString ChromeTargetPath;
    QString ChromeBakPath;
    // The file the new text is written to before it replaces the target; beside the target, so the replacing
    // rename never crosses filesystems. Empty: the target's path followed by "Temp".
    QString ChromeTempPath;

    // The text the file gets: one line of JSON holding "checksum", "roots" and "version" 1, every character outside
    // ASCII written as an upper-case \uXXXX escape. Empty when a line of the laid-out form passes the length that
    // the format keeps to.
    static std::string Serialize(const Json::Value& roots);
    // The longest line the laid-out form of the file may have.
    static constexpr size_t kMaxLineBytes = 2048;

private:
    class TargetIndex;
    // A folder's place: the root key, then each folder name from the root folder down, each with its length.
    using Path = std::string;

    void MergeChildren(const Json::Value& folder, const Path& own, TargetIndex& index);
    void MergeFolder(const Json::Value& folder, const Path& parent, TargetIndex& index);
    void MergeUrlItem(const Json::Value& item, const std::string& name, const Path& parent, TargetIndex& index);
    void InsertIntoTarget(const Json::Value& item, const Path& parent, TargetIndex& index);
    bool stopping();
    bool driveStillThere();
    bool WriteTarget(const std::string& text);

    Json::Value m_tree;
    Json::Value m_target; // the target's roots while merging
    bool m_stopped = false;
    bool m_driveLost = false;
};

} // namespace qk
