#pragma once
// The child processes of this test (7zz while an archive job runs) and of others, as /proc shows them.

#include <QByteArray>
#include <QStringList>

namespace qk::test {

// The command lines of this process's children, arguments separated by blanks.
QStringList childCommandLines();
// The state letter of the 7zz child ('R', 'S', 'T' when stopped, ...); 0 when there is none.
char childState();
// The process id of a child whose program is called `name`; 0 when there is none.
qint64 childPid(const QByteArray& name);

// The process `pid` and every process below it, as /proc shows them now.
QList<qint64> processTree(qint64 pid);
// The program name (up to 15 bytes) of process `pid`; empty when there is none.
QByteArray processName(qint64 pid);
// The process has ended: it is not there or is only waiting to be reaped.
bool processGone(qint64 pid);

} // namespace qk::test
