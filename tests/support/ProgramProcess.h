#pragma once
// The real program as a child of a test: offscreen, in English, in the test's private HOME (TempHome has set the
// variables of this process, which the child inherits).

#include "tests/support/RegistryFile.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qk::test {

inline QString programPath() {
    return QStringLiteral(QK_BIN_DIR "/QuillmereKavra");
}

inline QProcessEnvironment programEnvironment(const QString& lang = QStringLiteral("en_US.UTF-8")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), lang);
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    return env;
}

// The agreement as accepted, so that a start goes straight to the main window.
inline void acceptAgreement() {
    seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
}

// The agreement accepted and English chosen, for a main window made by the test itself.
inline void acceptAgreementAndLanguage() {
    acceptAgreement();
    Registry reg;
    reg.openKey(QStringLiteral("Software\\Quillmere Kavra"), true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

// Starts the program with its standard error passed through to the test's; false when it did not start.
inline bool startProgram(QProcess& program, const QStringList& args = {}) {
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(programPath(), args);
    return program.waitForStarted();
}

} // namespace qk::test
