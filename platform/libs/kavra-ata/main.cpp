// kavra-ata: the one part of the drive password lock that touches a disk. It may run with privileges, so it
// trusts nothing it is given: one request on standard input, the disk found again from sysfs, only a disk under
// a JMicron bridge, and only IDENTIFY, the three security commands and a re-read of the partition tables.
//
// Request: "ATA <command hex> <device hex> <direction 0|1> <length>\n<USB-id text>\n" and, for data out, the
// data block; or "REREAD\n". A data-in reply goes to standard output. Exit 0 on success, 1 on a failed command,
// 2 on a refused request.
//
// The security commands carry what the program sends and nothing else: the user password (never the master
// password) at the high security level, with every byte after the password field zero. Run as root, the helper
// reads none of the QK_ variables (another sysfs, simulated drives) unless it was built for the tests.

#include "platform/libs/usbbus/UsbBus.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace qk::usb;

namespace {

constexpr int kBlock = 512;
// The ATA password field: words 1 to 16 of the security data.
constexpr int kPasswordEnd = 2 + 32;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

struct Request {
    int command = -1;
    int device = 0;
    int direction = -1;
    int length = -1;
    QByteArray usbId;
    unsigned char data[kBlock] = {};
};

// The request's bytes live in one fixed buffer that is wiped before the program ends.
unsigned char g_input[2048];
size_t g_inputSize = 0;
unsigned char g_reply[kBlock];

void wipeAll(Request& request) {
    wipe(g_input, sizeof g_input);
    wipe(request.data, sizeof request.data);
    wipe(g_reply, sizeof g_reply);
}

bool readInput() {
    while (g_inputSize < sizeof g_input) {
        const ssize_t n = ::read(STDIN_FILENO, g_input + g_inputSize, sizeof g_input - g_inputSize);
        if (n <= 0)
            break;
        g_inputSize += size_t(n);
    }
    // A request longer than any valid one is refused.
    char extra;
    return ::read(STDIN_FILENO, &extra, 1) <= 0;
}

// One header line of the input, starting at offset; empty when there is no line end.
QByteArray line(size_t& offset) {
    for (size_t i = offset; i < g_inputSize; ++i)
        if (g_input[i] == '\n') {
            QByteArray text(reinterpret_cast<const char*>(g_input + offset), qsizetype(i - offset));
            offset = i + 1;
            return text;
        }
    offset = g_inputSize;
    return {};
}

bool allowed(const Request& r) {
    if (r.length != kBlock)
        return false;
    switch (r.command) {
    case 0xEC:
        return r.direction == 1;
    case 0xF1:
    case 0xF2:
    case 0xF6:
        return r.direction == 0;
    default:
        return false;
    }
}

// Control word 0 (user password, high level) and nothing beyond the password field: the only data the program's
// set, unlock and disable send. A master password, the maximum level or a master password identifier is refused.
bool securityDataAllowed(const unsigned char* data) {
    if (data[0] != 0 || data[1] != 0)
        return false;
    for (int i = kPasswordEnd; i < kBlock; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

bool parseAta(const QByteArray& header, size_t offset, Request& r) {
    const QList<QByteArray> parts = header.split(' ');
    if (parts.size() != 5 || parts[0] != "ATA")
        return false;
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    r.command = parts[1].toInt(&ok1, 16);
    r.device = parts[2].toInt(&ok2, 16);
    r.direction = parts[3].toInt(&ok3);
    r.length = parts[4].toInt(&ok4);
    if (!ok1 || !ok2 || !ok3 || !ok4 || r.device < 0 || r.device > 0xFF)
        return false;
    r.usbId = line(offset);
    if (r.usbId.isEmpty() || !allowed(r))
        return false;
    if (r.direction == 0) {
        if (g_inputSize - offset != size_t(kBlock))
            return false;
        std::memcpy(r.data, g_input + offset, kBlock);
        if (!securityDataAllowed(r.data))
            return false;
    } else if (offset != g_inputSize) {
        return false;
    }
    return true;
}

void cdbFor(const Request& r, unsigned char cdb[12]) {
    std::memset(cdb, 0, 12);
    cdb[0] = 0xDF;
    cdb[1] = r.direction == 1 ? 0x10 : 0x00;
    cdb[3] = (r.length >> 8) & 0xFF;
    cdb[4] = r.length & 0xFF;
    cdb[10] = (r.device | 0xA0) & 0xFF;
    cdb[11] = r.command & 0xFF;
}

QString hexSpaced(const unsigned char* bytes, int size) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), size).toHex(' ').toUpper());
}

bool passwordMatches(const QJsonObject& ata, const unsigned char* data) {
    QByteArray stored = ata.value(QStringLiteral("password")).toString().toLatin1();
    stored.resize(32, '\0');
    return std::memcmp(stored.constData(), data + 2, 32) == 0;
}

