/*
 * Checks how the mount table becomes a list of drives: which mounts count, how each is classified
 * and named, and which drive a path belongs to. initTestCase() builds one fake tree of proc, sys
 * and dev that the tests share, and init() points the QK_ root variables at it before each test,
 * with cleanup() unsetting them. The container test switches to a tree of its own, and the
 * real-system test drops the variables to read the host. The free-space tests ask about real
 * temporary folders.
 */
#include "platform/Drives.h"
#include "tests/support/FakeSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qk;
using namespace Qt::Literals::StringLiterals;

// Makes the enum known to Qt's meta-type system, as describesEachDrive_data() uses it for a
// column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(qk::DriveKind)

using test::FakeSystem;

class TestDrives : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsDrivesInMountPointOrder();
    void describesEachDrive_data();
    void describesEachDrive();
    void isFat32_data();
    void isFat32();
    void driveOfUsesComponentBoundaries_data();
    void driveOfUsesComponentBoundaries();
    void computerRootsLeaveOutNetworkOnRequest();
    void containerRootIsFixedAndFileMountsAreNotDrives();
    void realSystemHasRootDrive();
    void freeSpaceOfExistingFolder();
    void freeSpaceOfMissingPathFails();

private:
    bool buildMachine();
    void useRoots(const QString& proc, const QString& sys, const QString& dev);

    // Declared before m_fake, whose initializer reads this folder's path: members are initialized
    // in the order of their declaration.
    QTemporaryDir m_dir;
    FakeSystem m_fake{m_dir.path() + u"/machine"_s};
};

bool TestDrives::buildMachine() {
    // The mount table is a data file of the tests; the disks and links added below have to match
    // the devices it names.
    QFile source(QFINDTESTDATA("data/drives/mountinfo"));
    if (!source.open(QIODevice::ReadOnly) || !m_fake.writeFile(m_fake.proc() + u"/self/mountinfo"_s, source.readAll()))
        return false;
    const QString pci = u"pci0000:00/"_s;
    // The usb part of this path is what marks the disk as sitting on the USB bus.
    const QString usb = pci + u"0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"_s;
    const QString usbDisk = pci + u"0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0"_s;
    // The arguments are the device path in sysfs, the disk, its partition (empty when the disk is
    // used whole) and the removable flag. The chain stops at the first step that fails. The links
    // at its end supply labels and uuids: by-label/STICK and by-uuid/A1B2-C3D4 both lead to sdb1,
    // so that stick gets both.
    return m_fake.addDisk(pci + u"0000:00:1d.0/0000:3d:00.0/nvme/nvme0"_s, u"nvme0n1"_s, u"nvme0n1p2"_s, false) &&
           m_fake.addDisk(u"virtual"_s, u"dm-0"_s, {}, false) && m_fake.addDisk(usb, u"sdb"_s, u"sdb1"_s, true) &&
           m_fake.addDisk(pci + u"0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"_s, u"sr0"_s, {}, true) &&
           m_fake.addDisk(pci + u"0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0"_s, u"sdc"_s, u"sdc1"_s, false) &&
           // USB hard disks report removable 0: the bus alone makes them removable.
           m_fake.addDisk(usbDisk, u"sdd"_s, u"sdd1"_s, false) &&
           // Card readers on the platform bus: the flag alone makes them removable.
           m_fake.addDisk(pci + u"0000:00:14.5/mmc_host/mmc0/mmc0:0001"_s, u"mmcblk0"_s, u"mmcblk0p1"_s, true) &&
           m_fake.addDisk(pci + u"0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"_s, u"sda"_s, u"sda1"_s, false) &&
           m_fake.link(m_fake.dev() + u"/mapper/vg-home"_s, u"../dm-0"_s) &&
           m_fake.link(m_fake.dev() + u"/disk/by-label/STICK"_s, u"../../sdb1"_s) &&
           m_fake.link(m_fake.dev() + u"/disk/by-label/My\\x20Disk"_s, u"../../sdc1"_s) &&
           m_fake.link(m_fake.dev() + u"/disk/by-label/home"_s, u"../../dm-0"_s) &&
           m_fake.link(m_fake.dev() + u"/disk/by-uuid/4c1a7e52-93b0-4f0e-8d2e-3f6a1b2c9d10"_s, u"../../nvme0n1p2"_s) &&
           m_fake.link(m_fake.dev() + u"/disk/by-uuid/A1B2-C3D4"_s, u"../../sdb1"_s);
}

