// The Dropbox window against a fake Dropbox over TLS: the real chooser, window and sign-in page (offscreen).

#include "app/FormRegistry.h"
#include "cloud/AuthBrowser.h"
#include "cloud/CloudDestinationTree.h"
#include "cloud/DropboxFunction.h"
#include "cloud/SyncFunction.h"
#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Registry.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/CloudScene.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeDropbox.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestCertificates.h"

#include <QCheckBox>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// The same text is written by keepSignIn() and compared after unscrambling in
// failedConnectionKeepsTheSignIn(), so it shows that the kept sign-in survived unchanged and not
// merely that something is there.
const QString kKeptResponse = QStringLiteral("oauth_token_secret=%1&oauth_token=%2&uid=12345678")
                                  .arg(QLatin1String(FakeDropbox::kAccessSecret), QLatin1String(FakeDropbox::kAccessToken));

// The cases read an empty result as "no sign-in kept". A key that cannot be opened gives the same,
// so this does not tell the two apart.
QString hist() {
    Registry reg;
    return reg.openKey(ProductKey, true) ? reg.readString("HIST") : QString();
}

// Has to run before openWindow(), since pressing the tile is what looks for a kept sign-in. A
// failed check here is recorded but returns from this helper only.
void keepSignIn() {
    Registry reg;
    QVERIFY(reg.openKey(ProductKey, true));
    reg.writeString("HIST", ScrambleTokenResponse(kKeptResponse));
}

} // namespace

// Each case presses the Dropbox tile through openWindow() and follows the sign-in against a fake
// server. With a sign-in in HIST the window starts with the account request; without one it asks
// for a request token and shows the page. The server's settings, such as autoApprove and the
// status fields, have to be set before the step they affect. Window, chooser and main widget hand
// over to one another on leaving, so the cases also check which of them is visible and where it
// stands.
class TestDropboxWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keepLogin_data();
    void keepLogin();
    void refusedKeptSignInShowsThePage();
    void failedConnectionKeepsTheSignIn_data();
    void failedConnectionKeepsTheSignIn();
    void backAndLogOut_data();
    void backAndLogOut();
    void homePageLeaves_data();
    void homePageLeaves();
    void signInPageThatCannotRun_data();
    void signInPageThatCannotRun();
    void chooserWaitingText_data();
    void chooserWaitingText();

private:
    void useServer(FakeDropbox* server);
    // Presses the Dropbox tile and waits until the window shows or the tile has given up.
    TDropBoxFunctionForm* openWindow();
    bool waitSignedIn(TDropBoxFunctionForm* window);
    void checkNoSecretsLeak(TDropBoxFunctionForm* window);

    std::unique_ptr<TestCertificates> m_certs;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<FakeDropbox> m_fake;
    std::unique_ptr<QWidget> m_main;
    QPointer<TSyncFunctionForm> m_chooser;
};

void TestDropboxWindow::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
    useNumberedWordings();
}

// The main widget and the chooser stand at different places, so the cases can tell whose position
// a window took over.
void TestDropboxWindow::init() {
    m_home = std::make_unique<TempHome>();
    m_dialogs = std::make_unique<DialogRecorder>();
    m_fake = std::make_unique<FakeDropbox>(m_certs->serverCertificate(), m_certs->serverKey());
    QVERIFY(m_fake->listen());
    useServer(m_fake.get());
    m_main = std::make_unique<QWidget>();
    m_main->move(40, 30);
    Forms::set(FormMain, m_main.get());
    m_chooser = new TSyncFunctionForm(m_main.get());
    m_chooser->move(120, 90);
    m_chooser->show();
}

// Windows go before the server they talk to, and the chooser before its parent. A window already
// closed leaves a null pointer, and deleting that does nothing.
void TestDropboxWindow::cleanup() {
    if (DropBoxFunctionForm)
        delete DropBoxFunctionForm.data();
    delete m_chooser.data();
    m_main.reset();
    m_fake.reset();
    m_dialogs.reset();
    m_home.reset();
}

// Called by init() and again by the case with the second server. The trusted CA is the same both
// times, so a server whose certificate comes from another CA is not accepted.
void TestDropboxWindow::useServer(FakeDropbox* server) {
    QVERIFY(useFakeDropbox(*server, m_certs->caPath()));
}

