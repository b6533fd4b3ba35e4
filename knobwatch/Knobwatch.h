#pragma once
// Knobwatch: finds the USB disks behind Genesys bridges and tells whether their one-touch button is pressed.
// The record crosses the library boundary with a fixed layout; its users step through the records 208 bytes
// at a time.

#include <cstddef>
#include <cstdint>

extern "C" {

struct DEVICE_INFO {
    uint16_t idVendor;
    uint16_t idProduct;
    char driveLetter[4]; // the disk's kernel name when it fits ("sdb"), else empty
    char manufacturer[64];
    char product[64];
    char serial[64];
    uint32_t hub;  // the library's handle of the hub the device is on
    uint32_t port; // the port on that hub, 1-based
};

// 1 when the walk made at least one record; out then points at the first, count holds how many.
int CreateGenesysDevice(DEVICE_INFO** out, uint8_t* count);
// 1 when the button of the device on that hub's port has been pressed, else 0.
int QueryButtonStatus(uint32_t hub, uint32_t port);
// Releases the records and what the walk holds; harmless when nothing is held.
void DestroyGenesysDevice();
}

static_assert(sizeof(DEVICE_INFO) == 208);
static_assert(offsetof(DEVICE_INFO, driveLetter) == 4);
static_assert(offsetof(DEVICE_INFO, manufacturer) == 8);
static_assert(offsetof(DEVICE_INFO, product) == 72);
static_assert(offsetof(DEVICE_INFO, serial) == 136);
static_assert(offsetof(DEVICE_INFO, hub) == 200);
static_assert(offsetof(DEVICE_INFO, port) == 204);

namespace knobwatch {
// The names the library's users look up, and the exports behind them.
struct ExportName {
    const char* decorated;
    const char* plain;
};
inline constexpr ExportName kExports[] = {
    {"?CreateGenesysDevice@@YAHQAPAUDEVICE_INFO@@PAE@Z", "CreateGenesysDevice"},
    {"?QueryButtonStatus@@YAHPAXK@Z", "QueryButtonStatus"},
    {"?DestroyGenesysDevice@@YAXXZ", "DestroyGenesysDevice"},
};
} // namespace knobwatch
