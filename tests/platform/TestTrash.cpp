// The trash takes an item by its bytes, records where it was for a restore, never replaces an item already in the
// trash, and moves a link itself, never what it points to. An item on another drive goes to that drive's trash at
// its top folder, also when a linked folder leads there; a name too long for its info file is cut in the trash only.

#include "platform/Trash.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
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

int modeOf(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray pathRecordedIn(const QByteArray& info) {
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith("Path="))
            return QByteArray::fromPercentEncoding(line.mid(5));
    return {};
}

// Another program that puts an item into the trash's files folder under a name at the very moment this one makes
// its info file for that name: the info folder is watched with fanotify, which holds the opening until it is there.
class NameTaker {
public:
    NameTaker(const QByteArray& infoFolder, const QByteArray& infoName, const QByteArray& taken)
        : m_infoName(infoName), m_taken(taken) {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
            ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, infoFolder.constData()) !=
                0)
            return;
        m_thread = std::thread([this] { answer(); });
    }
    ~NameTaker() {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t written = ::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_fd, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool watching() const { return m_thread.joinable(); }
    bool took() const { return m_took; }

private:
    // Every opening is let through, each only once the item is in place where its name is the one watched for.
    void answer() {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            char buffer[4096];
            const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                char opened[PATH_MAX] = {};
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(event->fd);
                const ssize_t length = ::readlink(link.constData(), opened, sizeof(opened) - 1);
                if (length > 0 && QByteArray(opened, length).endsWith('/' + m_infoName) && !m_took) {
                    const int fd = ::open(m_taken.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                    m_took = fd >= 0 && ::write(fd, "other", 5) == 5;
                    ::close(fd);
                }
                const fanotify_response response{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t written = ::write(m_fd, &response, sizeof(response));
                ::close(event->fd);
            }
        }
    }

    QByteArray m_infoName;
    QByteArray m_taken;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_took = false;
    std::thread m_thread;
};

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

    // Names too long for "<name>.trashinfo" are cut in the trash (a short extension kept, no character cut in two),
    // while the info file keeps the whole original path; a second item of the name gets a name of its own.
    void aLongNameIsCutInTheTrashOnly_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("trashed");
        QTest::newRow("246 bytes") << QByteArray(242, 'n') + ".txt" << QByteArray(241, 'n') + ".txt";
        QByteArray accented;
        for (int i = 0; i < 127; ++i)
            accented += "\xc3\xa9";
        QByteArray cut;
        for (int i = 0; i < 122; ++i)
            cut += "\xc3\xa9";
        QTest::newRow("255 bytes of two-byte characters") << accented + 'x' << cut;
        QTest::newRow("a long extension")
            << QByteArray(200, 'n') + '.' + QByteArray(54, 'e') << QByteArray(200, 'n') + '.' + QByteArray(44, 'e');
    }
    void aLongNameIsCutInTheTrashOnly() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, trashed);
        for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
            makeFile(inHome(name), content);
            QString why;
            QVERIFY2(Trash::moveToTrash(inHome(name), &why), qPrintable(why));
            QVERIFY(!exists(inHome(name)));
        }
        QVERIFY(exists(trash() + "/files/" + trashed));
        QCOMPARE(pathRecordedIn(readInfo(trash() + "/info/" + trashed + ".trashinfo")), inHome(name));
        const QStringList infos = QDir(home->dataHome() + "/Trash/info").entryList(QDir::Files);
        QCOMPARE(infos.size(), 2);
        for (const QString& info : infos) {
            const QByteArray bytes = QFile::encodeName(info);
            QVERIFY(bytes.size() <= 255);
            QVERIFY(exists(trash() + "/files/" + bytes.chopped(10)));
            QCOMPARE(pathRecordedIn(readInfo(trash() + "/info/" + bytes)), inHome(name));
        }
    }

    // A name taken in the trash's files folder by a program that makes no info file for it, before this trash looks
    // or while it writes its info file, is passed over for the next name; the other program's item stays.
    void aNameTakenByAnotherProgramIsPassedOver_data() {
        QTest::addColumn<bool>("meanwhile");
        QTest::newRow("taken before") << false;
        QTest::newRow("taken while the info file is made") << true;
    }
    void aNameTakenByAnotherProgramIsPassedOver() {
        QFETCH(bool, meanwhile);
        makeFile(inHome("report"), "ours");
        QVERIFY(QDir().mkpath(home->dataHome() + "/Trash/files"));
        QVERIFY(QDir().mkpath(home->dataHome() + "/Trash/info"));
        std::unique_ptr<NameTaker> taker;
        if (meanwhile) {
            taker = std::make_unique<NameTaker>(trash() + "/info", "report.trashinfo", trash() + "/files/report");
            if (!taker->watching())
                QSKIP("watching openings with fanotify needs root");
        } else {
            makeFile(trash() + "/files/report", "other");
        }
        QString why;
        QVERIFY2(Trash::moveToTrash(inHome("report"), &why), qPrintable(why));
        if (taker)
            QVERIFY(taker->took());
        taker.reset();
        QVERIFY(!exists(inHome("report")));
        QCOMPARE(readInfo(trash() + "/files/report"), QByteArray("other"));
        QCOMPARE(readInfo(trash() + "/files/report.1"), QByteArray("ours"));
        QCOMPARE(pathRecordedIn(readInfo(trash() + "/info/report.1.trashinfo")), inHome("report"));
        QVERIFY(!exists(trash() + "/info/report.trashinfo"));
    }

    // An item on another drive goes to the trash at that drive's top folder: the administrator's shared .Trash when
    // it is sticky and no link, else .Trash-<uid>; its place is recorded relative to the top folder. A folder of the
    // home that links to the drive leads there too, never to a trash inside the linked folder.
    void anItemOnAnotherDriveGoesToThatDrivesTrash_data() {
        QTest::addColumn<QString>("shared"); // "" none, "sticky", "plain", "link" (to a sticky folder)
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QByteArray>("expected"); // below the top folder; "uid" is the user's number
        QTest::newRow("no shared trash") << "" << false << QByteArray(".Trash-uid");
        QTest::newRow("a sticky shared trash") << "sticky" << false << QByteArray(".Trash/uid");
        QTest::newRow("a shared trash that is not sticky") << "plain" << false << QByteArray(".Trash-uid");
        QTest::newRow("a shared trash that is a link") << "link" << false << QByteArray(".Trash-uid");
        QTest::newRow("through a linked folder of the home") << "" << true << QByteArray(".Trash-uid");
    }
    void anItemOnAnotherDriveGoesToThatDrivesTrash() {
        QFETCH(QString, shared);
        QFETCH(bool, throughLink);
        QFETCH(QByteArray, expected);
        const QByteArray top = inHome("drive");
        QVERIFY(QDir().mkpath(QFile::decodeName(top)));
        // In a mount namespace of the test's own, which goes with the process however the test ends: the drive never
        // shows outside it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", top.constData(), "tmpfs", 0, "size=4m") != 0)
            QSKIP("mounting a drive of the test's own needs root");
        const auto unmount = qScopeGuard([&] { ::umount2(top.constData(), MNT_DETACH); });
        const QByteArray uid = QByteArray::number(::getuid());
        expected.replace("uid", uid);
        if (shared == "sticky" || shared == "plain") {
            QCOMPARE(::mkdir((top + "/.Trash").constData(), 0777), 0);
            QCOMPARE(::chmod((top + "/.Trash").constData(), shared == "sticky" ? 01777 : 0777), 0);
        } else if (shared == "link") {
            QCOMPARE(::mkdir((top + "/elsewhere").constData(), 0777), 0);
            QCOMPARE(::chmod((top + "/elsewhere").constData(), 01777), 0);
            QCOMPARE(::symlink("elsewhere", (top + "/.Trash").constData()), 0);
        }
        QVERIFY(QDir().mkpath(QFile::decodeName(top + "/Backups/sub")));
        makeFile(top + "/Backups/sub/item", "on the drive");
        QCOMPARE(::symlink((top + "/Backups").constData(), inHome("Backups").constData()), 0);

        QString why;
        QVERIFY2(Trash::moveToTrash(throughLink ? inHome("Backups/sub/item") : top + "/Backups/sub/item", &why),
                 qPrintable(why));
        QVERIFY(!exists(top + "/Backups/sub/item"));
        const QByteArray volume = top + '/' + expected;
        QCOMPARE(readInfo(volume + "/files/item"), QByteArray("on the drive"));
        QCOMPARE(pathRecordedIn(readInfo(volume + "/info/item.trashinfo")), QByteArray("Backups/sub/item"));
        QCOMPARE(modeOf(volume), 0700);
        QVERIFY(!exists(top + "/Backups/.Trash-" + uid));
        QVERIFY(!exists(top + "/Backups/sub/.Trash-" + uid));
        QVERIFY(!exists(trash()));
        if (shared == "plain" || shared == "link")
            QVERIFY(!exists(top + "/.Trash/" + uid));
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
