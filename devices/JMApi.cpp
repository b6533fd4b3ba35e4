/*
 * Loads the JMicron bridge library, keeps pointers to the entries the program calls, and turns raw
 * replies into chip types, button states and security results. JMApiLoadFrom walks kGroups and
 * hands each resolved name to record, which fills g_entries; the wrappers then call through those
 * pointers under the mutex and answer 0 or false while nothing is bound. Identification reads an
 * inquiry reply first and falls back to a chip register. Each successful load needs one matching
 * free, because g_opens decides when the pointers are cleared.
 */
#include "devices/JMApi.h"

#include <QCoreApplication>
#include <QFile>

#include <array>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>

namespace qk {

namespace {

// Names that must all be found, or loading stops with the failure text, after which the loader
// prints the newline.
struct Group {
    std::initializer_list<const char*> names;
    const char* failure;
};

// The suffix is joined by string literal concatenation, so it must be a literal: "Ex" gives
// "JMGetButtonStatusEx". dlsym looks names up literally, so each spelling has to match the
// library's export exactly.
#define QK_JM_FLASH(suffix)                                                                                        \
    "JMGetChipInfo" suffix, "JMGetButtonLayout" suffix, "JMGetButtonStatus" suffix,                                \
        "JMParallelFlashCommandCode" suffix, "JMParallelFlashErase" suffix, "JMParallelFlashRead" suffix,          \
        "JMParallelFlashProgramming" suffix, "JMParallelFlahStatus" suffix, "JMChange2InRom" suffix,               \
        "JMGetSATAInfo" suffix, "JMATAPassThrough" suffix, "JMSMARTReturnStatus" suffix
#define QK_JM_SERIAL(suffix)                                                                                       \
    "JMInquiry" suffix, "JMSerialFlashRead" suffix, "JMSerialFlashProgramming" suffix, "JMSerialFlashStatus" suffix, \
        "JMSerialFlashChipErase" suffix, "JMSerialFlashSectorErase" suffix, "JMSerialFlashReadID" suffix,          \
        "JMSerialFlashVenderWrCMD" suffix, "JMSerialFlashVenderReadData" suffix,                                   \
        "JMSerialFlashVenderWriteData" suffix, "JMSerialFlashType" suffix

// Checked in this order; the first incomplete group ends the load. The names add up to 64 (4 + 2 +
// 12 + 12 + 11 + 11 + 2 + 4 + 2 + 2 + 2), the size of g_resolved, so a name added here needs that
// array enlarged.
const Group kGroups[] = {
    {{"GetDriveList", "GetUsbIdList", "ATACBExecute", "ATACBExecuteEx"}, "JM33x DLL APIs function pointers get fail!"},
    {{"JMSafeRemove", "JMSafeRemoveEx"}, "JM33x  DLL APIs Safe Remove function pointers get fail!"},
    {{QK_JM_FLASH("")}, "JM336 DLL APIs function pointers get fail!"},
    {{QK_JM_FLASH("Ex")}, "JM336 DLL APIs Ex function pointers get fail!"},
    {{QK_JM_SERIAL("")}, "JM33x DLL APIs function pointers get fail!"},
    {{QK_JM_SERIAL("Ex")}, "JM33x DLL APIs Ex function pointers get fail!"},
    {{"JM329CheckVer", "JM329CheckVerEx"}, "JM329 Check Chip Version DLL APIs function pointers get fail!"},
    {{"JM5XXSerialFlashRead", "JM5XXSerialFlashProgramming", "JM5XXSerialFlashReadEx",
      "JM5XXSerialFlashProgrammingEx"},
     "JM35X/5xx DLL APIs function pointers get fail!"},
    {{"JMGetATACommandStatus", "JMGetATACommandStatusEx"},
     "ATA command get status DLL APIs function pointers get fail!"},
    {{"JMScsiCdbPassThrough", "JMScsiCdbPassThroughEx"},
     "SCSI CDB Pass Through DLL APIs function pointers get fail!"},
    {{"JMGetDiskLetterEx", "JMGetUsbId"}, "JMGetDiskLetterEx / JMGetUsbId DLL APIs function pointers get fail!"},
};

using DriveListFn = int (*)(unsigned char*, int);
using UsbIdListFn = int (*)(char*, int);
using ExecuteFn = int (*)(unsigned char, const void*, void*, unsigned int, int);
using ExecuteExFn = int (*)(const char*, const void*, void*, unsigned int, int);
using ButtonFn = int (*)(unsigned char, unsigned char*, int);
using InquiryFn = int (*)(unsigned char, unsigned char*, int);
using InquiryExFn = int (*)(const char*, unsigned char*, int);

// The seven entry points that are called; the others are only resolved.
struct EntryPoints {
    DriveListFn GetDriveList = nullptr;
    UsbIdListFn GetUsbIdList = nullptr;
    ExecuteFn ATACBExecute = nullptr;
    ExecuteExFn ATACBExecuteEx = nullptr;
    ButtonFn JMGetButtonStatus = nullptr;
    InquiryFn JMInquiry = nullptr;
    InquiryExFn JMInquiryEx = nullptr;
};

EntryPoints g_entries;
std::array<void*, 64> g_resolved {};
// Successful loads not yet freed.
int g_opens = 0;

// Flushes at once, so the line also shows promptly when standard output is a pipe or a file.
void say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Whole names are compared, so "JMInquiryEx" cannot land in the JMInquiry slot, whose first
// parameter has another type.
template <typename Fn> void take(Fn& slot, const char* name, const char* wanted, void* address) {
    if (std::strcmp(name, wanted) == 0)
        slot = reinterpret_cast<Fn>(address);
}

// A name that matches no slot leaves g_entries unchanged; a further entry to be called needs a
// member there and a line here.
void record(const char* name, void* address) {
    take(g_entries.GetDriveList, name, "GetDriveList", address);
    take(g_entries.GetUsbIdList, name, "GetUsbIdList", address);
    take(g_entries.ATACBExecute, name, "ATACBExecute", address);
    take(g_entries.ATACBExecuteEx, name, "ATACBExecuteEx", address);
    take(g_entries.JMGetButtonStatus, name, "JMGetButtonStatus", address);
    take(g_entries.JMInquiry, name, "JMInquiry", address);
    take(g_entries.JMInquiryEx, name, "JMInquiryEx", address);
}

void forget() {
    g_entries = {};
    g_resolved.fill(nullptr);
}

struct Chip {
    const char id[5];
    int type;
    const char* line;
};

// j355 and j356 share type 11, so the type alone does not tell them apart.
const Chip kChips[] = {
    {"j336", 2, "JMicron 20336 USB to SATA X 2 Bridge\n"},
    {"j335", 1, "JMicron 20335 USB to PATA Bridge\n"},
    {"j339", 4, "JMicron 20339 USB to SATA Bridge\n"},
    {"j329", 5, "JMicron 20329 USB to SATA Bridge\n"},
    {"j352", 6, "JMicron 20352/20351 USB to SATA Bridge\n"},
    {"j353", 7, "JMicron 353 1394a + Hi-Speed USB to SATA Bridge\n"},
    {"j355", 11, "JMicron 355 1394ab + Hi-Speed USB to SATA Bridge\n"},
    {"j356", 11, "JMicron 356 1394ab + Hi-Speed USB to SATA Bridge\n"},
    {"j509", 8, "JMicron 509 USB to SATA Bridge\n"},
    {"j519", 9, "JMicron 519 USB to SATA Bridge\n"},
    {"j551", 12, "JMicron JMS551/539 SuperSpeed USB to SATA II 3.0G Bridge\n"},
};

// Indexed by two register bits, so the order matters: 0 to 3 become types 13 to 16.
const char* const kRegisterChips[] = {
    "JM20337 Hi-Speed USB to SATA and PATA Combo Bridge",
    "JM20338 SATA and Hi-Speed USB to PATA Combo Bridge",
    "JM20339 Hi-Speed USB to SATA Bridge",
    "JM20335 Hi-Speed USB to PATA Bridge",
};

// The lock is held by the caller; inquire and readRegister call into the library.
template <typename Inquire, typename ReadRegister> int identifyChip(Inquire inquire, ReadRegister readRegister) {
    // The chip id is looked for in the last four bytes, at offsets 36 to 39.
    unsigned char reply[40] = {};
    int type = 0;
    if (inquire(reply) > 0) {
        for (const Chip& chip : kChips)
            if (std::memcmp(reply + 36, chip.id, 4) == 0) {
                say(chip.line);
                type = chip.type;
                break;
            }
        // Reached only when the inquiry answered without a listed id; a failed inquiry skips the
        // register and leaves type 0.
        if (type == 0) {
            unsigned char value[2] = {};
            if (readRegister(value)) {
                // Joins the bytes low byte first and takes bits 5 and 6. With {0x40, 0x00}, 0x40
                // >> 5 is 2, so the type is 15 and the JM20339 line is printed.
                const int bits = ((value[0] | value[1] << 8) >> 5) & 3;
                type = 13 + bits;
                say(kRegisterChips[bits]);
                say("\n");
            }
        }
    }
    if (type == 0)
        say("UNKNOWN CHIP!!\n");
    return type;
}

// Builds the same request for both ways of addressing a device; execute supplies the drive or the
// USB id. The buffer needs room for 2 bytes, and a negative result means failure.
bool readRegister(const std::function<int(const AtaCommandBlock&, unsigned char*)>& execute, unsigned char* buffer) {
    AtaCommandBlock block;
    block.direction = 1;
    block.length = 2;
    block.device = 0;
    block.command = 0xFF;
    return execute(block, buffer) >= 0;
}

// Common body of set, unlock and disable. A password over the limit is refused, not cut short.
bool securityCommand(const char* usbId, const char* password, int level, uint8_t command, uint8_t device) {
    if (!usbId || !password || std::strlen(password) > size_t(kJMMaxPassword))
        return false;
    AtaCommandBlock block;
    block.direction = 0;
    block.length = sizeof(AtaSecurityData);
    block.device = device;
    block.command = command;
    AtaSecurityData data;
    data.bytes[0] = 0;
    // Password "abc" at level 1 gives the bytes 00 01 61 62 63, then zeros up to 512.
    data.bytes[1] = uint8_t(level);
    std::memcpy(data.bytes + 2, password, std::strlen(password));
    // The lock covers only the library call. The block is wiped afterwards on success and failure
    // alike, with explicit_bzero because a compiler may drop a plain memset of a buffer that is
    // not read again.
    bool ok = false;
    {
        std::lock_guard guard(JMApiLock());
        if (g_entries.ATACBExecuteEx)
            ok = g_entries.ATACBExecuteEx(usbId, &block, data.bytes, sizeof data.bytes, 0) >= 0;
    }
    ::explicit_bzero(data.bytes, sizeof data.bytes);
    return ok;
}

} // namespace

// The local static is constructed on first use, even if several threads arrive together. The mutex
// is not recursive, so code holding it must not call a wrapper that locks.
std::mutex& JMApiLock() {
    static std::mutex lock;
    return lock;
}

void JMApiInit() { (void)JMApiLock(); }

void* JMApiLoadFrom(const QString& path) {
    std::lock_guard guard(JMApiLock());
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        say("DLL file loading fail!\n");
        return nullptr;
    }
    size_t slot = 0;
    for (const Group& group : kGroups) {
        bool complete = true;
        for (const char* name : group.names) {
            void* address = ::dlsym(module, name);
            g_resolved[slot++] = address;
            if (!address)
                complete = false;
            else
                record(name, address);
        }
        if (!complete) {
            say(group.failure);
            say("\n");
            return nullptr;
        }
    }
    ++g_opens;
    return module;
}

