// The Google Drive window against a fake Google Drive over TLS: the real chooser, window, consent page
// (offscreen), cloud and destination trees, and download runs into the desktop folder.

#include "cloud/AuthBrowser.h"
#include "cloud/CloudDownloadSession.h"
#include "cloud/GoogleDrive.h"
#include "cloud/GoogleDriveParsingProgress.h"
#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "tasks/FolderTree.h"
#include "tests/support/CloudScene.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/FakeGoogleDrive.h"
#include "tests/support/TestCertificates.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTreeWidget>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

// The parent id that stands for the top of the Drive. Entries naming it as parent become direct
// children of the account node, and item() derives isRoot by comparing against it.
const QString kRootId = QStringLiteral("0AROOTid");
const QString kFolder = QStringLiteral("application/vnd.google-apps.folder");
// 116 letters plus the four of ".txt" make a 120-character name. The tree and the download tests
// both expect it uncut.
const QString kLongTitle = QString(116, QLatin1Char('L')) + QStringLiteral(".txt");

// Builds one entry of a Drive file listing. The defaults describe a live entry without a size,
// which is what folders and Google-native documents use. An empty `parent` leaves "parents" out
// altogether, and that is how the "shared" entry becomes parentless.
QJsonObject item(const QString& id, const QString& title, const QString& mime, const QString& parent, qint64 size = -1,
                 bool trashed = false) {
    QJsonObject o{{"kind", "drive#file"},
                  {"id", id},
                  {"etag", "\"e\""},
                  {"title", title},
                  {"mimeType", mime},
                  {"labels", QJsonObject{{"starred", false}, {"trashed", trashed}, {"restricted", false}}}};
    if (!parent.isEmpty())
        o["parents"] =
            QJsonArray{QJsonObject{{"kind", "drive#parentReference"}, {"id", parent}, {"isRoot", parent == kRootId}}};
    // Zero is a real size and is written; only a negative one leaves the field out. Drive's JSON
    // carries 64-bit numbers as decimal strings, hence the conversion.
    if (size >= 0)
        o["fileSize"] = QString::number(size);
    return o;
}

// Wraps entries as one listing page. Without `next` the page has no nextPageToken, which marks it
// as the last one, so a test that assigns such a page to page1 takes page2 out of the listing.
QByteArray page(const QJsonArray& items, const QString& next = {}) {
    QJsonObject o{{"kind", "drive#fileList"}, {"items", items}};
    if (!next.isEmpty())
        o["nextPageToken"] = next;
    return QJsonDocument(o).toJson();
}

// Returns the raw registry value, still scrambled, so callers comparing tokens must pass it
// through UnscrambleToken. A key that can't be opened also reads as an empty string and looks the
// same as a forgotten token.
QString stored(const char* name) {
    Registry reg;
    return reg.openKey(ProductKey, true) ? reg.readString(QLatin1String(name)) : QString();
}

// Plants a kept sign-in as if an earlier session had stored it, so it has to run before
// openWindow(). A later call overwrites both values. A failing QVERIFY here leaves only this
// helper; the calling test records the failure but runs on.
void keepTokens(const QString& access, const QString& refresh) {
    Registry reg;
    QVERIFY(reg.openKey(ProductKey, true));
    reg.writeString("YUST", ScrambleToken(access));
    reg.writeString("YUSTREF", ScrambleToken(refresh));
}

// Looks at direct children only and returns the first match, so of two equal captions the earlier
// row wins. Null means not found. `node` itself must not be null, so nested calls rely on the
// inner lookup having succeeded.
QTreeWidgetItem* childNamed(QTreeWidgetItem* node, const QString& caption) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == caption)
            return node->child(i);
    return nullptr;
}

} // namespace

// The certificates and the random bytes are made once and serve the whole suite, while the scene
// and the fake server are rebuilt around each test row. Exact request counts depend on that fresh
// start.
class TestGoogleDrive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keepLogin_data();
    void keepLogin();
    void keptSignInRefused_data();
    void keptSignInRefused();
    void authorizeNeedsTheCode_data();
    void authorizeNeedsTheCode();
    void backAndLogOut_data();
    void backAndLogOut();
    void treeShowsTheDrive();
    void downloads_data();
    void downloads();
    void refusedFilesAreToldAtTheEnd();
    void closingDuringARunStopsIt();
    void runRenewsTheTokenOnlyWhenNeeded_data();
    void runRenewsTheTokenOnlyWhenNeeded();
    void loadingDialogPlacesItsText_data();
    void loadingDialogPlacesItsText();

