/*
 * Implements the OTBThread steps on top of the asmtusb library. Load resolves its entry points and
 * sizes the scan buffer, Enumerate fills that buffer and takes the device count from it, and Poll
 * asks for the button status of one record. Release unloads the library, after which the resolved
 * pointers must not be called.
 */
#include "devices/ASMOTBThread.h"

#include <cstring>

namespace qk {

namespace {

constexpr int kVendorOffset = 985;
constexpr int kPressed = 6;

} // namespace

ASMOTBThread::ASMOTBThread(QString libraryPath) : OTBThread(std::move(libraryPath)) {}

// The thread has to end here, while the members and overrides it uses still exist; in the base
// destructor they would be gone.
ASMOTBThread::~ASMOTBThread() { StopAndWait(); }

bool ASMOTBThread::Load() {
    const bool loaded = m_libraryPath.isEmpty() ? m_library.load(QStringLiteral("asmtusb.so"))
                                                : m_library.loadAbsolute(m_libraryPath);
    if (loaded) {
        m_libLoad = reinterpret_cast<VoidFn>(m_library.resolve("AsmtUtilityLibLoad"));
        m_libUnload = reinterpret_cast<VoidFn>(m_library.resolve("AsmtUtilityLibUnload"));
        m_scan = reinterpret_cast<ScanFn>(m_library.resolve("AsmtUSBLib_vScanUSBPort"));
        m_status = reinterpret_cast<StatusFn>(m_library.resolve("AsmtUSBLib_bGetOTBStatus"));
    }
    // The pointers start out null, so this also covers a library that did not load.
    if (!m_libLoad || !m_libUnload || !m_scan || !m_status) {
        Say("Initalize the ASM API entries fail!\n");
        m_library.unload();
        return false;
    }
    m_scanBuffer.assign(kAsmtScanBytes, 0);
    return true;
}

void ASMOTBThread::Enumerate() {
    m_libUnload();
    m_libLoad();
    // Cleared so that a scan that writes nothing reads as zero devices instead of the previous
    // result.
    std::fill(m_scanBuffer.begin(), m_scanBuffer.end(), 0);
    m_scan(m_scanBuffer.data());
    int32_t count = 0;
    std::memcpy(&count, m_scanBuffer.data(), sizeof count);
    // The clamp keeps the offsets computed in Poll inside the buffer, whatever count the library
    // reports.
    m_count = qBound(0, int(count), kAsmtMaxRecords);
}

bool ASMOTBThread::Poll(int i) {
    AsmtDeviceRecord record;
    std::memcpy(record.bytes, m_scanBuffer.data() + 4 + size_t(i) * kAsmtRecordBytes, kAsmtRecordBytes);
    const char* vendor = reinterpret_cast<const char*>(record.bytes + kVendorOffset);
    // The length is limited to 16 because the field may lack a terminating zero; upper-casing lets
    // "174c" match too.
    if (QByteArray(vendor, qsizetype(strnlen(vendor, 16))).toUpper() != "174C")
        return false;
    return m_status(record) == kPressed;
}

void ASMOTBThread::Release() {
    m_libUnload();
    m_library.unload();
}

} // namespace qk
