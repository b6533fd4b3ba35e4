#pragma once
// A private HOME for one test: HOME, the XDG folders and the program's data folder point into a temporary folder
// for the fixture's life, so no test ever touches the real user's files or writes outside its HOME.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace qk::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString configHome() const; // $XDG_CONFIG_HOME
    QString dataHome() const;   // $XDG_DATA_HOME
    QString runtimeDir() const; // $XDG_RUNTIME_DIR, the session's (the program keeps nothing there)
    // The home folder of the user's account as the program finds it ($QK_ACCOUNT_HOME): this HOME.
    QString accountHome() const;
    // The same variables as "NAME=value" lines, for a child process.
    QStringList environment() const;

private:
    QTemporaryDir m_dir;
    QMap<QByteArray, QByteArray> m_saved;
    QString m_savedAppData;
};

} // namespace qk::test
