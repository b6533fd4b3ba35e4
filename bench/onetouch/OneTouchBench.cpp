// Idle cost of the three one-touch button threads on a machine with no bridge attached: the CPU time the process
// uses over a stretch of wall time, as a share of one core. Then the cost of one Genesys button query on the
// library's real path (not the simulation): the system calls and allocations it makes, counted by standing in for
// open, ioctl and malloc, with a pretend usbfs device answering the vendor string. Run by bench/onetouch_bench.sh.

// The stand-ins below replace open itself, which the fortified headers would wrap inline.
#undef _FORTIFY_SOURCE

#include "devices/ASMOTBThread.h"
#include "devices/JMOTBThread.h"
#include "devices/SSDOTBThread.h"
#include "knobwatch/Knobwatch.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

// Stand-ins the dynamic linker prefers to the C library's (the program exports its symbols). Only the pretend
// device's file and its control transfers are answered here; everything else goes to the real calls.
extern "C" void* __libc_malloc(size_t size);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_mallocs{0};
std::atomic<long> g_ioctls{0};
int g_fakeDevice = -1;

int openFake(const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if (std::strncmp(path, "/dev/bus/usb/", 13) != 0)
        return real(path, flags, mode);
    g_fakeDevice = real("/dev/null", O_RDWR | O_CLOEXEC);
    return g_fakeDevice;
}
} // namespace

extern "C" void* malloc(size_t size) noexcept {
    if (g_counting.load(std::memory_order_relaxed))
        g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    return openFake(path, flags, mode);
}

// Large-file builds call open64, which on a 64-bit system is the same call.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (fd == g_fakeDevice && g_fakeDevice >= 0 && request == USBDEVFS_CONTROL) {
        g_ioctls.fetch_add(1, std::memory_order_relaxed);
        auto* transfer = static_cast<usbdevfs_ctrltransfer*>(argument);
        static const unsigned char reply[] = {'G', 'E', 'N', 'E', 0xAA, 0xAA};
        std::memcpy(transfer->data, reply, sizeof reply);
        return int(sizeof reply);
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}

using namespace qk;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One Genesys drive on a root-hub port of a fake sysfs tree, queried on the library's real path.
void measureQuery(const QString& libs, const QString& root) {
    const QString device = root + QStringLiteral("/sys/bus/usb/devices/1-2");
    QDir().mkpath(device + QStringLiteral("/1-2:1.0/host0/target0:0:0/0:0:0:0/block/sdb"));
    const auto write = [](const QString& path, const char* text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) > 0;
    };
    for (auto [file, text] : {std::pair{"idVendor", "05e3\n"},
                              {"idProduct", "0702\n"},
                              {"busnum", "1\n"},
                              {"devnum", "2\n"},
                              {"bDeviceClass", "00\n"},
                              {"serial", "S\n"}})
        write(device + QLatin1Char('/') + QLatin1String(file), text);
    write(device + QStringLiteral("/1-2:1.0/bInterfaceClass"), "08\n");
    qunsetenv("QK_USB_SIM");

    void* library = dlopen(QFile::encodeName(libs + QStringLiteral("/Knobwatch.so")).constData(), RTLD_NOW);
    using Create = int (*)(DEVICE_INFO**, uint8_t*);
    using Query = int (*)(uint32_t, uint32_t);
    using Destroy = void (*)();
    const auto create = library ? reinterpret_cast<Create>(dlsym(library, "CreateGenesysDevice")) : nullptr;
    const auto query = library ? reinterpret_cast<Query>(dlsym(library, "QueryButtonStatus")) : nullptr;
    const auto destroy = library ? reinterpret_cast<Destroy>(dlsym(library, "DestroyGenesysDevice")) : nullptr;
    DEVICE_INFO* records = nullptr;
    uint8_t count = 0;
    // The walk allocates freely; counting it shows the stand-ins are in place, so a zero below means something.
    g_counting = true;
    const int found = create ? create(&records, &count) : 0;
    g_counting = false;
    const long walkMallocs = g_mallocs.exchange(0);
    if (!query || !destroy || !found || count != 1) {
        std::printf("genesys query: the library did not find the pretend drive\n");
        return;
    }
    constexpr int kQueries = 100000;
    int pressed = 0;
    const long walkIoctls = g_ioctls.exchange(0);
    const auto start = std::chrono::steady_clock::now();
    g_counting = true;
    for (int i = 0; i < kQueries; ++i)
        pressed += query(records->hub, records->port);
    g_counting = false;
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    destroy();
    dlclose(library);
    std::printf("genesys walk: %ld allocations, %ld ioctl\n", walkMallocs, walkIoctls);
    std::printf("genesys query: %.2f ioctl and %.2f allocations a query, %.0f ns each, %d of %d pressed\n",
                double(g_ioctls) / kQueries, double(g_mallocs) / kQueries, took.count() / kQueries, pressed, kQueries);
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: onetouch_bench <folder of the bridge libraries> [seconds]\n");
        return 2;
    }
    const QString libs = args.at(1);
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 10;

    // An empty simulated bus: the libraries find no bridge, as on a machine without one.
    QTemporaryDir bus;
    QDir().mkpath(bus.path() + QStringLiteral("/sys/bus/usb/devices"));
    QFile sim(bus.path() + QStringLiteral("/usb-sim.json"));
    if (!sim.open(QIODevice::WriteOnly) || sim.write("{\"devices\":{}}") < 0)
        return 2;
    sim.close();
    qputenv("QK_SYSFS_ROOT", QFile::encodeName(bus.path() + QStringLiteral("/sys")));
    qputenv("QK_USB_SIM", QFile::encodeName(sim.fileName()));

    std::unique_ptr<OTBThread> threads[] = {std::make_unique<SSDOTBThread>(libs + QStringLiteral("/Knobwatch.so")),
                                            std::make_unique<ASMOTBThread>(libs + QStringLiteral("/asmtusb.so")),
                                            std::make_unique<JMOTBThread>(libs + QStringLiteral("/JMUsbDll.so"))};
    for (auto& thread : threads)
        thread->Start();
    QThread::sleep(1); // past loading and the first enumeration
    const double before = cpuSeconds();
    QThread::sleep(seconds);
    const double used = cpuSeconds() - before;
    std::printf("idle %d s: cpu %.4f s, %.3f %% of a core\n", seconds, used, 100.0 * used / seconds);
    for (auto& thread : threads)
        thread->StopAndWait();
    measureQuery(libs, bus.path());
    return 0;
}
