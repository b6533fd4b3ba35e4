// Browsing and downloading with the real Dropbox window, signed in with a kept sign-in, against the fake Dropbox.

#include "app/FormRegistry.h"
#include "cloud/CloudDestinationTree.h"
#include "cloud/DropboxFunction.h"
#include "cloud/DropboxProgress.h"
#include "cloud/SyncFunction.h"
#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/Registry.h"
#include "tests/support/CloudScene.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/FakeDropbox.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WorkNotes.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

using namespace qk;
using namespace qk::test;

namespace {

// The path goes into the JSON as it stands, so a caller writes JSON escapes itself, as the umlaut
// names in init() do. entry("/top.txt", false, 3) gives {"path": "/top.txt", "is_dir": false,
// "bytes": 3, "size": "x"}; the size text is the same for all entries.
QByteArray entry(const QByteArray& path, bool dir, qint64 bytes) {
    return QByteArray("{\"path\": \"") + path + "\", \"is_dir\": " + (dir ? "true" : "false") +
           ", \"bytes\": " + QByteArray::number(bytes) + ", \"size\": \"x\"}";
}

// Joins the entries with ", "; no entries give "contents": [], an empty folder. downloads() finds
// the hash by its exact text to swell the answer, so a change to the spelling here has to be made
// there too, or that replacement matches nothing.
QByteArray listing(const QByteArray& self, const QList<QByteArray>& contents) {
    QByteArray out = "{\"hash\": \"h\", \"path\": \"" + self + "\", \"is_dir\": true, \"contents\": [";
    for (int i = 0; i < contents.size(); ++i)
        out += (i ? ", " : "") + contents[i];
    return out + "]}";
}

// Whether this process has a mount table of its own, so a case may mount a small filesystem unseen by others.
bool g_privateMounts = false;

// One repeated byte is enough where a case looks at counts and timing; where misplaced or repeated
// pieces have to show up, the cases use m_deep instead.
QByteArray pattern(qsizetype size, char fill) {
    return QByteArray(size, fill);
}

// Work files a run writes into, left below `folder`.
QStringList workFiles(const QString& folder) {
    QStringList out;
    for (const QString& path : filesBelow(folder).keys())
        if (FileCopy::isWorkFileName(QFileInfo(path).fileName()))
            out << path;
    return out;
}

// Counts requests for file bodies and leaves listings out. startRun() clears the recorded requests
// just before it presses Backup, so after a run the number covers that run alone.
int fileRequests(const FakeDropbox& fake) {
    int n = 0;
    for (const QByteArray& path : fake.paths())
        n += path.startsWith("/1/files/") ? 1 : 0;
    return n;
}

} // namespace

// Each case starts from init(), which builds a temporary home, a fake server with its folders and
// files, a kept sign-in and the chooser. A case may then alter the server's answers, calls
// signIn(), and calls startRun() and waitRunEnded() if it downloads; after that it compares the
// disk, the recorded requests and the recorded boxes. Network faults close the window, so a window
// pointer is used after a run only where the window stays. The certificates and m_deep are made
// once and serve all cases.
class TestDropboxDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void treeListsEachFolderOnce();
    void destinationFollowsTheCurrentNode();
    void downloads_data();
    void downloads();
    void namesArriveAsListed();
    void progressCounts_data();
    void progressCounts();
    void tooLittleRoomWritesNothing();
    void cancelCutsTheTransfer_data();
    void cancelCutsTheTransfer();
    void stalledTransferEndsTheRun();
    void equalFilesNeverLookStalled();

private:
    TDropBoxFunctionForm* signIn();
    CloudDestinationTree* destinationTree(TDropBoxFunctionForm* window);
    void click(QTreeWidget* tree, QTreeWidgetItem* node);
    // Presses Backup with the cloud node `pick` and the Desktop, or the folder `place` on it, as the destination.
    bool startRun(TDropBoxFunctionForm* window, const QString& pick, bool isFolder, const QByteArray& place = {});
    bool waitRunEnded(TDropBoxFunctionForm* window, int ms = 60000);
    void checkWindowUsable(TDropBoxFunctionForm* window);
    QString desktop() const { return m_home->path() + "/Desktop"; }
    QString documents() const { return m_home->path() + "/Documents"; }

    std::unique_ptr<TestCertificates> m_certs;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<FakeDropbox> m_fake;
    std::unique_ptr<QWidget> m_main;
    QPointer<TSyncFunctionForm> m_chooser;
    QByteArray m_deep;
};

// The generator has a fixed seed, so m_deep holds the same 3 MiB on each run of the program and a
// failure can be repeated. Its bytes vary, so a piece lost, doubled or written at the wrong place
// makes the comparison fail.
void TestDropboxDownload::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
    useNumberedWordings();
    m_deep.resize(3 * 1024 * 1024);
    QRandomGenerator gen(7);
    for (char& c : m_deep)
        c = char(gen.generate());
}