void* JMApiLoad() {
    return JMApiLoadFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/JMUsbDll.so"));
}

void* JMApiOpen() { return JMApiLoad(); }

void* JMApiOpenFrom(const QString& path) { return JMApiLoadFrom(path); }

int JMApiFree(void* module) {
    // A failed load returns null and was not counted, so g_opens stays as it is.
    if (!module)
        return 1;
    // After two opens, the first free takes g_opens from 2 to 1 and keeps the pointers; the second
    // reaches 0 and clears them before dlclose. Both steps share the lock, so no wrapper on
    // another thread calls in between.
    std::lock_guard guard(JMApiLock());
    // The entry points stay while another user still holds the binding.
    if (g_opens > 0 && --g_opens == 0)
        forget();
    ::dlclose(module);
    return 1;
}

int JMApiClose(void* module) { return JMApiFree(module); }

// Passes the library's count on unchanged; the caller has to bound it.
int JMApiDriveList(unsigned char* buffer, int capacity) {
    std::lock_guard guard(JMApiLock());
    return g_entries.GetDriveList ? g_entries.GetDriveList(buffer, capacity) : 0;
}

int JMApiUsbIdList(char* buffer, int capacity) {
    std::lock_guard guard(JMApiLock());
    return g_entries.GetUsbIdList ? g_entries.GetUsbIdList(buffer, capacity) : 0;
}