void TestDrives::initTestCase() {
    QVERIFY(m_dir.isValid());
    // A failure here keeps the test functions from running at all, so none of them works on a
    // half-built tree.
    QVERIFY(buildMachine());
}

void TestDrives::useRoots(const QString& proc, const QString& sys, const QString& dev) {
    qputenv("QK_PROC_ROOT", proc.toLocal8Bit());
    qputenv("QK_SYSFS_ROOT", sys.toLocal8Bit());
    qputenv("QK_DEV_ROOT", dev.toLocal8Bit());
}

void TestDrives::init() {
    // Runs before each data row too, so a test that changed the roots cannot affect the next one.
    useRoots(m_fake.proc(), m_fake.sys(), m_fake.dev());
}

void TestDrives::cleanup() {
    // With the variables unset, Drives reads the real system, which realSystemHasRootDrive()
    // relies on.
    qunsetenv("QK_PROC_ROOT");
    qunsetenv("QK_SYSFS_ROOT");
    qunsetenv("QK_DEV_ROOT");
}

void TestDrives::listsDrivesInMountPointOrder() {
    QStringList mountPoints;
    for (const DriveInfo& drive : Drives::list())
        mountPoints << drive.mountPoint;
    // /proc, /sys, /dev, /run, /tmp, /boot/efi, snaps, docker layers and /run/user are never drives.
    const QStringList expected{u"/"_s,
                               u"/home"_s,
                               u"/media/ann/CARD"_s,
                               u"/media/ann/CD"_s,
                               u"/media/ann/My Disk"_s,
                               u"/media/ann/STICK"_s,
                               u"/media/ann/ab"_s,
                               u"/mnt/ram"_s,
                               u"/mnt/share"_s,
                               u"/run/media/ann/BACKUP"_s};
    // The whole list is compared, so an extra mount fails as surely as a missing one. The order
    // goes by character code: STICK comes before ab because capitals sort before small letters.
    QCOMPARE(mountPoints, expected);
}

void TestDrives::describesEachDrive_data() {
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<DriveKind>("kind");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("usb");

    // Without a label the display name is just the mount point; with one, as in the next row, it
    // is the label followed by the mount point in parentheses.
    QTest::newRow("root") << u"/"_s << u"/dev/nvme0n1p2"_s << u"ext4"_s << DriveKind::Fixed << u"/"_s
                          << u"4c1a7e52-93b0-4f0e-8d2e-3f6a1b2c9d10"_s << false;
    // The device keeps the name from the mount table, while the label link leads to dm-0. The
    // label is found only if /dev/mapper/vg-home is followed to dm-0 as well.
    QTest::newRow("device-mapper link") << u"/home"_s << u"/dev/mapper/vg-home"_s << u"ext4"_s << DriveKind::Fixed
                                        << u"home (/home)"_s << QString() << false;
    QTest::newRow("usb stick") << u"/media/ann/STICK"_s << u"/dev/sdb1"_s << u"vfat"_s << DriveKind::Removable
                               << u"STICK (/media/ann/STICK)"_s << u"A1B2-C3D4"_s << true;
    QTest::newRow("usb disk, flag 0") << u"/run/media/ann/BACKUP"_s << u"/dev/sdd1"_s << u"exfat"_s
                                      << DriveKind::Removable << u"/run/media/ann/BACKUP"_s << QString() << true;
    // Removable and usb are separate answers: this card is removable without being on the USB bus.
    QTest::newRow("card reader, flag 1") << u"/media/ann/CARD"_s << u"/dev/mmcblk0p1"_s << u"vfat"_s
                                         << DriveKind::Removable << u"/media/ann/CARD"_s << QString() << false;
    // sr0 carries the removable flag as well, yet being a CD drive takes precedence over
    // Removable.
    QTest::newRow("cd") << u"/media/ann/CD"_s << u"/dev/sr0"_s << u"iso9660"_s << DriveKind::CdRom << u"/media/ann/CD"_s
                        << QString() << false;
    // The label link is named My\x20Disk, and the escape has to be decoded to a blank for the
    // display name.
    QTest::newRow("escaped space") << u"/media/ann/My Disk"_s << u"/dev/sdc1"_s << u"ext4"_s << DriveKind::Fixed
                                   << u"My Disk (/media/ann/My Disk)"_s << QString() << false;
    QTest::newRow("nfs over automount") << u"/mnt/share"_s << u"server:/export/share"_s << u"nfs4"_s
                                        << DriveKind::Network << u"/mnt/share"_s << QString() << false;
    // A tmpfs is not ruled out by its type: this one under /mnt is a drive, while the one at /tmp
    // is not.
    QTest::newRow("user's tmpfs") << u"/mnt/ram"_s << u"tmpfs"_s << u"tmpfs"_s << DriveKind::RamDisk << u"/mnt/ram"_s
                                  << QString() << false;
}