// The home comes first because desktop() and documents() are built from its path. The server has
// to listen before useFakeDropbox() points the program at it, and the chooser comes last, when
// sign-in, folders and captions are in place.
void TestDropboxDownload::init() {
    m_home = std::make_unique<TempHome>();
    m_dialogs = std::make_unique<DialogRecorder>();
    m_fake = std::make_unique<FakeDropbox>(m_certs->serverCertificate(), m_certs->serverKey());
    QVERIFY(m_fake->listen());
    QVERIFY(useFakeDropbox(*m_fake, m_certs->caPath()));
    Registry reg;
    QVERIFY(reg.openKey(ProductKey, true));
    // The kept token response is stored scrambled, the form in which the program keeps it. With it
    // in place signIn() reaches the cloud tree without anyone allowing access on a page.
    reg.writeString("HIST", ScrambleTokenResponse(QStringLiteral("oauth_token_secret=%1&oauth_token=%2&uid=1")
                                                      .arg(FakeDropbox::kAccessSecret, FakeDropbox::kAccessToken)));

    // signIn() takes the tree as ready when the root has exactly three children with "Photos
    // (2014)" first. Adding, removing or reordering entries here makes it time out. The order
    // matters to the faults too: top.txt comes after the folder in which they occur.
    m_fake->listings["/"] =
        listing("/", {entry("/Photos (2014)", true, 0), entry("/empty", true, 0), entry("/top.txt", false, 3)});
    // A file has metadata of its own, an entry without contents. The two files that cases pick by
    // themselves, this one and deep.bin, have such an answer.
    m_fake->listings["/top.txt"] = entry("/top.txt", false, 3);
    m_fake->listings["/Photos (2014)"] =
        listing("/Photos (2014)",
                {entry("/Photos (2014)/a, b.txt", false, 4), entry("/Photos (2014)/mypath.txt", false, 6),
                 entry("/Photos (2014)/Gr\\u00fc\\u00dfe \\u00fc.txt", false, 5), entry("/Photos (2014)/sub", true, 0),
                 entry("/Photos (2014)/../../escape.txt", false, 6), entry("/Photos (2014)/x/..", true, 0)});
    m_fake->listings["/Photos (2014)/sub"] =
        listing("/Photos (2014)/sub", {entry("/Photos (2014)/sub/deep.bin", false, m_deep.size())});
    m_fake->listings["/Photos (2014)/sub/deep.bin"] = entry("/Photos (2014)/sub/deep.bin", false, m_deep.size());
    m_fake->listings["/empty"] = listing("/empty", {});
    m_fake->files["/top.txt"] = "top";
    m_fake->files["/Photos (2014)/a, b.txt"] = "a, b";
    m_fake->files["/Photos (2014)/mypath.txt"] = "mypath";
    m_fake->files[QString::fromUtf8("/Photos (2014)/Grüße ü.txt")] = "gruss";
    m_fake->files["/Photos (2014)/sub/deep.bin"] = m_deep;
    // "/Photos (2014)/../../escape.txt" resolves to this path. With a body here, a run that
    // followed the entry would have something to write, and the search for "escape" in downloads()
    // would find it.
    m_fake->files["/escape.txt"] = "escape";

    // Three small files sent slowly enough to see each step, and folders for room, Cancel and the stall watch.
    m_fake->listings["/three"] = listing(
        "/three", {entry("/three/t1", false, 8192), entry("/three/t2", false, 8192), entry("/three/t3", false, 8192)});
    // There are no bodies for these two, because the run has to end on their listed sizes before
    // it asks for a file.
    m_fake->listings["/big"] =
        listing("/big", {entry("/big/huge1", false, 3000000000LL), entry("/big/huge2", false, 3000000000LL)});
    m_fake->listings["/slow"] =
        listing("/slow", {entry("/slow/slow1.bin", false, 3 << 20), entry("/slow/slow2.bin", false, 4)});
    m_fake->listings["/stall"] = listing("/stall", {entry("/stall/stall.bin", false, 2 << 20)});
    m_fake->listings["/twins"] =
        listing("/twins", {entry("/twins/twin1", false, 64 << 10), entry("/twins/twin2", false, 64 << 10)});
    HttpResponse slowly;
    // 2048 bytes every 40 ms. A file of 8192 bytes goes out in 4 pieces, about 160 ms, long enough
    // for progressCounts() to see each step. slow1.bin has 3 MiB, or 1536 pieces, and would need
    // about 61 s, so it cannot finish within the waits of cancelCutsTheTransfer().
    slowly.trickleMs = 40;
    slowly.trickleBytes = 2048;
    for (const char* name : {"/three/t1", "/three/t2", "/three/t3"}) {
        // Index 8 of "/three/t1" is its last character, so the files are filled with '1', '2' and
        // '3'.
        m_fake->files[name] = pattern(8192, name[8]);
        m_fake->fileShapes[name] = slowly;
    }
    m_fake->files["/slow/slow1.bin"] = m_deep;
    m_fake->fileShapes["/slow/slow1.bin"] = slowly;
    m_fake->files["/slow/slow2.bin"] = "late";
    m_fake->files["/stall/stall.bin"] = m_deep.left(2 << 20);
    HttpResponse stall;
    // The listing promises 2 MiB but sending stops after 1 MiB, so the client is left waiting for
    // the rest.
    stall.stallAfter = 1 << 20;
    m_fake->fileShapes["/stall/stall.bin"] = stall;
    HttpResponse steady;
    // 4096 bytes every 100 ms makes 16 pieces for 64 KiB, about 1.6 s. The gap between pieces is
    // well below the 300 ms sampling interval of equalFilesNeverLookStalled(), so a sample during
    // a transfer finds new bytes.
    steady.trickleMs = 100;
    steady.trickleBytes = 4096;
    for (const char* name : {"/twins/twin1", "/twins/twin2"}) {
        m_fake->files[name] = pattern(64 << 10, 'w');
        m_fake->fileShapes[name] = steady;
    }

    QVERIFY(QDir().mkpath(desktop()));
    QVERIFY(QDir().mkpath(documents() + "/a"));
    AppContext& ctx = appContext();
    // Captions for the destination tree, set before any window is built;
    // destinationFollowsTheCurrentNode() finds "host" on its root. The event log is read under the
    // same computer name.
    ctx.ComputerName = "host";
    ctx.DesktopName = "Desktop";
    ctx.MyDocumentsName = "Documents";
    ctx.MyComputerName = "Computer";
    useEventLogOf("host", "ann");

    m_main = std::make_unique<QWidget>();
    // This plain widget takes the place of the main window, so a case can hide it and see whether
    // the program brings it back. It also owns the chooser as its parent.
    Forms::set(FormMain, m_main.get());
    m_chooser = new TSyncFunctionForm(m_main.get());
    m_chooser->show();
}

