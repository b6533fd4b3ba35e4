/*
 * Builds a temporary directory that stands in for the USB part of sysfs and keeps a JSON file of
 * simulated device state beside it. The two halves are filled separately: addDevice writes the
 * attribute files, while setDevice and update write the JSON entry, with only the device name
 * tying them together. The JSON methods reopen the file on each call and hold a flock while they
 * use it, so the fixture and another process that locks the same file can take turns. Code under
 * test must read the environment variables while the fixture is alive.
 */
#pragma once
// A fake sysfs tree of USB devices and the description file of their simulated behaviour, named by the
// variables the bridge libraries read (QK_SYSFS_ROOT, QK_USB_SIM) for the fixture's life.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qk::test {

struct FakeUsbDevice {
    QString name;
    QString vendor = QStringLiteral("152d");
    QString product = QStringLiteral("2329");
    QString serial = QStringLiteral("SER1");
    QString disk = QStringLiteral("sdb");
    bool massStorage = true;
    bool hub = false;
    QString productName = QStringLiteral("Drive");
    QString manufacturer = QStringLiteral("Maker");
    QString dev = QString(); // the disk's "major:minor"; none when empty
};

class UsbSimFixture {
public:
    UsbSimFixture() {
        QDir().mkpath(devicesDir());
        writeSim(QJsonObject{{QStringLiteral("devices"), QJsonObject()}});
        qputenv("QK_SYSFS_ROOT", QFile::encodeName(m_dir.path() + QStringLiteral("/sys")));
        qputenv("QK_USB_SIM", QFile::encodeName(simPath()));
    }
    ~UsbSimFixture() {
        qunsetenv("QK_SYSFS_ROOT");
        qunsetenv("QK_USB_SIM");
    }

    QString devicesDir() const { return m_dir.path() + QStringLiteral("/sys/bus/usb/devices"); }
    QString simPath() const { return m_dir.path() + QStringLiteral("/usb-sim.json"); }

    // For name "1-2" with the default disk, the block folder becomes
    // 1-2/1-2:1.0/host0/target0:0:0/0:0:0:0/block/sdb. A hub gets no interface folder, and a
    // storage device with an empty disk gets an interface but no block folder. The bus number is
    // fixed at 1, so devices that must differ by number need their own devnum.
    void addDevice(const FakeUsbDevice& d, int devnum = 2) {
        const QString folder = devicesDir() + QLatin1Char('/') + d.name;
        QDir().mkpath(folder);
        write(folder, "idVendor", d.vendor);
        write(folder, "idProduct", d.product);
        write(folder, "serial", d.serial);
        write(folder, "product", d.productName);
        write(folder, "manufacturer", d.manufacturer);
        write(folder, "busnum", QStringLiteral("1"));
        write(folder, "devnum", QString::number(devnum));
        write(folder, "bDeviceClass", d.hub ? QStringLiteral("09") : QStringLiteral("00"));
        if (d.hub)
            return;
        const QString iface = folder + QLatin1Char('/') + d.name + QStringLiteral(":1.0");
        QDir().mkpath(iface);
        write(iface, "bInterfaceClass", d.massStorage ? QStringLiteral("08") : QStringLiteral("03"));
        if (d.massStorage && !d.disk.isEmpty()) {
            const QString block = iface + QStringLiteral("/host0/target0:0:0/0:0:0:0/block/") + d.disk;
            QDir().mkpath(block);
            if (!d.dev.isEmpty())
                write(block, "dev", d.dev);
        }
    }
    // Removes only the sysfs folder; the device's JSON entry stays and can still be read with
    // device() and log().
    void removeDevice(const QString& name) { QDir(devicesDir() + QLatin1Char('/') + name).removeRecursively(); }

    QJsonObject sim() const {
        QFile file(simPath());
        file.open(QIODevice::ReadOnly);
        ::flock(file.handle(), LOCK_SH);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // An unknown name yields an empty object, not an error, so update() on such a name creates the
    // entry.
    QJsonObject device(const QString& name) const {
        return sim().value(QStringLiteral("devices")).toObject().value(name).toObject();
    }
    // Replaces the whole entry and leaves the other devices as they were. The exclusive lock
    // covers both the read and the rewrite, and is let go when the QFile closes at the end of the
    // scope.
    void setDevice(const QString& name, const QJsonObject& device) {
        QFile file(simPath());
        file.open(QIODevice::ReadWrite);
        ::flock(file.handle(), LOCK_EX);
        QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        QJsonObject devices = root.value(QStringLiteral("devices")).toObject();
        devices.insert(name, device);
        root.insert(QStringLiteral("devices"), devices);
        file.resize(0);
        // readAll() left the position at the old end, and resize() does not rewind it; writing
        // from there would put a gap of zero bytes before the JSON.
        file.seek(0);
        file.write(QJsonDocument(root).toJson());
    }
    // Changes some fields of a device's entry.
    void update(const QString& name, const QJsonObject& fields) {
        QJsonObject entry = device(name);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            entry.insert(it.key(), it.value());
        setDevice(name, entry);
    }
    QJsonArray log(const QString& name) const { return device(name).value(QStringLiteral("log")).toArray(); }
    QJsonObject ata(const QString& name) const { return device(name).value(QStringLiteral("ata")).toObject(); }

private:
    static void write(const QString& folder, const char* file, const QString& text) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(file));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8() + '\n');
    }
    void writeSim(const QJsonObject& root) {
        QFile f(simPath());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QJsonDocument(root).toJson());
    }

    // Destroyed after the destructor body, so the variables are unset before the tree they name is
    // deleted.
    QTemporaryDir m_dir;
};

// A JMicron drive with the security feature set and nothing set, at sysfs name `name`.
inline QJsonObject plainDrive(const QString& inquiry = QStringLiteral("j329")) {
    return QJsonObject{{QStringLiteral("inquiry"), inquiry},
                       {QStringLiteral("ata"), QJsonObject{{QStringLiteral("supported"), true}}}};
}

} // namespace qk::test