// Takes no lock itself: the identifying caller holds it, and locking a std::mutex twice on one
// thread is undefined behaviour.
bool JMApiReadChipRegister(unsigned char drive, unsigned char* buffer) {
    if (!g_entries.ATACBExecute)
        return false;
    return readRegister(
        [drive](const AtaCommandBlock& block, unsigned char* out) {
            return g_entries.ATACBExecute(drive, &block, out, 2, 0);
        },
        buffer);
}

bool JMApiReadChipRegisterById(const char* usbId, unsigned char* buffer) {
    if (!g_entries.ATACBExecuteEx)
        return false;
    return readRegister(
        [usbId](const AtaCommandBlock& block, unsigned char* out) {
            return g_entries.ATACBExecuteEx(usbId, &block, out, 2, 0);
        },
        buffer);
}

int JMApiChipType(unsigned char drive) {
    std::lock_guard guard(JMApiLock());
    return identifyChip(
        [drive](unsigned char* reply) { return g_entries.JMInquiry ? g_entries.JMInquiry(drive, reply, 40) : 0; },
        [drive](unsigned char* value) { return JMApiReadChipRegister(drive, value); });
}

int JMApiChipTypeById(const char* usbId) {
    std::lock_guard guard(JMApiLock());
    return identifyChip(
        [usbId](unsigned char* reply) {
            return g_entries.JMInquiryEx ? g_entries.JMInquiryEx(usbId, reply, 40) : 0;
        },
        [usbId](unsigned char* value) { return JMApiReadChipRegisterById(usbId, value); });
}

