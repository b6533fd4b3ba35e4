/*
 * Checks the folder tree widget against real folders in a temporary HOME and an invented mount
 * table. Before a test body runs, init() builds the home, the machine and the dialog recorder; the
 * body then makes its folders, builds a tree and compares captions, paths, the disk and the
 * recorded boxes. Boxes are told apart by numbered wording entries that are put in place once.
 * Expander, watch and editor results come through the event loop, so those tests show a window and
 * poll. The wording, the application context, the environment and the watch service are shared by
 * the whole process, which is why counts are compared with a baseline and settings are set again
 * for each test.
 */
#include "tasks/FolderTree.h"

#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/FileName.h"
#include "tasks/DiskWatchService.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/RawNames.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace qk;
using namespace Qt::Literals::StringLiterals;

// Lets the enum be the type of a test data column, as addColumn and QFETCH work through the
// meta-type system. The macro must stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(qk::FolderTree::Variant)

namespace {

// A fake /proc, /sys and /dev that give the machine its drives: "/" (ext4), a USB stick, a CD, a network share,
// a RAM disk in /media, and a fixed disk mounted at a real folder of the test's HOME.
class FakeMachine {
public:
    // Lays the three trees out under root and then points the environment at them, so it must run
    // before a FolderTree is built. The volume is a folder that really exists, which makes that
    // drive the one whose contents a test can fill.
    FakeMachine(const QString& root, const QString& volume) : m_root(root) {
        // Fields are mount id, parent id, device number, root, mount point and options, then after
        // the dash the file system, source and its options. So "36 22 8:17 / /media/ann/STICK" is
        // mount 36 below mount 22. The volume path goes in unescaped and must hold no blanks,
        // since blanks separate the fields. The proc line is a mount that none of the expected
        // drive lists contains.
        const QByteArray mountinfo =
            "22 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
            "23 22 0:21 / /proc rw - proc proc rw\n"
            "36 22 8:17 / /media/ann/STICK rw - vfat /dev/sdb1 rw\n"
            "37 22 11:0 / /media/ann/CD ro - iso9660 /dev/sr0 ro\n"
            "39 22 0:51 / /mnt/share rw - nfs4 server:/export/share rw\n"
            "40 22 0:52 / /media/ann/RAM rw - tmpfs tmpfs rw\n"
            "44 22 8:1 / " + QFile::encodeName(volume) + " rw - ext4 /dev/sda1 rw\n";
        write(u"/proc/self/mountinfo"_s, mountinfo);
        // The link targets are never created; what counts is their text, which runs through usb2
        // for the stick and through ata1 for the fixed disk. They are relative to
        // /sys/class/block, so ../../devices means /sys/devices.
        link(u"/sys/class/block/sdb1"_s, u"../../devices/pci0000:00/usb2/2-1/block/sdb/sdb1"_s);
        link(u"/sys/class/block/sda1"_s, u"../../devices/pci0000:00/ata1/block/sda/sda1"_s);
        // The flag belongs to the whole disk sda, not to its partition sda1, and 0 marks the disk
        // as fixed.
        write(u"/sys/block/sda/removable"_s, "0\n");
        QDir().mkpath(m_root + u"/dev"_s);
        qputenv("QK_PROC_ROOT", QFile::encodeName(m_root + u"/proc"_s));
        qputenv("QK_SYSFS_ROOT", QFile::encodeName(m_root + u"/sys"_s));
        qputenv("QK_DEV_ROOT", QFile::encodeName(m_root + u"/dev"_s));
    }
    // The variables belong to the process and would outlive this object, leaving later code
    // pointed at a deleted folder.
    ~FakeMachine() {
        qunsetenv("QK_PROC_ROOT");
        qunsetenv("QK_SYSFS_ROOT");
        qunsetenv("QK_DEV_ROOT");
    }

private:
    // Parent folders are made first because open() does not create them. A failed QVERIFY returns
    // from this helper alone: the test is marked as failed, but the constructor carries on.
    void write(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(m_root + path).path());
        QFile file(m_root + path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void link(const QString& path, const QString& target) {
        QDir().mkpath(QFileInfo(m_root + path).path());
        QVERIFY(QFile::link(target, m_root + path));
    }
    // Joined to paths by plain concatenation, so the paths handed to write() and link() begin with
    // a slash.
    QString m_root;
};

// Lists direct children in row order, so comparing the result checks the sorting as well. A null
// node gives an empty list, just as a node without children does.
QStringList captions(const QTreeWidgetItem* node) {
    QStringList list;
    for (int i = 0; node && i < node->childCount(); ++i)
        list << node->child(i)->text(0);
    return list;
}

// Returns the first direct child with exactly this caption, or null. A null node is accepted, so
// lookups can be nested, but a caller that dereferences the result needs the row to exist.
QTreeWidgetItem* child(const QTreeWidgetItem* node, const QString& caption) {
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->text(0) == caption)
            return node->child(i);
    return nullptr;
}

} // namespace

