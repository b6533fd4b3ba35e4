/*
 * Gathers independent helpers that keep no state of their own. Most of them wrap platform calls
 * for folders, dialogs and the trash, and put the failure into a return value or an error box.
 * ReportError and OpenEventLog build on the event log, and OpenSupportFaq on ProductLinks with the
 * current language index.
 */
#include "core/ShellHelpers.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ProductLinks.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/Formatting.h"
#include "platform/SpecialFolders.h"
#include "platform/Trash.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <cstring>

namespace qk {

QString GetShellString(int which) {
    switch (which) {
    case 0:
        return QStringLiteral("Computer");
    case 1:
        return QStringLiteral("Documents");
    default:
        return QStringLiteral("Invalid Folder Request");
    }
}

QString GetSpecialFolderPath(int csidl) {
    QString path;
    switch (csidl) {
    case CSIDL_DESKTOP:
        path = SpecialFolders::desktop();
        break;
    case CSIDL_PERSONAL:
        path = SpecialFolders::documents();
        break;
    case CSIDL_APPDATA:
        path = SpecialFolders::appData();
        break;
    default:
        return {};
    }
    // A folder that is known but does not exist as a directory gives the same empty text as an
    // unknown number.
    return QFileInfo(path).isDir() ? path : QString();
}

void ReportError(const QString& tag, const QString& message, int flags, int systemError) {
    QString text = message;
    // The system's text is added first, so that the log and the box both carry it. Only the box
    // needs readable() here, because WriteEventLog applies it to the message itself.
    if (flags & ReportSystemError)
        text = QString::fromLocal8Bit(std::strerror(systemError)) + QStringLiteral(" -- ") + message;
    if (flags & ReportWriteLog)
        WriteEventLog(tag, text);
    if (flags & ReportShowBox)
        Dialogs::errorBox(nullptr, FileName::readable(text));
}

QString FormatByteSize(quint64 unit, quint64 size) {
    struct Unit {
        int power;
        const char* suffix;
        int decimals;
    };
    static const Unit kUnits[] = {{60, " EB", 2}, {50, " PB", 2}, {40, " TB", 2},
                                  {30, " GB", 2}, {20, " MB", 0}, {10, " KB", 0}};
    auto format = [size](const Unit& u) {
        const double value = double(size) / std::ldexp(1.0, u.power);
        return FormatNumber(value, 8, u.decimals) + QLatin1String(u.suffix);
    };
    if (unit == 0) {
        if (size < 1024)
            return QString::number(size) + QStringLiteral(" Bytes");
        // The table runs from the largest unit down, so the first hit is the largest unit that
        // fits: 1610612736 fails at 2^60, 2^50 and 2^40, stops at 2^30 and gives the value 1.5 for
        // " GB". In ascending order everything from 1024 up would come out in KB.
        for (const Unit& u : kUnits)
            if (size >= (quint64(1) << u.power))
                return format(u);
    }
    // A forced unit is used even when the size is smaller than one of it.
    for (const Unit& u : kUnits)
        if (unit == (quint64(1) << u.power))
            return format(u);
    return {};
}

int DeleteFilesToRecycleBin(const QStringList& paths, bool confirm) {
    if (paths.isEmpty())
        return 0;
    if (confirm) {
        const QString text =
            QStringLiteral("Move these items to the trash?\n") + FileName::readable(paths.join(QLatin1Char('\n')));
        // Any answer but Yes returns the full count, which a caller cannot tell from every move
        // having failed.
        if (Dialogs::messageBox(nullptr, text, AppName, Dialogs::Icon::Question, Dialogs::YesNo, {}, Dialogs::No) !=
            Dialogs::Yes)
            return int(paths.size());
    }
    int failed = 0;
    // A failed path is counted and the rest are still tried.
    for (const QString& path : paths)
        if (!Trash::moveToTrash(path))
            ++failed;
    return failed;
}

void OpenEventLog() {
    const QString path = EventLogPath();
    if (!QFileInfo::exists(path) || !Dialogs::openUrl(QUrl::fromLocalFile(path)))
        Dialogs::errorBox(nullptr, Wording[157]);
}

void OpenSupportFaq() {
    Dialogs::openUrl(QUrl(ProductLinks::supportFaq(appContext().LanguageIndex)));
}

} // namespace qk
