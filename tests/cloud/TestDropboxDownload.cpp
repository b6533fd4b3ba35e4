// Browsing and downloading with the real Dropbox window, signed in with a kept sign-in, against the fake Dropbox.

#include "app/FormRegistry.h"
#include "cloud/DropboxFunction.h"
#include "cloud/SyncFunction.h"
#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Registry.h"
#include "tests/support/CloudScene.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeDropbox.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestCertificates.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QTreeWidget>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

QByteArray entry(const char* path, bool dir, qint64 bytes) {
    return QByteArray("{\"path\": \"") + path + "\", \"is_dir\": " + (dir ? "true" : "false") +
           ", \"bytes\": " + QByteArray::number(bytes) + ", \"size\": \"x\"}";
}

QByteArray listing(const char* self, const QList<QByteArray>& contents) {
    QByteArray out = "{\"hash\": \"h\", \"path\": \"" + QByteArray(self) + "\", \"is_dir\": true, \"contents\": [";
    for (int i = 0; i < contents.size(); ++i)
        out += (i ? ", " : "") + contents[i];
    return out + "]}";
}

} // namespace

class TestDropboxDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void treeListsEachFolderOnce();
    void downloads_data();
    void downloads();

private:
    TDropBoxFunctionForm* signIn();

    std::unique_ptr<TestCertificates> m_certs;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<FakeDropbox> m_fake;
    std::unique_ptr<QWidget> m_main;
    QPointer<TSyncFunctionForm> m_chooser;
    QByteArray m_deep;
};

void TestDropboxDownload::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
    useNumberedWordings();
    m_deep.resize(3 * 1024 * 1024);
    QRandomGenerator gen(7);
    for (char& c : m_deep)
        c = char(gen.generate());
}

void TestDropboxDownload::init() {
    m_home = std::make_unique<TempHome>();
    m_dialogs = std::make_unique<DialogRecorder>();
    m_fake = std::make_unique<FakeDropbox>(m_certs->serverCertificate(), m_certs->serverKey());
    QVERIFY(m_fake->listen());
    QVERIFY(useFakeDropbox(*m_fake, m_certs->caPath()));
    Registry reg;
    QVERIFY(reg.openKey(ProductKey, true));
    reg.writeString("HIST", ScrambleTokenResponse(QStringLiteral("oauth_token_secret=%1&oauth_token=%2&uid=1")
                                                      .arg(FakeDropbox::kAccessSecret, FakeDropbox::kAccessToken)));

    m_fake->listings["/"] = listing("/", {entry("/Photos (2014)", true, 0), entry("/empty", true, 0),
                                          entry("/top.txt", false, 3)});
    m_fake->listings["/Photos (2014)"] =
        listing("/Photos (2014)", {entry("/Photos (2014)/a, b.txt", false, 4), entry("/Photos (2014)/mypath.txt", false, 6),
                                   entry("/Photos (2014)/Gr\\u00fc\\u00dfe \\u00fc.txt", false, 5),
                                   entry("/Photos (2014)/sub", true, 0),
                                   entry("/Photos (2014)/../../escape.txt", false, 6),
                                   entry("/Photos (2014)/x/..", true, 0)});
    m_fake->listings["/Photos (2014)/sub"] =
        listing("/Photos (2014)/sub", {entry("/Photos (2014)/sub/deep.bin", false, m_deep.size())});
    m_fake->listings["/Photos (2014)/sub/deep.bin"] = entry("/Photos (2014)/sub/deep.bin", false, m_deep.size());
    m_fake->listings["/empty"] = listing("/empty", {});
    m_fake->files["/top.txt"] = "top";
    m_fake->files["/Photos (2014)/a, b.txt"] = "a, b";
    m_fake->files["/Photos (2014)/mypath.txt"] = "mypath";
    m_fake->files[QString::fromUtf8("/Photos (2014)/Grüße ü.txt")] = "gruss";
    m_fake->files["/Photos (2014)/sub/deep.bin"] = m_deep;
    m_fake->files["/escape.txt"] = "escape";

    m_main = std::make_unique<QWidget>();
    Forms::set(FormMain, m_main.get());
    m_chooser = new TSyncFunctionForm(m_main.get());
    m_chooser->show();
}

void TestDropboxDownload::cleanup() {
    if (DropBoxFunctionForm)
        delete DropBoxFunctionForm.data();
    delete m_chooser.data();
    m_main.reset();
    m_fake.reset();
    m_dialogs.reset();
    m_home.reset();
}

TDropBoxFunctionForm* TestDropboxDownload::signIn() {
    m_chooser->DropboxNormalClick();
    TDropBoxFunctionForm* window = m_chooser->dropboxWindow();
    if (!window || !QTest::qWaitFor([&] { return window->isVisible(); }, 20000))
        return nullptr;
    auto* tree = window->findChild<QTreeWidget*>("DropboxTreeView");
    if (!QTest::qWaitFor([&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 3 &&
                                      tree->topLevelItem(0)->child(0)->text(0) == "Photos (2014)"; },
                         20000))
        return nullptr;
    return window;
}

