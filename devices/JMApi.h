#pragma once
// The JMicron bridge interface: binds the bridge library, resolves its entry points in all-or-nothing groups and
// wraps the calls the program makes (drive and device lists, chip identification, the button, ATA security
// commands and IDENTIFY). Every call into the library runs under one lock, so the button thread and the
// drive-lock windows take turns.
//
// The binding is shared: every successful open counts, and the entry points stay until the last close.

#include <QString>
#include <cstdint>
#include <mutex>

namespace qk {

// The 24 bytes the library takes for one ATA command.
struct AtaCommandBlock {
    uint32_t direction = 0; // 0 data out, 1 data in
    uint32_t length = 0;
    uint8_t reserved1[10] = {};
    uint8_t device = 0;
    uint8_t command = 0;
    uint8_t reserved2[4] = {};
};
static_assert(sizeof(AtaCommandBlock) == 24);

// The data block of the three security commands: user password, level flag, the password padded with zeros.
struct AtaSecurityData {
    uint8_t bytes[512] = {};
};

constexpr int kJMUsbIdSlot = 64;
constexpr int kJMUsbIdCount = 256;
constexpr int kJMDriveCount = 27;
constexpr int kJMMaxPassword = 32;

std::mutex& JMApiLock();
void JMApiInit();

// Binds the library beside the program ("JMUsbDll.so"), or the one at an absolute path. The module handle, or
// null after a message on standard output.
void* JMApiLoad();
void* JMApiLoadFrom(const QString& path);
void* JMApiOpen();
void* JMApiOpenFrom(const QString& path);
// Releases one open; always 1.
int JMApiFree(void* module);
int JMApiClose(void* module);

int JMApiDriveList(unsigned char* buffer, int capacity);
int JMApiUsbIdList(char* buffer, int capacity);
int JMApiChipType(unsigned char drive);
int JMApiChipTypeById(const char* usbId);
// Called only from within the chip identification, which holds the lock.
bool JMApiReadChipRegister(unsigned char drive, unsigned char* buffer);
bool JMApiReadChipRegisterById(const char* usbId, unsigned char* buffer);
int JMApiButtonState(unsigned char drive);

// ATA security commands on the device a USB-id text names; password is ANSI text of at most 32 characters.
bool JMApiSetPassword(const char* usbId, const char* password, int level);
bool JMApiUnlock(const char* usbId, const char* password, int level);
bool JMApiDisablePassword(const char* usbId, const char* password, int level);
// IDENTIFY DEVICE: the low bits of word 128 (supported, enabled, locked, frozen, expired, enhanced erase); 0 on
// failure.
int JMApiSecurityStatus(const char* usbId);

} // namespace qk
