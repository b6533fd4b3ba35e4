#pragma once
// The child processes of this test (7zz while an archive job runs), as /proc shows them.

#include <QByteArray>
#include <QStringList>

namespace qk::test {

// The command lines of this process's children, arguments separated by blanks.
QStringList childCommandLines();
// The state letter of the 7zz child ('R', 'S', 'T' when stopped, ...); 0 when there is none.
char childState();
// The process id of a child whose program is called `name`; 0 when there is none.
qint64 childPid(const QByteArray& name);

} // namespace qk::test
