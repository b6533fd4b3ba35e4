// A task's desktop shortcut: its lines, its mode, that only a shortcut of ours is replaced or removed, and that
// its Exec line, split as a desktop splits it, runs the task in the real program.

#include "platform/DesktopEntry.h"
#include "platform/SpecialFolders.h"
#include "tasks/TaskShortcut.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ProgramProcess.h"

#include <QProcess>
#include <csignal>
#include <sys/stat.h>

using namespace qk;
using namespace qk::test;

namespace {

// The id as text. The last test turns it into a double for the task and gets the text back through
// JobIdText.
const QString kId = QStringLiteral("45276.4381249769");

// Empty lines are skipped, so the final line break adds no element. A file that cannot be opened
// gives an empty list, which fails any comparison with expected lines.
QStringList linesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

// The mask keeps the permission bits and drops the file type. A failed stat gives -1, which no
// mode can equal.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Creates the folder first, as the desktop may not exist yet. The file is closed when the function
// returns, so the text is on disk for the checks that follow.
void writeForeign(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestTaskShortcut : public QObject {
    Q_OBJECT

private slots:
    void shortcutLinesAndMode() {
        TempHome home;
        CreateTaskShortcut(QStringLiteral("/opt/Quillmere Kavra/QuillmereKavra"), QStringLiteral("Photos"), kId);
        const QString path = home.path() + QStringLiteral("/Desktop/Photos.desktop");
        QCOMPARE(TaskShortcutPath(QStringLiteral("Photos")), path);
        // The program path holds a space, so Exec has it in quotes to keep it one argument. Icon
        // takes the rest of its line as the value and has no quotes; its path starts from the
        // program's own folder.
        QCOMPARE(linesOf(path), (QStringList{"[Desktop Entry]", "Type=Application", "Name=Photos",
                                             "Exec=\"/opt/Quillmere Kavra/QuillmereKavra\" 45276.4381249769",
                                             "Icon=/opt/Quillmere Kavra/icon/kavra.ico", "Terminal=false"}));
        // The execute bits matter because some desktops start a shortcut only if it is executable.
        QCOMPARE(modeOf(path), 0755);
        // No temporary file is left beside it.
        QCOMPARE(QDir(home.path() + "/Desktop").entryList(QDir::Files | QDir::Hidden), QStringList{"Photos.desktop"});
    }

    void onlyOurShortcutIsReplacedOrRemoved() {
        TempHome home;
        const QString ours = TaskShortcutPath(QStringLiteral("Docs"));
        CreateTaskShortcut(QStringLiteral("/opt/old/QuillmereKavra"), QStringLiteral("Docs"), QStringLiteral("1.5"));
        CreateTaskShortcut(QStringLiteral("/opt/new/QuillmereKavra"), QStringLiteral("Docs"), kId);
        // The fourth line is Exec. Using value instead of at gives an empty string if the file is
        // missing or short, so the comparison fails without an abort.
        QCOMPARE(linesOf(ours).value(3), QStringLiteral("Exec=\"/opt/new/QuillmereKavra\" 45276.4381249769"));
        RemoveTaskShortcut(QStringLiteral("Docs"));
        QVERIFY(!QFileInfo::exists(ours));
        RemoveTaskShortcut(QStringLiteral("Docs")); // no shortcut: nothing happens

        // Another program's file of the task's name stays as it is, whatever is asked.
        const QString foreign = TaskShortcutPath(QStringLiteral("Photos"));
        const QByteArray text = "[Desktop Entry]\nType=Application\nName=Photos\nExec=/usr/bin/photo-viewer %U\n";
        writeForeign(foreign, text);
        CreateTaskShortcut(QStringLiteral("/opt/Q/QuillmereKavra"), QStringLiteral("Photos"), kId);
        RemoveTaskShortcut(QStringLiteral("Photos"));
        QCOMPARE(readFile(foreign), text);
        // A link in its place is not ours either.
        const QString linked = TaskShortcutPath(QStringLiteral("Linked"));
        // The target was removed above, so the link dangles. Writing through it would create the
        // file at the old path, which the last check of this test rules out.
        QVERIFY(QFile::link(ours, linked));
        CreateTaskShortcut(QStringLiteral("/opt/Q/QuillmereKavra"), QStringLiteral("Linked"), kId);
        QVERIFY(QFileInfo(linked).isSymLink());
        QVERIFY(!QFileInfo::exists(ours));
    }

    void namesThatAreNoFileNameWriteNothing_data() {
        QTest::addColumn<QString>("name");
        // Joined to the desktop path without a check, this name would end up one level higher, as
        // escape.desktop in the home folder.
        QTest::newRow("slash") << "../escape";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("empty") << "";
    }
    void namesThatAreNoFileNameWriteNothing() {
        QFETCH(QString, name);
        TempHome home;
        CreateTaskShortcut(QStringLiteral("/opt/Q/QuillmereKavra"), name, kId);
        QCOMPARE(TaskShortcutPath(name), QString());
        QVERIFY(!QFileInfo::exists(home.path() + "/escape.desktop"));
        QVERIFY(!QFileInfo::exists(home.path() + "/..desktop"));
        // Hidden files are included because an empty name with the suffix added would be .desktop,
        // which a plain listing leaves out.
        QVERIFY(QDir(home.path() + "/Desktop").entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The Exec line, split as a desktop splits it, starts the program that runs the task.
    void theShortcutRunsItsTask() {
        BackupFixture f;
        writeFile(f.sourceRoot() + "/a.txt", "alpha");
        JOBNODE* task = f.seedTask("Docs", {f.sourceRoot()}, kId.toDouble());
        acceptAgreement();
        CreateTaskShortcut(programPath(), QStringLiteral("Docs"), JobIdText(task->Id));
        const auto exec = DesktopEntry::readValue(TaskShortcutPath(QStringLiteral("Docs")), QStringLiteral("Exec"));
        QVERIFY(exec);
        const auto arguments = DesktopEntry::splitExec(*exec);
        // Exactly two arguments: the program and the id of the task. A path split at a space would
        // give more.
        QVERIFY(arguments && arguments->size() == 2);
        QCOMPARE(arguments->first(), programPath());
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(arguments->first(), arguments->mid(1));
        QVERIFY(program.waitForStarted());
        // A file in the history folder is the sign that the task has run. Only then is the program
        // told to end, so the signal does not cut the run short.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(task->Id)).entryList(QDir::Files).size() == 1, 40000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        // By default SIGTERM ends a process abnormally, so an exit code of 0 expects the program
        // to take the signal and leave in an orderly way.
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestTaskShortcut)
#include "TestTaskShortcut.moc"