void TestDrives::describesEachDrive() {
    QFETCH(QString, mountPoint);
    const QList<DriveInfo> drives = Drives::list();
    const auto it = std::find_if(drives.begin(), drives.end(),
                                 [&](const DriveInfo& drive) { return drive.mountPoint == mountPoint; });
    // Ends the test when the drive is missing, before the iterator is dereferenced.
    QVERIFY(it != drives.end());
    QTEST(it->device, "device");
    QTEST(it->fsType, "fsType");
    QTEST(it->kind, "kind");
    QTEST(it->displayName(), "displayName");
    QTEST(it->uuid, "uuid");
    QTEST(it->usb, "usb");
}

void TestDrives::isFat32_data() {
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<bool>("fat32");
    QTest::newRow("vfat") << u"vfat"_s << true;
    QTest::newRow("msdos") << u"msdos"_s << true;
    // The name contains "fat", but exFAT is a different file system, so a substring match would be
    // wrong.
    QTest::newRow("exfat") << u"exfat"_s << false;
    QTest::newRow("ntfs3") << u"ntfs3"_s << false;
}

void TestDrives::isFat32() {
    QFETCH(QString, fsType);
    // Only the type is filled in, so the answer cannot depend on a device or a mount point.
    DriveInfo drive;
    drive.fsType = fsType;
    QTEST(drive.isFat32(), "fat32");
}

void TestDrives::driveOfUsesComponentBoundaries_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mountPoint");
    QTest::newRow("inside") << u"/media/ann/ab/x"_s << u"/media/ann/ab"_s;
    // As plain text this path starts with /media/ann/ab, but abc is another folder, so the path
    // belongs to the root drive.
    QTest::newRow("longer sibling name") << u"/media/ann/abc/x"_s << u"/"_s;
    QTest::newRow("mount point itself") << u"/media/ann/STICK"_s << u"/media/ann/STICK"_s;
    QTest::newRow("trailing slash") << u"/media/ann/STICK/"_s << u"/media/ann/STICK"_s;
    QTest::newRow("name with space") << u"/media/ann/My Disk/a b"_s << u"/media/ann/My Disk"_s;
    // The path is cleaned before matching: /mnt/share/../ram/f becomes /mnt/ram/f, which lies on
    // /mnt/ram and not on /mnt/share.
    QTest::newRow("dot-dot cleaned") << u"/mnt/share/../ram/f"_s << u"/mnt/ram"_s;
    // /run/user is no drive, so the search goes on up to the root.
    QTest::newRow("system mount falls to root") << u"/run/user/1000/f"_s << u"/"_s;
    // Both / and /run/media/ann/BACKUP contain this path, and the longer mount point wins.
    QTest::newRow("deepest of nested mounts") << u"/run/media/ann/BACKUP/d"_s << u"/run/media/ann/BACKUP"_s;
}

