/*
 * Declares the button thread for asmtusb devices and the fixed layout of the scan result that its
 * library fills in.
 */
#pragma once
// The ASMedia button thread, through the ASMedia kit asmtusb.

#include "devices/OTBThread.h"

#include <vector>

namespace qk {

constexpr int kAsmtRecordBytes = 5242;
constexpr int kAsmtMaxRecords = 16;
// A 4-byte count followed by the records: 4 + 5242 * 16 = 83876 bytes.
constexpr int kAsmtScanBytes = 4 + kAsmtRecordBytes * kAsmtMaxRecords;

// Handed to StatusFn by value, so its size is part of the library's calling convention and must
// not change.
struct AsmtDeviceRecord {
    unsigned char bytes[kAsmtRecordBytes];
};

class ASMOTBThread final : public OTBThread {
public:
    explicit ASMOTBThread(QString libraryPath = {});
    ~ASMOTBThread() override;

protected:
    bool Load() override;
    void Enumerate() override;
    bool DevicesKnown() const override { return m_count > 0; }
    int PolledCount() const override { return m_count; }
    bool Poll(int i) override;
    void Release() override;

private:
    using VoidFn = int (*)();
    using ScanFn = int (*)(unsigned char*);
    using StatusFn = int (*)(AsmtDeviceRecord);
    VoidFn m_libLoad = nullptr;
    VoidFn m_libUnload = nullptr;
    ScanFn m_scan = nullptr;
    StatusFn m_status = nullptr;
    // Sized in Load, filled by Enumerate and read by Poll, so the calls must come in that order.
    std::vector<unsigned char> m_scanBuffer;
    int m_count = 0;
};

} // namespace qk