private:
    TGoogleDriveFunctionForm* openWindow();
    bool waitSignedIn(TGoogleDriveFunctionForm* window);
    bool waitApproval(TGoogleDriveFunctionForm* window);
    void checkNoSecretsLeak(TGoogleDriveFunctionForm* window);
    // Picks the desktop as the destination and `node` in the cloud tree, presses Backup and waits for the run.
    QString download(TGoogleDriveFunctionForm* window, QTreeWidgetItem* node);

    std::unique_ptr<TestCertificates> m_certs;
    std::unique_ptr<CloudScene> m_scene;
    std::unique_ptr<FakeGoogleDrive> m_fake;
    // Body of top.bin. The listed size and the served bytes are both taken from here, so the two
    // can't disagree.
    QByteArray m_topBytes;
};

void TestGoogleDrive::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
    useNumberedWordings();
    m_topBytes.resize(700 * 1024);
    // The fixed seed gives the same bytes on each run, so a failed content comparison can be
    // reproduced. The cast below keeps the low eight bits of each generated number.
    QRandomGenerator gen(11);
    for (char& c : m_topBytes)
        c = char(gen.generate());
}

// Qt Test calls this before each data row, not just once per test function. Tests may then alter
// pages, files or failure switches on the fake, as long as they do so before the window reads
// them.
void TestGoogleDrive::init() {
    m_scene = std::make_unique<CloudScene>();
    m_fake = std::make_unique<FakeGoogleDrive>(m_certs->serverCertificate(), m_certs->serverKey());
    QVERIFY(m_fake->listen());
    QVERIFY(useFakeGoogleDrive(*m_fake, m_certs->caPath()));
    // The desktop folder is the destination of the download runs, so it must exist before the
    // destination tree is asked to select it. mkpath also succeeds when the folder is already
    // there.
    QVERIFY(QDir().mkpath(SpecialFolders::desktop()));
    AppContext& ctx = appContext();
    ctx.ComputerName = QStringLiteral("host");
    ctx.DesktopName = QStringLiteral("Desktop");
    ctx.MyDocumentsName = QStringLiteral("Documents");
    ctx.MyComputerName = QStringLiteral("Computer");
    useEventLogOf(QStringLiteral("host"), QStringLiteral("ann"));

    // The first page mixes a trashed file and a Google-native document with one ordinary file, so
    // only top.bin may come through. Its token "p2" makes the client go on to the second page,
    // where all the folders are.
    m_fake->page1 = page({item("trashed1", "old.txt", "text/plain", kRootId, 3, true),
                          item("doc1", "Notes", "application/vnd.google-apps.document", kRootId),
                          item("top1", "top.bin", "application/octet-stream", kRootId, m_topBytes.size())},
                         "p2");
    // The hard cases for names and nesting: a slash in a title, a 120-character title, two files
    // with one title in the same folder, a title that is just "..", a file four folders down, and
    // a file with no parent. Each listed size equals the length of the body served below, for
    // example 6 for "same22".
    m_fake->page2 = page(
        {item("docs", "Docs", kFolder, kRootId), item("ab", "a/b.txt", "text/plain", "docs", 2),
         item("long", kLongTitle, "text/plain", "docs", 4), item("x", "x", kFolder, "docs"),
         item("y", "y", kFolder, "x"), item("z", "z", kFolder, "y"), item("deep", "deep.txt", "text/plain", "z", 4),
         item("same1", "same.txt", "text/plain", "docs", 5), item("same2", "same.txt", "text/plain", "docs", 6),
         item("dot", "..", "text/plain", "docs", 3), item("shared", "shared.txt", "text/plain", QString(), 6)});
    // The trashed and the parentless file have bodies too. If the client wrongly asked for them
    // they would arrive and show up among the results, rather than fail with a 404.
    m_fake->files = {{"top1", m_topBytes}, {"ab", "ab"},   {"long", "long"},     {"deep", "deep"},   {"same1", "same1"},
                     {"same2", "same22"},  {"dot", "dot"}, {"shared", "shared"}, {"trashed1", "old"}};
}

// Qt Test runs this after failed rows as well, so the window may still be open or already gone; in
// the latter case data() yields null. The window closes while the server still exists, then the
// server goes, and the scene last.
void TestGoogleDrive::cleanup() {
    m_scene->close(GoogleDriveFunctionForm.data());
    m_fake.reset();
    m_scene.reset();
}