int JMApiButtonState(unsigned char drive) {
    std::lock_guard guard(JMApiLock());
    if (!g_entries.JMGetButtonStatus)
        return 0;
    // The call's result is not checked; the reply counts only if it starts with F4 E7. F4 E7 0E
    // gives 0x0E & 7 = 6, while a reply left at zeros gives 0.
    unsigned char reply[4] = {};
    g_entries.JMGetButtonStatus(drive, reply, 4);
    return reply[0] == 0xF4 && reply[1] == 0xE7 ? reply[2] & 7 : 0;
}

bool JMApiSetPassword(const char* usbId, const char* password, int level) {
    return securityCommand(usbId, password, level, 0xF1, 0xA0);
}

bool JMApiUnlock(const char* usbId, const char* password, int level) {
    return securityCommand(usbId, password, level, 0xF2, 0xE0);
}

bool JMApiDisablePassword(const char* usbId, const char* password, int level) {
    return securityCommand(usbId, password, level, 0xF6, 0xE0);
}

int JMApiSecurityStatus(const char* usbId) {
    if (!usbId)
        return 0;
    AtaCommandBlock block;
    block.direction = 1;
    // IDENTIFY DEVICE answers one 512-byte sector.
    block.length = 512;
    block.device = 0xA0;
    block.command = 0xEC;
    unsigned char reply[512] = {};
    std::lock_guard guard(JMApiLock());
    if (!g_entries.ATACBExecuteEx || g_entries.ATACBExecuteEx(usbId, &block, reply, sizeof reply, 0) < 0)
        return 0;
    // Word 128 starts at byte 256, low byte first; 0x07 means supported, enabled and locked. A
    // drive that reports none of these bits gives the same 0 as a failed call.
    return reply[256] & 0x3F;
}

} // namespace qk