// A case that failed half-way may leave the window open, so it goes first, while the chooser and
// the server still exist. The chooser is deleted before its parent; both are held by guarded
// pointers, and deleting a null one does nothing. The home goes last, after the objects made while
// it stood.
void TestDropboxDownload::cleanup() {
    if (DropBoxFunctionForm)
        delete DropBoxFunctionForm.data();
    delete m_chooser.data();
    m_main.reset();
    m_fake.reset();
    m_dialogs.reset();
    m_home.reset();
}

// Returns null if the window is not visible within 20 s, or if the root listing has not arrived
// within another 20 s. Waiting for the children as well as the window matters, because cases read
// the root's children straight away.
TDropBoxFunctionForm* TestDropboxDownload::signIn() {
    m_chooser->DropboxNormalClick();
    TDropBoxFunctionForm* window = m_chooser->dropboxWindow();
    if (!window || !QTest::qWaitFor([&] { return window->isVisible(); }, 20000))
        return nullptr;
    auto* tree = window->findChild<QTreeWidget*>("DropboxTreeView");
    if (!QTest::qWaitFor(
            [&] {
                return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 3 &&
                       tree->topLevelItem(0)->child(0)->text(0) == "Photos (2014)";
            },
            20000))
        return nullptr;
    return window;
}

CloudDestinationTree* TestDropboxDownload::destinationTree(TDropBoxFunctionForm* window) {
    return window->findChild<CloudDestinationTree*>("dstTreeView");
}

