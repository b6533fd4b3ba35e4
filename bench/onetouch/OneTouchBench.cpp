// Idle cost of the three one-touch button threads on a machine with no bridge attached: the CPU time the process
// uses over a stretch of wall time, as a share of one core. Run by bench/onetouch_bench.sh.

#include "devices/ASMOTBThread.h"
#include "devices/JMOTBThread.h"
#include "devices/SSDOTBThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace qk;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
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
    return 0;
}
