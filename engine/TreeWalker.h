#pragma once
// The program's one tree walk, shared by the run's copy and counters, the archive list, the start-up scan and the
// real-time folder copies, so that all see the same items: entries are read with lstat, no symbolic link inside a
// folder is followed, FIFOs, sockets and devices are passed over, the program's own work items (IsWorkItem) are
// passed over, system folders are reported and left out, excluded folders (the task's own destination) are never
// entered, and a walk that starts at a mount point stays on that filesystem.
//
// Every item is reached through the descriptor of the folder that holds it, so trees deeper than the system's path
// limit are walked whole. A source entry itself is followed when it is a symbolic link: the user named it.

#include "engine/SystemFolders.h"
#include <QByteArray>

#include <QList>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>

namespace qk {

class TreeWalker {
public:
    struct Item {
        QByteArray path;       // local 8-bit file name (for messages and comparisons; it may be too long to open)
        int folder = AT_FDCWD; // the open folder that holds the item; AT_FDCWD for an entry
        QByteArray name;       // the item's name in that folder (the whole path for an entry)
        struct stat st {};
    };

    // What the walk found. Every call is made on the walking thread.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        // A folder about to be walked (the entry folder included); false leaves it out.
        virtual bool enterFolder(const Item& folder) { return true; }
        // After the folder's items.
        virtual void leaveFolder(const Item& folder) {}
        // A regular file; false marks the walk failed (it goes on with the next item).
        virtual bool file(const Item& file) = 0;
        // A symbolic link met inside a folder; false marks the walk failed.
        virtual bool link(const Item& link) { return true; }
        // A system folder left out.
        virtual void systemFolder(const QString& path) {}
        // A folder that cannot be listed or an entry that cannot be read; the walk of it fails.
        virtual void unreadable(const QString& path, int error) {}
        // A folder inside an entry that cannot be opened or listed for that error: true passes it over (it is
        // still told as unreadable) and the walk goes on unfailed.
        virtual bool passOverFolder(int error) { return false; }
        // Polled after every item; true ends the walk as failed.
        virtual bool stopRequested() { return false; }
    };

    // Folders never entered, known by their path and, when they exist, by their identity on disk (so another path
    // to the same folder is refused too); an entry inside one is passed over whole.
    void exclude(const QString& path);
    bool isExcluded(const QString& path) const;
    // Walks one entry (a file or a folder); false when an item failed, a folder could not be read or the walk
    // was stopped.
    bool walk(const QString& entry, Visitor& visitor) const;

    // The entries as the archive engine is to take them, which walks whole folders by itself: a folder that holds
    // an excluded folder or a system folder is replaced by its items (recursively along the way to them), leaving
    // out what the walk leaves out. An entry that is a symbolic link becomes the path it reaches (the user named
    // it); a link met inside a folder stays a link. System folders met are told to the visitor.
    QStringList narrowed(const QStringList& entries, Visitor& visitor) const;

    static bool isMountPoint(const QByteArray& folder, const struct stat& st);

private:
    bool walkFolder(const Item& folder, bool volumeRoot, bool keepDevice, dev_t device, Visitor& visitor) const;
    bool walkItems(const Item& folder, int opened, bool volumeRoot, bool keepDevice, dev_t device,
                   Visitor& visitor) const;
    bool excludedItem(const Item& item) const;
    bool leftOut(const Item& item, bool volumeRoot, Visitor& visitor) const;
    bool holdsLeftOut(const Item& folder, bool keepDevice) const;
    void narrowFolder(const Item& folder, bool keepDevice, dev_t device, QStringList& out, Visitor& visitor) const;

    struct Identity {
        dev_t device;
        ino_t inode;
    };
    QList<QByteArray> m_excluded;
    QList<Identity> m_excludedIds;
    SystemFolders::NativeTest m_system;
};

} // namespace qk