// The node is scrolled into view first: visualItemRect() gives viewport coordinates, and a click
// outside the viewport would miss it. The event goes to the viewport because that is the widget on
// which a Qt item view receives the mouse.
void TestDropboxDownload::click(QTreeWidget* tree, QTreeWidgetItem* node) {
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

// The destination is chosen by real clicks and checked after each, so false can mean a click that
// did not take as well as a Backup that started nothing. The run goes on in the event loop after
// this returns; waitRunEnded() lets it proceed.
bool TestDropboxDownload::startRun(TDropBoxFunctionForm* window, const QString& pick, bool isFolder,
                                   const QByteArray& place) {
    CloudDestinationTree* tree = destinationTree(window);
    // The Desktop is clicked even if `place` is given: this proves that the later change of
    // DestinationPath comes from the click on the folder.
    click(tree, tree->desktopNode());
    if (window->DestinationPath != desktop())
        return false;
    if (!place.isEmpty()) {
        // Its look-alike beside it shows the same caption: the node is known by the name it keeps.
        tree->expandItem(tree->desktopNode());
        for (int i = 0; i < tree->desktopNode()->childCount(); ++i)
            if (FolderTree::nameOf(tree->desktopNode()->child(i)) == FileName::decode(place))
                click(tree, tree->desktopNode()->child(i));
        if (window->DestinationPath != desktop() + '/' + FileName::decode(place))
            return false;
    }
    // The cloud side is set directly and not by clicking, so that a case can pick folders such as
    // "/three" or "/stall", which the root listing does not show.
    window->SelectedCloudPath = pick;
    window->SelectedIsFolder = isFolder;
    // Requests made while signing in and browsing are dropped here, after the last click and
    // before the run's first request.
    m_fake->clearRequests();
    window->BackupbtnClick();
    return window->run() != nullptr;
}

// A run has ended when both the run and its progress window are gone, or when the whole window is.
// The global pointer is tested first because `window` dangles once the window is deleted; a caller
// that expects a fault must not touch `window` afterwards.
bool TestDropboxDownload::waitRunEnded(TDropBoxFunctionForm* window, int ms) {
    return QTest::qWaitFor([&] { return !DropBoxFunctionForm || (!window->run() && !window->progressForm()); }, ms);
}

// For runs after which the window stays open. A failed check returns from this helper only, not
// from the case, so the cases call it as their last step. The global pointer is checked before
// `window` is used.
void TestDropboxDownload::checkWindowUsable(TDropBoxFunctionForm* window) {
    QVERIFY(DropBoxFunctionForm);
    QVERIFY(window->isVisible());
    for (const char* name : {"DropboxTreeView", "dstTreeView", "Backupbtn", "Backbtn", "LogOutBtn"})
        QVERIFY2(window->findChild<QWidget*>(name)->isEnabled(), name);
}

void TestDropboxDownload::treeListsEachFolderOnce() {
    // Set before the window opens. Only opening "sub" asks for this listing, so the sign-in and
    // the other folders are not affected.
    m_fake->listingStatus["/Photos (2014)/sub"] = 500;
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("DropboxTreeView")->topLevelItem(0);
    QCOMPARE(root->text(0), QString("Ann uid Lee"));
    QTreeWidgetItem* photos = root->child(0);
    QTreeWidgetItem* empty = root->child(1);
    // A folder that has not been opened holds one placeholder child, which gives it an expander; a
    // file has none. Opening the folder replaces the placeholder by what the listing holds, so
    // "empty" goes from one child to none.
    QCOMPARE(empty->childCount(), 1);
    QCOMPARE(root->child(2)->childCount(), 0);
    photos->setExpanded(true);
    empty->setExpanded(true);
    QVERIFY(QTest::qWaitFor([&] { return empty->childCount() == 0 && photos->childCount() == 4; }, 20000));
    QStringList names;
    for (int i = 0; i < photos->childCount(); ++i)
        names << photos->child(i)->text(0);
    // Nodes below the root's children show the path without its leading slash, in the order of the
    // listing. The two entries with ".." are missing.
    QCOMPARE(names, QStringList({"Photos (2014)/a, b.txt", "Photos (2014)/mypath.txt",
                                 QString::fromUtf8("Photos (2014)/Grüße ü.txt"), "Photos (2014)/sub"}));
    QTreeWidgetItem* sub = photos->child(3);
    sub->setExpanded(true);
    // A failed listing leaves the tree as it was, so there is no change in it to wait for; the
    // request at the server is the sign. The pause after it gives the answer time to reach the
    // window.
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fake->paths().count(QByteArray("/1/metadata/dropbox/Photos%20%282014%29/sub")) == 1; }, 20000));
    QTest::qWait(200);
    QCOMPARE(sub->childCount(), 1); // the placeholder stays after a failed listing
    // Opening the folder a second time must use the nodes already there. The count compares whole
    // paths, so the request for "sub" does not add to it, and nothing has cleared the requests
    // since sign-in.
    photos->setExpanded(false);
    photos->setExpanded(true);
    QTest::qWait(200);
    QCOMPARE(m_fake->paths().count(QByteArray("/1/metadata/dropbox/Photos%20%282014%29")), 1);
    QCOMPARE(m_fake->badSignatures, 0);
}

