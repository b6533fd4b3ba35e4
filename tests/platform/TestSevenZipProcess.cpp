// The 7zz child ends with the program that started it, also when that program is killed: an orphan would go on
// writing into a work folder that the next start cleans.

#include "platform/SevenZipProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qk;

namespace {

// The 7zz children of a process, from /proc.
QList<pid_t> sevenZipChildrenOf(pid_t parent) {
    QList<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.contains("(7zz)") && fields.size() > 1 && fields.at(1).toInt() == parent)
            children << pid;
    }
    return children;
}

// Gone, or a zombie that nobody has reaped yet: nothing runs any more.
bool ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class TestSevenZipProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (SevenZipProcess::program().isEmpty())
            QSKIP("7zz is not installed");
    }

    void theChildDiesWithAKilledProgram() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A sparse file far larger than 7zz can pack before the test is over.
        const QByteArray big = QFile::encodeName(dir.path() + "/big.bin");
        const int fd = ::open(big.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, off_t(1) << 40), 0);
        ::close(fd);

        const pid_t program = ::fork();
        QVERIFY(program >= 0);
        if (program == 0) {
            SevenZipProcess process;
            if (!process.start({"a", "-mx1", QFile::encodeName(dir.path() + "/out.7z"), big},
                               QFile::encodeName(dir.path()), {}))
                ::_exit(1);
            while (process.poll(1000, [](SevenZipProcess::Channel, const QByteArray&) {})) {
            }
            ::_exit(0);
        }
        QList<pid_t> children;
        QTRY_VERIFY_WITH_TIMEOUT(!(children = sevenZipChildrenOf(program)).isEmpty(), 20000);
        const pid_t child = children.first();
        QCOMPARE(::kill(program, SIGKILL), 0);
        QCOMPARE(::waitpid(program, nullptr, 0), program);
        const bool childEnded = QTest::qWaitFor([&] { return ended(child); }, 20000);
        if (!childEnded)
            ::kill(child, SIGKILL);
        QVERIFY(childEnded);
    }
};

QTEST_GUILESS_MAIN(TestSevenZipProcess)
#include "TestSevenZipProcess.moc"