// Goes through the chooser's own click handler rather than building the window directly. The
// result is null when no window comes up, which is what the lost-connection row expects, so other
// callers must check it before use.
TGoogleDriveFunctionForm* TestGoogleDrive::openWindow() {
    TSyncFunctionForm* chooser = m_scene->chooser();
    return m_scene->open<TGoogleDriveFunctionForm>([chooser] { chooser->GoogleDriveNormalClick(); },
                                                   [chooser] { return chooser->googleDriveWindow(); });
}

// The consent page counts as ready once the Authorize button shows. qWaitFor keeps the event loop
// turning, which the page load needs, and gives false after 30 seconds.
bool TestGoogleDrive::waitApproval(TGoogleDriveFunctionForm* window) {
    return QTest::qWaitFor([&] { return window->findChild<QLabel*>("AuthourizeBtn")->isVisible(); }, 30000);
}

// Signed in means more than a visible tree: the single account node must exist, the parsing dialog
// must be gone and Log Out must be usable. Dropping any of these would let a test read a tree that
// is still being filled.
bool TestGoogleDrive::waitSignedIn(TGoogleDriveFunctionForm* window) {
    return QTest::qWaitFor(
        [&] {
            auto* tree = window->findChild<QTreeWidget*>("GoogleDriveTreeView");
            return tree->isVisible() && tree->topLevelItemCount() == 1 && !window->parsingProgress() &&
                   window->findChild<QLabel*>("LogOutBtn")->isEnabled();
        },
        30000);
}

void TestGoogleDrive::checkNoSecretsLeak(TGoogleDriveFunctionForm* window) {
    const QString log = window->client().log().text();
    // An empty log would pass each check below without proving anything, so it has to hold some
    // text first.
    QVERIFY(!log.isEmpty());
    // The code is searched both plain and percent-encoded, since it can appear in a URL in either
    // form. The renewed prefix alone covers each renewed token, because those are the prefix
    // followed by a number.
    const QStringList secrets = {FakeGoogleDrive::kCode,
                                 QUrl::toPercentEncoding(FakeGoogleDrive::kCode),
                                 FakeGoogleDrive::kAccessToken,
                                 FakeGoogleDrive::kRefreshToken,
                                 FakeGoogleDrive::kRenewedPrefix,
                                 window->client().settings().GoogleClientSecret,
                                 window->client().settings().GoogleRefreshClientSecret};
    for (const QString& secret : secrets)
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void TestGoogleDrive::keepLogin_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("Keep Login off") << false;
    QTest::newRow("Keep Login on") << true;
}

