#pragma once
// The JMicron button thread, through the JMicron bridge interface. One press latch serves every device: a
// button already down when polling begins counts only after it was seen released.

#include "devices/JMApi.h"
#include "devices/OTBThread.h"

#include <functional>
#include <vector>

namespace qk {

class JMButtonLatch {
public:
    // One poll of a device of that chip type; read gives the button state. True when a press counts.
    bool Poll(int chipType, const std::function<int()>& read);
    bool Armed() const { return !m_latched; }

private:
    bool m_latched = true;
};

class JMOTBThread final : public OTBThread {
public:
    explicit JMOTBThread(QString libraryPath = {});
    ~JMOTBThread() override;

protected:
    bool Load() override;
    void Enumerate() override;
    bool DevicesKnown() const override { return m_driveCount > 0 || m_usbIdCount > 0; }
    void BeginCycle() override;
    int PolledCount() const override { return int(ChipTypes.size()); }
    bool Poll(int i) override;
    void Release() override;

public:
    unsigned char DriveList[kJMDriveCount] = {};
    std::vector<char> UsbIdList;
    // One chip type per polled entry, as many as were listed.
    std::vector<int> ChipTypes;

private:
    const char* usbId(int i) const { return UsbIdList.data() + size_t(i) * kJMUsbIdSlot; }

    void* m_module = nullptr;
    int m_driveCount = -1;
    int m_usbIdCount = -1;
    JMButtonLatch m_latch;
};

} // namespace qk
