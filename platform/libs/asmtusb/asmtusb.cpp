// asmtusb: the ASMedia bridge kit. It lists the USB storage devices behind ASMedia bridges from sysfs; the
// bridge's button protocol is not public, so a real device never reports a press.

#include "platform/libs/usbbus/UsbBus.h"

#include <QJsonObject>

#include <cstdint>
#include <cstring>

using namespace qk::usb;

namespace {

constexpr int kRecordBytes = 5242;
constexpr int kMaxRecords = 16;
constexpr int kVendorOffset = 985;
// Where the kit keeps the device's sysfs name in its own part of the record.
constexpr int kNameOffset = 0;
constexpr int kNameBytes = 64;

} // namespace

struct AsmtDeviceRecord {
    unsigned char bytes[kRecordBytes];
};

#define QK_EXPORT extern "C" __attribute__((visibility("default")))

QK_EXPORT int AsmtUtilityLibLoad() { return 1; }

QK_EXPORT int AsmtUtilityLibUnload() { return 1; }

QK_EXPORT int AsmtUSBLib_vScanUSBPort(unsigned char* buffer) {
    if (!buffer)
        return 0;
    int32_t count = 0;
    for (const UsbDevice& device : listDevices()) {
        if (count == kMaxRecords)
            break;
        if (device.vendor != QLatin1String("174c") || !device.massStorage)
            continue;
        unsigned char* record = buffer + 4 + size_t(count) * kRecordBytes;
        std::memset(record, 0, kRecordBytes);
        const QByteArray name = device.name.toLatin1().left(kNameBytes - 1);
        std::memcpy(record + kNameOffset, name.constData(), size_t(name.size()));
        const QByteArray vendor = device.vendor.toLatin1().left(15);
        std::memcpy(record + kVendorOffset, vendor.constData(), size_t(vendor.size()));
        ++count;
    }
    std::memcpy(buffer, &count, sizeof count);
    return count;
}

QK_EXPORT int AsmtUSBLib_bGetOTBStatus(AsmtDeviceRecord record) {
    if (!simEnabled())
        return 0;
    const char* name = reinterpret_cast<const char*>(record.bytes + kNameOffset);
    const QString sysfsName = QString::fromLatin1(name, qsizetype(strnlen(name, kNameBytes)));
    return simDevice(sysfsName).value(QStringLiteral("asmedia")).toInt();
}
