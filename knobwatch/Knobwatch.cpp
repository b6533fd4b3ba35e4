/*
 * Finds USB storage devices that answer a vendor string request with "GENE" and lets a caller poll
 * each one's button state. The create call walks the bus and fills fixed tables; the query call
 * finds a record by its hub handle and port and asks that device again through the file opened in
 * the walk. Both go through the same request and signature check, or take the reply from simulated
 * data. The tables are shared without a lock, so calls must not overlap. Records and handles last
 * until the next create or destroy call.
 */
#include "knobwatch/Knobwatch.h"

#include "platform/libs/usbbus/UsbBus.h"

#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace qk::usb;

namespace {

constexpr int kMaxRecords = 64;
constexpr int kMaxHubs = 128;
constexpr int kReplyBytes = 255;

DEVICE_INFO g_records[kMaxRecords];
// Per record: the device file opened at the walk (real devices) and the sysfs name (simulated ones).
int g_deviceFds[kMaxRecords];
char g_names[kMaxRecords][32];
int g_count = 0;
// Hub handles are places in this table plus one; 0 is never a handle.
char g_hubs[kMaxHubs][32];
int g_hubCount = 0;

// Closes the files of the filled records only; simulated ones hold -1. With the count back at 0, a
// second call closes nothing. The zeroing matters as well: later names are copied in without a
// terminator and rely on the zeros behind them.
void release() {
    for (int i = 0; i < g_count; ++i)
        if (g_deviceFds[i] >= 0)
            ::close(g_deviceFds[i]);
    std::memset(g_records, 0, sizeof g_records);
    std::memset(g_names, 0, sizeof g_names);
    std::memset(g_hubs, 0, sizeof g_hubs);
    g_count = 0;
    g_hubCount = 0;
}

// Gives a hub the same handle for the whole walk: devices on 1-3.1 and 1-3.4 share one and differ
// by port. A name that doesn't fit, or a full table, gives 0, and the caller then drops the
// device.
uint32_t hubHandle(const QString& hub) {
    const QByteArray name = hub.toLatin1();
    for (int i = 0; i < g_hubCount; ++i)
        if (name == g_hubs[i])
            return uint32_t(i + 1);
    if (g_hubCount == kMaxHubs || name.size() >= int(sizeof g_hubs[0]))
        return 0;
    std::memcpy(g_hubs[g_hubCount], name.constData(), size_t(name.size()));
    return uint32_t(++g_hubCount);
}

// "1-2" is on port 2 of root hub usb1, "1-3.4" on port 4 of hub 1-3; anything deeper is not walked.
bool placeOf(const QString& name, QString& hub, uint32_t& port) {
    const int dash = name.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return false;
    const QStringList ports = name.mid(dash + 1).split(QLatin1Char('.'));
    if (ports.size() > 2)
        return false;
    bool ok = false;
    port = ports.last().toUInt(&ok);
    if (!ok || port == 0)
        return false;
    // For "1-2" the part before the dash gives "usb1"; for "1-3.4" the part before the last dot
    // gives "1-3".
    hub = ports.size() == 1 ? QStringLiteral("usb") + name.left(dash) : name.left(name.lastIndexOf(QLatin1Char('.')));
    return true;
}

// The vendor string descriptor at index FFh, language 1, as the bridge answers it.
bool requestVendorString(int fd, unsigned char* reply) {
    usbdevfs_ctrltransfer transfer {};
    transfer.bRequestType = 0x80;
    transfer.bRequest = 0x06;
    transfer.wValue = 0x03FF;
    transfer.wIndex = 0x0001;
    transfer.wLength = kReplyBytes;
    // In milliseconds, so a silent device can hold up a walk or a query for half a second.
    transfer.timeout = 500;
    transfer.data = reply;
    const int got = ::ioctl(fd, USBDEVFS_CONTROL, &transfer);
    // Two bytes are enough, since callers pass a zeroed buffer: a shorter reply leaves zeros that
    // fail the later comparisons.
    return got >= 2;
}

bool simulatedReply(const char* name, unsigned char* reply) {
    const QJsonObject device = simDevice(QString::fromLatin1(name));
    // A missing "access" counts as true; false makes the device behave like one that cannot be
    // asked.
    if (device.isEmpty() || !device.value(QStringLiteral("access")).toBool(true))
        return false;
    // The reply is given as hex: 47454E45AAAA yields "GENE" and two AA bytes, which a query
    // reports as 1.
    const QByteArray bytes = QByteArray::fromHex(device.value(QStringLiteral("genesys")).toString().toLatin1());
    if (bytes.size() < 2)
        return false;
    std::memcpy(reply, bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), kReplyBytes)));
    return true;
}

