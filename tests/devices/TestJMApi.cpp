// The JMicron bridge interface against the real bridge library and disk helper, with simulated drives.

#include "devices/JMApi.h"
#include "tests/devices/StdoutCapture.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/support/TempHome.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

// Builds the vendor:product:name:serial id that the JMApi calls and the helper's request line
// take; usbIdOf("1-2") gives "152d:2329:1-2:SER1". The default product and serial must stay equal
// to what the fixture gives a device described by its name alone, or no lookup in these tests
// would match.
QByteArray usbIdOf(const QString& name, const QString& serial = QStringLiteral("SER1"),
                   const QString& product = QStringLiteral("2329")) {
    return QStringLiteral("152d:%1:%2:%3").arg(product, name, serial).toUtf8();
}

// The children of this process that run the disk helper.
QList<int> helperChildren() {
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        // /proc also holds entries such as "self" and "meminfo"; only the numeric ones are
        // processes.
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and the open, so a missing stat file is passed
        // over and not treated as a failure.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces, so splitting starts
        // two characters after the last ')'. From "123 (kavra-ata) S 77 ..." that leaves "S 77
        // ...", where field 0 is the state and field 1 the parent's pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid() && text.contains("(kavra-ata)"))
            pids.append(pid);
    }
    return pids;
}

// The 512-byte data of a security command: control word (identifier, level), then the password.
QByteArray securityData(const QByteArray& password, char identifier = 0, char level = 0) {
    // The block starts zeroed, so everything behind the password stays zero. The helper refuses a
    // block with other bytes there.
    QByteArray data(512, '\0');
    data[0] = identifier;
    data[1] = level;
    // As many bytes are replaced as are put in, so the block keeps its 512 bytes for a password of
    // up to 510. "pw" lands in bytes 2 and 3.
    data.replace(2, password.size(), password);
    return data;
}

// The exit code stays -1 when the helper did not start or did not finish in time, which keeps that
// case apart from the 0, 1 and 2 the tests expect.
struct RunResult {
    int exitCode = -1;
    QByteArray errors;
};

// One request to a disk helper, with this process's variables or the ones given.
RunResult runHelper(const QString& program, const QByteArray& request,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(program, {});
    if (!helper.waitForStarted())
        return {};
    helper.write(request);
    // The helper sees the end of its input once the written bytes have gone out; without this a
    // helper that reads to the end would wait until the timeout.
    helper.closeWriteChannel();
    if (!helper.waitForFinished())
        return {};
    return {helper.exitCode(), helper.readAllStandardError()};
}