// Opens the window twice. The first pass signs in through the consent page with the box on or off,
// the second shows what the next opening makes of what was stored.
void TestGoogleDrive::keepLogin() {
    QFETCH(bool, keep);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->pos(), m_scene->chooser()->pos());
    QVERIFY(!m_scene->chooser()->isVisible());
    QVERIFY(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible());
    QVERIFY(!window->findChild<QLabel*>("Backupbtn")->isVisible());
    QVERIFY(waitApproval(window));
    // The box has to be set before the click, since it is hidden once sign-in is done and decides
    // whether the tokens reach the registry.
    window->findChild<QCheckBox*>("KeepLoginCheckBox")->setChecked(keep);
    window->AuthourizeBtnClick();
    QVERIFY(waitSignedIn(window));
    QCOMPARE(m_fake->badBodies, 0);
    QCOMPARE(m_fake->codeExchanges, 1);
    // The code exchange already delivers a fresh access token, so nothing is renewed on a first
    // sign-in.
    QCOMPARE(m_fake->refreshes, 0);
    QCOMPARE(window->findChild<QTreeWidget*>("GoogleDriveTreeView")->topLevelItem(0)->text(0), QString("Ann Lee"));
    QCOMPARE(window->client().AccountEmail, QString("ann@example.com"));
    QVERIFY(!window->findChild<QCheckBox*>("KeepLoginCheckBox")->isVisible());
    QVERIFY(!window->findChild<QLabel*>("AuthourizeBtn")->isVisible());
    QVERIFY(window->findChild<QLabel*>("Backupbtn")->isEnabled());
    QCOMPARE(UnscrambleToken(stored("YUST")), keep ? QString(FakeGoogleDrive::kAccessToken) : QString());
    QCOMPARE(UnscrambleToken(stored("YUSTREF")), keep ? QString(FakeGoogleDrive::kRefreshToken) : QString());
    // The stored value must not carry the readable token. With the box off there is nothing stored
    // to look at.
    if (keep)
        QVERIFY(!stored("YUST").contains(FakeGoogleDrive::kAccessToken));
    checkNoSecretsLeak(window);
    QVERIFY(m_scene->dialogs().texts().isEmpty());

    window->BackbtnClick();
    // The global pointer empties only when the window has really been destroyed. Opening again
    // before that could pick up the old window instead of a new one.
    QVERIFY(QTest::qWaitFor([&] { return !GoogleDriveFunctionForm; }, 10000));
    // The first pass visited the consent page. Without clearing the request list, the later check
    // that a kept sign-in skips that page would fail on the old entry.
    m_fake->clearRequests();
    // Opening the window hid the chooser, so it is shown again before the second opening goes
    // through it.
    m_scene->chooser()->show();
    window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible(), !keep);
    if (!keep) {
        QVERIFY(waitApproval(window));
        return;
    }
    // The kept sign-in: no consent page; its token is renewed once, and only the access token is rewritten.
    QVERIFY(waitSignedIn(window));
    QVERIFY(!m_fake->paths().contains("/o/oauth2/auth"));
    QCOMPARE(m_fake->refreshes, 1);
    QCOMPARE(UnscrambleToken(stored("YUST")), FakeGoogleDrive::kRenewedPrefix + QString("1"));
    QCOMPARE(UnscrambleToken(stored("YUSTREF")), QString(FakeGoogleDrive::kRefreshToken));
    checkNoSecretsLeak(window);
}

// `forgotten` is compared only in the first two rows. The other two return earlier, after checks
// of their own.
void TestGoogleDrive::keptSignInRefused_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("forgotten");
    QTest::newRow("refresh answers invalid_grant") << "invalid_grant" << true;
    QTest::newRow("account refuses the renewed token") << "about 401" << true;
    QTest::newRow("no connection keeps the sign-in") << "refused" << false;
    QTest::newRow("kept token without a refresh token") << "no refresh token" << false;
}

void TestGoogleDrive::keptSignInRefused() {
    QFETCH(QString, failure);
    QFETCH(bool, forgotten);
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    if (failure == "invalid_grant")
        m_fake->refreshRefused = true;
    else if (failure == "about 401")
        m_fake->aboutRefused = true;
    else if (failure == "refused")
        m_fake->close();
    else {
        // Replaces the pair kept above with one that has no refresh token. The fake must then be
        // told to accept the access token, since no exchange or renewal in this test has issued
        // it.
        keepTokens(FakeGoogleDrive::kAccessToken, QString());
        m_fake->validTokens.insert(FakeGoogleDrive::kAccessToken);
    }
    TGoogleDriveFunctionForm* window = openWindow();
    if (failure == "refused") {
        // With no connection the window doesn't stay: one message, back to the chooser, and both
        // tokens unchanged, because a failed connection says nothing about whether they are still
        // good.
        QVERIFY(!window);
        QCOMPARE(m_scene->dialogs().texts(), QStringList{Wording[316]});
        QVERIFY(QTest::qWaitFor([&] { return !GoogleDriveFunctionForm; }, 10000));
        QVERIFY(m_scene->chooser()->isVisible());
        QCOMPARE(UnscrambleToken(stored("YUST")), QString(FakeGoogleDrive::kAccessToken));
        QCOMPARE(UnscrambleToken(stored("YUSTREF")), QString(FakeGoogleDrive::kRefreshToken));
        return;
    }
    QVERIFY(window);
    QVERIFY(m_scene->dialogs().texts().isEmpty());
    if (failure == "no refresh token") {
        // Nothing to renew with: the kept token is used as it is, and no refresh is asked for.
        QVERIFY(waitSignedIn(window));
        QCOMPARE(m_fake->refreshes, 0);
        return;
    }
    QCOMPARE(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible(), forgotten);
    // A refusal by the server drops both tokens, the refresh token included, even when only the
    // account request was refused. The consent page then has to become ready for a new sign-in.
    QVERIFY(stored("YUST").isEmpty());
    QVERIFY(stored("YUSTREF").isEmpty());
    QVERIFY(waitApproval(window));
}

