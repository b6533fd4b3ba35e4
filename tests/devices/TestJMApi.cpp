// The JMicron bridge interface against the real bridge library and disk helper, with simulated drives.

#include "devices/JMApi.h"
#include "tests/devices/StdoutCapture.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/support/TempHome.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

QByteArray usbIdOf(const QString& name, const QString& serial = QStringLiteral("SER1"),
                   const QString& product = QStringLiteral("2329")) {
    return QStringLiteral("152d:%1:%2:%3").arg(product, name, serial).toUtf8();
}

// The children of this process that run the disk helper.
QList<int> helperChildren() {
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid() && text.contains("(kavra-ata)"))
            pids.append(pid);
    }
    return pids;
}

QByteArray procFile(int pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TestJMApi : public QObject {
    Q_OBJECT
    TempHome m_home;
    std::unique_ptr<UsbSimFixture> m_usb;
    void* m_module = nullptr;

private slots:
    void initTestCase() {
        JMApiInit();
        m_module = JMApiOpen();
        QVERIFY(m_module);
    }
    void cleanupTestCase() { JMApiClose(m_module); }
    void init() {
        m_usb = std::make_unique<UsbSimFixture>();
        m_usb->addDevice({QStringLiteral("1-2")});
        m_usb->setDevice(QStringLiteral("1-2"), plainDrive());
    }
    void cleanup() { m_usb.reset(); }

    void listsTheDrivesBehindTheBridge() {
        m_usb->addDevice({QStringLiteral("1-4"), QStringLiteral("0781"), QStringLiteral("5583"), QStringLiteral("X")});
        unsigned char drives[kJMDriveCount] = {};
        QCOMPARE(JMApiDriveList(drives, kJMDriveCount), 1);
        QCOMPARE(int(drives[0]), 1);
        char ids[kJMUsbIdSlot * 4] = {};
        QCOMPARE(JMApiUsbIdList(ids, 4), 1);
        QCOMPARE(QByteArray(ids), usbIdOf(QStringLiteral("1-2")));
    }

    void securityCommandsSendTheBridgeCommand_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("cdb");
        QTest::newRow("set abc") << 1 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
        QTest::newRow("unlock") << 2 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 E0 F2";
        QTest::newRow("disable") << 3 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 E0 F6";
        QTest::newRow("32 characters") << 1 << QByteArray(32, 'x') << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
        QTest::newRow("33 characters") << 1 << QByteArray(33, 'x') << false << "";
        QTest::newRow("empty") << 1 << QByteArray() << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
    }
    void securityCommandsSendTheBridgeCommand() {
        QFETCH(int, command);
        QFETCH(QByteArray, password);
        QFETCH(bool, sent);
        QFETCH(QString, cdb);
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        if (command == 1)
            QCOMPARE(JMApiSetPassword(id.constData(), password.constData(), 0), sent);
        else if (command == 2)
            JMApiUnlock(id.constData(), password.constData(), 0);
        else
            JMApiDisablePassword(id.constData(), password.constData(), 0);
        const QJsonArray log = m_usb->log(QStringLiteral("1-2"));
        if (!sent) {
            QVERIFY(log.isEmpty());
            return;
        }
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].toObject().value(QStringLiteral("cdb")).toString(), cdb);
        const QByteArray data = QByteArray::fromHex(log[0].toObject().value(QStringLiteral("data")).toString().toLatin1());
        QByteArray expected(512, '\0');
        expected.replace(2, password.size(), password);
        QCOMPARE(data, expected);
        if (password.size() == 32)
            QCOMPARE(int(data[34]), 0);
    }

    void aSetPasswordUnlocksAfterAReplug() {
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        QVERIFY(JMApiSetPassword(id.constData(), "pw", 0));
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2);
        m_usb->update(QStringLiteral("1-2"), {{QStringLiteral("replug"), 1}});
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2 | 4);
        QVERIFY(!JMApiUnlock(id.constData(), "wrong", 0));
        QVERIFY(JMApiUnlock(id.constData(), "pw", 0));
        QVERIFY(JMApiDisablePassword(id.constData(), "pw", 0));
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1);
    }

    void identifyAsksOneSectorAndReadsWord128() {
        m_usb->update(QStringLiteral("1-2"),
                      {{QStringLiteral("ata"), QJsonObject{{QStringLiteral("enabled"), true},
                                                          {QStringLiteral("locked"), true},
                                                          {QStringLiteral("frozen"), true}}}});
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2 | 4 | 8);
        const QJsonArray log = m_usb->log(QStringLiteral("1-2"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].toObject().value(QStringLiteral("cdb")).toString(),
                 QStringLiteral("DF 10 00 02 00 00 00 00 00 00 A0 EC"));
        // A device that is gone answers nothing.
        m_usb->removeDevice(QStringLiteral("1-2"));
        QCOMPARE(JMApiSecurityStatus(id.constData()), 0);
    }

    void chipTypes_data() {
        QTest::addColumn<QString>("inquiry");
        QTest::addColumn<int>("chipRegister");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("j336") << "j336" << -1 << 2 << QByteArray("JMicron 20336 USB to SATA X 2 Bridge\n");
        QTest::newRow("j335") << "j335" << -1 << 1 << QByteArray("JMicron 20335 USB to PATA Bridge\n");
        QTest::newRow("j356") << "j356" << -1 << 11
                              << QByteArray("JMicron 356 1394ab + Hi-Speed USB to SATA Bridge\n");
        QTest::newRow("J329 by register") << "J329" << 0x0040 << 15
                                          << QByteArray("JM20339 Hi-Speed USB to SATA Bridge\n");
        QTest::newRow("register read fails") << "J329" << -1 << 0 << QByteArray("UNKNOWN CHIP!!\n");
    }
    void chipTypes() {
        QFETCH(QString, inquiry);
        QFETCH(int, chipRegister);
        QFETCH(int, type);
        QFETCH(QByteArray, line);
        QJsonObject drive = plainDrive(inquiry);
        if (chipRegister >= 0)
            drive.insert(QStringLiteral("register"), chipRegister);
        m_usb->setDevice(QStringLiteral("1-2"), drive);
        {
            StdoutCapture out;
            QCOMPARE(JMApiChipType(1), type);
            QCOMPARE(out.text(), line);
        }
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        QCOMPARE(JMApiChipTypeById(id.constData()), type);
    }

    void buttonState_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("state");
        QTest::newRow("pressed") << "F4E706" << 6;
        QTest::newRow("not a button reply") << "F4E806" << 0;
    }
    void buttonState() {
        QFETCH(QString, reply);
        QFETCH(int, state);
        m_usb->update(QStringLiteral("1-2"), {{QStringLiteral("button"), reply}});
        QCOMPARE(JMApiButtonState(1), state);
    }

    void theHelperRefusesWhatItMayNotSend_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("device");
        QTest::newRow("command 24h") << QByteArray("ATA 24 a0 0 512\n") << "1-2";
        QTest::newRow("a disk of another maker") << QByteArray("ATA f1 a0 0 512\n") << "1-4";
        QTest::newRow("a longer transfer") << QByteArray("ATA f1 a0 0 1024\n") << "1-2";
    }
    void theHelperRefusesWhatItMayNotSend() {
        QFETCH(QByteArray, header);
        QFETCH(QString, device);
        m_usb->addDevice({QStringLiteral("1-4"), QStringLiteral("0781"), QStringLiteral("5583"), QStringLiteral("X")});
        m_usb->setDevice(QStringLiteral("1-4"), plainDrive());
        const QByteArray id = device == QLatin1String("1-2") ? usbIdOf(device)
                                                             : QByteArray("0781:5583:1-4:X");
        QProcess helper;
        helper.start(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"), {});
        QVERIFY(helper.waitForStarted());
        const int length = header.split(' ').last().trimmed().toInt();
        helper.write(header + id + '\n' + QByteArray(length, 'p'));
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished());
        QCOMPARE(helper.exitCode(), 2);
        QVERIFY(m_usb->log(device).isEmpty());
        QVERIFY(m_usb->log(QStringLiteral("1-2")).isEmpty());
    }

    void thePasswordIsNeverOnTheHelpersCommandLineOrEnvironment() {
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        // Holding the description file makes the helper wait inside its run, where it can be looked at.
        QFile sim(m_usb->simPath());
        QVERIFY(sim.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(sim.handle(), LOCK_EX), 0);
        bool ok = false;
        std::thread command([&] { ok = JMApiSetPassword(id.constData(), "Zq7SecretPw", 0); });
        QList<int> children;
        QTRY_VERIFY_WITH_TIMEOUT(!(children = helperChildren()).isEmpty(), 10000);
        for (int pid : children) {
            QVERIFY(!procFile(pid, "cmdline").contains("Zq7SecretPw"));
            QVERIFY(!procFile(pid, "environ").contains("Zq7SecretPw"));
        }
        ::flock(sim.handle(), LOCK_UN);
        command.join();
        QVERIFY(ok);
    }

    // Last: an incomplete library replaces the entry points it resolved.
    void bindingFailsGroupByGroup_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no JMGetUsbId")
            << QStringLiteral(QK_TEST_BIN_DIR "/jmvariants/JMUsbDll_noJMGetUsbId.so")
            << QByteArray("JMGetDiskLetterEx / JMGetUsbId DLL APIs function pointers get fail!\n");
        QTest::newRow("no JMSafeRemoveEx")
            << QStringLiteral(QK_TEST_BIN_DIR "/jmvariants/JMUsbDll_noJMSafeRemoveEx.so")
            << QByteArray("JM33x  DLL APIs Safe Remove function pointers get fail!\n");
        QTest::newRow("no library") << QStringLiteral(QK_TEST_BIN_DIR "/jmvariants/none.so")
                                    << QByteArray("DLL file loading fail!\n");
    }
    void bindingFailsGroupByGroup() {
        QFETCH(QString, library);
        QFETCH(QByteArray, message);
        StdoutCapture out;
        QCOMPARE(JMApiOpenFrom(library), nullptr);
        QCOMPARE(out.text(), message);
        QCOMPARE(JMApiClose(nullptr), 1);
    }
};

QTEST_GUILESS_MAIN(TestJMApi)
#include "TestJMApi.moc"