void TestDropboxDownload::destinationFollowsTheCurrentNode() {
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    CloudDestinationTree* tree = destinationTree(window);
    QVERIFY(tree->isVisible());
    QCOMPARE(tree->rootNode()->text(0), QString("host"));
    // Nothing chosen yet: Backup asks for a folder.
    window->BackupbtnClick();
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[315]});
    QVERIFY(!window->run());

    click(tree, tree->desktopNode());
    QCOMPARE(window->DestinationPath, desktop());
    // The keyboard chooses as the mouse does.
    tree->setFocus();
    QTest::keyClick(tree->viewport(), Qt::Key_Down);
    QCOMPARE(tree->currentItem(), tree->documentsNode());
    QCOMPARE(window->DestinationPath, documents());
    // Right opens Documents, where init() made the folder "a", and Down then steps into it.
    QTest::keyClick(tree->viewport(), Qt::Key_Right);
    QTest::keyClick(tree->viewport(), Qt::Key_Down);
    QCOMPARE(tree->currentItem()->text(0), QString("a"));
    QCOMPARE(window->DestinationPath, documents() + "/a");

    // The root and Computer are no folders: the choice stays, and Backup asks again.
    for (QTreeWidgetItem* node : {tree->rootNode(), tree->computerNode()}) {
        m_dialogs->clear();
        click(tree, node);
        QCOMPARE(tree->currentItem(), node);
        QCOMPARE(window->DestinationPath, documents() + "/a");
        // DestinationPath still holds the folder chosen before, yet no run starts: Backup goes by
        // the current node too, not by the kept path alone.
        window->BackupbtnClick();
        QCOMPARE(m_dialogs->texts(), QStringList{Wording[315]});
        QVERIFY(!window->run());
    }

    // A folder made while the window is open shows up; once it is gone, its drive is not ready.
    QVERIFY(QDir().mkpath(desktop() + "/fresh"));
    // The empty Desktop gains an expander, and opening it shows the folder.
    QVERIFY(QTest::qWaitFor([&] { return tree->desktopNode()->childCount() > 0; }, 5000));
    tree->expandItem(tree->desktopNode());
    // One child means that whatever stood there to give the Desktop its expander has been replaced
    // by the folder itself.
    QCOMPARE(tree->desktopNode()->childCount(), 1);
    QTreeWidgetItem* fresh = tree->desktopNode()->child(0);
    QCOMPARE(fresh->text(0), QString("fresh"));
    click(tree, fresh);
    QCOMPARE(window->DestinationPath, desktop() + "/fresh");
    QVERIFY(QDir(desktop() + "/fresh").removeRecursively());
    m_dialogs->clear();
    // The folder is looked for on disk when Backup is pressed. It had been properly chosen, so the
    // box is 318 and not 315, which asks for a choice.
    window->BackupbtnClick();
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[318]});
    QVERIFY(!window->run());
    QVERIFY(!window->progressForm());
}

// `expected` holds paths relative to the folder of the run. A picked folder keeps its name in
// them, as in "Photos (2014)/mypath.txt", while a file picked by itself arrives under its bare
// name, "deep.bin".
void TestDropboxDownload::downloads_data() {
    QTest::addColumn<QString>("pick");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QStringList>("expected");
    // What goes wrong on the way; every fault ends the run with the no-network box.
    QTest::addColumn<QString>("fault");
    // A folder on the Desktop to download into, beside its look-alike; empty: the Desktop.
    QTest::addColumn<QByteArray>("place");
    const QStringList photos = {"Photos (2014)/a, b.txt", "Photos (2014)/mypath.txt",
                                QString::fromUtf8("Photos (2014)/Grüße ü.txt"), "Photos (2014)/sub/deep.bin"};
    QTest::newRow("root") << "" << true << (QStringList(photos) << "top.txt") << "" << QByteArray();
    QTest::newRow("a folder") << "/Photos (2014)" << true << photos << "" << QByteArray();
    QTest::newRow("a file") << "/Photos (2014)/sub/deep.bin" << false << QStringList{"deep.bin"} << "" << QByteArray();
    QTest::newRow("an empty folder") << "/empty" << true << QStringList() << "" << QByteArray();
    // Nothing is expected although three good files are listed before "sub": the whole tree is
    // listed before the first file is written, so a listing that fails leaves no files behind.
    QTest::newRow("a listing fails") << "" << true << QStringList() << "listing fails" << QByteArray();
    QTest::newRow("a listing too large to hold") << "" << true << QStringList() << "listing too large" << QByteArray();
    // The files before it stay; the one cut short is not put in place, and none after it is fetched.
    QTest::newRow("a body cut short without a length")
        << "" << true << photos.mid(0, 3) << "body cut short" << QByteArray();
    QTest::newRow("into a folder not UTF-8") << "/Photos (2014)" << true << photos << "" << QByteArray("\xff-dest");
}

