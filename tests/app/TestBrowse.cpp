// The Settings window with the numbered probe texts, a temporary HOME and a fake /proc, /sys and /dev: the
// switches, the language, the PC lock by device count, the update check against a local HTTPS service, Reset to
// Default and Back.

#include "app/Browse.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "app/skin/ImageButton.h"
#include "app/stillMsgForm.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "engine/BackupThread.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/PlatformClose.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qk;

namespace {

// Opens Settings from a real main window, works its controls and then compares the recorded
// dialogs with what was stored in the registry and the autostart entry. init gives each test its
// own HOME, dialog recorder and fake machine, while the certificates are made once for the whole
// class. FakeVersionService answers the update check from the test's own thread, so it can reply
// only while the check runs an event loop. Flags and devices must be in place before openSettings,
// because opening already acts on them. cleanup deletes the windows before the surroundings they
// read.
const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
// The licence agreement lies under a key of its own, outside kProductKey, so Reset to Default has
// two keys to delete.
const QString kAgreementKey = QStringLiteral("Software\\Quillmere\\Kavra");
// Turning on start at login writes a value under this key as well as the desktop's autostart
// entry; the tests check that the two agree.
const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("StartOn With Windows");

// Stores the least a start needs: the agreement, the language and the install folder. The reset
// tests later look for License and Language to see whether anything was deleted.
void prepareStart() {
    test::seedInteger(kAgreementKey, QStringLiteral("License"), 2);
    Registry reg;
    reg.openKey(QLatin1Char('\\') + kProductKey, true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

// Registry takes the path with a leading backslash, RawRegistry without one, so the constant is
// kept without it and the backslash is added here.
void writeFlag(const QString& name, bool on) {
    Registry reg;
    reg.openKey(QLatin1Char('\\') + kProductKey, true);
    reg.writeBool(name, on);
}

// Reads through BrowseForm without a check, so openSettings must have been called before.
QCheckBox* box(const char* name) { return BrowseForm->findChild<QCheckBox*>(QLatin1String(name)); }
// Takes the window as an argument because labels of both the main window and Settings are read.
QLabel* labelOf(QWidget* form, const char* name) { return form->findChild<QLabel*>(QLatin1String(name)); }

// Needs the openssl program on the PATH. The result is false when it does not start, takes more
// than 30 seconds or exits with an error.
bool runOpenssl(const QStringList& arguments, const QString& folder) {
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

// A version service on 127.0.0.1 that answers every request with one status and body and keeps the request lines.
class FakeVersionService : public QObject {
public:
    // Loads the PEM certificate and its RSA key, then starts to listen. The two files must belong
    // together, or the TLS handshake fails.
    FakeVersionService(const QString& certFile, const QString& keyFile) {
        QFile cert(certFile);
        QFile key(keyFile);
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        m_server.setSslConfiguration(config);
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several finished handshakes, so the queue is emptied each
            // time.
            while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection()))
                serve(socket);
        });
        // Without a port number the system picks a free one, which port() then reports. Parallel
        // test programs so do not collide.
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    // These defaults announce 4001, one above the 4000 of this build, so a test that changes
    // nothing gets the "newer version" answer.
    QByteArray status = "200 OK";
    QByteArray body = "4001";
    QList<QByteArray> requests;
    // Requests wait for release() before they are answered.
    bool holdAnswers = false;
    // Takes the list of held sockets out before answering, so each is answered once. A client that
    // gave up has its socket deleted on disconnect; the QPointer is then null and is skipped.
    void release() {
        holdAnswers = false;
        for (const QPointer<QSslSocket>& socket : std::exchange(m_held, {}))
            if (socket)
                answer(socket);
    }

private:
    void serve(QSslSocket* socket) {
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces, so they are gathered until the blank line
            // that ends the header. A GET has no body to wait for.
            m_buffers[socket] += socket->readAll();
            if (!m_buffers[socket].contains("\r\n\r\n"))
                return;
            // Keeps the request line only, such as "GET /version?... HTTP/1.0", as the other
            // headers are not tested.
            requests << m_buffers[socket].left(m_buffers[socket].indexOf("\r\n"));
            if (holdAnswers)
                m_held.append(socket);
            else
                answer(socket);
        });
        // The socket frees itself once the connection is closed, including when the client leaves
        // first.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
    // Content-Length is taken from the body, so a test can change the body freely.
    // disconnectFromHost closes only after the written bytes have been sent.
    void answer(QSslSocket* socket) {
        socket->write("HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QSslServer m_server;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<QPointer<QSslSocket>> m_held;
};

} // namespace

class TestBrowse : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests, since making RSA keys is slow. It leaves a test CA, a server
    // certificate signed by it, and a self-signed "rogue" certificate that the CA knows nothing
    // of.
    void initTestCase() {
        QVERIFY(m_certs.isValid());
        const QString folder = m_certs.path();
        QFile ext(folder + QStringLiteral("/san.ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        const QStringList key = {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes")};
        QVERIFY(runOpenssl(QStringList{"req", "-x509", "-days", "2"} + key +
                               QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Test CA"},
                           folder));
        // A signing request comes first; the next call signs it with the CA's key and adds the
        // address from san.ext.
        QVERIFY(runOpenssl(QStringList{"req"} + key +
                               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                           folder));
        QVERIFY(runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                            "-days", "2", "-extfile", "san.ext", "-out", "server.pem"},
                           folder));
        // Carries the same name and address as the server's certificate, so the missing link to
        // the CA is the one reason to refuse it.
        QVERIFY(runOpenssl(QStringList{"req", "-x509", "-days", "2"} + key +
                               QStringList{"-keyout", "rogue.key", "-out", "rogue.pem", "-subj", "/CN=127.0.0.1",
                                           "-addext", "subjectAltName=IP:127.0.0.1"},
                           folder));
    }

    void init() {
        // The home comes first because the fake machine is built in a folder below it.
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        m_fake = std::make_unique<test::FakeSystem>(m_home->path() + QStringLiteral("/machine"));
        QVERIFY(m_fake->addRootDisk());
        m_fake->use();
        // Drops the devices read before, after the fake machine is in use, so that the list is
        // built from the fake one.
        DeviceList::reset();
        // The context is global and outlives a test, so a program end begun in one test must not
        // carry over into the next.
        appContext().Terminating = false;
        appContext().ShuttingDown = false;
        // OpenSSL takes its root certificates from this file, which lets server.pem pass the check
        // and rogue.pem fail it.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs.path() + QStringLiteral("/ca.pem")));
        // A static member that missingLibraryOrExport changes, so it is set again before every
        // test.
        TBrowseForm::VersionLibrary = QStringLiteral("ZADod.so");
        prepareStart();
    }
    void cleanup() {
        // The windows go first, while the fake machine and the home they work with are still
        // there. Deleting a window that was never opened does nothing.
        delete QMDevListForm.data();
        delete BrowseForm.data();
        delete MainMenuForm.data();
        qunsetenv("SSL_CERT_FILE");
        test::FakeSystem::useRealSystem();
        DeviceList::reset();
        m_dialogs.reset();
        m_home.reset();
    }

    void openingWritesMissingSwitchesAndRefreshesAutostart() {
        // The switch is on, but no autostart entry exists in the fresh home. Opening Settings has
        // to create it from the stored switch.
        writeFlag(QStringLiteral("StartWithWindows"), true);
        {
            // The block ends the Registry object before Settings opens and reads the same key.
            Registry reg;
            reg.openKey(QLatin1Char('\\') + kProductKey, true);
            reg.deleteValue(QStringLiteral("MinimizeAtStart"));
            reg.deleteValue(QStringLiteral("PCLock"));
        }
        openSettings();
        test::RawRegistry raw;
        QCOMPARE(raw.value(kProductKey, QStringLiteral("MinimizeAtStart")).exists, true);
        // Missing switches are written as off, not merely shown as off.
        QCOMPARE(raw.value(kProductKey, QStringLiteral("MinimizeAtStart")).number, 0);
        QCOMPARE(raw.value(kProductKey, QStringLiteral("PCLock")).number, 0);
        QVERIFY(box("AutoRunWithWindowsCheckBox")->isChecked());
        QVERIFY(raw.value(kRunKey, kRunValue).exists);
        QVERIFY(Autostart::entryExists());
        QVERIFY(m_dialogs->texts().isEmpty());
    }

    void openingWithPCLockAndNoDeviceTurnsItOff() {
        // The fake machine has only its root disk, so the lock has no drive to use. Opening alone
        // must report 294, disable the box and store 0.
        writeFlag(QStringLiteral("PCLock"), true);
        openSettings();
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("294")});
        QVERIFY(!box("PCLockCheckBox")->isEnabled());
        QVERIFY(!box("PCLockCheckBox")->isChecked());
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("PCLock")).number, 0);
    }

    void languageChoiceRetextsOpenWindowsAndIsStored() {
        openSettings();
        auto* combo = BrowseForm->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        combo->setCurrentIndex(2);
        // Setting the index in code does not emit activated, which Qt sends for a user's choice,
        // so the test emits it itself.
        emit combo->activated(2);
        const test::RawValue stored = test::RawRegistry().value(kProductKey, QStringLiteral("Language"));
        QCOMPARE(stored.type, 4);
        QCOMPARE(stored.number, 2);
        // The main window is hidden behind Settings at this point, yet it must change its texts
        // too.
        QCOMPARE(labelOf(MainMenuForm, "BackupLbl")->text(), QStringLiteral("German:7"));
        QCOMPARE(labelOf(BrowseForm, "DetailPanelTitleLB")->text(), QStringLiteral("German:3"));
        QCOMPARE(labelOf(BrowseForm, "GeneralLbl")->text(), QStringLiteral("German:302"));
        {
            Registry reg;
            reg.openKey(QLatin1Char('\\') + kProductKey, true);
            reg.deleteValue(QStringLiteral("Language"));
        }
        // Choosing the language already shown must still store it, even though nothing changes on
        // screen; the value was deleted just before to prove it.
        emit combo->activated(2);
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("Language")).number, 2);
    }

    void switchesAreWrittenAtOnce_data() {
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("value");
        QTest::newRow("start at login") << "AutoRunWithWindowsCheckBox" << "StartWithWindows";
        QTest::newRow("start minimized") << "MinimizeOnStartupCheckBox" << "MinimizeAtStart";
    }
    void switchesAreWrittenAtOnce() {
        QFETCH(QString, boxName);
        QFETCH(QString, value);
        openSettings();
        auto* check = BrowseForm->findChild<QCheckBox*>(boxName);
        const bool autostart = value == QLatin1String("StartWithWindows");
        // The box starts unticked, so the first click turns it on and the second off. The value is
        // checked after each click, without closing Settings.
        for (bool on : {true, false}) {
            check->click();
            QCOMPARE(check->isChecked(), on);
            test::RawRegistry raw;
            QCOMPARE(raw.value(kProductKey, value).number, on ? 1 : 0);
            // This switch has two more traces, the Run value and the autostart entry, and both
            // must follow it in either direction.
            if (autostart) {
                QCOMPARE(raw.value(kRunKey, kRunValue).exists, on);
                QCOMPARE(Autostart::entryExists(), on);
            }
        }
        QVERIFY(m_dialogs->texts().isEmpty());
    }

    // Each row gives the number of USB drives, the click to make, and then the dialogs, the stored
    // value and whether the picker is open afterwards.
    void pcLockByDeviceCount_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("picker");
        QTest::newRow("0, tick") << 0 << true << QStringList{"294"} << 0 << false;
        QTest::newRow("0, untick") << 0 << false << QStringList{"294"} << 0 << false;
        QTest::newRow("1, tick") << 1 << true << QStringList{} << 1 << false;
        QTest::newRow("1, untick") << 1 << false << QStringList{} << 0 << false;
        // The lock is stored once the picker has its answer.
        QTest::newRow("2, tick") << 2 << true << QStringList{} << 0 << true;
        QTest::newRow("2, untick") << 2 << false << QStringList{} << 0 << false;
    }
    void pcLockByDeviceCount() {
        QFETCH(int, devices);
        QFETCH(bool, tick);
        // Drive 0 becomes sdb at /media/s0 and drive 1 becomes sdc at /media/s1.
        for (int i = 0; i < devices; ++i)
            QVERIFY(m_fake->addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)),
                                         QStringLiteral("/media/s%1").arg(i), QStringLiteral("vfat")));
        // Counts only for the untick rows with a drive, which need a ticked box at the start; the
        // other branch below writes the flag as off again.
        writeFlag(QStringLiteral("PCLock"), !tick);
        if (!tick && devices > 0) {
            // Opening with the lock on runs its checks: one device becomes the key drive, two open the picker.
            openSettings();
            // Unticking with two drives starts with the picker that opening brought up. It is
            // removed so that the final check sees only a picker opened by the click.
            delete QMDevListForm.data();
        } else {
            writeFlag(QStringLiteral("PCLock"), false);
            openSettings();
        }
        // Forgets what opening itself reported, so the expected boxes belong to the click alone.
        m_dialogs->clear();
        QCheckBox* pcLock = box("PCLockCheckBox");
        // QCheckBox::click does nothing on a disabled box. With no drive the handler is therefore
        // called directly, and it must still report 294.
        if (pcLock->isEnabled())
            pcLock->click();
        else
            BrowseForm->PCLockCheckBoxClick();
        QTEST(m_dialogs->texts(), "boxes");
        QCOMPARE(pcLock->isEnabled(), devices > 0);
        QTEST(int(test::RawRegistry().value(kProductKey, QStringLiteral("PCLock")).number), "stored");
        QFETCH(bool, picker);
        QCOMPARE(bool(QMDevListForm), picker);
        if (picker) {
            QCOMPARE(DeviceList::pickerMode(), int(DeviceList::PickPCLockDrive));
            // The picker opens at a fixed offset from the main window: with that one at (40, 30)
            // it stands at (222, 144).
            QCOMPARE(QMDevListForm->pos(), MainMenuForm->pos() + QPoint(182, 114));
        }
    }

    // The key-drive picker's answer: a chosen drive stores the lock; closed without a choice (the window manager's
    // close is its way out) the lock stays as it was before the picker, and off where it would have no key drive.
    void keyDrivePickerAnswer_data() {
        QTest::addColumn<bool>("storedOn"); // opened with the lock on: its checks run at once
        QTest::addColumn<bool>("keptKey");  // a key drive kept by an earlier run, not plugged now
        QTest::addColumn<bool>("choose");
        QTest::addColumn<bool>("on");
        QTest::newRow("ticked, drive chosen") << false << false << true << true;
        QTest::newRow("ticked, closed") << false << false << false << false;
        QTest::newRow("ticked with a kept key, closed") << false << true << false << false;
        QTest::newRow("stored on, no key, closed") << true << false << false << false;
        QTest::newRow("stored on, no key, drive chosen") << true << false << true << true;
        QTest::newRow("stored on with a kept key, closed") << true << true << false << true;
    }
    // With two drives the program cannot choose by itself, so the picker opens either on the click
    // or, when the lock was stored on, while Settings opens.
    void keyDrivePickerAnswer() {
        QFETCH(bool, storedOn);
        QFETCH(bool, keptKey);
        QFETCH(bool, choose);
        for (int i = 0; i < 2; ++i)
            QVERIFY(m_fake->addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)),
                                         QStringLiteral("/media/s%1").arg(i), QStringLiteral("vfat")));
        writeFlag(QStringLiteral("PCLock"), storedOn);
        // The kept id belongs to no drive of the fake machine, so it counts as a key drive that is
        // away. Opening with the lock on still brings up the picker, but closing it may leave the
        // lock on.
        if (keptKey) {
            Registry reg;
            reg.openKey(QLatin1Char('\\') + kProductKey, true);
            reg.writeString(QStringLiteral("PCLockDriveUUID"), QStringLiteral("0000-AWAY"));
        }
        openSettings();
        QCheckBox* pcLock = box("PCLockCheckBox");
        if (!storedOn)
            pcLock->click();
        QVERIFY(QMDevListForm);
        const auto stored = [] { return int(test::RawRegistry().value(kProductKey, QStringLiteral("PCLock")).number); };
        // While the picker is open the stored value is still the old one; only the answer may
        // change it.
        QCOMPARE(stored(), int(storedOn));
        if (choose) {
            // Row 1 is the second drive, which must then be reported as /media/s1 by the device
            // list.
            QMDevListForm->findChild<QListWidget*>(QStringLiteral("QMDevListBox"))->setCurrentRow(1);
            QMDevListForm->SelBtnClick();
        } else {
            QMDevListForm->close();
        }
        // The picker may be deleted later, from the event loop, so its end is waited for before
        // the result is read.
        QTRY_VERIFY(!QMDevListForm);
        QFETCH(bool, on);
        QCOMPARE(pcLock->isChecked(), on);
        QCOMPARE(stored(), int(on));
        if (choose)
            QCOMPARE(DeviceList::pcLockDrive(), QStringLiteral("/media/s1"));
        QVERIFY(m_dialogs->texts().isEmpty());
    }

    // The expected numbers fit major * 1000 + minor * 10 + last part: 2.14.0 gives 2000 + 140 + 0
    // = 2140 and 2.1.5 gives 2000 + 10 + 5 = 2015. A missing last part counts as 0, and text that
    // is not a version gives -1.
    void versionNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("2.14.0") << "2.14.0" << 2140;
        QTest::newRow("4.0.0") << "4.0.0" << 4000;
        QTest::newRow("2.1.5") << "2.1.5" << 2015;
        QTest::newRow("10.0.1") << "10.0.1" << 10001;
        QTest::newRow("4.0") << "4.0" << 4000;
        QTest::newRow("not a number") << "4.x" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void versionNumbers() {
        QFETCH(QString, text);
        QTEST(VersionNumberOfText(text), "number");
    }

    void aboutShowsTheBuildsVersion() {
        openSettings();
        // The build's version has four parts, but About shows the first three. A new version
        // number means changing this check and the numbers in updateCheck_data too.
        QCOMPARE(FileVersion(), QStringLiteral("4.0.0.0"));
        BrowseForm->AboutLblClick();
        QCOMPARE(labelOf(BrowseForm, "FileCountLbl")->text(), QStringLiteral("Version 4.0.0"));
        QVERIFY(BrowseForm->findChild<QWidget*>(QStringLiteral("RichEdit1"))->isVisible());
        QVERIFY(!box("PCLockCheckBox")->isVisible());
        // Going back to General must bring back the switches and replace the version in the shared
        // label.
        BrowseForm->GeneralLblClick();
        QCOMPARE(labelOf(BrowseForm, "FileCountLbl")->text(), QStringLiteral("4:"));
        QVERIFY(box("PCLockCheckBox")->isVisible());
    }

    // The build counts as 4000, so 4001 is newer and gives 291, while 4000 and 3990 give 293.
    // Whatever is not a plain version number from a good reply ends in the same offline message,
    // even a 500 whose body says 4001.
    void updateCheck_data() {
        QTest::addColumn<QString>("setup"); // service, rogue, closed, none
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        const QString offline = QStringLiteral("You must connect to Internet");
        QTest::newRow("newer") << "service" << QByteArray("200 OK") << QByteArray("4001") << "291";
        QTest::newRow("same") << "service" << QByteArray("200 OK") << QByteArray("4000") << "293";
        QTest::newRow("older") << "service" << QByteArray("200 OK") << QByteArray("3990") << "293";
        QTest::newRow("offline answer") << "service" << QByteArray("200 OK") << QByteArray("-1") << offline;
        QTest::newRow("HTTP 500") << "service" << QByteArray("500 Internal Server Error") << QByteArray("4001")
                                  << offline;
        QTest::newRow("dotted answer") << "service" << QByteArray("200 OK") << QByteArray("4.1") << offline;
        QTest::newRow("untrusted certificate") << "rogue" << QByteArray("200 OK") << QByteArray("4001") << offline;
        QTest::newRow("no service") << "closed" << QByteArray() << QByteArray() << offline;
        QTest::newRow("no address") << "none" << QByteArray() << QByteArray() << offline;
    }
    void updateCheck() {
        QFETCH(QString, setup);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        const QString certs = m_certs.path();
        const bool rogue = setup == QLatin1String("rogue");
        // The service is started for every row, but only the "service" and "rogue" rows point the
        // program at it.
        FakeVersionService service(certs + (rogue ? QStringLiteral("/rogue.pem") : QStringLiteral("/server.pem")),
                                   certs + (rogue ? QStringLiteral("/rogue.key") : QStringLiteral("/server.key")));
        service.status = status;
        service.body = body;
        quint16 port = service.port();
        if (setup == QLatin1String("closed")) {
            // Takes a free port and gives it back at the end of the block, so the program is sent
            // to an address where nothing listens.
            QTcpServer reserve;
            reserve.listen(QHostAddress::LocalHost);
            port = reserve.serverPort();
        }
        // In the "none" row no settings file is written, so the check has no address to ask.
        if (setup != QLatin1String("none"))
            configureService(port);
        openSettings();
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        // Returns only when the check is over, so the dialogs can be compared at once. The wait
        // inside has to process events, or the service in this thread could not answer.
        BrowseForm->DstLblClick();
        QFETCH(QString, shown);
        QCOMPARE(m_dialogs->texts(), QStringList{shown});
        // Yes to the question about a newer version opens one page; the other outcomes open none.
        QCOMPARE(urlsOpened().size(), shown == QLatin1String("291") ? 1 : 0);
        // The exact request line is part of the check, and one entry means one request. With the
        // rogue certificate the client breaks off before sending a request.
        if (setup == QLatin1String("service"))
            QCOMPARE(service.requests, QList<QByteArray>{"GET /version?product=ZorplinkKavra HTTP/1.0"});
        QVERIFY(BrowseForm->isEnabled());
    }

    // The window manager's closes of the wait box while the service is asked are refused: the box stays over the
    // disabled Settings until the answer is in, then the answer is told and Settings is given back.
    void theUpdateChecksWaitBoxStaysUntilTheAnswer() {
        FakeVersionService service(m_certs.path() + QStringLiteral("/server.pem"),
                                   m_certs.path() + QStringLiteral("/server.key"));
        // Keeps the check waiting, so the wait box stays up long enough to be closed by the test.
        service.holdAnswers = true;
        configureService(service.port());
        openSettings();
        m_dialogs->enqueueAnswer(Dialogs::No);
        QPointer<TStillMessageForm> box;
        bool stayed = false;
        // DstLblClick below does not return before the answer, so the test has to act from a timer
        // that fires inside that wait.
        QTimer asked;
        asked.setInterval(20);
        connect(&asked, &QTimer::timeout, this, [&] {
            // Goes on only when the request has reached the service and the box is on screen;
            // before that there is nothing to close.
            if (service.requests.isEmpty() || !StillMessageForm || !StillMessageForm->isVisible())
                return;
            // Stops the polling so that the closes happen once.
            asked.stop();
            box = StillMessageForm;
            test::closeByPlatform(box);
            test::closeByPlatform(box);
            // The 100 ms let a close that was wrongly accepted take effect before the box is
            // looked at. The answer must then be released, since the check is still waiting for
            // it.
            QTimer::singleShot(100, this, [&] {
                stayed = box && box->isVisible() && !BrowseForm->isEnabled();
                service.release();
            });
        });
        asked.start();
        BrowseForm->DstLblClick();
        // Would also be false if the timer never found the box, so the test cannot pass without
        // having tried the closes.
        QVERIFY(stayed);
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("291")});
        QVERIFY(BrowseForm->isEnabled());
        QTRY_VERIFY(!box);
    }

    void updateQuestionAnsweredNoOpensNothing() {
        // The same newer version as in the first row of updateCheck, this time with No as the
        // answer: the question is shown, but no address may be opened.
        FakeVersionService service(m_certs.path() + QStringLiteral("/server.pem"),
                                   m_certs.path() + QStringLiteral("/server.key"));
        configureService(service.port());
        openSettings();
        m_dialogs->enqueueAnswer(Dialogs::No);
        BrowseForm->DstLblClick();
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("291")});
        QVERIFY(urlsOpened().isEmpty());
    }

    void eachCheckStandsOnItsOwnAnswer() {
        FakeVersionService service(m_certs.path() + QStringLiteral("/server.pem"),
                                   m_certs.path() + QStringLiteral("/server.key"));
        configureService(service.port());
        openSettings();
        // The first check fails as offline and the second finds 4001, with Settings open
        // throughout. A result kept from the first check would show up as a second offline
        // message.
        service.body = "-1";
        BrowseForm->DstLblClick();
        service.body = "4001";
        m_dialogs->enqueueAnswer(Dialogs::No);
        BrowseForm->DstLblClick();
        QCOMPARE(m_dialogs->texts(), (QStringList{QStringLiteral("You must connect to Internet"), QStringLiteral("291")}));
    }

    void missingLibraryOrExport_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("no library") << "NoSuchLibrary.so";
        // This library can be loaded but has no versionCheck function, so the failure comes one
        // step later than with a missing file. Both must end in the same message.
        QTest::newRow("no versionCheck") << "Language/English.so";
    }
    void missingLibraryOrExport() {
        QFETCH(QString, library);
        // Set before the check is started; init puts the usual name back for the next test.
        TBrowseForm::VersionLibrary = library;
        openSettings();
        BrowseForm->DstLblClick();
        QCOMPARE(m_dialogs->texts(),
                 QStringList{QStringLiteral("Version check DLL read error, please contact Technical Support")});
    }

    void resetAnsweredNoChangesNothing_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::newRow("no at the first question") << QList<int>{Dialogs::No};
        QTest::newRow("no at the second question") << QList<int>{Dialogs::Yes, Dialogs::No};
    }
    void resetAnsweredNoChangesNothing() {
        QFETCH(QList<int>, answers);
        openSettings();
        for (int answer : answers)
            m_dialogs->enqueueAnswer(answer);
        BrowseForm->ResetAllLblClick();
        // The number of questions equals the number of answers: a No at the first must keep the
        // second from being asked.
        QCOMPARE(m_dialogs->texts().size(), answers.size());
        test::RawRegistry raw;
        QVERIFY(raw.value(kProductKey, QStringLiteral("Language")).exists);
        QVERIFY(raw.value(kAgreementKey, QStringLiteral("License")).exists);
        QVERIFY(MainMenuForm);
        QVERIFY(BrowseForm->isVisible());
    }

    void resetYesTwiceStartsOverAndEndsTheProgram() {
        // Switched on so that opening creates the autostart entry; the check after it makes sure
        // the reset has something to remove.
        writeFlag(QStringLiteral("StartWithWindows"), true);
        openSettings();
        QVERIFY(Autostart::entryExists());
        // A history record of an earlier run. The reset clears the settings but must leave this
        // file where it is.
        const QString record = appContext().productDataPath() + QStringLiteral("/46000.5/2026-01-01_10-00-00_4.dat");
        QVERIFY(QDir().mkpath(QFileInfo(record).path()));
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        m_dialogs->enqueueAnswer(Dialogs::Yes);
        BrowseForm->ResetAllLblClick();
        QCOMPARE(m_dialogs->texts(), (QStringList{QStringLiteral("304"), QStringLiteral("305")}));
        // Enter on either question keeps the settings and the tasks.
        for (const Dialogs::Request& request : m_dialogs->requests())
            QCOMPARE(request.defaultButton, int(Dialogs::No));
        // The main window may be deleted from the event loop after the click returns, so its end
        // is waited for.
        QTRY_VERIFY(!MainMenuForm);
        test::RawRegistry raw;
        QCOMPARE(raw.valueCount(kProductKey), 0);
        // The keys themselves must be gone, not just their values.
        QVERIFY(!Registry().keyExists(QLatin1Char('\\') + kProductKey));
        QVERIFY(!Registry().keyExists(QLatin1Char('\\') + kAgreementKey));
        QVERIFY(!raw.value(kRunKey, kRunValue).exists);
        QVERIFY(!Autostart::entryExists());
        QVERIFY(QFile::exists(record));
        const QStringList lines = test::eventLogLines();
        QVERIFY(lines.size() >= 2);
        // The program's end is logged as the last line, after the traces of the reset.
        QVERIFY(lines.last().endsWith(QStringLiteral("\t\t\t152")));
    }

    void resetDuringARunIsRefused() {
        openSettings();
        int stand = 0;
        // A run counts as going on while this pointer is not null, so the address of an int is
        // enough. There is no backupThread behind it, and the code called here may only compare
        // the pointer, not read through it.
        RunningBackupThread = reinterpret_cast<backupThread*>(&stand);
        BrowseForm->ResetAllLblClick();
        // Cleared before the checks: a failing check returns at once and would leave the pointer
        // to a dead local variable for cleanup and the next tests.
        RunningBackupThread = nullptr;
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("245")});
        QVERIFY(test::RawRegistry().value(kProductKey, QStringLiteral("Language")).exists);
        QVERIFY(MainMenuForm);
    }

    void backPutsTheMainWindowInPlace() {
        openSettings();
        // While Settings is open the main window is both hidden and disabled, and Back has to undo
        // both.
        QVERIFY(!MainMenuForm->isVisible());
        QVERIFY(!MainMenuForm->isEnabled());
        // Away from the (40, 30) where the main window was, so the check shows that it takes over
        // the place of Settings.
        BrowseForm->move(150, 120);
        BrowseForm->backBtnClick();
        QTRY_VERIFY(!BrowseForm);
        QCOMPARE(MainMenuForm->pos(), QPoint(150, 120));
        QVERIFY(MainMenuForm->isVisible());
        QVERIFY(MainMenuForm->isEnabled());
    }

