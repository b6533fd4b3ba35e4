// The sync window offscreen on a fake machine with real folders in a private HOME: its trees, the pairs it
// refuses, what Sync stores and what the silent first run makes of the folders, the window reopened on a stored
// pair, Stop Sync, and many Sync and Stop Sync rounds.

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/skin/ChoiceTab.h"
#include "core/Log.h"
#include "core/SyncNames.h"
#include "engine/FileSystemWatcher.h"
#include "engine/SizeCount.h"
#include "engine/SyncTask.h"
#include "sync/SyncFileForm.h"
#include "tasks/FolderTree.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/InotifyCount.h"
#include "tests/support/RawNames.h"

#include <QListWidget>

using namespace qk;
using namespace qk::test;

namespace {

// A null node gives an empty list: the loop tests it before asking for its children.
QStringList captions(const QTreeWidgetItem* node) {
    QStringList list;
    for (int i = 0; node && i < node->childCount(); ++i)
        list << node->child(i)->text(0);
    return list;
}

// One key stands for one stored pair, and its name read as a number is the task's id. A stopped
// pair keeps its key, so this counts all pairs ever stored in a case, not those still syncing.
QStringList syncKeys() {
    Registry reg;
    reg.openKeyReadOnly(SyncKeyPath());
    return reg.getKeyNames();
}

QString syncKey(const QString& name) {
    return SyncKeyPath() + QStringLiteral("\\") + name;
}

// The sync tasks' watchers that still watch a folder.
int watchingSyncTasks() {
    // A two-way pair counts once, as its single watcher holds both folders. A stopped pair stays
    // in the list but is not counted.
    int count = 0;
    for (const JOBNODE& job : JobListSnapshot())
        if (IsSyncConditionName(job.Name) && job.Watcher && job.Watcher->IsWatching())
            ++count;
    return count;
}

} // namespace