void TestDropboxDownload::downloads() {
    QFETCH(QString, pick);
    QFETCH(bool, isFolder);
    QFETCH(QStringList, expected);
    QFETCH(QString, fault);
    QFETCH(QByteArray, place);
    // The byte \xff is not valid UTF-8 and decodes to U+FFFD, whose own bytes are ef bf bd. The
    // twin therefore shows the same caption as the real folder, and a path that had passed through
    // text on its way to the disk would end up in the twin.
    const QByteArray twin = QFile::encodeName(desktop()) + "/\xef\xbf\xbd-dest";
    if (!place.isEmpty())
        QVERIFY(FileTree::makePath(QFile::encodeName(desktop()) + '/' + place) && FileTree::makePath(twin));
    if (fault == "listing fails") {
        m_fake->listingStatus["/Photos (2014)/sub"] = 500;
    } else if (fault == "listing too large") {
        // The hash grows from one character to 17 MiB. The answer stays well-formed JSON, so its
        // size is the only thing wrong with it.
        m_fake->listings["/Photos (2014)/sub"].replace("\"hash\": \"h\"",
                                                       "\"hash\": \"" + QByteArray(17 << 20, 'h') + '"');
    } else if (fault == "body cut short") {
        HttpResponse cut;
        // Without a length, the end of the connection is also the normal end of the body.
        // 3,143,728 of 3,145,728 bytes arrive, and only the size in the listing tells that 2000
        // are missing.
        cut.framing = HttpResponse::Framing::UntilClose;
        cut.closeAfter = m_deep.size() - 2000;
        m_fake->fileShapes["/Photos (2014)/sub/deep.bin"] = cut;
    }
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QVERIFY(startRun(window, pick, isFolder, place));
    QVERIFY(waitRunEnded(window));

    QString into = desktop();
    if (!place.isEmpty()) {
        // Looked at by its bytes, then under a name that text can carry.
        QCOMPARE(FileTree::namesIn(twin), QList<QByteArray>());
        into += "/place";
        QCOMPARE(
            ::rename((QFile::encodeName(desktop()) + '/' + place).constData(), QFile::encodeName(into).constData()), 0);
    }
    // A run writes to <destination>/Dropbox Download/<account's e-mail>/<folder of the run>/. If
    // nothing was written the folder of the run may be absent, and `got` is then empty, not an
    // error.
    const QString account = into + "/Dropbox Download/ann@example.com";
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QMap<QString, QByteArray> got =
        runs.isEmpty() ? QMap<QString, QByteArray>() : filesBelow(account + "/" + runs.value(0));
    // The keys of a QMap come sorted, so the expected paths are sorted by the same QString order
    // before they are compared.
    QCOMPARE(got.keys(), [&] {
        QStringList sorted = expected;
        sorted.sort();
        return sorted;
    }());
    // The lookup in the fake works for files that keep their full path. deep.bin picked alone
    // arrives without its folders and would not be found there, so both of its forms are compared
    // with m_deep below.
    for (const QString& rel : expected)
        if (!rel.endsWith("deep.bin"))
            QCOMPARE(got.value(rel), m_fake->files.value("/" + rel));
    if (expected.contains("Photos (2014)/sub/deep.bin"))
        QCOMPARE(got.value("Photos (2014)/sub/deep.bin"), m_deep);
    if (expected.contains("deep.bin"))
        QCOMPARE(got.value("deep.bin"), m_deep);
    if (expected.contains("top.txt"))
        QCOMPARE(got.value("top.txt"), QByteArray("top"));
    // The whole home is searched and not just the destination, since a ".." in a path would lead
    // out of the destination.
    QVERIFY(filesBelow(m_home->path()).keys().filter("escape").isEmpty());
    QCOMPARE(workFiles(m_home->path()), QStringList());
    QCOMPARE(m_fake->badSignatures, 0);
    // A fault shows one box and closes the window by itself, so this branch returns before
    // `window` is used again. top.txt follows the faulty folder in the root listing and must not
    // have been asked for.
    if (!fault.isEmpty()) {
        QCOMPARE(m_dialogs->texts(), QStringList{Wording[316]});
        QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
        QVERIFY(!m_fake->paths().contains("/1/files/dropbox/top.txt"));
        return;
    }
    QVERIFY(m_dialogs->texts().isEmpty());
    if (pick == "/empty")
        QVERIFY(!m_fake->paths().contains("/1/files/dropbox/empty"));
    // All expected files have arrived by now, so an equal count means that each was fetched once
    // and nothing else was, the entries with ".." included.
    QCOMPARE(fileRequests(*m_fake), int(expected.size()));
    if (pick.isEmpty()) {
        // The raw targets are searched for the escapes. OAuth 1 signs the URL with parentheses
        // escaped as well, so they have to be sent as %28 and %29; %C3%BC is the umlaut as UTF-8.
        QByteArray targets;
        for (const HttpRequest& r : m_fake->requests())
            targets += r.target + '\n';
        for (const char* escape : {"%28", "%29", "%20", "%C3%BC"})
            QVERIFY2(targets.contains(escape), escape);
    }
    checkWindowUsable(window);
}