private:
    // Opening an address is recorded as a request of its own kind, with the address in its path,
    // so no browser is started.
    QStringList urlsOpened() const {
        QStringList urls;
        for (const Dialogs::Request& request : m_dialogs->requests())
            if (request.kind == Dialogs::Request::OpenUrl)
                urls << request.path;
        return urls;
    }
    // Goes through the main window as a user would, which leaves it hidden behind Settings. The
    // windows are not kept here; cleanup deletes them through their global pointers.
    void openSettings() {
        auto* main = new TMainMenuForm;
        main->move(40, 30);
        main->show();
        main->managementLblClick();
        QVERIFY(BrowseForm);
    }
    // Writes the address the update check reads from the temporary home, so it must run before the
    // check. The file is closed at the end of the function, which also writes out its contents.
    void configureService(quint16 port) {
        const QString folder = m_home->configHome() + QStringLiteral("/Quillmere Kavra");
        QDir().mkpath(folder);
        QFile conf(folder + QStringLiteral("/version-service.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("url=https://127.0.0.1:" + QByteArray::number(port) + "/version\n");
    }

    // Lives as long as the test object, so its certificates serve all tests; the three pointers
    // below are filled anew by init.
    QTemporaryDir m_certs;
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
    std::unique_ptr<test::FakeSystem> m_fake;
};

QTEST_MAIN(TestBrowse)
#include "TestBrowse.moc"