// Reads one /proc entry of a process whole. The arguments in cmdline and the variables in environ
// are separated by null bytes, which QByteArray keeps, so a search covers all of them. A process
// that has ended gives an empty array.
QByteArray procFile(int pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// One opened library serves the whole class, while each test row gets its own simulated bus with a
// single drive on 1-2. A test either calls the JMApi functions or runs the helper process itself,
// then reads from the drive's log which commands arrived. Slots run in the order they are
// declared, and the binding test has to stay last because it rebinds the library's entry points.
class TestJMApi : public QObject {
    Q_OBJECT
    TempHome m_home;
    std::unique_ptr<UsbSimFixture> m_usb;
    void* m_module = nullptr;

private slots:
    void initTestCase() {
        // Initialising comes before opening, and a failed open here stops the run before any test
        // function starts.
        JMApiInit();
        m_module = JMApiOpen();
        QVERIFY(m_module);
    }
    void cleanupTestCase() { JMApiClose(m_module); }
    // Runs before each data row, not just each test function, so every row starts with an empty
    // command log and a drive without changes from earlier rows.
    void init() {
        m_usb = std::make_unique<UsbSimFixture>();
        m_usb->addDevice({QStringLiteral("1-2")});
        m_usb->setDevice(QStringLiteral("1-2"), plainDrive());
    }
    // Ends the old simulation before the next one is built. With the assignment in init alone, the
    // new fixture would be constructed while the old one still existed.
    void cleanup() { m_usb.reset(); }

    void listsTheDrivesBehindTheBridge() {
        // A device of another vendor sits on the same bus; both lists must still report exactly
        // one entry.
        m_usb->addDevice({QStringLiteral("1-4"), QStringLiteral("0781"), QStringLiteral("5583"), QStringLiteral("X")});
        unsigned char drives[kJMDriveCount] = {};
        QCOMPARE(JMApiDriveList(drives, kJMDriveCount), 1);
        QCOMPARE(int(drives[0]), 1);
        // Room for four ids of kJMUsbIdSlot bytes each. Reading the array as text stops at the
        // first null, so the comparison below sees the first slot only.
        char ids[kJMUsbIdSlot * 4] = {};
        QCOMPARE(JMApiUsbIdList(ids, 4), 1);
        QCOMPARE(QByteArray(ids), usbIdOf(QStringLiteral("1-2")));
    }

    // The last two command bytes are the ones that differ between the operations: A0 F1 sets a
    // password, E0 F2 unlocks and E0 F6 disables. The helper's request line carries the same pair
    // in the other order, as in "f1 a0".
    void securityCommandsSendTheBridgeCommand_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("cdb");
        QTest::newRow("set abc") << 1 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
        QTest::newRow("unlock") << 2 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 E0 F2";
        QTest::newRow("disable") << 3 << QByteArray("abc") << true << "DF 00 00 02 00 00 00 00 00 00 E0 F6";
        QTest::newRow("32 characters") << 1 << QByteArray(32, 'x') << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
        // One character past the 32 that fit: the call has to fail before anything reaches the
        // drive.
        QTest::newRow("33 characters") << 1 << QByteArray(33, 'x') << false << "";
        QTest::newRow("empty") << 1 << QByteArray() << true << "DF 00 00 02 00 00 00 00 00 00 A0 F1";
    }
    void securityCommandsSendTheBridgeCommand() {
        QFETCH(int, command);
        QFETCH(QByteArray, password);
        QFETCH(bool, sent);
        QFETCH(QString, cdb);
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        // Only setting a password has its result compared. Unlock and disable are judged by the
        // command and data found in the log.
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
        // The log keeps the transferred data as hex text, so it is turned back into 512 raw bytes
        // before comparing.
        const QByteArray data = QByteArray::fromHex(log[0].toObject().value(QStringLiteral("data")).toString().toLatin1());
        // Bytes 0 and 1 stay zero, which means the user password at the high level; comparing the
        // whole block also catches stray bytes behind the password.
        QByteArray expected(512, '\0');
        expected.replace(2, password.size(), password);
        QCOMPARE(data, expected);
        // A password of 32 characters fills bytes 2 to 33, so byte 34 is the first one after it
        // and has to be untouched.
        if (password.size() == 32)
            QCOMPARE(int(data[34]), 0);
    }

    void aSetPasswordUnlocksAfterAReplug() {
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        QVERIFY(JMApiSetPassword(id.constData(), "pw", 0));
        // The status is a set of bits: 1 for the feature set being supported, 2 for a password
        // being set, 4 for locked and 8 for frozen. A newly set password gives 3, because the
        // drive does not lock until it has been replugged; then it reads 7.
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2);
        m_usb->update(QStringLiteral("1-2"), {{QStringLiteral("replug"), 1}});
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2 | 4);
        // The wrong password is tried first, while the drive is still locked. Afterwards the order
        // has to be unlock, then disable, which brings the status from 7 back to 1.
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
        // All four bits together make 15. The description above leaves out "supported", and the
        // drive still reports it.
        QCOMPARE(JMApiSecurityStatus(id.constData()), 1 | 2 | 4 | 8);
        const QJsonArray log = m_usb->log(QStringLiteral("1-2"));
        // One status call may cost the drive one command only. Its second byte is 10, where the
        // commands that send a password have 00.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].toObject().value(QStringLiteral("cdb")).toString(),
                 QStringLiteral("DF 10 00 02 00 00 00 00 00 00 A0 EC"));
        // A device that is gone answers nothing.
        m_usb->removeDevice(QStringLiteral("1-2"));
        // 0 stands for no answer and differs from a drive without a password, which reports 1.
        QCOMPARE(JMApiSecurityStatus(id.constData()), 0);
    }

    // A chipRegister of -1 means that the drive gets no register. The first three chips are
    // recognised from the inquiry text alone; "J329" is not enough by itself and needs the
    // register, so without one the type is 0.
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
        // Leaving the key out is what makes the register read fail in the simulation.
        if (chipRegister >= 0)
            drive.insert(QStringLiteral("register"), chipRegister);
        m_usb->setDevice(QStringLiteral("1-2"), drive);
        {
            // The capture lives only in this block, so it has ended before the lookup by id below
            // and takes in only the line printed by the lookup by drive number.
            StdoutCapture out;
            QCOMPARE(JMApiChipType(1), type);
            QCOMPARE(out.text(), line);
        }
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        QCOMPARE(JMApiChipTypeById(id.constData()), type);
    }

    // The reply is three bytes in hex. The third is returned as the state only after F4 E7: F4E706
    // gives 6, while F4E806 gives 0 although its last byte is the same.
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

    // The helper passes on only what the program sends: IDENTIFY and the user password's set, unlock and disable at
    // the high level, to a JMicron disk.
    void theHelperRefusesWhatItMayNotSend_data() {
        // A header gives the command, the device byte, 1 for reading or 0 for sending, and the
        // data length. Each row departs from an allowed request in one respect, so a refusal can
        // be traced to that rule.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("data");
        const QByteArray user = securityData("pw");
        QTest::newRow("command 24h") << QByteArray("ATA 24 a0 0 512\n") << "1-2" << user;
        QTest::newRow("a disk of another maker") << QByteArray("ATA f1 a0 0 512\n") << "1-4" << user;
        // The data is doubled as well, so that it agrees with the announced 1024 bytes and only
        // the size itself is wrong.
        QTest::newRow("a longer transfer") << QByteArray("ATA f1 a0 0 1024\n") << "1-2" << user + user;
        QTest::newRow("master password") << QByteArray("ATA f1 a0 0 512\n") << "1-2" << securityData("pw", 1);
        QTest::newRow("maximum level") << QByteArray("ATA f1 a0 0 512\n") << "1-2" << securityData("pw", 0, 1);
        QTest::newRow("master unlock") << QByteArray("ATA f2 e0 0 512\n") << "1-2" << securityData("pw", 1);
        QTest::newRow("master disable") << QByteArray("ATA f6 e0 0 512\n") << "1-2" << securityData("pw", 1);
        // The password field runs from byte 2 to byte 33, so byte 34 begins word 17 (34 / 2).
        QByteArray identifier = user;
        identifier[34] = 0x01; // word 17: a master password identifier
        QTest::newRow("bytes after the password") << QByteArray("ATA f1 a0 0 512\n") << "1-2" << identifier;
    }
    void theHelperRefusesWhatItMayNotSend() {
        QFETCH(QByteArray, header);
        QFETCH(QString, device);
        QFETCH(QByteArray, data);
        m_usb->addDevice({QStringLiteral("1-4"), QStringLiteral("0781"), QStringLiteral("5583"), QStringLiteral("X")});
        m_usb->setDevice(QStringLiteral("1-4"), plainDrive());
        const QByteArray id = device == QLatin1String("1-2") ? usbIdOf(device)
                                                             : QByteArray("0781:5583:1-4:X");
        // A request is the header line, the id line and then the raw data, all on standard input.
        const RunResult run = runHelper(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"), header + id + '\n' + data);
        // The exit codes differ in meaning: 2 is a refusal before anything is sent, 1 a command
        // that was tried and failed, 0 success.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(m_usb->log(device).isEmpty());
        // For the row aimed at 1-4 this shows that the refused command was not diverted to the
        // JMicron drive either.
        QVERIFY(m_usb->log(QStringLiteral("1-2")).isEmpty());
        // The same request with the program's own data goes through.
        if (QTest::currentDataTag() == QByteArray("master password")) {
            // Only the identifier byte differs from the refused request, which shows that the
            // refusal came from that byte and not from a malformed request.
            QCOMPARE(runHelper(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"), header + id + '\n' + securityData("pw"))
                         .exitCode,
                     0);
            QCOMPARE(m_usb->log(device).size(), 1);
        }
    }

    // Run as root other than through pkexec, the program's own helper reads no QK_ variable: no other sysfs, no
    // simulated drive. It finds no JMicron disk in the real sysfs and sends nothing.
    void asRootTheHelperReadsNoVariables() {
        if (::geteuid() != 0)
            QSKIP("the helper trusts its caller's variables when it runs without more rights than the caller");
        const QByteArray request = "ATA ec a0 1 512\n" + usbIdOf(QStringLiteral("1-2")) + '\n';
        // The program's own build is run here; the one further down, from the tests' directory, is
        // the build that follows the QK_ variables.
        const RunResult own = runHelper(QStringLiteral(QK_BIN_DIR "/kavra-ata"), request);
        QCOMPARE(own.exitCode, 2);
        // Exit code 2 covers every kind of refusal, so the message is needed to show that the disk
        // lookup was the step that failed.
        QVERIFY2(own.errors.contains("no such JMicron disk"), own.errors.constData());
        QVERIFY(m_usb->log(QStringLiteral("1-2")).isEmpty());
        // The tests' build of the same helper does read them.
        QCOMPARE(runHelper(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"), request).exitCode, 0);
        QCOMPARE(m_usb->log(QStringLiteral("1-2")).size(), 1);
    }

    // The node opened is checked to be the disk sysfs found below the bridge (a block device of that number), after
    // the open: a /dev entry that names another device is never sent a command.
    void theHelperSendsOnlyToTheDiskItFound_data() {
        // The column is the device number the fake sysfs gives for the disk. /dev/loop0 is 7:0, so
        // 7:1 and an empty number must both stop the helper with 2 before it sends anything; 1
        // shows that it got past the check.
        QTest::addColumn<QString>("dev");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the same device") << "7:0" << 1; // opened; a loop device takes no ATA command
        QTest::newRow("another device") << "7:1" << 2;
        QTest::newRow("no number") << "" << 2;
    }
    void theHelperSendsOnlyToTheDiskItFound() {
        if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/dev/loop0")).exists())
            QSKIP("needs root and /dev/loop0");
        QFETCH(QString, dev);
        FakeUsbDevice drive{QStringLiteral("1-3")};
        // The helper opens the node of this name, a real block device, while the number it
        // compares comes from the simulated tree.
        drive.disk = QStringLiteral("loop0");
        drive.dev = dev;
        m_usb->addDevice(drive);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without this variable the helper uses the real node instead of a simulated drive; the
        // fixture's other variables stay, so it still looks in the fake sysfs.
        env.remove(QStringLiteral("QK_USB_SIM"));
        const RunResult run = runHelper(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"),
                                        "ATA ec a0 1 512\n" + usbIdOf(QStringLiteral("1-3")) + '\n', env);
        QTEST(run.exitCode, "exitCode");
    }

    void thePasswordIsNeverOnTheHelpersCommandLineOrEnvironment() {
        const QByteArray id = usbIdOf(QStringLiteral("1-2"));
        // Holding the description file makes the helper wait inside its run, where it can be looked at.
        QFile sim(m_usb->simPath());
        QVERIFY(sim.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(sim.handle(), LOCK_EX), 0);
        bool ok = false;
        // The call does not return until the helper is done, and the helper is waiting for the
        // lock, so it runs on a second thread while this one inspects the process.
        std::thread command([&] { ok = JMApiSetPassword(id.constData(), "Zq7SecretPw", 0); });
        QList<int> children;
        // The assignment inside the macro repeats the scan until a helper appears, for at most ten
        // seconds, and leaves the last result in children.
        QTRY_VERIFY_WITH_TIMEOUT(!(children = helperChildren()).isEmpty(), 10000);
        for (int pid : children) {
            QVERIFY(!procFile(pid, "cmdline").contains("Zq7SecretPw"));
            QVERIFY(!procFile(pid, "environ").contains("Zq7SecretPw"));
        }
        ::flock(sim.handle(), LOCK_UN);
        // Joining has to follow the unlocking above, since the command cannot finish while the
        // lock is held. After it, ok has its final value.
        command.join();
        QVERIFY(ok);
    }

    // Last: an incomplete library replaces the entry points it resolved.
    void bindingFailsGroupByGroup_data() {
        // Each variant library lacks the one entry point in its name, and the message tells which
        // group failed to resolve. A file that does not exist fails earlier, at loading.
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
        // The whole output is compared, so binding must stop at the first failing group and print
        // one message only.
        QCOMPARE(out.text(), message);
        // Closing accepts the null handle that a failed open returns and reports 1.
        QCOMPARE(JMApiClose(nullptr), 1);
    }
};

QTEST_GUILESS_MAIN(TestJMApi)
#include "TestJMApi.moc"