void TestGoogleDrive::authorizeNeedsTheCode_data() {
    QTest::addColumn<bool>("onApproval");
    QTest::addColumn<QString>("message");
    QTest::newRow("off the approval page") << false << "Please login and allow the request";
    QTest::newRow("page without a value") << true << "Please allow the request";
}

void TestGoogleDrive::authorizeNeedsTheCode() {
    QFETCH(bool, onApproval);
    QFETCH(QString, message);
    // Applies to both rows and is set before opening, so the approval page is already without a
    // code when the browser loads it.
    m_fake->approvalHasCode = false;
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitApproval(window));
    auto* browser = window->findChild<AuthBrowser*>("WebBrowser1");
    if (!onApproval) {
        browser->Navigate(QUrl(m_fake->base() + "/signin"));
        // Navigation is asynchronous. Clicking before the address has changed would still find the
        // approval page and bring up the other row's message.
        QVERIFY(QTest::qWaitFor([&] { return browser->LocationURL().path() == "/signin"; }, 20000));
    }
    window->AuthourizeBtnClick();
    QVERIFY(QTest::qWaitFor([&] { return !m_scene->dialogs().texts().isEmpty(); }, 10000));
    QCOMPARE(m_scene->dialogs().texts(), QStringList{message});
    // Without a code no token request may go out at all.
    QCOMPARE(m_fake->codeExchanges, 0);
    // The user may try again: the button is still there.
    QVERIFY(window->findChild<QLabel*>("AuthourizeBtn")->isVisible());
}

void TestGoogleDrive::backAndLogOut_data() {
    QTest::addColumn<bool>("logOut");
    QTest::newRow("Back keeps the sign-in") << false;
    QTest::newRow("Log Out forgets it") << true;
}

// Both ways out end the web session and bring the main window back where this one stood. They
// differ only in whether the registry keeps the tokens.
void TestGoogleDrive::backAndLogOut() {
    QFETCH(bool, logOut);
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    window->move(210, 160);
    // Hidden first, so that its being visible later proves the closing window showed it. The
    // unusual position set just above does the same for the position check.
    m_scene->main()->hide();
    if (logOut)
        window->LogOutBtnClick();
    else
        window->BackbtnClick();
    QVERIFY(QTest::qWaitFor([&] { return !GoogleDriveFunctionForm; }, 15000));
    QVERIFY(m_scene->main()->isVisible());
    QCOMPARE(m_scene->main()->pos(), QPoint(210, 160));
    // The logout page is visited on Back too; that ends the browser session without touching the
    // kept tokens.
    QVERIFY(m_fake->paths().contains("/accounts/Logout2"));
    QCOMPARE(stored("YUST").isEmpty(), logOut);
    QCOMPARE(stored("YUSTREF").isEmpty(), logOut);
}

void TestGoogleDrive::treeShowsTheDrive() {
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    QVERIFY(m_fake->requests().size() >= 2);
    auto* tree = window->findChild<QTreeWidget*>("GoogleDriveTreeView");
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // Trashed, Google-native and parentless items never show; the last listed comes first.
    QCOMPARE(root->childCount(), 2);
    QCOMPARE(root->child(0)->text(0), QString("Docs"));
    QCOMPARE(root->child(1)->text(0), QString("top.bin"));
    QTreeWidgetItem* docs = root->child(0);
    // A folder that hasn't been expanded holds one placeholder child, "temp". Its real children
    // can be looked up only after expandItem, so the nested folders below must be opened from the
    // outside in.
    QCOMPARE(docs->childCount(), 1);
    QCOMPARE(docs->child(0)->text(0), QString("temp"));
    // A file gets no placeholder, so it can't be expanded.
    QCOMPARE(root->child(1)->childCount(), 0);
    tree->expandItem(docs);
    QVERIFY(childNamed(docs, kLongTitle));
    QVERIFY(childNamed(docs, "a/b.txt"));
    QTreeWidgetItem* x = childNamed(docs, "x");
    QVERIFY(x);
    QCOMPARE(x->child(0)->text(0), QString("temp"));
    tree->expandItem(x);
    QTreeWidgetItem* y = childNamed(x, "y");
    QVERIFY(y);
    tree->expandItem(y);
    tree->expandItem(childNamed(y, "z"));
    QVERIFY(childNamed(childNamed(y, "z"), "deep.txt"));
    // A folder is known by its type: choosing it picks its tree, choosing a file picks the file.
    tree->setCurrentItem(x);
    QVERIFY(window->DriveSelectedIsFolder);
    tree->setCurrentItem(root->child(1));
    QVERIFY(!window->DriveSelectedIsFolder);
}