void TestDropboxDownload::treeListsEachFolderOnce() {
    m_fake->listingStatus["/Photos (2014)/sub"] = 500;
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    QTreeWidgetItem* root = window->findChild<QTreeWidget*>("DropboxTreeView")->topLevelItem(0);
    QCOMPARE(root->text(0), QString("Ann uid Lee"));
    QTreeWidgetItem* photos = root->child(0);
    QTreeWidgetItem* empty = root->child(1);
    QCOMPARE(empty->childCount(), 1);
    QCOMPARE(root->child(2)->childCount(), 0);
    photos->setExpanded(true);
    empty->setExpanded(true);
    QVERIFY(QTest::qWaitFor([&] { return empty->childCount() == 0 && photos->childCount() == 4; }, 20000));
    QStringList names;
    for (int i = 0; i < photos->childCount(); ++i)
        names << photos->child(i)->text(0);
    QCOMPARE(names, QStringList({"Photos (2014)/a, b.txt", "Photos (2014)/mypath.txt",
                                 QString::fromUtf8("Photos (2014)/Grüße ü.txt"), "Photos (2014)/sub"}));
    QTreeWidgetItem* sub = photos->child(3);
    sub->setExpanded(true);
    QVERIFY(QTest::qWaitFor([&] { return m_fake->paths().count(QByteArray("/1/metadata/dropbox/Photos%20%282014%29/sub")) == 1; }, 20000));
    QTest::qWait(200);
    QCOMPARE(sub->childCount(), 1); // the placeholder stays after a failed listing
    photos->setExpanded(false);
    photos->setExpanded(true);
    QTest::qWait(200);
    QCOMPARE(m_fake->paths().count(QByteArray("/1/metadata/dropbox/Photos%20%282014%29")), 1);
    QCOMPARE(m_fake->badSignatures, 0);
}

void TestDropboxDownload::downloads_data() {
    QTest::addColumn<QString>("pick");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("failListing");
    const QStringList photos = {"Photos (2014)/a, b.txt", "Photos (2014)/mypath.txt",
                                QString::fromUtf8("Photos (2014)/Grüße ü.txt"), "Photos (2014)/sub/deep.bin"};
    QTest::newRow("root") << "" << true << (QStringList(photos) << "top.txt") << false;
    QTest::newRow("a folder") << "/Photos (2014)" << true << photos << false;
    QTest::newRow("a file") << "/Photos (2014)/sub/deep.bin" << false << QStringList{"deep.bin"} << false;
    QTest::newRow("an empty folder") << "/empty" << true << QStringList() << false;
    QTest::newRow("a listing fails") << "" << true << QStringList() << true;
}

void TestDropboxDownload::downloads() {
    QFETCH(QString, pick);
    QFETCH(bool, isFolder);
    QFETCH(QStringList, expected);
    QFETCH(bool, failListing);
    if (failListing)
        m_fake->listingStatus["/Photos (2014)/sub"] = 500;
    TDropBoxFunctionForm* window = signIn();
    QVERIFY(window);
    const QString desktop = m_home->path() + "/Desktop";
    QVERIFY(QDir().mkpath(desktop));
    window->DestinationPath = desktop;
    window->SelectedCloudPath = pick;
    window->SelectedIsFolder = isFolder;
    m_fake->clearRequests();
    window->BackupbtnClick();
    QVERIFY(window->run());
    QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm || !window->run(); }, 60000));

    const QString account = desktop + "/Dropbox Download/ann@example.com";
    const QStringList runs = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QMap<QString, QByteArray> got = runs.isEmpty() ? QMap<QString, QByteArray>()
                                                         : filesBelow(account + "/" + runs.value(0));
    QCOMPARE(got.keys(), [&] {
        QStringList sorted = expected;
        sorted.sort();
        return sorted;
    }());
    for (const QString& rel : expected)
        if (!rel.endsWith("deep.bin"))
            QCOMPARE(got.value(rel), m_fake->files.value("/" + rel));
    if (expected.contains("Photos (2014)/sub/deep.bin"))
        QCOMPARE(got.value("Photos (2014)/sub/deep.bin"), m_deep);
    if (expected.contains("deep.bin"))
        QCOMPARE(got.value("deep.bin"), m_deep);
    if (expected.contains("top.txt"))
        QCOMPARE(got.value("top.txt"), QByteArray("top"));
    QVERIFY(filesBelow(m_home->path()).keys().filter("escape").isEmpty());
    QVERIFY(filesBelow(m_home->path()).keys().filter(".part").isEmpty());
    QCOMPARE(m_fake->badSignatures, 0);
    if (failListing) {
        QCOMPARE(m_dialogs->texts(), QStringList{Wording[316]});
        QVERIFY(QTest::qWaitFor([&] { return !DropBoxFunctionForm; }, 10000));
        return;
    }
    QVERIFY(m_dialogs->texts().isEmpty());
    if (pick == "/empty")
        QVERIFY(!m_fake->paths().contains("/1/files/dropbox/empty"));
    if (pick.isEmpty()) {
        QByteArray targets;
        for (const HttpRequest& r : m_fake->requests())
            targets += r.target + '\n';
        for (const char* escape : {"%28", "%29", "%20", "%C3%BC"})
            QVERIFY2(targets.contains(escape), escape);
    }
    QVERIFY(window->findChild<QTreeWidget*>("DropboxTreeView")->isEnabled());
}

QTEST_MAIN(TestDropboxDownload)
#include "TestDropboxDownload.moc"