// The ATA security state machine of a simulated drive, as the standard has it.
bool simulate(Request& r, const UsbDevice& device, int& replySize) {
    SimFile sim;
    if (!sim.isOpen())
        return false;
    QJsonObject entry = sim.device(device.name);
    QJsonObject ata = entry.value(QStringLiteral("ata")).toObject();
    unsigned char cdb[12];
    cdbFor(r, cdb);
    QJsonObject logged{{QStringLiteral("cdb"), hexSpaced(cdb, 12)}};
    if (r.direction == 0)
        logged.insert(QStringLiteral("data"),
                      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r.data), kBlock).toHex()));
    QJsonArray log = entry.value(QStringLiteral("log")).toArray();
    log.append(logged);
    entry.insert(QStringLiteral("log"), log);

    const bool supported = ata.value(QStringLiteral("supported")).toBool(true);
    const bool enabled = ata.value(QStringLiteral("enabled")).toBool();
    const bool locked = ata.value(QStringLiteral("locked")).toBool();
    const bool frozen = ata.value(QStringLiteral("frozen")).toBool();
    const int tries = ata.value(QStringLiteral("tries")).toInt();
    bool ok = false;
    switch (r.command) {
    case 0xEC: {
        std::memset(g_reply, 0, sizeof g_reply);
        int bits = 0;
        if (supported)
            bits = 1 | (enabled ? 2 : 0) | (locked ? 4 : 0) | (frozen ? 8 : 0) | (tries >= 5 ? 16 : 0);
        g_reply[256] = static_cast<unsigned char>(bits);
        replySize = kBlock;
        ok = true;
        break;
    }
    case 0xF1:
        ok = supported && !locked && !frozen;
        if (ok) {
            ata.insert(QStringLiteral("password"),
                       QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r.data + 2), 32).constData()));
            ata.insert(QStringLiteral("enabled"), true);
        }
        break;
    case 0xF2:
        ok = supported && !frozen && tries < 5 && enabled && passwordMatches(ata, r.data);
        if (ok)
            ata.insert(QStringLiteral("locked"), false);
        else if (supported && enabled)
            ata.insert(QStringLiteral("tries"), tries + 1);
        break;
    case 0xF6:
        ok = supported && !locked && !frozen && enabled && passwordMatches(ata, r.data);
        if (ok) {
            ata.insert(QStringLiteral("enabled"), false);
            ata.insert(QStringLiteral("password"), QString());
        }
        break;
    }
    entry.insert(QStringLiteral("ata"), ata);
    sim.setDevice(device.name, entry);
    sim.save();
    return ok;
}

bool sendToDisk(Request& r, int fd, int& replySize) {
    unsigned char cdb[12];
    cdbFor(r, cdb);
    const bool fromDevice = r.direction == 1;
    const bool ok = scsiCommand(fd, cdb, sizeof cdb, fromDevice ? g_reply : r.data, kBlock, fromDevice, 20000);
    if (ok && fromDevice)
        replySize = kBlock;
    return ok;
}

int rereadPartitions() {
    bool ok = true;
    for (const UsbDevice& device : jmicronDevices()) {
        if (simEnabled()) {
            SimFile sim;
            QJsonObject entry = sim.device(device.name);
            entry.insert(QStringLiteral("rereads"), entry.value(QStringLiteral("rereads")).toInt() + 1);
            sim.setDevice(device.name, entry);
            ok = sim.save() && ok;
            continue;
        }
        const int fd = openDisk(device, O_RDONLY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, BLKRRPART) != 0)
            ok = false;
        if (fd >= 0)
            ::close(fd);
    }
    return ok ? 0 : kExitFailed;
}

#ifdef QK_ATA_TEST_BUILD
// Kept in the file itself, where scripts/install-drive-access.sh finds it and refuses to register this build, even
// copied elsewhere under the program's name.
[[gnu::used]] const char kTestBuildMark[] = "kavra-ata built for the tests: reads simulated drives as root";
#endif

// Started through pkexec, or with more rights than its caller, the environment is the caller's and is ignored; run
// as root some other way (sudo keeping the environment, a root shell) it is ignored too, except in the tests' build.
bool trustEnvironment() {
    if (std::getenv("PKEXEC_UID") != nullptr || ::getuid() != ::geteuid())
        return false;
#ifdef QK_ATA_TEST_BUILD
    return true;
#else
    return ::geteuid() != 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    setTrustEnvironment(trustEnvironment());
    QCoreApplication app(argc, argv);
    Request request;
    if (!readInput()) {
        wipeAll(request);
        std::fputs("kavra-ata: request refused\n", stderr);
        return kExitRefused;
    }
    size_t offset = 0;
    const QByteArray header = line(offset);
    if (header == "REREAD" && offset == g_inputSize) {
        wipeAll(request);
        return rereadPartitions();
    }
    if (!parseAta(header, offset, request)) {
        wipeAll(request);
        std::fputs("kavra-ata: request refused\n", stderr);
        return kExitRefused;
    }
    const auto device = resolveUsbId(request.usbId);
    if (!device) {
        wipeAll(request);
        std::fputs("kavra-ata: no such JMicron disk\n", stderr);
        return kExitRefused;
    }
    int replySize = 0;
    bool ok = false;
    if (simEnabled()) {
        ok = simulate(request, *device, replySize);
    } else {
        // The node opened must be the disk found below the bridge: a swap in between is refused.
        const int fd = openDisk(*device, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            wipeAll(request);
            std::fputs("kavra-ata: the disk cannot be opened as the one found\n", stderr);
            return kExitRefused;
        }
        ok = sendToDisk(request, fd, replySize);
        ::close(fd);
    }
    if (ok && replySize > 0)
        (void)!::write(STDOUT_FILENO, g_reply, size_t(replySize));
    wipeAll(request);
    return ok ? 0 : kExitFailed;
}
