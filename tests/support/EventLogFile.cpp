/*
 * Lets a test point the event log at its own folder and identity, then read back the log's lines
 * and the permissions of files.
 */
#include "tests/support/EventLogFile.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "platform/SpecialFolders.h"

#include <QFile>
#include <sys/stat.h>

namespace qk::test {

void useEventLogOf(const QString& computer, const QString& user) {
    AppContext& ctx = appContext();
    ctx.AppDataPath = SpecialFolders::appData();
    ctx.ComputerName = computer;
    ctx.UserName = user;
}

QStringList eventLogLines() {
    QFile file(EventLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // The CR LF after the last line leaves an empty entry; blank lines go with it.
    lines.removeAll(QString());
    return lines;
}

bool eventLogHas(const QString& tag, const QString& message) {
    // Tag A with message m needs a line ending in tab, A, two tabs, m; what stands before is not
    // compared.
    const QString ending = QLatin1Char('\t') + tag + QStringLiteral("\t\t") + message;
    for (const QString& line : eventLogLines())
        if (line.endsWith(ending))
            return true;
    return false;
}

int fileMode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace qk::test
