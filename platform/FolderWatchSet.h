#pragma once
// A set of plain (non-recursive) folder watches over ONE inotify instance, read on the thread that owns the
// object through its event loop. Each folder is watched once however often it is added; it is given up when the
// last holder removes it. A folder that cannot be watched (gone, not readable, the user's watch limit) is simply
// not followed.

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace qk {

class FolderWatchSet : public QObject {
    Q_OBJECT
public:
    explicit FolderWatchSet(QObject* parent = nullptr);
    ~FolderWatchSet() override;

    // Counts one more holder of folder; false when the folder cannot be watched.
    bool add(const QString& folder);
    // Counts one holder less; the watch ends with the last.
    void remove(const QString& folder);
    int watchCount() const { return int(m_byPath.size()); }
    bool isWatched(const QString& folder) const { return m_byPath.contains(folder); }

signals:
    // An item directly in a watched folder was created, deleted or renamed (both names are reported).
    void changed(const QString& path);
    // The kernel's queue ran over: anything in the watched folders may have changed unseen.
    void overflowed();

private:
    void readEvents();

    struct Watch {
        int descriptor = -1;
        int holders = 0;
    };
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<QString, Watch> m_byPath;
    QHash<int, QString> m_byDescriptor;
};

} // namespace qk