// A name too long for the disk costs its own file and not the run. "X.part" stands beside "X"
// because a work file of that name for X would collide with it, and the name of 252 bytes leaves
// little room for a suffix below the usual limit of 255.
void TestDropboxDownload::namesArriveAsListed() {
    // "X.part" beside "X"; a name of 252 bytes, which the disk holds; names of 300 bytes, a file's and a folder's,
    // which it does not; and a file after them all.
    const QByteArray fits = QByteArray(248, 'n') + ".txt";
    const QByteArray tooLong = QByteArray(296, 'm') + ".txt";
    const QByteArray longFolder = "/names/" + QByteArray(300, 'f');
    QList<QByteArray> contents;
    for (const QByteArray& name : {QByteArray("X.part"), QByteArray("X"), fits, tooLong, QByteArray("after.txt")}) {
        // The body is "body" plus the name, so X.part has 4 + 6 = 10 bytes, and contents written
        // under the wrong name would be noticed.
        contents << entry("/names/" + name, false, 4 + name.size());
        m_fake->files[QString::fromUtf8("/names/" + name)] = "body" + name;
    }
    // Index 4 is just before after.txt. Both names that do not fit are thus met before it, and its
    // arrival shows that the run went on past them.
    contents.insert(4, entry(longFolder, true, 0));
    m_fake->listings[QString::fromUtf8(longFolder)] = listing(longFolder, {entry(longFolder + "/inner.txt", false, 5)});
    m_fake->files[QString::fromUtf8(longFolder + "/inner.txt")] = "inner";
    m_fake->listings["/names"] = listing("/names", contents);
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QVERIFY(startRun(window, "/names", true));
    QVERIFY(waitRunEnded(window));
    const QString account = desktop() + "/Dropbox Download/ann@example.com";
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    // The user hears of both at the end of the run, and the event log names them as the backup run names its skips.
    const QString why = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
    // Paths relative to the folder of the run, in listing order. For the long folder it is the
    // file inside that is reported, not the folder.
    const QStringList passedOver = {"names/" + QString::fromUtf8(tooLong),
                                    QString::fromUtf8(longFolder.mid(1)) + "/inner.txt"};
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[322] + "\n\n" + passedOver[0] + " (" + why + ")\n" +
                                             passedOver[1] + " (" + why + ")"});
    for (const QString& name : passedOver)
        QVERIFY2(eventLogHas("Dropbox Download", why + " -- " + account + "/" + runs[0] + "/" + name),
                 qPrintable(name));
    QMap<QString, QByteArray> expected;
    for (const QByteArray& name : {QByteArray("X.part"), QByteArray("X"), fits, QByteArray("after.txt")})
        expected.insert("names/" + QString::fromUtf8(name), "body" + name);
    // Comparing the whole map checks names and contents and also that nothing else was left below
    // the folder of the run.
    QCOMPARE(filesBelow(account + "/" + runs[0]), expected);
    const QString log = window->client().log().text();
    QVERIFY(log.contains("Passed over names/" + QString::fromUtf8(tooLong) + ":"));
    QVERIFY(log.contains("Passed over " + QString::fromUtf8(longFolder.mid(1)) + "/inner.txt:"));
    QVERIFY(log.contains("Download OK"));
    checkWindowUsable(window);
}

// The percentage is rounded down: 2 of 3 gives 66. With no files there is nothing to divide by,
// and the bar stays at 0.
void TestDropboxDownload::progressCounts_data() {
    QTest::addColumn<QString>("pick");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("three files") << "/three" << true
                                 << QStringList{"0 / 3 at 0", "1 / 3 at 33", "2 / 3 at 66", "3 / 3 at 100"};
    QTest::newRow("one file") << "/top.txt" << false << QStringList{"0 / 1 at 0", "1 / 1 at 100"};
    QTest::newRow("an empty folder") << "/empty" << true << QStringList{"0 / 0 at 0"};
}

void TestDropboxDownload::progressCounts() {
    QFETCH(QString, pick);
    QFETCH(bool, isFolder);
    QFETCH(QStringList, steps);
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QStringList seen;
    QTimer watch;
    // Polls the progress window every 2 ms and notes a step when the text or the bar differs from
    // the last one noted. On an empty list value(-1) gives an empty string, so the first step is
    // taken as well. The timer starts before the run so that the "0 / n" step is not missed.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TDropboxProgressForm* progress = window->progressForm();
        if (!progress)
            return;
        const QString label = progress->findChild<QLabel*>("ProgressLabel")->text();
        const QString step =
            label + " at " + QString::number(progress->findChild<QProgressBar*>("DBProgressBar")->value());
        if (!label.isEmpty() && seen.value(seen.size() - 1) != step)
            seen << step;
    });
    watch.start(2);
    QVERIFY(startRun(window, pick, isFolder));
    QVERIFY(waitRunEnded(window));
    QCOMPARE(seen, steps);
    QVERIFY(m_dialogs->texts().isEmpty());
}