void TestDrives::driveOfUsesComponentBoundaries() {
    QFETCH(QString, path);
    QTEST(Drives::driveOf(path).mountPoint, "mountPoint");
}

void TestDrives::computerRootsLeaveOutNetworkOnRequest() {
    const QStringList withNetwork = Drives::computerRoots(true);
    QStringList local = withNetwork;
    // Taking out the one network drive and comparing the rest shows that the flag changes neither
    // the other roots nor their order.
    QVERIFY(local.removeOne(u"/mnt/share"_s));
    QCOMPARE(Drives::computerRoots(false), local);
    QCOMPARE(withNetwork.size(), Drives::list().size());
}

void TestDrives::containerRootIsFixedAndFileMountsAreNotDrives() {
    QTemporaryDir container;
    QVERIFY(container.isValid());
    const FakeSystem fake(container.path());
    // Container engines bind single files such as /etc/hosts over the root.
    const QString fileMount = container.path() + u"/hosts"_s;
    // The last mount below names this real file as its mount point, so it can be recognized as a
    // file instead of a folder.
    QVERIFY(fake.writeFile(fileMount, "127.0.0.1 localhost\n"));
    // Of these five mounts only / and /data are drives: /proc and /dev are system mounts, and the
    // last covers a single file.
    const QByteArray mountinfo = "500 450 0:60 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
                                 "501 500 0:62 / /proc rw,nosuid - proc proc rw\n"
                                 "502 500 0:63 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k\n"
                                 "503 500 254:1 /volumes/data /data rw,relatime - ext4 /dev/vdb rw\n"
                                 "504 500 254:2 /hosts " +
                                 QFile::encodeName(fileMount) + " rw,relatime - ext4 /dev/vda1 rw\n";
    QVERIFY(fake.writeFile(fake.proc() + u"/self/mountinfo"_s, mountinfo));
    // Replaces the roots that init() has set; cleanup() unsets them after the test.
    useRoots(fake.proc(), fake.sys(), fake.dev());

    const QList<DriveInfo> drives = Drives::list();
    QCOMPARE(drives.size(), 2);
    QCOMPARE(drives[0].mountPoint, u"/"_s);
    // No disk was added to this tree for the overlay or for vdb, so a drive without sysfs details
    // counts as fixed.
    QCOMPARE(drives[0].kind, DriveKind::Fixed);
    QCOMPARE(drives[1].mountPoint, u"/data"_s);
    QCOMPARE(drives[1].kind, DriveKind::Fixed);
}

void TestDrives::realSystemHasRootDrive() {
    // Called by hand to drop the fake roots. The regular call after the test then finds nothing to
    // unset, which does no harm.
    cleanup();
    const DriveInfo root = Drives::driveOf(u"/"_s);
    QCOMPARE(root.mountPoint, u"/"_s);
    QCOMPARE(root.kind, DriveKind::Fixed);
    QVERIFY(root.totalBytes > 0);
}

void TestDrives::freeSpaceOfExistingFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Starting from zero, the check below also proves that the call filled the value in.
    quint64 freeBytes = 0;
    quint64 totalBytes = 0;
    QVERIFY(Drives::freeSpace(folder.path(), freeBytes, &totalBytes));
    QVERIFY(freeBytes > 0);
    QVERIFY(totalBytes >= freeBytes);
}

void TestDrives::freeSpaceOfMissingPathFails() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    quint64 freeBytes = 0;
    // Neither missing nor deeper exists. The call has to fail and not answer for the nearest
    // folder that does. The total is optional and left out here.
    QVERIFY(!Drives::freeSpace(folder.path() + u"/missing/deeper"_s, freeBytes));
}

QTEST_GUILESS_MAIN(TestDrives)
#include "TestDrives.moc"
