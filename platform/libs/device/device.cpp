// device: re-enumerates the disks after a drive-lock change, so that an unlocked drive's partitions appear. The
// privileged helper re-reads the partition tables of the disks under JMicron bridges, whatever the system.

#include "platform/libs/usbbus/UsbBus.h"

extern "C" __attribute__((visibility("default"))) int VDS_Reenumerate() {
    return qk::usb::runAtaHelper(QByteArrayLiteral("REREAD\n")) ? 0 : -1;
}