void TestDropboxDownload::tooLittleRoomWritesNothing() {
    if (!g_privateMounts)
        QSKIP("a small filesystem of its own needs the right to mount (root)");
    // The small filesystem is mounted over the Desktop before the window opens, so the destination
    // tree and the check for room both see it.
    QCOMPARE(::mount("tmpfs", QFile::encodeName(desktop()).constData(), "tmpfs", 0, "size=1m"), 0);
    // Runs on any way out of the case, a failed check included, so the mount is gone before
    // cleanup() drops the home. MNT_DETACH lets it go even while the open window still uses the
    // folder.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(desktop()).constData(), MNT_DETACH); });
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    // Two files of 3,000,000,000 bytes: their sum does not fit 32 bits, and not the 1 MiB filesystem either.
    QVERIFY(startRun(window, "/big", true));
    QVERIFY(waitRunEnded(window));
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[319]});
    // The room is compared with the listed sizes before the first body is asked for. Unlike a
    // network fault, this leaves the window open.
    QCOMPARE(fileRequests(*m_fake), 0);
    QVERIFY(filesBelow(desktop()).isEmpty());
    checkWindowUsable(window);
}

void TestDropboxDownload::cancelCutsTheTransfer_data() {
    QTest::addColumn<bool>("programCloses");
    QTest::newRow("Cancel") << false;
    QTest::newRow("the program closes") << true;
}

void TestDropboxDownload::cancelCutsTheTransfer() {
    QFETCH(bool, programCloses);
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QVERIFY(startRun(window, "/slow", true));
    // Cancel once the first file is partly here. Its folder is noted meanwhile, so that the work file of a download
    // killed with the program goes at the next start.
    QVERIFY(QTest::qWaitFor(
        [&] { return workFiles(desktop()).size() == 1 && filesBelow(desktop()).first().size() > 0; }, 20000));
    // The work file's folder is noted while the transfer runs, and the note has to be gone once
    // the run has ended, which is checked further down.
    QCOMPARE(notedWorkFolders("copy"), QStringList{QFileInfo(desktop() + '/' + workFiles(desktop()).first()).path()});
    QVERIFY(window->progressForm());
    QVERIFY(!window->findChild<QWidget*>("Backupbtn")->isEnabled());
    if (programCloses)
        appContext().ShuttingDown = true;
    else
        window->progressForm()->CancelBtnClick();
    // The result is kept and the flag reset before it is checked: a failed QVERIFY returns at once
    // and would leave ShuttingDown set for the cases that follow. Ten seconds is far less than
    // slow1.bin still needs, so an end within them means the transfer was cut.
    const bool ended = waitRunEnded(window, 10000);
    appContext().ShuttingDown = false;
    QVERIFY(ended);
    QVERIFY(filesBelow(desktop()).isEmpty());
    QCOMPARE(notedWorkFolders("copy"), QStringList());
    QVERIFY(!m_fake->paths().contains("/1/files/dropbox/slow/slow2.bin"));
    QVERIFY(m_dialogs->texts().isEmpty());
    checkWindowUsable(window);
}

void TestDropboxDownload::stalledTransferEndsTheRun() {
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    constexpr int kInterval = 1000;
    // Shortens the watch for this window before the run starts. The main widget is hidden so that
    // its return at the end can be seen.
    window->downloads().watchIntervalMs = kInterval;
    m_main->hide();
    QVERIFY(startRun(window, "/stall", true));
    // The service stops after 1 MiB; the file's last piece may still wait in the writer's buffer (16 KiB) until the
    // run ends, so "arrived" is that much short of it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return filesBelow(desktop()).value(filesBelow(desktop()).keys().value(0)).size() >= (1 << 20) - (64 << 10);
        },
        20000));
    // The clock starts when the test notices the bytes, not when the last one came. The lower
    // limit below is therefore one interval and not two; it still rules out a run given up as soon
    // as the bytes stop.
    QElapsedTimer sinceLastByte;
    sinceLastByte.start();
    // Two whole intervals without a byte trip it: at most three intervals after the last one.
    QVERIFY(QTest::qWaitFor([&] { return !m_dialogs->texts().isEmpty(); }, 3 * kInterval + 2000));
    QVERIFY(sinceLastByte.elapsed() >= kInterval);
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[316]});
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
    QVERIFY(m_main->isVisible());
    QVERIFY(filesBelow(desktop()).isEmpty());
}

void TestDropboxDownload::equalFilesNeverLookStalled() {
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    // Samples every 300 ms; each file takes about 1.6 s and ends on the same count as the other.
    window->downloads().watchIntervalMs = 300;
    QVERIFY(startRun(window, "/twins", true));
    QVERIFY(waitRunEnded(window));
    QVERIFY(m_dialogs->texts().isEmpty());
    QCOMPARE(filesBelow(desktop()).size(), 2);
    checkWindowUsable(window);
}

// Written out instead of QTEST_MAIN because the mount table has to be split off before
// QApplication exists. Marking all mounts private keeps the small filesystem from spreading to
// other processes. Without the right to do this g_privateMounts stays false, and the case that
// needs it is skipped.
int main(int argc, char** argv) {
    // Before any thread starts: the process's own mount table stays its own.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDropboxDownload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestDropboxDownload.moc"
