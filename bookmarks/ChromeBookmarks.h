#pragma once
// Chrome's bookmarks file merged into another one: what the source has and the target lacks is added, folder by
// folder and bookmark by bookmark; nothing of the target is removed. The target is replaced whole, through a
// flushed temporary file beside it, and its previous text is kept as the backup file.

#include <QString>
#include <json/value.h>

#include <string>
#include <vector>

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
    // False, with both files as they were, when the source is empty, the target exists but cannot be read, or the
    // new text cannot be written whole.
    bool MergeAndSave();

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
    using Path = std::vector<std::string>; // the root key, then the folder names from the root folder down

    void MergeFolder(const Json::Value& folder, const Path& parent, const std::string& rootKey);
    void MergeUrlItem(const Json::Value& item, const std::string& name, const Path& parent, const std::string& rootKey);
    bool FindInTarget(const std::string& name, const Path& parent, const std::string& rootKey) const;
    void InsertIntoTarget(const Json::Value& item, const Path& parent, const std::string& rootKey);
    bool WriteTarget(const std::string& text);

    Json::Value m_tree;
    Json::Value m_target; // the target's roots while merging
};

} // namespace qk
