/*
 * Supplies the JMicron steps that OTBThread::Execute runs: bind the library, list devices,
 * identify their chips each cycle, then poll. Poll feeds button states through the one latch,
 * whose rule depends on the chip type.
 */
#include "devices/JMOTBThread.h"

#include <cstring>

namespace qk {

bool JMButtonLatch::Poll(int chipType, const std::function<int()>& read) {
    switch (chipType) {
    case 0:
    case 5:
    case 8:
    case 15: {
        // Here 6 is the press, 0 is ignored and other values arm the latch: reads of 7, 6, 6 give
        // false, true, false.
        const int v = read() & 7;
        if (v != 0 && v != 6)
            m_latched = false;
        else if (v == 6 && !m_latched)
            return m_latched = true;
        return false;
    }
    case 1: {
        // Only bit 0 matters. Reads 6 and 7 differ and arm the latch; an equal pair then counts
        // once.
        const int a = (read() & 7) | 6;
        const int b = (read() & 7) | 6;
        if (b != a)
            m_latched = false;
        else if (!m_latched)
            return m_latched = true;
        return false;
    }
    case 4: {
        // Bit 1 going from 0 to 2 between the reads arms the latch; an equal pair then counts.
        const int a = read() & 2;
        const int b = read() & 2;
        if (b == 2 && a == 0)
            m_latched = false;
        else if (b == a && !m_latched)
            return m_latched = true;
        return false;
    }
    default:
        return false;
    }
}

JMOTBThread::JMOTBThread(QString libraryPath) : OTBThread(std::move(libraryPath)) {}

JMOTBThread::~JMOTBThread() { StopAndWait(); }

bool JMOTBThread::Load() {
    m_module = m_libraryPath.isEmpty() ? JMApiOpen() : JMApiOpenFrom(m_libraryPath);
    if (!m_module) {
        Say("Initalize the API entries fail!\n");
        return false;
    }
    UsbIdList.assign(size_t(kJMUsbIdSlot) * kJMUsbIdCount, '\0');
    return true;
}

void JMOTBThread::Enumerate() {
    std::memset(DriveList, 0, sizeof DriveList);
    std::fill(UsbIdList.begin(), UsbIdList.end(), '\0');
    // The counts are clamped because they later index these buffers. The id list's capacity is 256
    // slots, not its 16384 bytes.
    m_driveCount = qBound(0, JMApiDriveList(DriveList, kJMDriveCount), kJMDriveCount);
    m_usbIdCount = qBound(0, JMApiUsbIdList(UsbIdList.data(), kJMUsbIdCount), kJMUsbIdCount);
}

void JMOTBThread::BeginCycle() {
    ChipTypes.clear();
    if (m_driveCount > 0) {
        for (int j = 0; j < m_driveCount; ++j)
            ChipTypes.push_back(JMApiChipType(DriveList[j]));
    } else {
        for (int j = 0; j < m_usbIdCount; ++j)
            ChipTypes.push_back(JMApiChipTypeById(usbId(j)));
    }
}

bool JMOTBThread::Poll(int i) {
    const char* id = usbId(i);
    if (!std::strstr(id, "152d") || !std::strstr(id, "2329"))
        return false;
    // The id list can be longer than the 27 drives.
    const unsigned char drive = i < kJMDriveCount ? DriveList[i] : 0;
    return m_latch.Poll(ChipTypes[size_t(i)], [drive] { return JMApiButtonState(drive); });
}

void JMOTBThread::Release() {
    JMApiClose(m_module);
    m_module = nullptr;
}

} // namespace qk