// Qt Test calls the private slots: initTestCase() once, init() and cleanup() around each test, and
// for a test with data around each of its rows. Every row therefore starts with a fresh disk,
// machine and dialog recorder. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestFolderTree : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    // Lives in a folder below m_home, so it is created after the home and destroyed before it.
    std::unique_ptr<FakeMachine> m_machine;
    std::unique_ptr<test::DialogRecorder> m_dialogs;

    // Plain concatenation again: rel starts with a slash, and an empty rel gives the folder
    // itself. The path is read from m_home, so these helpers work only between init() and
    // cleanup().
    QString home(const QString& rel = {}) const { return m_home->path() + rel; }
    QString desktop(const QString& rel = {}) const { return home(u"/Desktop"_s + rel); }
    QString volume(const QString& rel = {}) const { return home(u"/vol"_s + rel); }
    // Makes missing parents too and accepts a folder that exists already. Inside this class it
    // hides the system call of the same name, which is why the tests with raw bytes write ::mkdir.
    static void mkdir(const QString& path) { QVERIFY(QDir().mkpath(path)); }
    // Opening for writing creates the file or empties an existing one; the parent folder must be
    // there.
    static void touch(const QString& path) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // InitDstTree() builds the rows, so tests make their folders and set the context before
    // calling this. Folders made afterwards need a second InitDstTree() or a wait for the disk
    // watch. The tree is not shown here.
    std::unique_ptr<FolderTree> tree(FolderTree::Variant variant = FolderTree::Variant::WizardDestination) {
        auto t = std::make_unique<FolderTree>(variant);
        t->InitDstTree();
        return t;
    }
    // A listed folder's expander is checked against the disk once its row is in view.
    static void showWithDesktopOpen(FolderTree* t, int height = 600) {
        // The height limits how many rows are in view at once, and with that how many get checked.
        t->resize(300, height);
        t->show();
        // Showing a window is asynchronous, and rows are checked only once they are in view. If
        // the wait fails, only this helper returns and the desktop node stays closed.
        QVERIFY(QTest::qWaitForWindowExposed(t));
        t->expandItem(t->desktopNode());
    }

