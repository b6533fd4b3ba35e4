#pragma once
// How many inotify instances this process holds: each listen thread and each tree watcher has one, so a count
// that stays put shows that nothing was left watching.

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace qk::test {

inline int inotifyInstances() {
    int count = 0;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName("/proc/self/fd/" + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 && QByteArray(target).contains("inotify"))
            ++count;
    }
    return count;
}

} // namespace qk::test