// Each case works the window with mouse and keyboard as a user would, then checks what that left
// in the dialogs, the registry, the job list and the folders. SyncFileForm is a global that
// becomes null once the window has closed; the helpers that read it need open() first, and a case
// waits for the null before it looks at what Sync or Back brought about.
class TestSyncFileForm : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    std::unique_ptr<FakeMachine> m_machine;
    std::unique_ptr<QWidget> m_main;

    // The text is appended as it stands, so it needs its leading slash: "/L" gives the folder L on
    // the desktop. The trees name the same folder "Desktop/L".
    QString desktop(const QString& rel = {}) const { return SpecialFolders::desktop() + rel; }
    QString documents(const QString& rel = {}) const { return SpecialFolders::documents() + rel; }

    TSyncFileForm* open() {
        TSyncFileForm::Open(m_main.get());
        TSyncFileForm* form = SyncFileForm;
        // The clicks that follow go to places inside widgets, so the window has to be on the
        // screen first. A window that does not show only warns here, and the case's own checks
        // decide.
        if (form && !QTest::qWaitForWindowExposed(form))
            qWarning("the sync window was not shown");
        return form;
    }
    // The name is the widget's object name. Neither the window nor the found label is checked for
    // null, so the window must be open and the name must exist.
    static QLabel* label(const char* name) { return SyncFileForm->findChild<QLabel*>(QLatin1String(name)); }
    static void click(const char* name) { QTest::mouseClick(label(name), Qt::LeftButton); }
    // Picks a folder (display path) in a tree as a user does: a click on its caption.
    static void pick(FolderTree* tree, const QString& path) {
        QVERIFY2(tree->SelectDstPath(path), qPrintable(path));
        QTreeWidgetItem* node = tree->searchNode();
        // An item under a collapsed parent has no rectangle to click on, so every ancestor is
        // expanded and the item scrolled into view before its place is asked for.
        for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
            tree->expandItem(up);
        tree->scrollToItem(node);
        // On the picture, where a press picks the folder.
        const QRect rect = tree->visualItemRect(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
        QCOMPARE(tree->currentItem(), node);
        // The picker takes the press once the tree has handled it.
        QCoreApplication::processEvents();
    }
    // Reads only what the list shows. That can differ from what Sync takes: after a choice by
    // arrow keys the list is empty while SelectionList() still gives the folder's entries.
    static QStringList selection(const char* list) {
        QStringList rows;
        const auto* widget = SyncFileForm->findChild<QListWidget*>(QLatin1String(list));
        for (int i = 0; i < widget->count(); ++i)
            rows << widget->item(i)->text();
        return rows;
    }
    // Waits for the silent first run, its notice and the main window coming back.
    void waitForFirstRun() {
        // The checks follow the order of events: the run's thread ends, the main window is still
        // hidden while the notice stands, the notice goes, and only then the main window returns.
        // The time limit is generous because the run copies real files.
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        QVERIFY(!m_main->isVisible());
        // The notice of the run is closed, as its close corner does, rather than left to fade.
        ScheduleMsgClosed = true;
        QTRY_VERIFY(!BackupProgressForm);
        QTRY_VERIFY(m_main->isVisible());
    }
    // Sync of a two-way pair picked in the trees, up to the end of its first run.
    void syncBothWays(const QString& left, const QString& right) {
        // The pointer is good only up to the click on SyncLabel1, after which the window closes
        // itself. Waiting for that first keeps waitForFirstRun from looking before the run has
        // been handed over.
        TSyncFileForm* form = open();
        click("DualLbl");
        pick(form->sourceTree(), left);
        pick(form->destinationTree(), right);
        click("SyncLabel1");
        QTRY_VERIFY(!SyncFileForm);
        waitForFirstRun();
    }
    // Holds a plain file, a file one level down and a hidden one, so a run that misses subfolders
    // or hidden names shows. The right folder exists but is empty, so whatever is in it later came
    // from the run.
    void makeLeftFolder() {
        writeFile(desktop("/L/a.txt"), "a");
        writeFile(desktop("/L/sub/b.txt"), "b");
        writeFile(desktop("/L/.hidden"), "h");
        QVERIFY(QDir().mkpath(documents("/R")));
    }

private slots:
    void init() {
        // Made first and released last in cleanup, so the fake machine, the main window and the
        // folders exist only while the fixture does.
        f = std::make_unique<BackupFixture>();
        probeWordings();
        m_machine = std::make_unique<FakeMachine>();
        AppContext& ctx = appContext();
        ctx.ComputerName = QStringLiteral("host");
        // With the slot free, Sync starts its first run at once; with false it only queues it.
        ctx.RunSlotFree = true;
        ctx.ShuttingDown = false;
        QVERIFY(QDir().mkpath(desktop()) && QDir().mkpath(documents()));
        // A bare widget takes the main window's part: the cases only look at whether it is visible
        // and where it stands. The place set here is where the sync window is expected to open.
        m_main = std::make_unique<QWidget>();
        m_main->resize(800, 533);
        m_main->move(120, 80);
        Forms::set(FormMain, m_main.get());
        // These are globals that outlive a case. A two-way case leaves DualSyncSelected true, and
        // the next one expects to begin one way.
        DualSyncSelected = false;
        BigFileCount = 0;
    }
    void cleanup() {
        // cleanup also runs after a failed check, so the window may still be open here. A case
        // that ended well has usually closed it.
        if (SyncFileForm)
            SyncFileForm->close();
        QTRY_VERIFY(!SyncFileForm);
        closeRunWindows();
        // The watchers end before the fixture that holds their folders is released.
        SyncTask::StopAll();
        ShowMainAfterToast = false;
        // Taken out of the registry before the widget is destroyed, so no pointer to a dead window
        // is left in it.
        Forms::set(FormMain, nullptr);
        m_main.reset();
        m_machine.reset();
        f.reset();
    }

    void treesShowTheSpecialFoldersAndLocalDrivesOnly_data() {
        QTest::addColumn<bool>("networkAccepted");
        QTest::newRow("network drives not accepted") << false;
        QTest::newRow("network drives accepted") << true;
    }
    void treesShowTheSpecialFoldersAndLocalDrivesOnly() {
        QFETCH(bool, networkAccepted);
        appContext().IncludeNetworkDrives = networkAccepted;
        FakeSystem& machine = m_machine->system;
        // A stick, a disc and a network share are mounted, but only the stick is expected beside
        // "/". The share stays out in both rows, so the setting for network drives must have no
        // effect on these trees.
        QVERIFY(machine.addUsbVolume("sdb", "/media/ann/STICK", "vfat", "STICK"));
        QVERIFY(machine.addMount("/media/ann/CD", "/dev/sr0", "iso9660"));
        QVERIFY(machine.addMount("/mnt/share", "server:/export", "nfs4"));
        TSyncFileForm* form = open();
        QVERIFY(form);
        QVERIFY(!m_main->isVisible());
        // The window opens where the main window stood, which init put at 120, 80.
        QCOMPARE(form->pos(), QPoint(120, 80));
        for (FolderTree* tree : {form->sourceTree(), form->destinationTree()}) {
            QCOMPARE(captions(tree->rootNode()), QStringList({"Desktop", "Documents", "Computer"}));
            QCOMPARE(captions(tree->computerNode()), QStringList({"/", "/media/ann/STICK"}));
            QCOMPARE(tree->currentItem(), tree->computerNode());
            QVERIFY(tree->computerNode()->isExpanded());
        }
        // One way is chosen, Sync can be pressed and Stop Sync cannot.
        QVERIFY(label("LeftChoose")->isVisible() && !label("DualChoose")->isVisible());
        QVERIFY(label("SyncLabel1")->isEnabled() && !label("CancelBtn")->isEnabled());
        QCOMPARE(label("DescriptionPanel")->text(), QStringLiteral("309"));
        QCOMPARE(label("Panel1")->text(), QStringLiteral("300"));
        QCOMPARE(label("Panel2")->text(), QStringLiteral("301"));
        // Back starts no run, so the main window returns without waiting for a notice.
        click("BackBtn");
        QTRY_VERIFY(!SyncFileForm);
        QVERIFY(m_main->isVisible());
    }

    void directionTilesChooseOneOfTwo() {
        open();
        click("DualLbl");
        QVERIFY(DualSyncSelected);
        QCOMPARE(SyncFileForm->Direction, quint8(2));
        // Each look of a tile is a label of its own (Normal, HighLight, Choose), so which label is
        // visible tells the tile's state.
        QVERIFY(label("DualChoose")->isVisible() && label("LeftNormal")->isVisible());
        // The chosen tile keeps its look under the pointer; the other one lights up.
        QTest::mouseMove(label("DualLbl"));
        QTRY_VERIFY(label("DualChoose")->isVisible());
        QTest::mouseMove(label("LeftLbl"));
        QTRY_VERIFY(label("LeftHighLight")->isVisible());
        click("LeftLbl");
        QVERIFY(!DualSyncSelected);
        QVERIFY(label("LeftChoose")->isVisible() && !label("DualChoose")->isVisible());
    }

    // Each row gives the two folders, whether a run is going, and the text of the one dialog
    // expected.
    void refusedPairsStoreNothing_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("runGoing");
        QTest::addColumn<QString>("box");
        QTest::newRow("Computer on the left") << "Computer"
                                              << "Documents/R" << false << "311";
        QTest::newRow("the top node on the right") << "Desktop/L"
                                                   << "" << false << "311";
        // The same folder on both sides has an answer of its own, 312, while nesting gives 321
        // whichever side is the inner one.
        QTest::newRow("one folder twice") << "Desktop/L"
                                          << "Desktop/L" << false << "312";
        QTest::newRow("right inside left") << "Desktop/L"
                                           << "Desktop/L/sub" << false << "321";
        QTest::newRow("left inside right") << "Desktop/L/sub"
                                           << "Desktop" << false << "321";
        QTest::newRow("a run is going") << "Desktop/L"
                                        << "Documents/R" << true << "245";
    }
    void refusedPairsStoreNothing() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, runGoing);
        QFETCH(QString, box);
        makeLeftFolder();
        TSyncFileForm* form = open();
        pick(form->sourceTree(), left);
        // The top node has no path that pick() could select, so an empty right side means a direct
        // click on it.
        if (right.isEmpty()) {
            FolderTree* tree = form->destinationTree();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->rootNode()).center());
            QCOMPARE(tree->currentItem(), tree->rootNode());
        } else {
            pick(form->destinationTree(), right);
        }
        // The existence of this form is what makes a run count as going. It is made after the
        // picks and is gone before cleanup starts.
        std::unique_ptr<TBackupProgressForm> running(runGoing ? new TBackupProgressForm : nullptr);
        click("SyncLabel1");
        // Exactly one box: the first reason found ends the attempt. The window stays open, and
        // neither a key nor a queued run is left.
        QCOMPARE(f->dialogs.texts(), QStringList({box}));
        QVERIFY(SyncFileForm);
        QVERIFY(syncKeys().isEmpty());
        QVERIFY(!appContext().SyncRunActive);
        QVERIFY(appContext().RunQueue.empty());
    }

    void oneWaySyncStoresThePairAndItsSilentRunMirrorsTheLeftFolder() {
        makeLeftFolder();
        TSyncFileForm* form = open();
        pick(form->sourceTree(), "Desktop/L");
        const QStringList leftList = selection("SeqListView");
        QVERIFY(!leftList.isEmpty());
        // Nothing done on the right changes the left side's list.
        pick(form->destinationTree(), "Documents/R");
        QCOMPARE(selection("SeqListView"), leftList);
        // Moved away from the main window's old place, so the check of its position below can tell
        // the two apart.
        form->move(200, 150);
        click("SyncLabel1");
        QVERIFY(f->dialogs.texts().isEmpty());
        QTRY_VERIFY(!SyncFileForm);
        // The main window stays away until the notice of the run has gone, then shows at the window's place.
        QVERIFY(!m_main->isVisible());
        waitForFirstRun();
        QCOMPARE(m_main->pos(), QPoint(200, 150));

        const QStringList keys = syncKeys();
        QCOMPARE(keys.size(), 1);
        RawRegistry raw;
        const QString key = syncKey(keys[0]);
        QCOMPARE(raw.value(key, "Name").text, kSyncNameCondition);
        QCOMPARE(raw.value(key, "Description").text, QStringLiteral("Sync"));
        QCOMPARE(raw.value(key, "SourceSync").text, desktop("/L"));
        QCOMPARE(raw.value(key, "DestinationFile").text, documents("/R"));
        // 1 marks a pair that is on; Stop Sync sets it to 0 and leaves the key.
        QCOMPARE(raw.value(key, "Incremental").number, 1);
        QCOMPARE(raw.value(key, "ScheduleType").number, 0);
        // Every entry inside the left folder, as the tree lists names, and not the folder's parent, although the
        // folder is the only one on the desktop.
        QCOMPARE(raw.value(key, "SourceFile").text,
                 QStringLiteral("Desktop/L/.hidden\r\nDesktop/L/a.txt\r\nDesktop/L/sub\r\n"));
        const double ran = doubleOf(raw.value(key, "LastBackupTime").bytes);
        // The key's name is the time the task was made, so its first run cannot carry an earlier
        // one. The three times are compared exactly, which holds only if they were stored from one
        // value.
        QVERIFY(ran >= keys[0].toDouble());
        QCOMPARE(doubleOf(raw.value(key, "LastIncrementalTime").bytes), ran);
        QCOMPARE(doubleOf(raw.value(key, "LastSyncTime").bytes), ran);
        // The silent run leaves no trace as a usual backup: it is not noted as the latest task,
        // nor does the event log name it.
        QVERIFY(!raw.value(JobFixture::productKey(), "LastestTaskName").exists);
        QVERIFY(!readFile(EventLogPath()).contains(kSyncNameCondition.toUtf8()));

        // The right folder began empty, so equal listings mean that everything was copied, the
        // hidden file included, and nothing else was put there.
        QCOMPARE(filesBelow(documents("/R")), filesBelow(desktop("/L")));
        QCOMPARE(readFile(documents("/R/sub/b.txt")), QByteArray("b"));
        QVERIFY(!appContext().SyncRunActive);
        QVERIFY(!ShowMainAfterToast);
        // Watched on its left folder only: a file made on the right stays there.
        QCOMPARE(watchingSyncTasks(), 1);
        // The key's name turned into a number finds the job, as the id is that same number.
        QCOMPARE(FindJobById(keys[0].toDouble())->Watcher->Paths(), QStringList({desktop("/L")}));
    }

    void twoWaySyncKeepsTheNewerFileOnBothSides_data() {
        QTest::addColumn<bool>("emptyLeft");
        QTest::newRow("files on both sides") << false;
        QTest::newRow("an empty left folder") << true;
    }
    void twoWaySyncKeepsTheNewerFileOnBothSides() {
        QFETCH(bool, emptyLeft);
        QVERIFY(QDir().mkpath(desktop("/L")));
        if (!emptyLeft) {
            // Each side holds the newer copy of one file: y here, x on the right. A run that
            // copied in one direction only would get one of the two wrong.
            writeFile(desktop("/L/x.txt"), "x left, older", 1400000000);
            writeFile(desktop("/L/y.txt"), "y left, newer", 1500000000);
        }
        writeFile(documents("/R/x.txt"), "x right, newer", 1500000000);
        writeFile(documents("/R/y.txt"), "y right, older", 1400000000);
        syncBothWays("Desktop/L", "Documents/R");
        QCOMPARE(DualSyncFirstCount, emptyLeft ? -1 : 1);
        const QString key = syncKey(syncKeys().value(0));
        RawRegistry raw;
        QCOMPARE(raw.value(key, "Name").text, kDualSyncNameCondition);
        QCOMPARE(readFile(desktop("/L/x.txt")), QByteArray("x right, newer"));
        QCOMPARE(readFile(documents("/R/x.txt")), QByteArray("x right, newer"));
        // With an empty left folder the right y.txt is the only copy, so it is kept on both sides
        // despite its older time; otherwise the left one replaces it.
        const QByteArray y = emptyLeft ? "y right, older" : "y left, newer";
        QCOMPARE(readFile(desktop("/L/y.txt")), y);
        QCOMPARE(readFile(documents("/R/y.txt")), y);
        const QStringList watched = FindJobById(syncKeys().value(0).toDouble())->Watcher->Paths();
        // Compared as sets, because the order of the watched folders does not matter.
        QCOMPARE(QSet<QString>(watched.begin(), watched.end()), QSet<QString>({desktop("/L"), documents("/R")}));
    }

    // The entries Sync takes keep their names' bytes from the window to the stored pair and its first run: a name
    // that is not UTF-8 crosses as itself, and so does its look-alike holding U+FFFD.
    void namesThatAreNotUtf8CrossInTheFirstRun() {
        // The folders are kept as bytes, since a QString cannot carry a name such as \xff
        // unchanged.
        const QByteArray l = QFile::encodeName(desktop("/L"));
        const QByteArray r = QFile::encodeName(documents("/R"));
        QVERIFY(QDir().mkpath(desktop("/L")) && QDir().mkpath(documents("/R")));
        // \xff and \xfe never occur in UTF-8. A lossy conversion turns \xff into U+FFFD, whose
        // UTF-8 bytes are the twin's name, so the two files would fall together as one if any step
        // went through text.
        QVERIFY(writeRaw(l + "/\xff.txt", "raw, on the left"));
        QVERIFY(writeRaw(l + "/\xef\xbf\xbd.txt", "twin, on the left"));
        QVERIFY(writeRaw(r + "/\xfe.txt", "raw, on the right"));
        syncBothWays("Desktop/L", "Documents/R");
        const QString key = syncKey(syncKeys().value(0));
        // The twin's bytes end in \xbd before ".txt" and do not match, so 1 means the raw name was
        // stored once and unchanged.
        QCOMPARE(RawRegistry().value(key, "SourceFileBytes").bytes.count("\xff.txt\r\n"), 1);
        QCOMPARE(readRaw(r + "/\xff.txt"), QByteArray("raw, on the left"));
        QCOMPARE(readRaw(r + "/\xef\xbf\xbd.txt"), QByteArray("twin, on the left"));
        QCOMPARE(readRaw(l + "/\xfe.txt"), QByteArray("raw, on the right"));
        QCOMPARE(readRaw(l + "/\xff.txt"), QByteArray("raw, on the left"));
        QCOMPARE(rawNames(l), rawNames(r));
    }

    void reopenedOnAStoredTwoWayPairAndStopped() {
        makeLeftFolder();
        // A stored pair as the program finds it at its start, an older stopped one before it.
        JOBNODE old = SyncTask::Make(46000.25, desktop("/L"), documents("/R"), false, {}, {});
        // Stopped, so loading must not start a watcher for it: of the two stored pairs only one is
        // watched below.
        old.Incremental = false;
        QVERIFY(SaveCurrentJob(old));
        JOBNODE pair = SyncTask::Make(46000.5, desktop("/L"), documents("/R"), true, {}, {});
        QVERIFY(SaveCurrentJob(pair));
        StartNewJobList();
        LoadJobList();
        QCOMPARE(watchingSyncTasks(), 1);

        TSyncFileForm* form = open();
        QCOMPARE(form->sourceTree()->selectedPath(), desktop("/L"));
        QCOMPARE(form->destinationTree()->selectedPath(), documents("/R"));
        // Both pairs name the same folders and differ in direction, so this is what proves that
        // the window took the two-way pair that is still on, not the stopped one-way pair.
        QVERIFY(DualSyncSelected);
        QVERIFY(label("DualChoose")->isVisible() && !label("LeftChoose")->isVisible());
        QVERIFY(label("CancelBtn")->isEnabled() && !label("SyncLabel1")->isEnabled());

        click("CancelBtn");
        RawRegistry raw;
        // Stopping switches pairs off without removing them: both keys remain, each with
        // Incremental at 0.
        for (const QString& name : syncKeys())
            QCOMPARE(raw.value(syncKey(name), "Incremental").number, 0);
        QCOMPARE(syncKeys().size(), 2);
        for (FolderTree* tree : {form->sourceTree(), form->destinationTree()})
            QCOMPARE(tree->currentItem(), tree->computerNode());
        // The window is back in the state of one opened with no pair on, ready for a new Sync.
        QVERIFY(!DualSyncSelected);
        QVERIFY(label("LeftChoose")->isVisible());
        QVERIFY(!label("CancelBtn")->isEnabled() && label("SyncLabel1")->isEnabled());
        QCOMPARE(watchingSyncTasks(), 0);
        // The flag must be down again once the click has been handled.
        QVERIFY(!appContext().SyncStopping);
        QVERIFY(f->dialogs.texts().isEmpty());
    }

    // The run slot is taken in these rounds, so each Sync only queues its first run.
    void manySyncAndStopSyncRoundsLeaveNoListenThreadBehind() {
        makeLeftFolder();
        appContext().RunSlotFree = false;
        // The window is opened and closed once before counting, so any inotify instance that stays
        // after its first use is already in the number the rounds are measured against.
        open();
        click("BackBtn");
        QTRY_VERIFY(!SyncFileForm);
        const int before = inotifyInstances();
        for (int round = 0; round < 20; ++round) {
            TSyncFileForm* form = open();
            QVERIFY(form);
            // Odd rounds are two-way and even ones one-way, so 20 rounds stop ten pairs of each
            // kind.
            if (round % 2)
                click("DualLbl");
            pick(form->sourceTree(), "Desktop/L");
            pick(form->destinationTree(), "Documents/R");
            click("SyncLabel1");
            QTRY_VERIFY(!SyncFileForm);
            // The run was only queued, so no notice holds the main window back.
            QVERIFY(m_main->isVisible());
            QCOMPARE(appContext().RunQueue.size(), size_t(1));
            // Nothing takes the queued run in this case, so it is removed and its flag cleared by
            // hand. Otherwise the next round would not begin afresh and would not find exactly one
            // entry.
            appContext().RunQueue.clear();
            appContext().SyncRunActive = false;
            QCOMPARE(watchingSyncTasks(), 1);
            // A pair that is on may hold up to two instances more than before.
            QVERIFY(inotifyInstances() - before <= 2);

            open();
            QVERIFY(!label("SyncLabel1")->isEnabled());
            click("CancelBtn");
            QCOMPARE(watchingSyncTasks(), 0);
            click("BackBtn");
            QTRY_VERIFY(!SyncFileForm);
            // Compared at once, without a wait: the listening must have ended by the time the
            // window is gone. An instance left by one round would show here rather than add up
            // unseen.
            QCOMPARE(inotifyInstances(), before);
            // Task ids are times: the next round's pair is a new one.
            QTest::qWait(2);
        }
        // Every round stored a pair under an id of its own, and stopping it kept the key.
        QCOMPARE(syncKeys().size(), 20);
        QVERIFY(f->dialogs.texts().isEmpty());
    }

    void foldersChosenWithTheKeyboardGiveTheSourcesThatClicksGive() {
        makeLeftFolder();
        TSyncFileForm* form = open();
        FolderTree* tree = form->sourceTree();
        pick(tree, "Desktop/L");
        const QStringList clicked = form->SelectionList(false);
        // The selection is given as display paths with the hidden file included. It serves as the
        // measure for the choice made by keyboard below.
        QCOMPARE(clicked, QStringList({"Desktop/L/.hidden", "Desktop/L/a.txt", "Desktop/L/sub"}));
        // Up to the desktop and down again with the arrow keys: the folder is picked, nothing was clicked.
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(tree->currentItem(), tree->desktopNode());
        QVERIFY(selection("SeqListView").isEmpty());
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->selectedDisplayPath(), QStringLiteral("Desktop/L"));
        QVERIFY(selection("SeqListView").isEmpty());
        // The list on the window is empty, yet the sources are the same: they come from the folder
        // chosen in the tree, not from the rows shown.
        QCOMPARE(form->SelectionList(false), clicked);
        // A file made since the pick is a source too.
        writeFile(desktop("/L/late.txt"), "l");
        // The file was written after the folder was chosen. That it appears in SourceFile shows
        // that the folder is read again when Sync is pressed.
        pick(form->destinationTree(), "Documents/R");
        click("SyncLabel1");
        QTRY_VERIFY(!SyncFileForm);
        waitForFirstRun();
        RawRegistry raw;
        QCOMPARE(raw.value(syncKey(syncKeys().value(0)), "SourceFile").text,
                 QStringLiteral("Desktop/L/.hidden\r\nDesktop/L/a.txt\r\nDesktop/L/late.txt\r\nDesktop/L/sub\r\n"));
        QCOMPARE(readFile(documents("/R/late.txt")), QByteArray("l"));
    }
};

// The class with Q_OBJECT is declared in this source file rather than a header, so its moc output
// has to be included here.
QTEST_MAIN(TestSyncFileForm)
#include "TestSyncFileForm.moc"
