// The trash takes an item by its bytes, records where it was for a restore, never replaces an item already in the
// trash, and moves a link itself, never what it points to.

#include "platform/Trash.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qk;

namespace {

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

void makeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

QByteArray readInfo(const QByteArray& path) {
    QByteArray content(4096, '\0');
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::read(fd, content.data(), size_t(content.size())) : -1;
    if (fd >= 0)
        ::close(fd);
    content.truncate(std::max<ssize_t>(got, 0));
    return content;
}

} // namespace

class TestTrash : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> home;

    QByteArray inHome(const QByteArray& name) const { return QFile::encodeName(home->path()) + '/' + name; }
    QByteArray trash() const { return QFile::encodeName(home->dataHome()) + "/Trash"; }

private slots:
    void init() { home = std::make_unique<test::TempHome>(); }
    void cleanup() { home.reset(); }

    // Of two names that read the same once decoded, the one given is moved; a second item of the same name is
    // kept beside the first.
    void itemsAreTakenByTheirBytes() {
        makeFile(inHome("a\xff"), "given");
        makeFile(inHome("a\xef\xbf\xbd"), "other");
        QVERIFY(Trash::moveToTrash(inHome("a\xff")));
        QVERIFY(!exists(inHome("a\xff")));
        QVERIFY(exists(inHome("a\xef\xbf\xbd")));
        QVERIFY(exists(trash() + "/files/a\xff"));
        const QByteArray info = readInfo(trash() + "/info/a\xff.trashinfo");
        QVERIFY2(info.startsWith("[Trash Info]\nPath=" + inHome("a\xff").toPercentEncoding("/") + "\nDeletionDate="),
                 info.constData());

        makeFile(inHome("a\xff"), "second");
        QVERIFY(Trash::moveToTrash(inHome("a\xff")));
        QVERIFY(exists(trash() + "/files/a\xff"));
        QVERIFY(exists(trash() + "/files/a\xff.1"));
        QVERIFY(
            readInfo(trash() + "/info/a\xff.1.trashinfo").contains("Path=" + inHome("a\xff").toPercentEncoding("/")));
    }

    void aLinkIsMovedItself() {
        QVERIFY(QDir().mkpath(home->path() + "/target"));
        makeFile(inHome("target/kept"), "kept");
        QCOMPARE(::symlink(inHome("target").constData(), inHome("link").constData()), 0);
        QVERIFY(Trash::moveToTrash(inHome("link")));
        QVERIFY(!exists(inHome("link")));
        struct stat st;
        QCOMPARE(::lstat((trash() + "/files/link").constData(), &st), 0);
        QVERIFY(S_ISLNK(st.st_mode));
        QVERIFY(exists(inHome("target/kept")));
    }

    void aMissingItemFailsWithItsReason() {
        QString why;
        QVERIFY(!Trash::moveToTrash(inHome("missing"), &why));
        QCOMPARE(why, QString::fromLocal8Bit(std::strerror(ENOENT)));
        QVERIFY(!exists(trash() + "/info/missing.trashinfo"));
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "TestTrash.moc"
