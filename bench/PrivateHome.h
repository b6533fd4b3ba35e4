#pragma once
// A benchmark runs in a private temporary HOME: HOME and the XDG folders point below root, so nothing of the
// user's is touched.

#include <QDir>
#include <QFile>
#include <QString>

namespace qk::bench {

inline void usePrivateHome(const QString& root) {
    for (const char* folder : {"config", "data", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    // The instance lock and window sockets live in the account's home, which this stands for.
    qputenv("QK_ACCOUNT_HOME", root.toUtf8());
}

} // namespace qk::bench
