#include "core/Log.h"

#include "core/AppContext.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/SpecialFolders.h"
#include "platform/Thread.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qk {

QString EventLogPath() {
    const AppContext& ctx = appContext();
    return ctx.logFolder() + QLatin1Char('/') + ctx.UserName + QStringLiteral("_log.txt");
}

namespace {

bool appendLine(const QString& path, const QByteArray& line) {
    // O_APPEND with one write per line: lines from several threads or processes never overwrite each other.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    const bool closed = ::close(fd) == 0;
    return written == line.size() && closed;
}

std::atomic<bool> g_lostLineNoticed{false};

// The line goes to standard error instead; the user hears of the unwritable log once a session, from a box that
// nobody waits for, so an unattended run is never held by it.
void reportLostLine(const QString& line) {
    const int error = errno;
    std::fprintf(stderr, "%s: the event log %s cannot be written (%s): %s", qPrintable(AppName),
                 qPrintable(EventLogPath()), std::strerror(error), line.toLocal8Bit().constData());
    if (g_lostLineNoticed.exchange(true))
        return;
    TThread::Queue([] { Dialogs::errorBox(nullptr, Wording[157]); });
}

// The tag (a task name, a file name) never breaks its line or its field: control characters are shown as \x..
// escapes. Messages may span lines on purpose.
QString oneField(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

void WriteEventLog(const QString& tag, const QString& message) {
    if (IsSyncConditionName(tag))
        return;
    // A path that is not UTF-8 shows its other bytes as \x.. escapes.
    const QString line = FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss-AM/PM"), Clock::Now()) + QLatin1Char('\t') +
                         oneField(FileName::readable(tag)) + QStringLiteral("\t\t") + FileName::readable(message) +
                         QStringLiteral("\r\n");
    // Before the program knows its data folder the log's path would start at the filesystem's root.
    if (appContext().AppDataPath.isEmpty()) {
        std::fprintf(stderr, "%s: %s", qPrintable(AppName), line.toLocal8Bit().constData());
        return;
    }
    const bool ok =
        SpecialFolders::makePrivatePath(appContext().logFolder()) && appendLine(EventLogPath(), line.toUtf8());
    if (!ok)
        reportLostLine(line);
}

} // namespace qk
