#pragma once
// /usr/bin/7zz replaced for a while inside the test's own mount namespace, which the host never sees: by a script
// that notes the command of each run and hands the run on to the real 7zz, by a file that is no program, or by
// nothing at all.

#include <QString>
#include <QStringList>
#include <QtTest>

namespace qk::test {

// First thing in main, before any thread starts (a process with threads cannot take a mount namespace of its own).
// False where the test may not mount (it does not run as root): the tests that need it are skipped then.
bool enterPrivateMounts();

// main() of a test that replaces 7zz: the mount table becomes the test's own, then the test class runs under App
// (QCoreApplication or QApplication).
template <class TestClass, class App> int runWithPrivateMounts(int argc, char** argv) {
    enterPrivateMounts();
    App app(argc, argv);
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

class SevenZipStandIn {
public:
    enum class Kind { Noting, NotAProgram, Missing };
    // folder: where the stand-in and its notes are kept (a test's own folder).
    SevenZipStandIn(Kind kind, const QString& folder);
    ~SevenZipStandIn();
    SevenZipStandIn(const SevenZipStandIn&) = delete;
    SevenZipStandIn& operator=(const SevenZipStandIn&) = delete;

    // False when it could not be put in place: the test is skipped.
    bool active() const { return !m_mountPoint.isEmpty(); }
    // Noting: the command of each run so far ("l", "x", ...), in order.
    QStringList commands() const;

private:
    QString m_folder;
    QByteArray m_mountPoint;
};

} // namespace qk::test
