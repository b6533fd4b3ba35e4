// The list of plugged USB volumes over a fake /proc, /sys and /dev: which volumes are listed, their lines, and when
// the list chooses the bookmark and key drives by itself.

#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "tests/support/FakeSystem.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qk;

namespace {

// Sets up a fake machine, plugs volumes into it and checks what DeviceList makes of them: the
// entries, the text of their lines, and the bookmark and PC-lock drives. A listing test adds its
// volumes first, then calls BuildDeviceList, and only then reads the entries and drives.
// DeviceList and the size reader of Drives are reached through static calls, so what one test sets
// would still be there for the next; init and cleanup therefore reset them around every data row.
// The key-drive and removed-drive tests need no plugged volume and pass DriveInfo values straight
// in.
struct Volume {
    const char* disk;
    const char* fsType;
    bool usb = true;
};

// The drive both settings hold before the list is built. Finding it unchanged afterwards proves
// that the list made no choice of its own.
const QString kOldDrive = QStringLiteral("/media/old");

} // namespace

class TestDeviceList : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_machine = std::make_unique<test::FakeMachine>();
        // Borrowed from m_machine, so it is valid only until cleanup destroys the machine; init
        // points it at the new one.
        m_fake = &m_machine->system;
        DeviceList::reset();
    }
    void cleanup() {
        m_machine.reset();
        // An empty reader takes away the lambda a size test installed, so that its made-up sizes
        // do not reach later tests.
        Drives::setSizeReader({});
        DeviceList::reset();
    }

    void listsQualifyingUsbVolumes_data() {
        QTest::addColumn<QStringList>("fsTypes"); // one USB volume per entry, "sd:" prefix for a card reader
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("chosen"); // both drives take the one volume
        QTest::newRow("none") << QStringList{} << 0 << false;
        QTest::newRow("one vfat") << QStringList{"vfat"} << 1 << true;
        // The ext4 volume gets no line, so one candidate remains and is still chosen: unlisted
        // volumes do not count against the choice.
        QTest::newRow("vfat, then a USB ext4") << QStringList{"vfat", "ext4"} << 1 << true;
        QTest::newRow("ntfs3") << QStringList{"ntfs3"} << 1 << true;
        QTest::newRow("exfat over FUSE") << QStringList{"fuseblk"} << 1 << true;
        QTest::newRow("btrfs") << QStringList{"btrfs"} << 0 << false;
        // With two listed volumes the choice would be ambiguous, so both drives stay as they were.
        QTest::newRow("two") << QStringList{"msdos", "exfat"} << 2 << false;
        QTest::newRow("SD card, removable 1") << QStringList{"sd:vfat"} << 0 << false;
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << QStringLiteral("vfat");
        QTest::newRow("thirty") << thirty << 30 << false;
    }
    void listsQualifyingUsbVolumes() {
        QFETCH(QStringList, fsTypes);
        for (int i = 0; i < fsTypes.size(); ++i) {
            // The number is padded to two digits, so the first volume is /media/v00, the very path
            // a chosen drive is compared with below.
            const QString mount = QStringLiteral("/media/v%1").arg(i, 2, 10, QLatin1Char('0'));
            if (fsTypes[i].startsWith(QLatin1String("sd:"))) {
                // The card sits below mmc_host instead of a USB device. Its removable flag is set,
                // which shows that the flag alone does not get a volume listed.
                QVERIFY(m_fake->addDisk(QStringLiteral("pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:0001"),
                                        QStringLiteral("mmcblk0"), QStringLiteral("mmcblk0p1"), true));
                QVERIFY(m_fake->addMount(mount, QStringLiteral("/dev/mmcblk0p1"), fsTypes[i].mid(3)));
            } else {
                QVERIFY(m_fake->addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)), mount, fsTypes[i]));
            }
        }
        // Both drives are set before the build, so that a row with no choice is told apart from
        // one where the list replaced them.
        DeviceList::setBookmarkDrive(kOldDrive);
        DriveInfo old;
        old.mountPoint = kOldDrive;
        DeviceList::setPCLockDrive(old);

        QFETCH(int, lines);
        // The result only says whether anything was listed: thirty volumes still give 1, while
        // DeviceCount gives 30.
        QCOMPARE(DeviceList::BuildDeviceList(), lines > 0 ? 1 : 0);
        QCOMPARE(DeviceList::DeviceCount(), lines);
        QCOMPARE(DeviceList::entries().size(), lines);
        QFETCH(bool, chosen);
        const QString expected = chosen ? QStringLiteral("/media/v00") : kOldDrive;
        QCOMPARE(DeviceList::bookmarkDrive(), expected);
        QCOMPARE(DeviceList::pcLockDrive(), expected);
    }

    void lineShowsLabelOrModelAndSize_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<bool>("sizeReadable");
        QTest::addColumn<QString>("line");
        QTest::newRow("label") << QStringLiteral("STICK") << QByteArray("Cruzer") << true
                               << QStringLiteral(" [/media/ann/STICK] STICK 15.26 GB  ");
        // A null label makes the line fall back to the disk's model; in the row above, where both
        // are given, the label wins.
        QTest::newRow("model without label") << QString() << QByteArray("Cruzer Blade") << true
                                             << QStringLiteral(" [/media/ann/STICK] Cruzer Blade 15.26 GB  ");
        // The reader below fills in a total even in this row but returns false, so 0.00 shows that
        // its result decides and the numbers are then ignored.
        QTest::newRow("size unreadable") << QStringLiteral("STICK") << QByteArray() << false
                                         << QStringLiteral(" [/media/ann/STICK] STICK 0.00 GB  ");
    }
    void lineShowsLabelOrModelAndSize() {
        QFETCH(QString, label);
        QFETCH(QByteArray, model);
        QFETCH(bool, sizeReadable);
        QVERIFY(m_fake->addUsbVolume(QStringLiteral("sdb"), QStringLiteral("/media/ann/STICK"), QStringLiteral("vfat"),
                                     label, model));
        Drives::setSizeReader([sizeReadable](const QString&, quint64& freeBytes, quint64& totalBytes) {
            freeBytes = 1;
            // The expected 15.26 is this total in units of 1,048,576 bytes, divided by 1000:
            // 16,000,000,000 / 1,048,576 is about 15,259. Dividing by 1024 three times would give
            // 14.90 instead.
            totalBytes = 16'000'000'000ULL;
            return sizeReadable;
        });
        QCOMPARE(DeviceList::BuildDeviceList(), 1);
        QTEST(DeviceList::entries().first().line, "line");
    }

    // The key's uuid decides whenever it has one; the mount point counts only for a key without a
    // uuid. The second and third rows change one of the two at a time to keep these cases apart.
    void keyDriveIsKnownByUuid_data() {
        QTest::addColumn<QString>("keyUuid");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("removedUuid");
        QTest::addColumn<bool>("isKey");
        QTest::newRow("same stick") << "AAAA-0001" << "/media/usb" << "AAAA-0001" << true;
        QTest::newRow("other stick at the same place") << "AAAA-0001" << "/media/usb" << "BBBB-0002" << false;
        QTest::newRow("same stick at another place") << "AAAA-0001" << "/media/other" << "AAAA-0001" << true;
        // The removed stick has a uuid, but the key has none to compare it with, so the equal
        // mount point is enough.
        QTest::newRow("key without uuid") << "" << "/media/usb" << "BBBB-0002" << true;
    }
    void keyDriveIsKnownByUuid() {
        QFETCH(QString, keyUuid);
        DriveInfo key;
        key.mountPoint = QStringLiteral("/media/usb");
        key.uuid = keyUuid;
        DeviceList::setPCLockDrive(key);
        DriveInfo removed;
        QFETCH(QString, mountPoint);
        QFETCH(QString, removedUuid);
        removed.mountPoint = mountPoint;
        removed.uuid = removedUuid;
        QTEST(DeviceList::isPCLockDrive(removed), "isKey");
    }

    void removedVolumesAreNamedByMountPoint() {
        DriveInfo a, b;
        a.mountPoint = QStringLiteral("/media/a");
        b.mountPoint = QStringLiteral("/media/b");
        // The result is the number of drives passed in, and RemovedLetters then returns their
        // mount points in the same order.
        QCOMPARE(DeviceList::DriveMaskToLetters({a, b}), 2);
        QCOMPARE(DeviceList::RemovedLetters(), (QStringList{a.mountPoint, b.mountPoint}));
    }

    void osClassIsNewest() {
        // Zeroed first, so that the 5 can only come from the detection and not from an earlier
        // value.
        appContext().OsVersion = 0;
        DeviceList::DetectOsVersion();
        QCOMPARE(appContext().OsVersion.load(), 5);
    }

private:
    std::unique_ptr<test::FakeMachine> m_machine;
    test::FakeSystem* m_fake = nullptr;
};

QTEST_GUILESS_MAIN(TestDeviceList)
#include "TestDeviceList.moc"