// Returns an empty string on success and otherwise the reason as text. Callers compare the result
// with QString(), so a failure prints that reason. It waits for the run to end, so a test that
// needs to act during a run can't use it.
QString TestGoogleDrive::download(TGoogleDriveFunctionForm* window, QTreeWidgetItem* node) {
    auto* dst = window->findChild<FolderTree*>("dstTreeView");
    dst->setCurrentItem(dst->desktopNode());
    if (window->DestinationPath != SpecialFolders::desktop())
        return QStringLiteral("destination not taken: ") + window->DestinationPath;
    window->findChild<QTreeWidget*>("GoogleDriveTreeView")->setCurrentItem(node);
    // Five seconds of silence is well below the 60-second wait that follows, so a stalled transfer
    // should end the run before this helper gives up. It has to be set before the run starts.
    window->downloads().inactivityLimitMs = 5000;
    window->BackupbtnClick();
    // Both conditions are needed: the transfers may be over while the progress window is still up,
    // and the callers go on to inspect the window.
    if (!QTest::qWaitFor([&] { return !window->downloads().running() && !window->progressForm(); }, 60000))
        return QStringLiteral("run did not end");
    return {};
}

void TestGoogleDrive::downloads_data() {
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QStringList>("expected"); // below the run folder
    QTest::addColumn<bool>("tooBig");
    // Titles become file names here: "a/b.txt" turns into "a_b.txt", ".." into "_", and the second
    // "same.txt" gets " (2)". The whole Drive goes below a folder named after the account, whereas
    // a single picked file lies directly in the run folder.
    const QStringList all = {"Ann Lee/top.bin",
                             "Ann Lee/Docs/a_b.txt",
                             "Ann Lee/Docs/" + kLongTitle,
                             "Ann Lee/Docs/x/y/z/deep.txt",
                             "Ann Lee/Docs/same.txt",
                             "Ann Lee/Docs/same (2).txt",
                             "Ann Lee/Docs/_"};
    QTest::newRow("the whole Drive") << "" << all << false;
    QTest::newRow("one file") << "top.bin" << QStringList{"top.bin"} << false;
    QTest::newRow("sizes over 2 GiB") << "" << QStringList{} << true;
}

void TestGoogleDrive::downloads() {
    QFETCH(QString, pick);
    QFETCH(QStringList, expected);
    QFETCH(bool, tooBig);
    // Two files of 3 TiB each, 6 TiB together. 3LL << 40 is a multiple of 2^32, so a size cut to
    // 32 bits would become 0 and the run would wrongly start. The page has no next token, so these
    // two are the entire listing.
    if (tooBig)
        m_fake->page1 = page({item("top1", "top.bin", "application/octet-stream", kRootId, 3LL << 40),
                              item("top2", "big.bin", "application/octet-stream", kRootId, 3LL << 40)});
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("GoogleDriveTreeView")->topLevelItem(0);
    QTreeWidgetItem* node = pick.isEmpty() ? root : childNamed(root, pick);
    QVERIFY(node);
    QCOMPARE(download(window, node), QString());
    const QString account = SpecialFolders::desktop() + "/GoogleDrive Download/ann@example.com";
    if (tooBig) {
        QCOMPARE(m_scene->dialogs().texts(), QStringList{Wording[319]});
        // The refusal comes before the first transfer: no file is requested and nothing is
        // written.
        QCOMPARE(m_fake->fileDownloads, 0);
        QVERIFY(filesBelow(account).isEmpty());
        return;
    }
    QVERIFY(m_scene->dialogs().texts().isEmpty());
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    // Each run gets its own folder whose name can't be known beforehand, so only its shape is
    // checked: digit groups of 4-2-2, an underscore, then 2-2-2.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$").match(runs[0]).hasMatch());
    const QMap<QString, QByteArray> got = filesBelow(account + "/" + runs[0]);
    QStringList names = got.keys();
    // Both lists are sorted, so the order in which files arrive doesn't matter.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    const QString top = pick.isEmpty() ? "Ann Lee/top.bin" : "top.bin";
    QVERIFY(got.value(top) == m_topBytes);
    if (pick.isEmpty()) {
        // The contents show which of the two files kept the plain name: the one listed first, with
        // "same1", while "same22" went to the numbered copy.
        QCOMPARE(got.value("Ann Lee/Docs/same.txt"), QByteArray("same1"));
        QCOMPARE(got.value("Ann Lee/Docs/same (2).txt"), QByteArray("same22"));
        QCOMPARE(got.value("Ann Lee/Docs/x/y/z/deep.txt"), QByteArray("deep"));
    }
    QVERIFY(!window->progressForm());
    QVERIFY(window->findChild<QLabel*>("Backupbtn")->isEnabled());
    checkNoSecretsLeak(window);
}

