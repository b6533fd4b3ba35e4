// JMUsbDll: the JMicron bridge library. Devices come from sysfs; an INQUIRY is sent here, the ATA commands go
// through the privileged helper kavra-ata, which alone may pass a command to a disk. The bridge's button and
// register protocol is not public: a real bridge reports no press and no register here.
//
// A build may leave an export out by renaming it (-D<export>=<other name>), so that a user of the library can be
// tried against an incomplete one.

#include "platform/libs/usbbus/UsbBus.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace qk::usb;

namespace {

constexpr int kUsbIdSlot = 64;
constexpr unsigned kRegisterRead = 0xFF;

std::optional<UsbDevice> deviceByDrive(unsigned char drive) {
    const QList<UsbDevice> devices = jmicronDevices();
    if (drive < 1 || drive > devices.size())
        return std::nullopt;
    return devices[drive - 1];
}

std::optional<UsbDevice> deviceById(const char* usbId) {
    if (!usbId)
        return std::nullopt;
    return resolveUsbId(QByteArray(usbId, qsizetype(strnlen(usbId, kUsbIdSlot))));
}

quint32 readU32(const unsigned char* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }

int inquiry(const std::optional<UsbDevice>& device, unsigned char* reply, int size) {
    if (!device || !reply || size < 40)
        return -1;
    std::memset(reply, 0, size_t(size));
    if (simEnabled()) {
        const QByteArray id = simDevice(device->name).value(QStringLiteral("inquiry")).toString().toLatin1();
        std::memcpy(reply + 8, "JMicron ", 8);
        std::memcpy(reply + 36, id.constData(), size_t(qMin<qsizetype>(id.size(), 4)));
        return 40;
    }
    unsigned char cdb[6] = {0x12, 0, 0, 0, 40, 0};
    const int fd = openDisk(*device, O_RDONLY | O_NONBLOCK);
    const bool ok = scsiCommand(fd, cdb, sizeof cdb, reply, 40, true, 5000);
    if (fd >= 0)
        ::close(fd);
    return ok ? 40 : -1;
}

int execute(const std::optional<UsbDevice>& device, const void* block, void* data, unsigned int length) {
    if (!device || !block)
        return -1;
    const auto* cb = static_cast<const unsigned char*>(block);
    const quint32 direction = readU32(cb);
    const quint32 transfer = readU32(cb + 4);
    const unsigned deviceRegister = cb[18];
    const unsigned command = cb[19];
    if (transfer > length || (transfer && !data))
        return -1;
    if (command == kRegisterRead) {
        const QJsonObject sim = simDevice(device->name);
        if (!simEnabled() || !sim.contains(QStringLiteral("register")) || transfer < 2)
            return -1;
        const int value = sim.value(QStringLiteral("register")).toInt();
        auto* out = static_cast<unsigned char*>(data);
        out[0] = value & 0xFF;
        out[1] = (value >> 8) & 0xFF;
        return 0;
    }
    const QByteArray usbId = usbIdText(*device);
    const QByteArray header = QByteArrayLiteral("ATA ") + QByteArray::number(command, 16) + ' ' +
                              QByteArray::number(deviceRegister, 16) + ' ' + QByteArray::number(direction) + ' ' +
                              QByteArray::number(transfer) + '\n' + usbId + '\n';
    // One allocation of the final size: no copy of the data block is left behind in freed memory.
    QByteArray request;
    request.reserve(header.size() + qsizetype(transfer) + 1);
    request.append(header);
    if (direction == 0 && transfer)
        request.append(static_cast<const char*>(data), qsizetype(transfer));
    QByteArray reply;
    const bool ok = runAtaHelper(request, &reply, int(transfer));
    wipe(request);
    if (ok && direction == 1) {
        if (reply.size() != qsizetype(transfer))
            return -1;
        std::memcpy(data, reply.constData(), transfer);
    }
    return ok ? 0 : -1;
}

} // namespace

#define QK_EXPORT extern "C" __attribute__((visibility("default")))

QK_EXPORT int GetDriveList(unsigned char* buffer, int capacity) {
    if (!buffer || capacity <= 0)
        return 0;
    const int count = qMin(int(jmicronDevices().size()), qMin(capacity, 255));
    for (int i = 0; i < count; ++i)
        buffer[i] = static_cast<unsigned char>(i + 1);
    return count;
}

QK_EXPORT int GetUsbIdList(char* buffer, int capacity) {
    if (!buffer || capacity <= 0)
        return 0;
    const QList<UsbDevice> devices = jmicronDevices();
    const int count = qMin(int(devices.size()), capacity);
    for (int i = 0; i < count; ++i) {
        const QByteArray text = usbIdText(devices[i]);
        std::memset(buffer + i * kUsbIdSlot, 0, kUsbIdSlot);
        std::memcpy(buffer + i * kUsbIdSlot, text.constData(), size_t(qMin<qsizetype>(text.size(), kUsbIdSlot - 1)));
    }
    return count;
}

QK_EXPORT int ATACBExecute(unsigned char drive, const void* block, void* data, unsigned int length, int) {
    return execute(deviceByDrive(drive), block, data, length);
}

QK_EXPORT int ATACBExecuteEx(const char* usbId, const void* block, void* data, unsigned int length, int) {
    return execute(deviceById(usbId), block, data, length);
}

QK_EXPORT int JMGetButtonStatus(unsigned char drive, unsigned char* reply, int size) {
    if (!reply || size <= 0)
        return -1;
    std::memset(reply, 0, size_t(size));
    const auto device = deviceByDrive(drive);
    if (!device || !simEnabled())
        return 0;
    const QByteArray bytes =
        QByteArray::fromHex(simDevice(device->name).value(QStringLiteral("button")).toString().toLatin1());
    std::memcpy(reply, bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), size)));
    return 0;
}

QK_EXPORT int JMInquiry(unsigned char drive, unsigned char* reply, int size) {
    return inquiry(deviceByDrive(drive), reply, size);
}

QK_EXPORT int JMInquiryEx(const char* usbId, unsigned char* reply, int size) {
    return inquiry(deviceById(usbId), reply, size);
}

// The rest of the library's interface: present for its users' binding, with nothing behind it.
#define QK_JM_UNSUPPORTED(name) QK_EXPORT int name() { return -1; }
#include "platform/libs/JMUsbDll/Unsupported.inc"