// The wait ends when the window is visible, when the chooser has dropped it, or when one more box
// has appeared than before the press. Its result is ignored: the chooser is asked again, and null
// means the window is gone. After a timeout the window may come back while still hidden, which is
// why some callers check isVisible().
TDropBoxFunctionForm* TestDropboxWindow::openWindow() {
    const int boxes = m_dialogs->texts().size();
    m_chooser->DropboxNormalClick();
    TDropBoxFunctionForm* window = m_chooser->dropboxWindow();
    (void)QTest::qWaitFor([&] {
        return !m_chooser->dropboxWindow() || m_chooser->dropboxWindow()->isVisible() ||
               m_dialogs->texts().size() > boxes;
    }, 20000);
    return window && m_chooser->dropboxWindow() ? window : nullptr;
}

// The tree being visible is not enough: its root must be there and Log Out enabled, so that a case
// can leave the window straight away. "LogOutBtn" is a QLabel serving as a button.
bool TestDropboxWindow::waitSignedIn(TDropBoxFunctionForm* window) {
    return QTest::qWaitFor(
        [&] {
            auto* tree = window->findChild<QTreeWidget*>("DropboxTreeView");
            return tree->isVisible() && tree->topLevelItemCount() == 1 &&
                   window->findChild<QLabel*>("LogOutBtn")->isEnabled();
        },
        30000);
}

void TestDropboxWindow::checkNoSecretsLeak(TDropBoxFunctionForm* window) {
    const QString log = window->client().log().text();
    // An empty log would pass the searches below without proving anything.
    QVERIFY(!log.isEmpty());
    for (const char* secret : {FakeDropbox::kRequestToken, FakeDropbox::kRequestSecret, FakeDropbox::kAccessToken,
                               FakeDropbox::kAccessSecret})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    QVERIFY(!log.contains("oauth_signature=") || log.contains("oauth_signature=***"));
}

void TestDropboxWindow::keepLogin_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("Keep Login off") << false;
    QTest::newRow("Keep Login on") << true;
}

void TestDropboxWindow::keepLogin() {
    QFETCH(bool, keep);
    // The page is held at the authorize step, which leaves time to set the check box before access
    // is allowed.
    m_fake->autoApprove = false;
    TDropBoxFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), m_chooser->pos());
    QVERIFY(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible());
    QVERIFY(!window->findChild<QLabel*>("Backupbtn")->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return m_fake->paths().contains("/1/oauth/authorize"); }, 30000));
    window->findChild<QCheckBox*>("KeepLoginCheckBox")->setChecked(keep);
    // The user allows access on the page.
    m_fake->autoApprove = true;
    // Loading the authorize page again plays the user's consent, since the server now approves on
    // its own.
    window->findChild<AuthBrowser*>("WebBrowser1")->Navigate(window->client().authorizeUrl());
    QVERIFY(waitSignedIn(window));
    QCOMPARE(window->findChild<QTreeWidget*>("DropboxTreeView")->topLevelItem(0)->text(0), QString("Ann uid Lee"));
    QCOMPARE(window->client().AccountEmail, QString("ann@example.com"));
    QVERIFY(!window->findChild<QCheckBox*>("KeepLoginCheckBox")->isVisible());
    // A fresh sign-in starts the local tree on Computer.
    auto* destination = window->findChild<CloudDestinationTree*>("dstTreeView");
    QVERIFY(destination->isVisible());
    QCOMPARE(destination->currentItem(), destination->computerNode());
    QCOMPARE(m_fake->badSignatures, 0);
    checkNoSecretsLeak(window);
    const QString kept = hist();
    // A sign-in is stored exactly when the box was ticked, and then without either token in
    // readable form.
    QCOMPARE(kept.isEmpty(), !keep);
    if (keep) {
        QVERIFY(!kept.contains(FakeDropbox::kAccessToken));
        QVERIFY(!kept.contains(FakeDropbox::kAccessSecret));
    }

    window->BackbtnClick();
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
    // Cleared between the two openings so that the first recorded path belongs to the second one.
    // It shows the way taken: the account request with a kept sign-in, a new request token
    // without. value(0) gives an empty path if nothing was asked.
    m_fake->clearRequests();
    m_chooser->show();
    window = openWindow();
    QVERIFY(window);
    QCOMPARE(m_fake->paths().value(0), keep ? QByteArray("/1/account/info") : QByteArray("/1/oauth/request_token"));
    QCOMPARE(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible(), !keep);
    if (keep)
        QVERIFY(waitSignedIn(window));
}