void TestGoogleDrive::refusedFilesAreToldAtTheEnd() {
    // Only the bodies go; both files stay in the listing. The client therefore asks for them and
    // gets a 404 for each.
    m_fake->files.remove("deep");
    m_fake->files.remove("same2");
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("GoogleDriveTreeView")->topLevelItem(0);
    // Docs is never expanded here, so its subtree must come from the listing and not from the tree
    // rows, which hold only the placeholder. Since a folder was picked, paths start at "Docs/"
    // without the account name.
    QCOMPARE(download(window, childNamed(root, "Docs")), QString());
    const QString account = SpecialFolders::desktop() + "/GoogleDrive Download/ann@example.com";
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    // The run went on past each refused file.
    QCOMPARE(filesBelow(account + "/" + runs[0]).keys(),
             QStringList({"Docs/" + kLongTitle, "Docs/_", "Docs/a_b.txt", "Docs/same.txt"}));
    // The order matters, as the dialog text is compared whole: deep.txt is listed ahead of the
    // second same.txt. The refused duplicate is reported under the numbered name it would have had
    // on disk.
    const QStringList refused = {"Docs/x/y/z/deep.txt", "Docs/same (2).txt"};
    QCOMPARE(m_scene->dialogs().texts(),
             QStringList{Wording[322] + "\n\n" + refused[0] + " (404 Not Found)\n" + refused[1] + " (404 Not Found)"});
    // The event log names the full target path, where the dialog shows only the part below the run
    // folder.
    for (const QString& name : refused)
        QVERIFY2(eventLogHas("GoogleDrive Download", "404 Not Found -- " + account + "/" + runs[0] + "/" + name),
                 qPrintable(name));
    QVERIFY(window->findChild<QLabel*>("Backupbtn")->isEnabled());
}

void TestGoogleDrive::closingDuringARunStopsIt() {
    HttpResponse slow;
    // Slows the transfer so that the window can be closed in the middle of it. At 4096 bytes per
    // 50 ms, the 716800 bytes of top.bin need 175 pieces, or nearly 9 seconds.
    slow.trickleMs = 50;
    slow.trickleBytes = 4096;
    m_fake->fileShapes["top1"] = slow;
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    auto* dst = window->findChild<FolderTree*>("dstTreeView");
    dst->setCurrentItem(dst->desktopNode());
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("GoogleDriveTreeView")->topLevelItem(0);
    window->findChild<QTreeWidget*>("GoogleDriveTreeView")->setCurrentItem(childNamed(root, "top.bin"));
    window->BackupbtnClick();
    // Checked without waiting: the run and its progress window must exist as soon as the click
    // handler returns.
    QVERIFY(window->downloads().running());
    QVERIFY(window->progressForm());
    // run() can still be null at this point, hence the guard. Waiting for the first bytes makes
    // sure the close hits a file in transfer and not a run that is only preparing.
    QVERIFY(QTest::qWaitFor([&] { return window->run() && window->run()->bytesReceived() > 0; }, 20000));
    window->move(220, 140);
    m_scene->main()->hide();
    window->close();
    QVERIFY(QTest::qWaitFor([&] { return !GoogleDriveFunctionForm; }, 20000));
    QVERIFY(m_scene->main()->isVisible());
    QCOMPARE(m_scene->main()->pos(), QPoint(220, 140));
    // The file in transfer is not left half-written.
    const QMap<QString, QByteArray> left = filesBelow(SpecialFolders::desktop());
    // The whole desktop is searched, not just the run folder, so a leftover under a temporary name
    // would be found too. The message lists what was left.
    QVERIFY2(left.isEmpty(), qPrintable(left.keys().join(", ")));
}