bool isGenesys(const unsigned char* reply) { return std::memcmp(reply, "GENE", 4) == 0; }

void copyText(char (&field)[64], const QString& text) {
    // The limit of 63 bytes keeps the last one for the terminator.
    const QByteArray bytes = cutUtf8(text.toUtf8(), int(sizeof field) - 1);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    field[bytes.size()] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CreateGenesysDevice(DEVICE_INFO** out, uint8_t* count) {
    if (count)
        *count = 0;
    release();
    const bool simulated = simEnabled();
    for (const UsbDevice& device : listDevices()) {
        if (g_count == kMaxRecords)
            break;
        QString hub;
        uint32_t port = 0;
        // Only Genesys devices are asked: a request for string FFh goes to no other maker's device.
        if (device.vendor != QLatin1String("05e3") || device.hub || !device.massStorage ||
            !placeOf(device.name, hub, port))
            continue;
        const QByteArray name = device.name.toLatin1();
        if (name.size() >= int(sizeof g_names[0]))
            continue;
        unsigned char reply[kReplyBytes] = {};
        int fd = -1;
        bool answered = false;
        if (simulated) {
            answered = simulatedReply(name.constData(), reply);
        } else {
            char path[64];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", device.busnum, device.devnum);
            // usbfs takes control transfers only on a file opened for writing too.
            fd = ::open(path, O_RDWR | O_CLOEXEC);
            answered = fd >= 0 && requestVendorString(fd, reply);
        }
        // The hub gets its handle only after the signature matched, so devices that are dropped
        // for their reply use up no table place.
        const uint32_t hubId = answered && isGenesys(reply) ? hubHandle(hub) : 0;
        if (!hubId) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        DEVICE_INFO& record = g_records[g_count];
        // The ids are hex text: "05e3" becomes 0x05E3.
        record.idVendor = uint16_t(device.vendor.toUShort(nullptr, 16));
        record.idProduct = uint16_t(device.product.toUShort(nullptr, 16));
        const QByteArray disk = device.disk.toLatin1();
        // A disk name too long for the field is left empty rather than cut, as part of a name
        // could point to another disk.
        if (disk.size() < int(sizeof record.driveLetter))
            std::memcpy(record.driveLetter, disk.constData(), size_t(disk.size()));
        copyText(record.manufacturer, device.manufacturer);
        copyText(record.product, device.productName);
        copyText(record.serial, device.serial);
        record.hub = hubId;
        record.port = port;
        // The file stays open for later queries and now belongs to the record; release() closes
        // it.
        g_deviceFds[g_count] = fd;
        std::memcpy(g_names[g_count], name.constData(), size_t(name.size()));
        ++g_count;
    }
    if (count)
        *count = uint8_t(g_count);
    // With no device found, out is left untouched, so the caller must go by the result or the
    // count.
    if (g_count == 0)
        return 0;
    // The caller gets the table itself, not a copy, and must not free it.
    if (out)
        *out = g_records;
    return 1;
}

extern "C" __attribute__((visibility("default"))) int QueryButtonStatus(uint32_t hub, uint32_t port) {
    for (int i = 0; i < g_count; ++i) {
        if (g_records[i].hub != hub || g_records[i].port != port)
            continue;
        unsigned char reply[kReplyBytes] = {};
        // Each query sends a new request, so the result is the state at this moment. A record
        // without a file is a simulated one and is looked up by name.
        const bool answered = g_deviceFds[i] >= 0 ? requestVendorString(g_deviceFds[i], reply)
                                                  : simulatedReply(g_names[i], reply);
        // 0 also covers a failed request or a changed signature, just as an unknown hub and port
        // do below; it doesn't prove that the device is still there.
        return answered && isGenesys(reply) && reply[4] == 0xAA && reply[5] == 0xAA ? 1 : 0;
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) void DestroyGenesysDevice() { release(); }