// A 401 means the server no longer accepts the kept sign-in: it is erased and the page is shown at
// once, without a box. A server that cannot be reached says nothing about the sign-in, and
// failedConnectionKeepsTheSignIn() expects it to stay.
void TestDropboxWindow::refusedKeptSignInShowsThePage() {
    keepSignIn();
    m_fake->accountInfoStatus = 401;
    m_fake->autoApprove = false;
    TDropBoxFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(hist().isEmpty());
    QVERIFY(window->findChild<AuthBrowser*>("WebBrowser1")->isVisible());
    QVERIFY(m_fake->paths().contains("/1/oauth/request_token"));
    QVERIFY(m_dialogs->texts().isEmpty());
}

void TestDropboxWindow::failedConnectionKeepsTheSignIn_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("connection refused, sign-in kept") << "refused";
    QTest::newRow("request token refused") << "request token";
    QTest::newRow("certificate of another CA") << "stranger";
}

void TestDropboxWindow::failedConnectionKeepsTheSignIn() {
    QFETCH(QString, failure);
    // Declared outside the branch so that the second server lives until the end of the case, when
    // its requests are read.
    std::unique_ptr<FakeDropbox> stranger;
    if (failure == "refused") {
        keepSignIn();
        // Closed after init() set the address, so the program connects to a port where nobody
        // listens any more.
        m_fake->close();
    } else if (failure == "request token") {
        // No sign-in is kept here, so the request token is the first thing asked for and the first
        // to fail.
        m_fake->requestTokenStatus = 500;
    } else {
        stranger = std::make_unique<FakeDropbox>(m_certs->strangerCertificate(), m_certs->strangerKey());
        QVERIFY(stranger->listen());
        useServer(stranger.get());
    }
    QVERIFY(!openWindow());
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[316]});
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
    QVERIFY(m_chooser->isVisible());
    if (failure == "refused")
        QCOMPARE(UnscrambleTokenResponse(hist()), kKeptResponse);
    // The TLS handshake fails on the certificate, so no HTTP request, and with it no token,
    // reaches that server.
    if (stranger)
        QVERIFY(stranger->requests().isEmpty());
}

void TestDropboxWindow::backAndLogOut_data() {
    QTest::addColumn<bool>("logOut");
    QTest::newRow("Back keeps the sign-in") << false;
    QTest::newRow("Log Out forgets it") << true;
}

void TestDropboxWindow::backAndLogOut() {
    QFETCH(bool, logOut);
    keepSignIn();
    TDropBoxFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(waitSignedIn(window));
    // The main widget stands at (40, 30) and is hidden, so finding it visible at (210, 160) shows
    // that leaving brought it back to the window's place.
    window->move(210, 160);
    m_main->hide();
    if (logOut)
        window->LogOutBtnClick();
    else
        window->BackbtnClick();
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 15000));
    QVERIFY(m_main->isVisible());
    QCOMPARE(m_main->pos(), QPoint(210, 160));
    // Both ways of leaving end the web session through /logout. Only Log Out also has the token
    // disabled and HIST emptied; after Back the token stays good for the next sign-in.
    QVERIFY(m_fake->paths().contains("/logout"));
    QCOMPARE(m_fake->paths().contains("/1/disable_access_token"), logOut);
    QCOMPARE(hist().isEmpty(), logOut);
}

void TestDropboxWindow::homePageLeaves_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("home") << "/" << true;
    QTest::newRow("home with a query") << "/?x" << false;
}

// Reaching the site's plain home page during sign-in counts as leaving, as if Back had been
// pressed; the same page with a query does not.
void TestDropboxWindow::homePageLeaves() {
    QFETCH(QString, page);
    QFETCH(bool, leaves);
    m_fake->autoApprove = false;
    TDropBoxFunctionForm* window = openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitFor([&] { return m_fake->paths().contains("/1/oauth/authorize"); }, 30000));
    window->move(300, 200);
    m_main->hide();
    window->findChild<AuthBrowser*>("WebBrowser1")->Navigate(QUrl(m_fake->base() + page));
    // Recorded paths carry no query, so "/?x" shows up as "/" too and one wait serves both rows.
    // The pause after it gives the window time to close, or to show that it stays.
    QVERIFY(QTest::qWaitFor([&] { return m_fake->paths().contains("/"); }, 30000));
    QTest::qWait(300);
    QCOMPARE(!DropBoxFunctionForm, leaves);
    QCOMPARE(m_main->isVisible(), leaves);
    if (leaves)
        QCOMPARE(m_main->pos(), QPoint(300, 200));
}