private slots:
    void initTestCase() {
        // Every entry reads "W<n>", so a box tells which entry it showed.
        WordingStruct texts;
        for (int i = 0; i < kWordingCount; ++i)
            texts.texts[size_t(i)] = u"W%1"_s.arg(i);
        // Done once because no other slot replaces the entries. A test may therefore expect
        // Wording[150] or the literal W150 and mean the same box.
        Wording.replace(texts);
    }
    // The order matters: the paths hang on the home, and the volume folder exists before the
    // machine lists it as a mount. The machine's files and the volume lie beside the Desktop
    // folder, so they do not turn up in its listing.
    void init() {
        m_home = std::make_unique<test::TempHome>();
        mkdir(desktop());
        mkdir(home(u"/Documents"_s));
        mkdir(volume());
        m_machine = std::make_unique<FakeMachine>(home(u"/machine"_s), volume());
        m_dialogs = std::make_unique<test::DialogRecorder>();
        // The context is one shared object. Setting it here each time undoes what a test changed,
        // such as IncludeNetworkDrives in the rows that accept the network.
        AppContext& ctx = appContext();
        ctx.ComputerName = u"host"_s;
        ctx.DesktopName = u"Desktop"_s;
        ctx.MyDocumentsName = u"Documents"_s;
        ctx.MyComputerName = u"Computer"_s;
        ctx.IncludeNetworkDrives = false;
    }
    // Tears down in reverse order of init(), with the home last because the machine's files lie in
    // it. Trees are local to the tests and are gone by then.
    void cleanup() {
        m_dialogs.reset();
        m_machine.reset();
        m_home.reset();
    }

    // Qt Test calls a data slot before init(), when m_home is null, so volume() cannot be used
    // here. The text <vol> holds its place until the test body runs.
    void showsTheComputerPerVariant_data() {
        QTest::addColumn<FolderTree::Variant>("variant");
        QTest::addColumn<bool>("networkAccepted");
        QTest::addColumn<QStringList>("drives");
        using V = FolderTree::Variant;
        const QStringList plain{u"/"_s, u"/media/ann/RAM"_s, u"/media/ann/STICK"_s, u"<vol>"_s};
        QStringList withNetwork = plain;
        // Index 3 puts the share between STICK and the volume, and the CD below goes to index 1,
        // right after "/". The positions only keep the lists readable, since the test sorts them
        // again.
        withNetwork.insert(3, u"/mnt/share"_s);
        QStringList withCd = plain;
        withCd.insert(1, u"/media/ann/CD"_s);
        QTest::newRow("wizard destination") << V::WizardDestination << false << plain;
        QTest::newRow("wizard destination, network accepted") << V::WizardDestination << true << withNetwork;
        QTest::newRow("restore destination") << V::RestoreDestination << false << plain;
        QTest::newRow("wizard source adds the CD") << V::WizardSource << false << withCd;
        QTest::newRow("encrypt source adds the CD") << V::EncryptSource << false << withCd;
        // The network is accepted in this row and the next on purpose: with false the share would
        // be missing anyway, and the row would not show that the variant overrules the setting.
        QTest::newRow("sync never shows a network drive") << V::SyncLeft << true << plain;
        QTest::newRow("cloud never shows a network drive") << V::Dropbox << true << plain;
    }
    void showsTheComputerPerVariant() {
        QFETCH(FolderTree::Variant, variant);
        QFETCH(bool, networkAccepted);
        QFETCH(QStringList, drives);
        drives.replaceInStrings(u"<vol>"_s, volume());
        // Where the volume falls depends on the place of the temporary home: a path below /tmp
        // sorts after /mnt/share, one below /home before /media. Sorting after the replacement
        // gives the order the tree has to show.
        std::sort(drives.begin(), drives.end());
        // Has to be set before the tree is built, as the drives are listed during InitDstTree().
        appContext().IncludeNetworkDrives = networkAccepted;
        auto t = tree(variant);
        QCOMPARE(t->topLevelItemCount(), 1);
        QCOMPARE(t->rootNode()->text(0), u"host"_s);
        QCOMPARE(captions(t->rootNode()), (QStringList{u"Desktop"_s, u"Documents"_s, u"Computer"_s}));
        QCOMPARE(captions(t->computerNode()), drives);
        QCOMPARE(t->currentItem(), t->computerNode());
        QVERIFY(t->computerNode()->isExpanded());
        // The computer node is open from the start, yet each drive in it still has its own folders
        // unlisted.
        for (int i = 0; i < t->computerNode()->childCount(); ++i)
            QVERIFY(FolderTree::isUnloaded(t->computerNode()->child(i)));
        // A rebuild gives the same tree, not a second copy.
        t->InitDstTree();
        QCOMPARE(captions(t->computerNode()), drives);
    }

    void listsFoldersByTheListingRule() {
        // The names are created out of order, so the sorted captions below cannot be just the
        // order of creation. The file, the link to a folder and the fifo must give no rows, while
        // the hidden folder must give one.
        for (const char* name : {"b", "A", "c", ".hidden", "A/inner"})
            mkdir(desktop(u"/"_s + QLatin1String(name)));
        touch(desktop(u"/file.txt"_s));
        QVERIFY(QFile::link(desktop(u"/c"_s), desktop(u"/link"_s)));
        // The one entry in b is a link to a real folder. Followed, it would count as a sub-folder
        // and give b an expander.
        QVERIFY(QFile::link(desktop(u"/A"_s), desktop(u"/b/onlyALink"_s)));
        QCOMPARE(::mkfifo(QFile::encodeName(desktop(u"/fifo"_s)).constData(), 0600), 0);
        auto t = tree();
        QCOMPARE(captions(t->desktopNode()), (QStringList{u".hidden"_s, u"A"_s, u"b"_s, u"c"_s}));
        // Needed before the childCount() check on b: until its row has been in view, it has not
        // been compared with the disk.
        showWithDesktopOpen(t.get());
        QVERIFY(FolderTree::isUnloaded(child(t->desktopNode(), u"A"_s)));
        // A folder whose only sub-folder is a link shows no expander.
        QCOMPARE(child(t->desktopNode(), u"b"_s)->childCount(), 0);
        t->expandItem(child(t->desktopNode(), u"A"_s));
        QCOMPARE(captions(child(t->desktopNode(), u"A"_s)), QStringList{u"inner"_s});
    }

    // A folder of many sub-folders is listed at once; each child's expander is checked against the disk when its row
    // comes into view, and only then is a childless one watched.
    void childrenAreCheckedAsTheyComeIntoView() {
        // The number is padded to three digits, f000 to f299, so sorting by name is sorting by
        // number and child(i) is the folder f<i>.
        for (int i = 0; i < 300; ++i)
            mkdir(desktop(u"/big/f%1"_s.arg(i, 3, 10, QLatin1Char('0'))));
        // Only the first and the last folder have something inside, so each end of the list offers
        // a row that keeps its expander next to one that loses it.
        mkdir(desktop(u"/big/f000/inner"_s));
        mkdir(desktop(u"/big/f299/inner"_s));
        auto t = tree();
        // The service is shared and the new tree may hold watches already, so only the growth from
        // here on is measured.
        const int watchesBefore = DiskWatchService::instance().watchCount();
        showWithDesktopOpen(t.get(), 200);
        QTreeWidgetItem* big = child(t->desktopNode(), u"big"_s);
        t->expandItem(big);
        t->scrollToItem(big, QAbstractItemView::PositionAtTop);
        // Row 1 is childless, and its count falls to 0 when the check reaches it through the event
        // loop. The wait shows that checking has taken place, which gives the tests of rows 0 and
        // 200 below their meaning.
        QTRY_COMPARE(big->child(1)->childCount(), 0);
        QCOMPARE(big->childCount(), 300);
        QVERIFY(FolderTree::isUnloaded(big->child(0)));
        // Far out of view: not looked at yet.
        QVERIFY(FolderTree::isUnloaded(big->child(200)));
        // The bound is loose, as the number of rows in 200 pixels depends on the style. Watching
        // each of the 298 childless folders would go far beyond it.
        QVERIFY(DiskWatchService::instance().watchCount() - watchesBefore < 50);

        // Row 298 comes into view together with the last one, so it is checked now and, being
        // childless, watched from then on.
        t->scrollToItem(big->child(299));
        QTRY_COMPARE(big->child(298)->childCount(), 0);
        QVERIFY(FolderTree::isUnloaded(big->child(299)));
        // A shown childless folder is followed: a folder made in it brings its expander.
        mkdir(desktop(u"/big/f298/new"_s));
        QTRY_VERIFY_WITH_TIMEOUT(FolderTree::isUnloaded(big->child(298)), 2000);
        // A path search finds its way through children never shown.
        QVERIFY(t->SelectDstPath(u"Desktop/big/f000/inner"_s));
        // f150 was never in view and has nothing inside, so the search has to look at the disk for
        // it and come back empty.
        QVERIFY(!t->SelectDstPath(u"Desktop/big/f150/inner"_s));
    }

    void expandingADriveListsItsOwnFolders() {
        // The volume is a real folder, so what is made in it is what the drive lists when opened.
        mkdir(volume(u"/data/x"_s));
        auto t = tree();
        QTreeWidgetItem* drive = child(t->computerNode(), volume());
        QVERIFY(FolderTree::isUnloaded(drive));
        t->expandItem(drive);
        QCOMPARE(captions(drive), QStringList{u"data"_s});
        // An empty drive loses its expander once it is opened.
        QTreeWidgetItem* stick = child(t->computerNode(), u"/media/ann/STICK"_s);
        t->expandItem(stick);
        QCOMPARE(stick->childCount(), 0);
    }

    void filtersPerVariant() {
        mkdir(desktop(u"/readonly"_s));
        mkdir(desktop(u"/open"_s));
        // The folder can still be read and entered; only writing is taken away, which is what the
        // two variants below treat differently.
        QVERIFY(QFile::setPermissions(desktop(u"/readonly"_s), QFile::ReadOwner | QFile::ExeOwner));
        auto wizard = tree(FolderTree::Variant::WizardDestination);
        auto cloud = tree(FolderTree::Variant::Dropbox);
        QCOMPARE(captions(wizard->desktopNode()), (QStringList{u"open"_s, u"readonly"_s}));
        // The superuser may write anywhere, so only an ordinary user sees the folder left out.
        const QStringList writable =
            ::geteuid() == 0 ? QStringList{u"open"_s, u"readonly"_s} : QStringList{u"open"_s};
        QCOMPARE(captions(cloud->desktopNode()), writable);
        QFile::setPermissions(desktop(u"/readonly"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // System folders stay out of the encrypt window's tree only.
        auto source = tree(FolderTree::Variant::WizardSource);
        auto encrypt = tree(FolderTree::Variant::EncryptSource);
        // The "/" drive is the real root of the machine running the test, so etc is its real
        // folder. The search only finds the node, and loadNode() then lists its children for
        // captions() to read.
        QVERIFY(source->SelectDstPath(u"/"_s) && encrypt->SelectDstPath(u"/"_s));
        source->loadNode(source->searchNode());
        encrypt->loadNode(encrypt->searchNode());
        QVERIFY(captions(source->searchNode()).contains(u"etc"_s));
        QVERIFY(!captions(encrypt->searchNode()).contains(u"etc"_s));
    }

    void paths() {
        // Two kinds of path are compared. GetNodePath() gives the one shown, which below a special
        // node begins with its caption, as in Desktop/Work/2019. ResolveNodePath() gives the
        // folder on disk, here the home's own Desktop/Work/2019. Below a drive the two are equal.
        mkdir(desktop(u"/Work/2019"_s));
        mkdir(volume(u"/data/Computer/x"_s));
        auto t = tree();
        QVERIFY(t->SelectDstPath(u"Desktop/Work/2019"_s));
        QCOMPARE(t->GetNodePath(t->searchNode()), u"Desktop/Work/2019"_s);
        QCOMPARE(t->ResolveNodePath(t->searchNode()), desktop(u"/Work/2019"_s));
        // A folder named like the computer node is an ordinary part of its path.
        QVERIFY(t->SelectDstPath(volume(u"/data/Computer/x"_s)));
        QCOMPARE(t->GetNodePath(t->searchNode()), volume(u"/data/Computer/x"_s));
        QCOMPARE(t->ResolveNodePath(t->searchNode()), volume(u"/data/Computer/x"_s));
        QCOMPARE(t->GetNodePath(t->computerNode()), u"Computer"_s);
        // The computer node and the root stand for no folder on disk, so their resolved path is
        // empty. Callers have to allow for that.
        QCOMPARE(t->ResolveNodePath(t->computerNode()), QString());
        QCOMPARE(t->ResolveNodePath(t->rootNode()), QString());
        QCOMPARE(t->ResolveNodePath(t->desktopNode()), desktop());
        QVERIFY(t->SelectDstPath(u"/"_s));
        QCOMPARE(t->GetNodePath(t->searchNode()), u"/"_s);
        // Static, so a shown path can be turned into a real one without a tree; the folder named
        // here does not even exist.
        QCOMPARE(FolderTree::realPath(u"Desktop/Work"_s), desktop(u"/Work"_s));
    }

    // The display column stays empty where nothing is to be found. Paths must match exactly: a
    // trailing or doubled slash is not forgiven, so "/" is found and "//" is not. As in the drives
    // test, <vol> is filled in by the test body.
    void selectsStoredPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("display");
        QTest::newRow("the mount point") << u"<vol>"_s << true << u"<vol>"_s;
        QTest::newRow("the mount point with a slash") << u"<vol>/"_s << false << QString();
        QTest::newRow("the root drive") << u"/"_s << true << u"/"_s;
        QTest::newRow("the root drive twice") << u"//"_s << false << QString();
        QTest::newRow("below the desktop node") << u"Desktop/sub"_s << true << u"Desktop/sub"_s;
        QTest::newRow("desktop with a slash") << u"Desktop/"_s << false << QString();
        QTest::newRow("the real path under its drive") << u"<vol>/a/b"_s << true << u"<vol>/a/b"_s;
        QTest::newRow("a missing component") << u"<vol>/a/missing/b"_s << false << QString();
        // a/b exists and is empty. The second b has to be looked for among the children of the
        // first, not matched against the first once more.
        QTest::newRow("a name like its childless parent") << u"<vol>/a/b/b"_s << false << QString();
        QTest::newRow("case matters") << u"<vol>/A"_s << false << QString();
        QTest::newRow("computer") << u"Computer"_s << true << u"Computer"_s;
        QTest::newRow("documents") << u"Documents"_s << true << u"Documents"_s;
        QTest::newRow("relative") << u"a/b"_s << false << QString();
    }
    void selectsStoredPaths() {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QFETCH(QString, display);
        mkdir(desktop(u"/sub"_s));
        mkdir(volume(u"/a/b"_s));
        auto t = tree();
        path.replace(u"<vol>"_s, volume());
        display.replace(u"<vol>"_s, volume());
        QCOMPARE(t->SelectDstPath(path), found);
        if (found) {
            QCOMPARE(t->GetNodePath(t->searchNode()), display);
            // Nodes are loaded on the way, not shown expanded.
            const QTreeWidgetItem* parent = t->searchNode()->parent();
            // Nodes directly below the root or the computer node are left out, the computer node
            // being open from the start. For <vol>/a/b the parent is a, which has to be closed;
            // for <vol> itself the parent is the computer node and the check is skipped.
            if (parent && parent->parent() && parent != t->computerNode())
                QVERIFY(!parent->isExpanded());
        }
        // Runs for the rows that were not found too, so a failed search must leave a tree that can
        // still select a path and return to the computer node.
        QVERIFY(t->selectPath(u"Desktop/sub"_s));
        QCOMPARE(t->selectedDisplayPath(), u"Desktop/sub"_s);
        t->collapseToComputer();
        QCOMPARE(t->searchNode(), t->computerNode());
    }

    void newFolderNumbersItsName() {
        mkdir(desktop(u"/p"_s));
        auto t = tree();
        QVERIFY(t->selectPath(u"Desktop/p"_s));
        t->newBtnClick();
        QCOMPARE(t->currentItem()->text(0), u"New Folder"_s);
        QVERIFY(QFileInfo(desktop(u"/p/New Folder"_s)).isDir());
        // The click has made the new folder the current item. Without selecting p again, the
        // second folder would be made inside the first, where the plain name is still free.
        QVERIFY(t->selectPath(u"Desktop/p"_s));
        t->newBtnClick();
        QCOMPARE(t->currentItem()->text(0), u"New Folder (2)"_s);
        QVERIFY(QFileInfo(desktop(u"/p/New Folder (2)"_s)).isDir());
        QVERIFY(m_dialogs->texts().isEmpty());

        // With the plain name and number 3 taken, the first free number is 2: gaps are filled, not
        // skipped. The folders are made after the tree, hence the second InitDstTree().
        mkdir(desktop(u"/q/New Folder"_s));
        mkdir(desktop(u"/q/New Folder (3)"_s));
        t->InitDstTree();
        QVERIFY(t->selectPath(u"Desktop/q"_s));
        t->newBtnClick();
        QCOMPARE(t->currentItem()->text(0), u"New Folder (2)"_s);
    }

    // A folder whose name is not UTF-8 is a node of its own beside its look-alike holding U+FFFD: its caption shows
    // the name decoded, its path keeps the bytes, and New, Rename and the path search reach that folder only.
    void aFolderThatIsNotUtf8KeepsItsBytes() {
        const QByteArray raw = QFile::encodeName(desktop()) + "/\xff";
        const QByteArray twin = QFile::encodeName(desktop()) + "/\xef\xbf\xbd";
        // The system call takes the bytes as they stand, with no conversion from a QString on the
        // way.
        QVERIFY(::mkdir(raw.constData(), 0700) == 0);
        auto t = tree();
        const QString name = FileName::decode("\xff");
        QVERIFY(t->selectPath(u"Desktop/"_s + name));
        t->newBtnClick();
        QCOMPARE(test::rawNames(raw), QList<QByteArray>{"New Folder"});
        // A path built from the caption instead of the stored name would have led to the
        // look-alike, which does not exist yet and must not come into being here.
        QVERIFY(!test::rawExists(twin));

        QVERIFY(::mkdir(twin.constData(), 0700) == 0);
        t->InitDstTree();
        QVERIFY(t->selectPath(u"Desktop/"_s + name));
        QTreeWidgetItem* node = t->currentItem();
        // The caption alone no longer tells the two rows apart. nameOf() still does, and encoding
        // the resolved path gives back the original byte.
        QCOMPARE(node->text(0), u"\uFFFD"_s);
        QCOMPARE(FolderTree::nameOf(node), name);
        QCOMPARE(FileName::encode(t->ResolveNodePath(node)), raw);
        QVERIFY(t->selectPath(u"Desktop/\uFFFD"_s));
        QVERIFY(t->currentItem() != node);
        // Enter on the caption as it stands is the folder's own name, never its look-alike.
        t->dstTreeViewEdited(node, node->text(0));
        QCOMPARE(m_dialogs->texts(), QStringList{u"W150"_s});
        QVERIFY(test::rawExists(raw + "/New Folder"));
        // The rename has to move the folder with the odd byte, contents included, and leave the
        // look-alike empty and in place. Afterwards the node carries the typed name instead of the
        // decoded one.
        t->dstTreeViewEdited(node, u"renamed"_s);
        QVERIFY(test::rawExists(QFile::encodeName(desktop(u"/renamed/New Folder"_s))));
        QVERIFY(!test::rawExists(raw));
        QVERIFY(test::rawNames(twin).isEmpty());
        QCOMPARE(FolderTree::nameOf(node), u"renamed"_s);
    }

    void newFolderRefusals() {
        mkdir(desktop(u"/gone"_s));
        auto t = tree();
        // The root and the computer node have no folder on disk in which a new one could be made,
        // so each click gives the same box.
        t->setCurrentItem(t->rootNode());
        t->newBtnClick();
        t->setCurrentItem(t->computerNode());
        t->newBtnClick();
        QCOMPARE(m_dialogs->texts(), (QStringList{Wording[146], Wording[146]}));
        m_dialogs->clear();

        // A folder that cannot be made is reported and leaves no node.
        QVERIFY(t->selectPath(u"Desktop/gone"_s));
        // The node was selected while gone was still a folder. With a file in its place the tree
        // still offers the node, but the system cannot make a folder below it, not even for the
        // superuser, whom a permission would not stop.
        QVERIFY(QDir(desktop(u"/gone"_s)).removeRecursively());
        touch(desktop(u"/gone"_s));
        t->newBtnClick();
        QCOMPARE(m_dialogs->texts().size(), 1);
        QVERIFY(m_dialogs->texts().first().endsWith(desktop(u"/gone/New Folder"_s)));
        QCOMPARE(t->currentItem()->childCount(), 0);
        QVERIFY(QFileInfo(desktop(u"/gone"_s)).isFile());

        // Trees without folder operations do nothing.
        auto sync = tree(FolderTree::Variant::SyncRight);
        // The recorder was not cleared, so a count that stays at 1 shows that neither click opened
        // a box.
        QVERIFY(sync->selectPath(u"Desktop"_s));
        sync->newBtnClick();
        sync->deleteBtnClick();
        QCOMPARE(sync->desktopNode()->childCount(), 0);
        QCOMPARE(m_dialogs->texts().size(), 1);
    }

    // The entry column is the wording number expected in the box. 239 answers text that cannot be
    // one folder's name, such as a path or a dot name; 150 answers a name already in use, the
    // folder's own included.
    void renameChecksTheName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("entry");
        QTest::newRow("empty") << QString() << 239;
        QTest::newRow("a path") << u"a/b"_s << 239;
        QTest::newRow("up and over") << u"../x"_s << 239;
        QTest::newRow("dot") << u"."_s << 239;
        QTest::newRow("dot dot") << u".."_s << 239;
        // System calls end a path at the first null character, so this name would reach the disk
        // as plain "a".
        QTest::newRow("nul") << QString(u"a"_s + QChar(0) + u"b"_s) << 239;
        QTest::newRow("a sibling's name") << u"sibling"_s << 150;
        // The blanks around the name are dropped before it is compared, so it counts as the
        // sibling's.
        QTest::newRow("a sibling's name with blanks") << u"  sibling "_s << 150;
        QTest::newRow("the same name") << u"folder"_s << 150;
    }
    void renameChecksTheName() {
        QFETCH(QString, name);
        QFETCH(int, entry);
        mkdir(desktop(u"/folder/inside"_s));
        mkdir(desktop(u"/sibling"_s));
        auto t = tree();
        QVERIFY(t->selectPath(u"Desktop/folder"_s));
        // Hands the name over as the editor would, without opening one. A refusal has to leave
        // both the caption and the disk as they were, and to show exactly one box.
        t->dstTreeViewEdited(t->currentItem(), name);
        QCOMPARE(m_dialogs->texts(), QStringList{Wording[entry]});
        QCOMPARE(t->currentItem()->text(0), u"folder"_s);
        QCOMPARE(QDir(desktop()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{u"folder"_s, u"sibling"_s}));
        QVERIFY(QFileInfo(desktop(u"/folder/inside"_s)).isDir());
    }

    void renameOnDisk() {
        mkdir(desktop(u"/folder/inside"_s));
        // Only folders have rows, so no sibling node reveals that this name is taken; the refusal
        // has to come from the disk. The content is read back later to show that the file was not
        // replaced.
        QFile file(desktop(u"/taken"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
        file.close();
        auto t = tree();
        QVERIFY(t->selectPath(u"Desktop/folder"_s));
        QTreeWidgetItem* node = t->currentItem();
        // Onto a file: the system refuses, nothing is replaced and the caption stays.
        t->dstTreeViewEdited(node, u"taken"_s);
        QCOMPARE(m_dialogs->texts().size(), 1);
        QVERIFY(m_dialogs->texts().first().contains(desktop(u"/taken"_s)));
        QCOMPARE(node->text(0), u"folder"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
        QVERIFY(QFileInfo(desktop(u"/folder/inside"_s)).isDir());

        t->dstTreeViewEdited(node, u"renamed"_s);
        QCOMPARE(node->text(0), u"renamed"_s);
        QVERIFY(QFileInfo(desktop(u"/renamed/inside"_s)).isDir());
        QVERIFY(!QFileInfo::exists(desktop(u"/folder"_s)));
        // The search goes by the new name and still reaches the folder inside, so the renamed
        // node's children stay usable.
        QVERIFY(t->SelectDstPath(u"Desktop/renamed/inside"_s));

        // Special and drive nodes cannot be edited; nor can any node of a tree without renaming.
        QVERIFY(!t->dstTreeViewEditing(t->desktopNode()));
        QVERIFY(!t->dstTreeViewEditing(t->computerNode()->child(0)));
        auto left = tree(FolderTree::Variant::SyncLeft);
        QVERIFY(left->selectPath(u"Desktop/renamed"_s));
        QVERIFY(!left->dstTreeViewEditing(left->currentItem()));
    }

    void renameThroughTheEditor() {
        mkdir(desktop(u"/folder"_s));
        FolderTree t(FolderTree::Variant::SyncRight);
        t.InitDstTree();
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        QVERIFY(t.selectPath(u"Desktop/folder"_s));
        // Opens the editor in place. It is a QLineEdit somewhere below the tree, which is how
        // findChild() gets hold of it.
        t.renameBtnClick();
        auto* editor = t.findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setText(u"typed"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        // The rename is waited for, since the result of the key press need not be there as soon as
        // keyClick() returns.
        QTRY_COMPARE(t.currentItem()->text(0), u"typed"_s);
        QVERIFY(QFileInfo(desktop(u"/typed"_s)).isDir());
    }

    // Enter confirms the name as it stands (an unchanged one is a name the folder has already); leaving the
    // editor without a change renames nothing and says nothing.
    void anUnchangedNameIsRefusedOnlyWhenConfirmed() {
        mkdir(desktop(u"/folder"_s));
        QWidget window;
        FolderTree* t = new FolderTree(FolderTree::Variant::SyncRight, &window);
        // Gives the focus somewhere else to go within the same window, moved down so that it does
        // not lie over the tree.
        auto* other = new QLineEdit(&window);
        other->move(0, 300);
        t->InitDstTree();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(t->selectPath(u"Desktop/folder"_s));
        t->renameBtnClick();
        QVERIFY(t->findChild<QLineEdit*>());
        other->setFocus();
        QTRY_VERIFY(!t->findChild<QLineEdit*>());
        // That no box appears cannot be polled for, so the event loop is given a moment in which a
        // late one would be recorded.
        QTest::qWait(50);
        QVERIFY(m_dialogs->texts().isEmpty());

        t->renameBtnClick();
        auto* editor = t->findChild<QLineEdit*>();
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m_dialogs->texts(), QStringList{Wording[150]});
        QVERIFY(QFileInfo(desktop(u"/folder"_s)).isDir());
    }

    // A name still being edited when its window closes goes with the window: no box over a window being deleted,
    // and no rename the user never confirmed.
    void anEditPendingAsTheWindowClosesEndsWithIt_data() {
        QTest::addColumn<FolderTree::Variant>("variant");
        QTest::addColumn<QString>("typed");
        using V = FolderTree::Variant;
        QTest::newRow("sync, unchanged") << V::SyncRight << u"folder"_s;
        QTest::newRow("sync, a new name") << V::SyncRight << u"typed"_s;
        QTest::newRow("wizard, unchanged") << V::WizardDestination << u"folder"_s;
        QTest::newRow("restore, a new name") << V::RestoreDestination << u"typed"_s;
    }
    void anEditPendingAsTheWindowClosesEndsWithIt() {
        QFETCH(FolderTree::Variant, variant);
        QFETCH(QString, typed);
        mkdir(desktop(u"/folder"_s));
        // The window deletes itself when closed, and the two guarded pointers turn null when their
        // objects go. The tree is the window's child and has to go with it.
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<FolderTree> t = new FolderTree(variant, window);
        t->InitDstTree();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(t->selectPath(u"Desktop/folder"_s));
        t->renameBtnClick();
        auto* editor = t->findChild<QLineEdit*>();
        QVERIFY(editor);
        // Only sets the text, with no Enter, so the edit is still open when the window closes.
        editor->setText(typed);
        window->close();
        // Deletion on close is deferred to the event loop, so it is waited for. The pause further
        // down then gives a box or a rename set off by the deletion time to show up.
        QTRY_VERIFY(!window);
        QVERIFY(!t);
        QTest::qWait(50);
        QVERIFY(m_dialogs->texts().isEmpty());
        QVERIFY(QFileInfo(desktop(u"/folder"_s)).isDir());
        QVERIFY(!QFileInfo::exists(desktop(u"/typed"_s)));
    }

    void deleteGoesToTheTrash() {
        // The comma would split this name if it were passed on as a list. The sibling a is there
        // to show that deleting "a,b" does not touch it.
        mkdir(desktop(u"/a,b/inside"_s));
        mkdir(desktop(u"/a"_s));
        auto t = tree();
        QVERIFY(t->selectPath(u"Desktop/a,b"_s));
        // The answer is queued before the click because the box is asked and answered within
        // deleteBtnClick(). The answer No must leave both the folder and its node.
        m_dialogs->enqueueAnswer(Dialogs::No);
        t->deleteBtnClick();
        QCOMPARE(m_dialogs->texts(), QStringList{Wording[149] + u"\r\n- "_s + desktop(u"/a,b"_s)});
        QCOMPARE(m_dialogs->requests().first().defaultButton, int(Dialogs::No)); // Enter keeps the folder
        QVERIFY(QFileInfo(desktop(u"/a,b"_s)).isDir());
        QVERIFY(child(t->desktopNode(), u"a,b"_s));

        m_dialogs->clear();
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        t->deleteBtnClick();
        QCOMPARE(m_dialogs->texts().size(), 1);
        QVERIFY(!QFileInfo::exists(desktop(u"/a,b"_s)));
        QVERIFY(QFileInfo(desktop(u"/a"_s)).isDir());
        // The folder has to arrive in the trash under its full name and with its contents, not
        // merely vanish from the desktop.
        QVERIFY(QFileInfo(m_home->dataHome() + u"/Trash/files/a,b/inside"_s).isDir());
        QCOMPARE(captions(t->desktopNode()), QStringList{u"a"_s});
    }

    void deleteRefusesSpecialNodes() {
        auto t = tree();
        m_dialogs->clear();
        // The boxes are compared as one list, so their order is the order of these clicks. Each
        // special node is refused with entry 148 and its own caption; the drive after the loop
        // gets entry 147 and nothing more.
        for (QTreeWidgetItem* node : {t->rootNode(), t->desktopNode(), t->documentsNode(), t->computerNode()}) {
            t->setCurrentItem(node);
            t->deleteBtnClick();
        }
        t->setCurrentItem(t->computerNode()->child(0));
        t->deleteBtnClick();
        const QString prefix = Wording[148] + u"\r\n- "_s;
        QCOMPARE(m_dialogs->texts(), (QStringList{prefix + u"host"_s, prefix + u"Desktop"_s, prefix + u"Documents"_s,
                                                  prefix + u"Computer"_s, Wording[147]}));
    }

    void restoreTreeWorksOnlyWhileEnabled() {
        mkdir(desktop(u"/x"_s));
        auto t = tree(FolderTree::Variant::RestoreDestination);
        QVERIFY(t->selectPath(u"Desktop/x"_s));
        // The slots are called directly, so a disabled button would not stop them: the tree itself
        // has to look at its state. Enabling it again must bring the operations back without a
        // rebuild.
        t->setEnabled(false);
        t->newBtnClick();
        t->deleteBtnClick();
        QVERIFY(!t->dstTreeViewEditing(t->currentItem()));
        QVERIFY(m_dialogs->texts().isEmpty());
        QVERIFY(QDir(desktop(u"/x"_s)).isEmpty());
        QVERIFY(child(t->desktopNode(), u"x"_s));
        t->setEnabled(true);
        t->newBtnClick();
        QVERIFY(QFileInfo(desktop(u"/x/New Folder"_s)).isDir());
    }

    void followsNewFolders() {
        mkdir(desktop(u"/loaded/sub"_s));
        mkdir(desktop(u"/empty"_s));
        const int before = DiskWatchService::instance().hostCount();
        auto source = tree(FolderTree::Variant::WizardSource);
        auto destination = tree(FolderTree::Variant::WizardDestination);
        auto google = tree(FolderTree::Variant::GoogleDrive);
        // Three trees but two hosts: the GoogleDrive tree does not register with the watch
        // service, which is why it must miss the new folder below.
        QCOMPARE(DiskWatchService::instance().hostCount(), before + 2);
        QSignalSpy noticed(destination.get(), &FolderTree::changeNoticed);
        showWithDesktopOpen(destination.get());
        // Checked first because a childless folder is watched only after its row has been looked
        // at, and the change inside it further down depends on that watch.
        QCOMPARE(child(destination->desktopNode(), u"empty"_s)->childCount(), 0);

        mkdir(desktop(u"/fresh"_s));
        QTRY_VERIFY_WITH_TIMEOUT(child(source->desktopNode(), u"fresh"_s), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(child(destination->desktopNode(), u"fresh"_s), 1000);
        // Tested after both other trees have shown the folder, so the third has had at least as
        // much time to notice it.
        QVERIFY(!child(google->desktopNode(), u"fresh"_s));
        // Under a childless folder the new one shows as an expander.
        mkdir(desktop(u"/empty/inner"_s));
        QTRY_VERIFY_WITH_TIMEOUT(FolderTree::isUnloaded(child(destination->desktopNode(), u"empty"_s)), 1000);
        // Two folders were made one after the other, each waited for, so at least two notices are
        // due; more are allowed.
        QTRY_VERIFY(noticed.size() >= 2);

        // A closed window hears nothing more and gives its watches up.
        destination.reset();
        source.reset();
        QCOMPARE(DiskWatchService::instance().hostCount(), before);
        // The count has to be 0, not merely back at a baseline: the third tree is still alive here
        // and must hold no watch.
        QCOMPARE(DiskWatchService::instance().watchCount(), 0);
    }

    void oneInotifyInstanceForEveryHost() {
        // Counts this process's open descriptors whose link target names inotify. It reads the
        // real /proc, not the one of the fake machine.
        auto inotifyCount = [] {
            int count = 0;
            // Targets such as pipes and inotify instances are not files on disk, so their links
            // look broken, and QDir leaves those out unless System is given.
            for (const QString& fd : QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System)) {
                char target[256] = {};
                const QByteArray link = QFile::encodeName(u"/proc/self/fd/"_s + fd);
                // readlink() does not terminate the text, so the buffer starts zeroed and its last
                // byte is kept back. A failure, as for a descriptor closed since the listing,
                // returns -1 and is passed over.
                if (::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strstr(target, "inotify"))
                    ++count;
            }
            return count;
        };
        // Creates the service before counting, so that its own inotify instance is part of the
        // baseline and not taken for one opened by a tree.
        DiskWatchService::instance();
        const int before = inotifyCount();
        auto a = tree(FolderTree::Variant::WizardDestination);
        auto b = tree(FolderTree::Variant::SyncLeft);
        auto c = tree(FolderTree::Variant::RestoreDestination);
        QCOMPARE(inotifyCount(), before);
        // Guards the comparison above: if the counting found nothing at all, 0 would equal 0 and
        // prove nothing.
        QVERIFY(before >= 1);
    }
};

// Supplies a main() that sets up the application object before the slots run, which widgets
// require. The class has Q_OBJECT in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestFolderTree)
#include "TestFolderTree.moc"
