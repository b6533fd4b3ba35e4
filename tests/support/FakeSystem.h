#pragma once
// A fake /proc, /sys and /dev laid out as the kernel and udev lay them out, symbolic links included, for the drive
// list and the drive monitor (QK_PROC_ROOT, QK_SYSFS_ROOT and QK_DEV_ROOT point at it while use() is in force).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace qk::test {

class FakeSystem {
public:
    explicit FakeSystem(const QString& root) : m_root(root) {}

    QString proc() const { return m_root + QStringLiteral("/proc"); }
    QString sys() const { return m_root + QStringLiteral("/sys"); }
    QString dev() const { return m_root + QStringLiteral("/dev"); }
    QString mountInfo() const { return proc() + QStringLiteral("/self/mountinfo"); }

    // Points the drive list at this machine.
    void use() const {
        qputenv("QK_PROC_ROOT", proc().toLocal8Bit());
        qputenv("QK_SYSFS_ROOT", sys().toLocal8Bit());
        qputenv("QK_DEV_ROOT", dev().toLocal8Bit());
    }
    static void useRealSystem() {
        qunsetenv("QK_PROC_ROOT");
        qunsetenv("QK_SYSFS_ROOT");
        qunsetenv("QK_DEV_ROOT");
    }

    bool writeFile(const QString& path, const QByteArray& content, QIODevice::OpenMode mode = QIODevice::WriteOnly) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(mode) && file.write(content) == content.size();
    }

    bool link(const QString& path, const QString& target) const {
        QDir().mkpath(QFileInfo(path).path());
        return QFile::link(target, path);
    }

    // A disk under /sys/devices/<bus>/block/<disk> with an optional partition, linked from class/block and block/.
    bool addDisk(const QString& bus, const QString& disk, const QString& partition, bool removableFlag,
                 const QByteArray& model = {}) const {
        const QString diskPath = QStringLiteral("devices/") + bus + QStringLiteral("/block/") + disk;
        bool ok = writeFile(sys() + u'/' + diskPath + QStringLiteral("/removable"), removableFlag ? "1\n" : "0\n") &&
                  link(sys() + QStringLiteral("/class/block/") + disk, QStringLiteral("../../") + diskPath) &&
                  link(sys() + QStringLiteral("/block/") + disk, QStringLiteral("../") + diskPath);
        if (ok && !model.isEmpty())
            ok = writeFile(sys() + u'/' + diskPath + QStringLiteral("/device/model"), model + "        \n");
        if (ok && !partition.isEmpty()) {
            ok = writeFile(sys() + u'/' + diskPath + u'/' + partition + QStringLiteral("/partition"), "1\n") &&
                 link(sys() + QStringLiteral("/class/block/") + partition,
                      QStringLiteral("../../") + diskPath + u'/' + partition);
        }
        return ok;
    }

    // Appends a mount line as the kernel writes it (a space in the mount point as \040).
    bool addMount(const QString& mountPoint, const QString& device, const QString& fsType) {
        const QByteArray point = QFile::encodeName(mountPoint).replace(" ", "\\040");
        const QByteArray line = QByteArray::number(++m_mountId) + " 22 8:1 / " + point + " rw,relatime - " +
                                fsType.toUtf8() + ' ' + device.toUtf8() + " rw\n";
        return writeFile(mountInfo(), line, QIODevice::Append);
    }

    // Rewrites the table without the mount at mountPoint.
    bool removeMount(const QString& mountPoint) const {
        QFile file(mountInfo());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray point = ' ' + QFile::encodeName(mountPoint).replace(" ", "\\040") + ' ';
        QByteArray kept;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() && !line.contains(point))
                kept += line + '\n';
        file.close();
        return writeFile(mountInfo(), kept, QIODevice::WriteOnly | QIODevice::Truncate);
    }

    // The root filesystem on an NVMe disk: every machine has one.
    bool addRootDisk() {
        return addDisk(QStringLiteral("pci0000:00/0000:00:1d.0/nvme/nvme0"), QStringLiteral("nvme0n1"),
                       QStringLiteral("nvme0n1p2"), false) &&
               addMount(QStringLiteral("/"), QStringLiteral("/dev/nvme0n1p2"), QStringLiteral("ext4"));
    }

    // A USB disk sdX with one partition sdX1 mounted at mountPoint; label and uuid as udev links when given.
    bool addUsbVolume(const QString& disk, const QString& mountPoint, const QString& fsType, const QString& label = {},
                      const QByteArray& model = {}, const QString& uuid = {}) {
        const int port = ++m_usbPort;
        const QString bus = QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-%1/2-%1:1.0/host%1/target%1:0:0/%1:0:0:0")
                                .arg(port);
        const QString partition = disk + u'1';
        bool ok = addDisk(bus, disk, partition, true, model);
        if (ok && !label.isEmpty())
            ok = link(dev() + QStringLiteral("/disk/by-label/") + label, QStringLiteral("../../") + partition);
        if (ok && !uuid.isEmpty())
            ok = link(dev() + QStringLiteral("/disk/by-uuid/") + uuid, QStringLiteral("../../") + partition);
        return ok && addMount(mountPoint, QStringLiteral("/dev/") + partition, fsType);
    }

private:
    QString m_root;
    int m_mountId = 100;
    int m_usbPort = 0;
};

// A machine with only its root disk, in force for the fixture's life.
struct FakeMachine {
    QTemporaryDir dir;
    FakeSystem system{dir.path()};
    FakeMachine() {
        system.addRootDisk();
        system.use();
    }
    ~FakeMachine() { FakeSystem::useRealSystem(); }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;
};

} // namespace qk::test
