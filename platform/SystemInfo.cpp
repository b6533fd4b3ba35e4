/*
 * Asks the system on each call and stores nothing; USER and Qt's own path are fallbacks.
 */
#include "platform/SystemInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>
#include <pwd.h>
#include <unistd.h>

namespace qk::SystemInfo {

QString computerName() { return QSysInfo::machineHostName(); }

QString userName() {
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString executablePath() {
    // The link leads to the running binary; the result is empty when it cannot be resolved, as
    // after the binary was deleted.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
}

QString executableDir() { return QFileInfo(executablePath()).absolutePath(); }

} // namespace qk::SystemInfo
