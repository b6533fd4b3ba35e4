#pragma once
// What the bridge libraries and the disk helper share: USB devices read from sysfs, the USB-id text that names a
// JMicron device, the simulated devices of a description file, and the privileged disk helper's launch.
//
// Only the stand-in vendor libraries and the helper use this; the program never reads sysfs for them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace qk::usb {

// The helper run through pkexec trusts no variable of its environment: no other sysfs, no simulation.
void setTrustEnvironment(bool trust);

QString sysfsRoot();
QString devicesDir();

struct UsbDevice {
    QString name; // sysfs name: "1-2", "1-3.4", "usb1"
    QString path; // canonical sysfs folder
    QString vendor;
    QString product;
    QString manufacturer;
    QString productName;
    QString serial;
    QString disk; // kernel name of the disk below it, empty when none
    QString diskDev; // the disk's "major:minor" as sysfs gives it
    int busnum = 0;
    int devnum = 0;
    bool hub = false;
    bool massStorage = false;
};

// Every USB device (interfaces left out), sorted by sysfs name.
QList<UsbDevice> listDevices();
std::optional<UsbDevice> readDevice(const QString& name);
// One attribute file's text, trimmed; empty when it cannot be read.
QString readAttribute(const QString& folder, const char* attribute);

// JMicron devices with a disk below, in the order their drive bytes count.
QList<UsbDevice> jmicronDevices();
// "152d:<product>:<sysfs name>:<serial>", lower-case hex, at most 63 bytes.
QByteArray usbIdText(const UsbDevice& device);
// The JMicron device a USB-id text names now, when it is still there.
std::optional<UsbDevice> resolveUsbId(const QByteArray& text);

// Bytes cut to at most max without splitting a UTF-8 character.
QByteArray cutUtf8(const QByteArray& text, int max);

// The simulated devices of the file that QK_USB_SIM names, keyed by sysfs name.
bool simEnabled();
// The device's entry as the file holds it now; empty when there is none.
QJsonObject simDevice(const QString& name);

// The description file opened for a change, under an exclusive lock until destroyed.
class SimFile {
public:
    SimFile();
    ~SimFile();
    SimFile(const SimFile&) = delete;
    SimFile& operator=(const SimFile&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    // The device entry, with a pending replug applied (an enabled drive comes back locked).
    QJsonObject device(const QString& name);
    void setDevice(const QString& name, const QJsonObject& device);
    bool save();

private:
    int m_fd = -1;
    QJsonObject m_root;
};

// Opens /dev/<disk> of the device, and keeps it only when the node opened is the disk that sysfs found below the
// device (a block device of the same number): a node swapped between the look-up and the open is never used.
// -1 otherwise.
int openDisk(const UsbDevice& device, int flags);
// One SCSI command through SG_IO on a disk that openDisk opened. True when the device completed it.
bool scsiCommand(int fd, unsigned char* cdb, int cdbLength, void* data, int length, bool fromDevice, int timeoutMs);

// Runs the disk helper beside the library that calls this, with request on its standard input; its standard
// output, up to replyMax bytes, goes to reply. True when the helper reported success.
bool runAtaHelper(const QByteArray& request, QByteArray* reply = nullptr, int replyMax = 0);

// Overwrites a buffer that held a password.
void wipe(void* data, size_t size);
void wipe(QByteArray& data);

} // namespace qk::usb
