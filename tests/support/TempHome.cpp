#include "tests/support/TempHome.h"

#include "core/AppContext.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qk::test {

namespace {
const QByteArray kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                            "XDG_STATE_HOME", "QK_ACCOUNT_HOME"};
}

TempHome::TempHome() {
    for (const QByteArray& v : kVars)
        m_saved.insert(v, qgetenv(v.constData()));
    const QString root = m_dir.path();
    QDir(root).mkpath("config");
    QDir(root).mkpath("data");
    QDir(root).mkpath("cache");
    QDir(root).mkpath("state");
    QDir(root).mkpath("runtime");
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("XDG_STATE_HOME", (root + "/state").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    // The account's home, where the program keeps its instance lock and window sockets: this HOME, as for a user
    // whose HOME is the account's home. A test that starts the program with another HOME keeps this one.
    qputenv("QK_ACCOUNT_HOME", root.toUtf8());
    // The program's own data, the event log among it, stays in this HOME too.
    m_savedAppData = appContext().AppDataPath;
    appContext().AppDataPath = dataHome();
}

TempHome::~TempHome() {
    // Removed by the names' bytes and through descriptors: the temporary folder's own removal goes by text, and
    // leaves behind every name that is not UTF-8 and every tree deeper than the path limit.
    FileTree::removeTree(QFile::encodeName(m_dir.path()));
    appContext().AppDataPath = m_savedAppData;
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value().isEmpty())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

QString TempHome::configHome() const {
    return path() + "/config";
}
QString TempHome::dataHome() const {
    return path() + "/data";
}
QString TempHome::runtimeDir() const {
    return path() + "/runtime";
}
QString TempHome::accountHome() const {
    return path();
}

QStringList TempHome::environment() const {
    QStringList env;
    for (const QByteArray& v : kVars)
        env << QString::fromUtf8(v) + "=" + qEnvironmentVariable(v.constData());
    return env;
}

} // namespace qk::test
