#include "tests/support/ChildProcesses.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace qk::test {

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Calls found with the pid and the /proc stat line of every child of this process.
template <typename Found> void forEachChild(Found found) {
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == self)
            found(pid, stat, fields);
    }
}

} // namespace

QStringList childCommandLines() {
    QStringList lines;
    forEachChild([&](const QString& pid, const QByteArray&, const QList<QByteArray>&) {
        lines << QString::fromUtf8(
            readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).replace('\0', ' '));
    });
    return lines;
}

char childState() {
    char state = 0;
    forEachChild([&](const QString&, const QByteArray& stat, const QList<QByteArray>& fields) {
        if (stat.contains("(7zz)") && !fields.value(0).isEmpty())
            state = fields.value(0).at(0);
    });
    return state;
}

qint64 childPid(const QByteArray& name) {
    qint64 found = 0;
    forEachChild([&](const QString& pid, const QByteArray& stat, const QList<QByteArray>&) {
        if (stat.contains("(" + name + ")"))
            found = pid.toLongLong();
    });
    return found;
}

} // namespace qk::test
