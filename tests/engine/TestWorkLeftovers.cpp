// What jobs killed with the program leave: the work items of a kind that dead jobs of this host left in the folders
// their notes name, and in the known places, go to the trash, each named in the event log; an item of another kind or
// shape, a folder that a running job (of this program or another) names, and another host's notes stay.

#include "core/AppContext.h"
#include "engine/ChangedFiles.h"
#include "engine/JobFiles.h"
#include "engine/TreeCopy.h"
#include "engine/WorkLeftovers.h"
#include "platform/SpecialFolders.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TempHome.h"
#include "tests/support/WorkNotes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace qk;
using namespace qk::test;

namespace {

const QString kMoved = QStringLiteral("Left by a job that ended with the program: moved to the trash");

// The names the program gives: the copier's eight random letters, mkdtemp's six.
QByteArray workName(WorkKind kind) {
    return WorkPrefix(kind) + (kind == WorkKind::Copy ? "Ab3dE9xY" : "Ab3dE9");
}

bool isFolderKind(WorkKind kind) {
    return kind != WorkKind::Copy;
}

QString kindName(WorkKind kind) {
    return QString::fromLatin1(WorkPrefix(kind).mid(4).chopped(1));
}

// Folders by their bytes, parents first.
void makePath(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    ::mkdir(path.constData(), 0700);
}

// A work file, or a work folder with a file in it; paths are bytes.
void makeItem(const QByteArray& path, bool folder) {
    const QByteArray file = folder ? path + "/part" : path;
    makePath(folder ? path : path.left(path.lastIndexOf('/')));
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "work", 4), 4);
    ::close(fd);
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// The note that a job left when it was killed with its program, on this host unless another is given; as an earlier
// version wrote it unless a machine id is given.
QString writeDeadNote(const QString& kind, const QByteArray& folder, const QByteArray& host = {},
                      const QByteArray& machine = {}) {
    static int number = 0;
    const QString path = workNotesFolder() + '/' + kind + "-1-dead" + QString::number(++number);
    [&] {
        QVERIFY(QDir().mkpath(workNotesFolder()));
        QFile note(path);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write((host.isEmpty() ? SystemInfo::computerName().toUtf8() : host) + '\0' + folder + '\0' +
                   (machine.isEmpty() ? QByteArray() : machine + '\0'));
    }();
    return path;
}

