#pragma once
// The drive watchers of the folder-tree windows: one service for the whole program, with ONE inotify instance read
// on the GUI thread. Each host (a folder tree, a file list) names the folders it shows; a change in any watched
// folder is handed to every registered host, in the order of their ranks (task wizard, sync, Dropbox, encrypt,
// restore), and each host decides by what exists at the path now.
//
// A host is registered for its own life only: unregistering it, or destroying the host object, ends its
// notices and gives up the watches that only it held.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace qk {

class FolderWatchSet;

class DiskWatchService : public QObject {
    Q_OBJECT
public:
    // Order in which the windows hear of a change.
    enum Rank { WizardRank = 0, SyncRank = 1, DropboxRank = 2, EncryptRank = 3, RestoreRank = 4, SilentRank = 5 };

    static DiskWatchService& instance();

    // onChange gets the full path of every item created, deleted or renamed in a watched folder; onOverflow is
    // called when changes were lost, so the host rereads what it shows.
    void addHost(QObject* host, int rank, std::function<void(const QString&)> onChange,
                 std::function<void()> onOverflow);
    void removeHost(QObject* host);
    bool hasHost(const QObject* host) const;
    // The host shows folder (a tree's loaded node, a list's folder) and wants its changes.
    void watch(QObject* host, const QString& folder);
    void unwatch(QObject* host, const QString& folder);
    void unwatchAll(QObject* host);

    int watchCount() const;
    int hostCount() const { return int(m_hosts.size()); }

private:
    DiskWatchService();
    void deliver(const QString& path);
    void deliverOverflow();

    struct Host {
        QPointer<QObject> object;
        const QObject* key = nullptr;
        int rank = 0;
        std::function<void(const QString&)> onChange;
        std::function<void()> onOverflow;
        QHash<QString, int> folders;
    };
    Host* find(const QObject* host);
    void forEachHost(const std::function<void(Host&)>& call);
    FolderWatchSet* m_watches;
    QList<Host> m_hosts;
};

} // namespace qk
