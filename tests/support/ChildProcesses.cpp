/*
 * Finds child processes, and whole trees of them, by scanning /proc. Each lookup goes through
 * every numbered folder, reads its stat line and picks those whose parent field matches. The
 * result is a snapshot: a process that ends during the scan reads as empty data and is passed
 * over.
 */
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

QByteArray statOf(const QString& pid) {
    return readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
}

// The fields after the program name: state, parent, ...
QList<QByteArray> fieldsOf(const QByteArray& stat) {
    // The name may hold spaces and brackets itself, so the split starts after the last bracket:
    // "12 (a) b) S 7" gives "S" and "7". An empty line gives one empty field, which matches no
    // parent.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// Calls found with the pid and the /proc stat line of every child of `parent`.
template <typename Found> void forEachChild(qint64 parent, Found found) {
    const QByteArray wanted = QByteArray::number(parent);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = statOf(pid);
        const QList<QByteArray> fields = fieldsOf(stat);
        if (fields.value(1) == wanted)
            found(pid, stat, fields);
    }
}

template <typename Found> void forEachChild(Found found) {
    forEachChild(::getpid(), found);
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

QList<qint64> processTree(qint64 pid) {
    QList<qint64> tree{pid};
    // The list grows while it is walked, so children found are searched in turn; an index stays
    // valid when appending moves the storage, an iterator would not.
    for (qsizetype i = 0; i < tree.size(); ++i)
        forEachChild(tree[i], [&](const QString& child, const QByteArray&, const QList<QByteArray>&) {
            tree << child.toLongLong();
        });
    return tree;
}

QByteArray processName(qint64 pid) {
    const QByteArray stat = statOf(QString::number(pid));
    const qsizetype open = stat.indexOf('(');
    return open < 0 ? QByteArray() : stat.mid(open + 1, stat.lastIndexOf(')') - open - 1);
}

bool processGone(qint64 pid) {
    const QByteArray stat = statOf(QString::number(pid));
    // A zombie has ended but keeps its /proc entry until its parent collects it, so it counts as
    // gone.
    return stat.isEmpty() || fieldsOf(stat).value(0) == "Z";
}

} // namespace qk::test