// Opening with a kept sign-in always costs one renewal, so 1 means the run added none and 2 means
// it added one. A `revokeAfter` of -1 leaves the token valid throughout.
void TestGoogleDrive::runRenewsTheTokenOnlyWhenNeeded_data() {
    QTest::addColumn<int>("revokeAfter");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("a fresh token lasts the run") << -1 << 1;
    QTest::newRow("a token refused mid-run is renewed once") << 7 << 2;
}

void TestGoogleDrive::runRenewsTheTokenOnlyWhenNeeded() {
    QFETCH(int, revokeAfter);
    QFETCH(int, refreshes);
    // Revoking after 7 files leaves 143 to fetch. If each of those asked for its own renewal, the
    // count would run far past the expected 2.
    constexpr int kFiles = 150;
    QJsonArray many{item("many", "Many", kFolder, kRootId)};
    for (int i = 0; i < kFiles; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        // The listed size of 4 fits all the bodies, which run from "1000" to "1149".
        many << item(id, id + ".bin", "application/octet-stream", "many", 4);
        m_fake->files[id] = QByteArray::number(1000 + i);
    }
    m_fake->page1 = page(many);
    m_fake->revokeAfterFiles = revokeAfter;
    keepTokens(FakeGoogleDrive::kAccessToken, FakeGoogleDrive::kRefreshToken);
    TGoogleDriveFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("GoogleDriveTreeView")->topLevelItem(0);
    QCOMPARE(download(window, childNamed(root, "Many")), QString());
    QVERIFY(m_scene->dialogs().texts().isEmpty());
    QCOMPARE(m_fake->refreshes, refreshes);
    const QString account = SpecialFolders::desktop() + "/GoogleDrive Download/ann@example.com";
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    // All 150 files must be there, so a download refused for its old token has to be repeated with
    // the new one and not skipped.
    QCOMPARE(filesBelow(account + "/" + runs[0] + "/Many").size(), kFiles);
    // The kept access token follows the renewal the run made.
    QCOMPARE(UnscrambleToken(stored("YUST")), FakeGoogleDrive::kRenewedPrefix + QString::number(refreshes));
}

// `left` is the expected x position of the label for each language index. Only the Russian row
// also expects a smaller font.
void TestGoogleDrive::loadingDialogPlacesItsText_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("smaller");
    QTest::newRow("Russian") << 7 << 29 << true;
    QTest::newRow("Japanese") << 4 << 27 << false;
    QTest::newRow("Turkish") << 12 << 98 << false;
    QTest::newRow("English") << 0 << 103 << false;
}

void TestGoogleDrive::loadingDialogPlacesItsText() {
    QFETCH(int, language);
    QFETCH(int, left);
    QFETCH(bool, smaller);
    // Index 0 gives the unshrunk font to compare with. The dialog is a temporary that dies at the
    // end of the next statement, and the font outlives it because it is copied.
    appContext().LanguageIndex = 0;
    const QFont design = TGoogleDriveParsingProgressForm(nullptr, {}).findChild<QLabel*>("Label1")->font();
    appContext().LanguageIndex = language;
    QWidget owner;
    owner.move(100, 50);
    bool cancelled = false;
    TGoogleDriveParsingProgressForm dialog(&owner, [&] { cancelled = true; });
    auto* label = dialog.findChild<QLabel*>("Label1");
    // Reset before the first check, since a failed QCOMPARE returns at once and would leave the
    // language set for later rows. The dialog has settled its layout by now, so the reset doesn't
    // move the label.
    appContext().LanguageIndex = 0;
    QCOMPARE(label->text(), Wording[320]);
    QCOMPARE(label->x(), left);
    // The dialog opens 200 pixels right of and 150 below its owner, which stands at (100, 50).
    QCOMPARE(dialog.pos(), QPoint(300, 200));
    if (smaller) {
        // A line of 28 pixels, letters and all.
        QVERIFY(QFontMetrics(label->font()).height() <= 28);
        // The lower bound keeps the shrinking from going too far: the line must fit in 28 pixels
        // but still use at least 24 of them.
        QVERIFY(QFontMetrics(label->font()).height() >= 24);
    } else {
        QCOMPARE(label->font(), design);
    }
    // Cancelling has to reach the callback given to the constructor, which sets the flag through
    // its reference capture.
    dialog.ProgressFormDoCancelandCloseForm();
    QVERIFY(cancelled);
}

// The test class is declared in this source file, so its moc output must be included at the end,
// after the class is known.
QTEST_MAIN(TestGoogleDrive)
#include "TestGoogleDrive.moc"