QByteArray thisMachine() {
    QFile file(QStringLiteral("/etc/machine-id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Whether some other opening of the note holds its lock.
bool heldElsewhere(const QString& note) {
    const int fd = ::open(QFile::encodeName(note).constData(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return held;
}

QStringList copyWorkFilesIn(const QString& folder) {
    return QDir(folder).entryList({".qk-copy-*"}, QDir::Files | QDir::Hidden);
}

void writeBig(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(3 * FileCopy::kKernelCopyBytes, 'b')), 3 * FileCopy::kKernelCopyBytes);
}

// Stops a sync run's copy at its first chunk, after a look at the notes and the work files.
class StoppingHooks : public TreeCopy::Hooks {
public:
    std::function<void()> look;
    bool stop = false;
    bool stopRequested() override { return stop; }
    void bytesCopied(quint64) override {
        if (!stop)
            look();
        stop = true;
    }
};

} // namespace

class TestWorkLeftovers : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;

    QByteArray trashed(const QByteArray& name) const {
        return QFile::encodeName(home->dataHome()) + "/Trash/files/" + name;
    }
    QByteArray inHome(const QByteArray& path) const { return QFile::encodeName(home->path()) + '/' + path; }

private slots:
    void init() {
        home = std::make_unique<TempHome>();
        useEventLogOf(QStringLiteral("pc"), QStringLiteral("user"));
    }
    void cleanup() {
        // A clean-up that a job's end started works in this HOME.
        QVERIFY(TThread::WaitForAll(10000));
        home.reset();
    }

    void leftoversGoToTheTrash_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder"); // below HOME; "@data" is the program's data folder
        QTest::addColumn<bool>("noted");
        QTest::newRow("copy, noted") << int(WorkKind::Copy) << "out/deep" << true;
        QTest::newRow("copy, home") << int(WorkKind::Copy) << "" << false;
        QTest::newRow("extract, noted") << int(WorkKind::Extract) << "target/Restored Files QM" << true;
        QTest::newRow("extract, data folder") << int(WorkKind::Extract) << "@data" << false;
        QTest::newRow("archive, noted") << int(WorkKind::Archive) << "enc" << true;
    }
    void leftoversGoToTheTrash() {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QFETCH(bool, noted);
        const WorkKind workKind = WorkKind(kind);
        const QByteArray place = QFile::encodeName(folder == "@data" ? SpecialFolders::appData() + '/' + AppName
                                                                     : QDir::cleanPath(home->path() + '/' + folder));
        makeItem(place + '/' + workName(workKind), isFolderKind(workKind));
        // Another kind's item in the same place.
        const WorkKind other = workKind == WorkKind::Copy ? WorkKind::Archive : WorkKind::Copy;
        makeItem(place + '/' + workName(other), isFolderKind(other));
        if (noted)
            writeDeadNote(kindName(workKind), place);

        QCOMPARE(RemoveWorkLeftovers(workKind), 1);
        QVERIFY(!exists(place + '/' + workName(workKind)));
        QVERIFY(exists(trashed(workName(workKind))));
        QVERIFY(eventLogHas(QFile::decodeName(place + '/' + workName(workKind)), kMoved));
        QVERIFY(exists(place + '/' + workName(other)));
        QCOMPARE(QDir(workNotesFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A user's own items that merely start like the program's work items, and items of the right name but not of the
    // kind the program makes, stay where they are, in a noted folder and in the known places alike.
    void onlyTheProgramsOwnItemsAreTaken_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder"); // below HOME; "@data" is the program's data folder
        QTest::newRow("copy, home") << int(WorkKind::Copy) << "";
        QTest::newRow("copy, noted") << int(WorkKind::Copy) << "out";
        QTest::newRow("extract, data folder") << int(WorkKind::Extract) << "@data";
        QTest::newRow("archive, noted") << int(WorkKind::Archive) << "enc";
    }
    void onlyTheProgramsOwnItemsAreTaken() {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        const WorkKind workKind = WorkKind(kind);
        const QByteArray place = QFile::encodeName(folder == "@data" ? SpecialFolders::appData() + '/' + AppName
                                                                     : QDir::cleanPath(home->path() + '/' + folder));
        const QByteArray prefix = WorkPrefix(workKind);
        const QByteArray real = workName(workKind);
        const bool folders = isFolderKind(workKind);
        QList<QByteArray> lookAlikes{prefix + "notes.txt", prefix + "\xff", prefix + "\xef\xbf\xbd",
                                     real.chopped(1),      real + 'z',      real.chopped(1) + '-'};
        for (const QByteArray& name : std::as_const(lookAlikes))
            makeItem(place + '/' + name, folders);
        // A folder of the user's with files in it, and the right name on the wrong kind of item.
        makeItem(place + '/' + prefix + "projects/sub/thesis.tex", false);
        const QByteArray otherShape = real.left(real.size() - 1) + 'Q';
        makeItem(place + '/' + otherShape, !folders);
        lookAlikes << prefix + "projects" << otherShape;
        // A link of the right name: the link is not followed, and what it points to is left alone as well.
        makeItem(inHome("target"), folders);
        const QByteArray linked = real.left(real.size() - 1) + 'L';
        QCOMPARE(::symlink(inHome("target").constData(), (place + '/' + linked).constData()), 0);
        lookAlikes << linked;
        makeItem(place + '/' + real, folders);
        if (!folder.isEmpty() && folder != "@data")
            writeDeadNote(kindName(workKind), place);

        QCOMPARE(RemoveWorkLeftovers(workKind), 1);
        QVERIFY(!exists(place + '/' + real));
        for (const QByteArray& name : std::as_const(lookAlikes))
            QVERIFY2(exists(place + '/' + name), name.toPercentEncoding().constData());
        QVERIFY(exists(place + '/' + prefix + "projects/sub/thesis.tex"));
        QVERIFY(exists(inHome("target")));
    }

    // In a folder that others share, another user's item may be their running job's: only our own items go, as
    // root too. Beside each, an item of ours of the same kind shows that the clean-up did run there.
    void anotherUsersItemsStay_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder"); // below HOME, made open to all; "@data" is the program's data folder
        QTest::newRow("copy, shared folder noted") << int(WorkKind::Copy) << "shared";
        QTest::newRow("copy, home") << int(WorkKind::Copy) << "";
        QTest::newRow("extract, shared folder noted") << int(WorkKind::Extract) << "shared";
        QTest::newRow("extract, data folder") << int(WorkKind::Extract) << "@data";
        QTest::newRow("archive, shared folder noted") << int(WorkKind::Archive) << "shared";
    }
    void anotherUsersItemsStay() {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        if (::getuid() != 0)
            QSKIP("giving an item to another user needs root");
        const WorkKind workKind = WorkKind(kind);
        const bool folders = isFolderKind(workKind);
        const QByteArray place = QFile::encodeName(folder == "@data" ? SpecialFolders::appData() + '/' + AppName
                                                                     : QDir::cleanPath(home->path() + '/' + folder));
        const QByteArray theirs = place + '/' + workName(workKind);
        const QByteArray ours = place + '/' + workName(workKind).chopped(1) + 'M';
        makeItem(theirs, folders);
        makeItem(ours, folders);
        QCOMPARE(::chown(theirs.constData(), 12345, 12345), 0);
        if (folder == "shared") {
            QCOMPARE(::chmod(place.constData(), 0777), 0);
            writeDeadNote(kindName(workKind), place);
        }
        QCOMPARE(RemoveWorkLeftovers(workKind), 1);
        QVERIFY(exists(theirs));
        QVERIFY(!exists(ours));
        QVERIFY(!exists(trashed(workName(workKind))));
        QVERIFY(!eventLogHas(QFile::decodeName(theirs), kMoved));
    }

    // The one test that walks, watchers and sync copies pass an item over by: every work item of the program by its
    // exact shape and type, and nothing of the user's.
    void workItemsAreToldByNameAndType_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isWork");
        const QByteArray copy = FileCopy::newWorkFileName();
        QTest::newRow("a copy's work file") << copy << int(S_IFREG) << true;
        QTest::newRow("a folder of a copy's name") << copy << int(S_IFDIR) << false;
        QTest::newRow("an archive job's folder") << QByteArray(".qk-archive-Ab3dE9") << int(S_IFDIR) << true;
        QTest::newRow("an unpacking job's folder") << QByteArray(".qk-extract-x1Y2z3") << int(S_IFDIR) << true;
        QTest::newRow("a file of that name") << QByteArray(".qk-extract-x1Y2z3") << int(S_IFREG) << false;
        QTest::newRow("a run's work folder") << QByteArray(".qk-run-2015-03-02_14-05-09") << int(S_IFDIR) << true;
        QTest::newRow("a link of that name") << QByteArray(".qk-run-2015-03-02_14-05-09") << int(S_IFLNK) << false;
        QTest::newRow("the user's run notes") << QByteArray(".qk-run-notes") << int(S_IFDIR) << false;
        QTest::newRow("a finished run") << QByteArray("2015-03-02_14-05-09") << int(S_IFDIR) << false;
        QTest::newRow("the user's file") << QByteArray("notes.txt") << int(S_IFREG) << false;
    }
    void workItemsAreToldByNameAndType() {
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        QFETCH(bool, isWork);
        QCOMPARE(IsWorkItem(name, unsigned(type)), isWork);
    }

    // A folder that a running job names keeps everything, even where a dead job's note names it too: the dead note
    // stays for a later clean-up, which takes the item once that job has ended. The same holds for a folder that a
    // note of another host names: that host's job may run, and that host cleans its own.
    void aFolderInUseIsLeftAlone_data() {
        QTest::addColumn<QString>("user");
        QTest::newRow("a job of this program") << "this";
        QTest::newRow("a job of another program") << "process";
        QTest::newRow("a note of another host") << "host";
    }
    void aFolderInUseIsLeftAlone() {
        QFETCH(QString, user);
        const QByteArray place = inHome("out");
        makeItem(place + '/' + workName(WorkKind::Copy), false);
        const QString dead = writeDeadNote("copy", place);
        // Named through a link: still the same folder.
        QCOMPARE(::symlink(place.constData(), inHome("via").constData()), 0);
        auto running = std::make_unique<WorkPlace>(WorkKind::Copy);
        QProcess holder;
        QString otherHost;
        if (user == "this") {
            QCOMPARE(running->setFolder(inHome("via")), 0);
        } else if (user == "process") {
            const QString note = writeDeadNote("copy", inHome("via"));
            holder.start(QStringLiteral("flock"), {note, QStringLiteral("cat")});
            QVERIFY(holder.waitForStarted());
            QTRY_VERIFY(heldElsewhere(note));
        } else {
            otherHost = writeDeadNote("copy", inHome("via"), "another-host");
        }

        QCOMPARE(RemoveWorkLeftovers(WorkKind::Copy), 0);
        QVERIFY(exists(place + '/' + workName(WorkKind::Copy)));
        QVERIFY(QFileInfo::exists(dead));

        running.reset();
        holder.closeWriteChannel();
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished());
        if (user == "this")
            // The clean-up that this program's job held back runs once the job lets the folder go.
            QTRY_VERIFY(!exists(place + '/' + workName(WorkKind::Copy)));
        else
            QCOMPARE(RemoveWorkLeftovers(WorkKind::Copy), user == "host" ? 0 : 1);
        // The clean-up lets the dead note go after the item it named.
        QTRY_COMPARE(QFileInfo::exists(dead), user == "host");
        if (user == "host")
            QVERIFY(QFileInfo::exists(otherHost));
    }

    // What a clean-up left for a folder that a job of this program held goes once that job lets the folder go: here
    // as it moves on to another folder (its end is in the case above). A sync killed mid-copy leaves its work file to
    // the next start, whose catch-up may hold the folder then.
    void aHeldBackItemGoesWhenTheJobMovesOn() {
        const QByteArray place = inHome("sync");
        const QByteArray item = place + '/' + workName(WorkKind::Copy);
        makeItem(item, false);
        const QString dead = writeDeadNote("copy", place);
        WorkPlace running(WorkKind::Copy);
        QCOMPARE(running.setFolder(place), 0);
        QCOMPARE(RemoveWorkLeftovers(WorkKind::Copy), 0);
        QTest::qWait(1000);
        QVERIFY(exists(item));

        QCOMPARE(running.setFolder(inHome("elsewhere")), 0);
        QTRY_VERIFY(!exists(item));
        QVERIFY(exists(trashed(workName(WorkKind::Copy))));
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(eventLogHas(QFile::decodeName(item), kMoved));
    }

    // A note is known as this computer's by its machine id, which a change of the host name keeps; a note without
    // one (an earlier version's) by the host name. Another computer's note is never taken for this one's.
    void aRenamedHostKnowsItsOwnNotes_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("machine"); // "@" is this computer's
        QTest::addColumn<bool>("own");
        QTest::newRow("renamed host, this machine") << QByteArray("old-name") << QByteArray("@") << true;
        QTest::newRow("this host, this machine") << QByteArray() << QByteArray("@") << true;
        QTest::newRow("this host name, another machine")
            << QByteArray() << QByteArray("0123456789abcdef0123456789abcdef") << false;
        QTest::newRow("another host, no machine id") << QByteArray("old-name") << QByteArray() << false;
        QTest::newRow("this host, no machine id") << QByteArray() << QByteArray() << true;
    }
    void aRenamedHostKnowsItsOwnNotes() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, machine);
        QFETCH(bool, own);
        if (machine == "@" && thisMachine().isEmpty())
            QSKIP("this system has no machine id");
        const QByteArray place = inHome("out");
        makeItem(place + '/' + workName(WorkKind::Copy), false);
        const QString note = writeDeadNote("copy", place, host, machine == "@" ? thisMachine() : machine);
        QCOMPARE(RemoveWorkLeftovers(WorkKind::Copy), own ? 1 : 0);
        QCOMPARE(exists(place + '/' + workName(WorkKind::Copy)), !own);
        QCOMPARE(QFileInfo::exists(note), !own);
    }

    // A draft of a note that a kill left before its renaming goes once it is clearly a dead job's (nobody holds it
    // and it is some minutes old); a fresh draft, or one that is held, may be a job's that is writing its note.
    void deadDraftsGo_data() {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("goes");
        QTest::newRow("old") << 3600 << false << true;
        QTest::newRow("fresh") << 5 << false << false;
        QTest::newRow("old, held") << 3600 << true << false;
    }
    void deadDraftsGo() {
        QFETCH(int, age);
        QFETCH(bool, held);
        QFETCH(bool, goes);
        QVERIFY(QDir().mkpath(workNotesFolder()));
        const QString draft = workNotesFolder() + "/.copy-1-draft";
        const QString otherKind = workNotesFolder() + "/.archive-1-draft";
        for (const QString& path : {draft, otherKind}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SystemInfo::computerName().toUtf8() + '\0');
            file.close();
            const struct timespec times[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        QProcess holder;
        if (held) {
            holder.start(QStringLiteral("flock"), {draft, QStringLiteral("cat")});
            QVERIFY(holder.waitForStarted());
            QTRY_VERIFY(heldElsewhere(draft));
        }
        RemoveWorkLeftovers(WorkKind::Copy);
        QCOMPARE(QFileInfo::exists(draft), !goes);
        QVERIFY(QFileInfo::exists(otherKind));
        holder.closeWriteChannel();
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished());
    }

    // Where the note cannot be written (the data folder is full or read-only; here its notes folder is a file), the
    // copiers make no work file that no clean-up would know to leave alone: the copy fails, the event log says why.
    void aJobWhoseNoteCannotBeWrittenMakesNothing_data() {
        QTest::addColumn<QString>("job");
        QTest::newRow("real-time copy") << "realtime";
        QTest::newRow("sync run") << "sync";
        QTest::newRow("archive job") << "archive";
    }
    void aJobWhoseNoteCannotBeWrittenMakesNothing() {
        QFETCH(QString, job);
        QVERIFY(QDir().mkpath(QFileInfo(workNotesFolder()).path()));
        QFile blocker(workNotesFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString source = home->path() + "/src/a.bin";
        const QString target = home->path() + "/out/a.bin";
        writeBig(source);
        QVERIFY(QDir().mkpath(home->path() + "/out"));
        if (job == "realtime") {
            QCOMPARE(ChangedFiles::CopyAsNew(source, target), ENOTDIR);
        } else if (job == "sync") {
            StoppingHooks hooks;
            hooks.look = [] {};
            TreeCopy::Counters counters;
            const TreeWalker walker;
            TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), true, true});
            const TreeCopy::FileResult result =
                copy.CopyFileChunked(QFile::encodeName(source), QFile::encodeName(target));
            QCOMPARE(int(result.outcome), int(TreeCopy::Outcome::Failed));
            QCOMPARE(result.error, ENOTDIR);
        } else {
            // Placed across filesystems, through a work file beside its place.
            QTemporaryDir other(QStringLiteral("/dev/shm/qk-leftovers-XXXXXX"));
            QVERIFY(other.isValid());
            QVERIFY(QFile::copy(source, other.path() + "/a.bin"));
            JobFiles files;
            QVERIFY(files.placeFile(QFile::encodeName(other.path() + "/a.bin"), QFile::encodeName(target)) != 0);
        }
        QCOMPARE(QDir(home->path() + "/out").entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(eventLogHas(home->path() + "/out",
                            "No work file or folder is made here: the note that keeps it from the clean-up cannot be "
                            "written in " +
                                workNotesFolder() + ": " + QString::fromLocal8Bit(std::strerror(ENOTDIR))));
    }

    // A job that moved on to another folder has finished its item in the one before: that folder is no longer in
    // use, and its note went when the job moved.
    void aJobThatMovedOnFreesItsFolderBefore() {
        const QByteArray before = inHome("before");
        const QByteArray now = inHome("now");
        makeItem(before + '/' + workName(WorkKind::Copy), false);
        makeItem(now + '/' + workName(WorkKind::Copy), false);
        WorkPlace running(WorkKind::Copy);
        QCOMPARE(running.setFolder(before), 0);
        QCOMPARE(running.setFolder(now), 0);
        QCOMPARE(notedWorkFolders("copy"), QStringList{QFile::decodeName(now)});
        writeDeadNote("copy", before);
        writeDeadNote("copy", now);
        QCOMPARE(RemoveWorkLeftovers(WorkKind::Copy), 1);
        QVERIFY(!exists(before + '/' + workName(WorkKind::Copy)));
        QVERIFY(exists(now + '/' + workName(WorkKind::Copy)));
    }

    // Names are bytes from the note to the trash: the item in the noted folder whose name is not UTF-8 is the one
    // moved, never the item of a folder whose name reads the same once decoded; its place is kept for a restore.
    void namesThatAreNotUtf8AreTakenByTheirBytes() {
        const QByteArray noted = inHome("dir\xff");
        const QByteArray lookAlike = inHome("dir\xef\xbf\xbd");
        makeItem(noted + '/' + workName(WorkKind::Archive), true);
        makeItem(lookAlike + '/' + workName(WorkKind::Archive), true);
        writeDeadNote("archive", noted);
        QCOMPARE(RemoveWorkLeftovers(WorkKind::Archive), 1);
        QVERIFY(!exists(noted + '/' + workName(WorkKind::Archive)));
        QVERIFY(exists(lookAlike + '/' + workName(WorkKind::Archive)));
        QFile info(home->dataHome() + "/Trash/info/" + QString::fromLatin1(workName(WorkKind::Archive)) + ".trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path=" + (noted + '/' + workName(WorkKind::Archive)).toPercentEncoding("/")));
        QVERIFY(eventLogHas(
            QFile::decodeName(inHome("dir")) + "\\xff/" + QString::fromLatin1(workName(WorkKind::Archive)), kMoved));
    }

    // The copies that replace files through a work file beside them note its folder while they run, so that the
    // next start finds what a copy killed with the program left there; the note goes with the job.
    void copiesNoteTheFolderOfTheirWorkFile_data() {
        QTest::addColumn<QString>("job");
        QTest::newRow("sync run") << "sync";
        QTest::newRow("real-time copy") << "realtime";
    }
    void copiesNoteTheFolderOfTheirWorkFile() {
        QFETCH(QString, job);
        const QString source = home->path() + "/src/big.bin";
        const QString target = home->path() + "/out/deep/big.bin";
        writeBig(source);
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QStringList noted;
        QStringList workFiles;
        const auto look = [&] {
            noted = notedWorkFolders("copy");
            workFiles = copyWorkFilesIn(QFileInfo(target).path());
        };
        if (job == "sync") {
            StoppingHooks hooks;
            hooks.look = look;
            TreeCopy::Counters counters;
            const TreeWalker walker;
            TreeCopy copy(walker, hooks, counters, {QStringLiteral("T"), true, true});
            copy.CopyFileChunked(QFile::encodeName(source), QFile::encodeName(target));
        } else {
            bool looked = false;
            ChangedFiles::CopyOverOlder(source, target, [&] {
                if (!std::exchange(looked, true))
                    look();
                return looked;
            });
        }
        QCOMPARE(workFiles.size(), 1);
        QCOMPARE(noted, QStringList{QFileInfo(target).path()});
        QCOMPARE(notedWorkFolders("copy"), QStringList());
        QCOMPARE(copyWorkFilesIn(QFileInfo(target).path()), QStringList());
    }

    // An archive job's file placed on another filesystem is copied through a work file beside its place.
    void aFilePlacedAcrossFilesystemsNotesItsFolder() {
        QTemporaryDir other(QStringLiteral("/dev/shm/qk-leftovers-XXXXXX"));
        QVERIFY(other.isValid());
        const QString source = other.path() + "/part.bin";
        const QString dest = home->path() + "/restored/part.bin";
        makeItem(QFile::encodeName(source), false);
        QVERIFY(QDir().mkpath(QFileInfo(dest).path()));
        {
            JobFiles files;
            QCOMPARE(files.placeFile(QFile::encodeName(source), QFile::encodeName(dest)), 0);
            files.commit();
            QCOMPARE(notedWorkFolders("copy"), QStringList{QFileInfo(dest).path()});
        }
        QCOMPARE(notedWorkFolders("copy"), QStringList());
        QVERIFY(QFileInfo::exists(dest));
    }
};

QTEST_GUILESS_MAIN(TestWorkLeftovers)
#include "TestWorkLeftovers.moc"