// The page's web engine cannot start (its sandbox refuses root, or its files are missing), or ends while the user
// signs in: the sign-in fails with wording 316 as a failed first step does, and the program goes on.
void TestDropboxWindow::signInPageThatCannotRun_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("sandbox refuses root") << "sandbox";
    QTest::newRow("engine files missing") << "files";
    QTest::newRow("page ends while shown") << "ends";
}

void TestDropboxWindow::signInPageThatCannotRun() {
    QFETCH(QString, fault);
    m_fake->autoApprove = false;
    const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // The environment belongs to the whole process. The guard puts it back on a skip or a failed
    // check as well, otherwise the pages of later cases would meet the same fault.
    const auto restore = qScopeGuard([&] {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
        qunsetenv("QTWEBENGINE_RESOURCES_PATH");
    });
    if (fault == "sandbox") {
        // The engine refuses to run its sandbox as root; for any other user the page would start
        // and the case would have nothing to show.
        if (::geteuid() != 0)
            QSKIP("only root meets the sandbox's refusal");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    } else if (fault == "files") {
        qputenv("QTWEBENGINE_RESOURCES_PATH", m_home->path().toUtf8() + "/no-engine-files");
    }
    // The environment has to be changed by now, because the page's process takes it over when it
    // starts.
    TDropBoxFunctionForm* window = openWindow();
    if (fault == "ends") {
        QVERIFY(window);
        // The request shows that the page is really up, so the kill below hits a page in use and
        // not one still starting.
        QVERIFY(QTest::qWaitFor([&] { return m_fake->paths().contains("/1/oauth/authorize"); }, 30000));
        window->move(250, 150);
        m_main->hide();
        const qint64 page = test::childPid("KavraSignIn");
        // Must hold before the kill: kill() with process id 0 signals the caller's whole process
        // group, this test included.
        QVERIFY(page > 0);
        ::kill(pid_t(page), SIGKILL);
    } else {
        QVERIFY(!window);
    }
    QVERIFY(QTest::qWaitFor([&] { return !m_dialogs->texts().isEmpty(); }, 10000));
    QCOMPARE(m_dialogs->texts(), QStringList{Wording[316]});
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
    // What comes back depends on how far things got. Once the window was shown, the main widget
    // returns at its place; if the page never started, the chooser is still there.
    if (fault == "ends") {
        QVERIFY(m_main->isVisible());
        QCOMPARE(m_main->pos(), QPoint(250, 150));
    } else {
        QVERIFY(m_chooser->isVisible());
    }
    // Zero means no such child process is left, neither after a failed start nor after the kill.
    QCOMPARE(test::childPid("KavraSignIn"), qint64(0));
}

// `left` and `pixels` are the label's x position and font size, chosen by language. Index 13 is
// not in the table and gets the fallback of 555 and 12.
void TestDropboxWindow::chooserWaitingText_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("pixels");
    QTest::newRow("English") << 0 << 482 << 12;
    QTest::newRow("language 6") << 6 << 453 << 11;
    QTest::newRow("language 11") << 11 << 441 << 10;
    QTest::newRow("outside the table") << 13 << 555 << 12;
}

void TestDropboxWindow::chooserWaitingText() {
    QFETCH(int, language);
    QFETCH(int, left);
    QFETCH(int, pixels);
    // The language matters only while the chooser is being built, so it is set back right after;
    // the cases that follow expect 0. This chooser is a local one beside m_chooser and is
    // destroyed before its parent, which then no longer knows it.
    appContext().LanguageIndex = language;
    TSyncFunctionForm chooser(m_main.get());
    appContext().LanguageIndex = 0;
    auto* waiting = chooser.findChild<QLabel*>("WaitingLbl");
    QCOMPARE(waiting->x(), left);
    QCOMPARE(waiting->font().pixelSize(), pixels);
    QCOMPARE(waiting->text(), Wording[140]);
    // isHidden() asks whether the label itself was hidden. isVisible() would be false here anyway,
    // because this chooser is never shown.
    QVERIFY(waiting->isHidden());
}

QTEST_MAIN(TestDropboxWindow)
#include "TestDropboxWindow.moc"
