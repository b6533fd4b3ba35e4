/*
 * Reads USB devices out of sysfs, turns JMicron ones into id texts and back, and sends commands to
 * their disks directly or through a helper process. readDevice carries the look-ups: listDevices
 * calls it per folder entry, jmicronDevices filters that list, and resolveUsbId uses it to compare
 * an id with what is plugged in now. openDisk needs the disk name and number that readDevice
 * collected, and scsiCommand needs the descriptor openDisk returns. With QK_USB_SIM set, simDevice
 * and SimFile serve entries of a JSON file under a file lock. Both environment variables pass
 * through one shared trust flag.
 */
#include "platform/libs/usbbus/UsbBus.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qk::usb {

namespace {

// Nothing read through this flag is cached, so a change counts from the next call; a process that
// must ignore its environment has to clear it before its first look-up.
bool g_trustEnvironment = true;

QString envPath(const char* name) {
    // An untrusted environment looks like an unset variable: sysfsRoot then falls back to /sys and
    // simEnabled is false.
    return g_trustEnvironment ? QFile::decodeName(qgetenv(name)) : QString();
}

QString simPath() { return envPath("QK_USB_SIM"); }

// sysfs puts a colon in interface names, such as 1-2:1.0, and none in device names, such as 1-2.
bool isInterfaceName(const QString& name) { return name.contains(QLatin1Char(':')); }

// The disk below a device: its kernel name and the folder sysfs describes it in.
bool findDisk(const QString& folder, QString& name, QString& diskFolder) {
    // Without FollowSymlinks the walk does not descend into the links sysfs is full of, so it
    // stays below the folder and cannot loop.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() != QLatin1String("block"))
            continue;
        const QStringList disks = QDir(it.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (!disks.isEmpty()) {
            name = disks.first();
            diskFolder = it.filePath() + QLatin1Char('/') + name;
            return true;
        }
    }
    return false;
}

bool hasMassStorageInterface(const QString& folder, const QString& name) {
    // For the device 1-2 the filter is 1-2:*, which matches its own interfaces and not the devices
    // below it.
    const QStringList entries =
        QDir(folder).entryList({name + QStringLiteral(":*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // One interface of class 08 is enough, so a device that combines storage with other functions
    // counts too.
    for (const QString& entry : entries)
        if (readAttribute(folder + QLatin1Char('/') + entry, "bInterfaceClass") == QLatin1String("08"))
            return true;
    return false;
}

// Leaves the descriptor open and relies on the caller's lock. Text that is not a JSON object gives
// an empty object, so callers find no devices instead of getting an error.
QJsonObject readSimRoot(int fd) {
    QByteArray text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, got);
    }
    return QJsonDocument::fromJson(text).object();
}

// The helper that scripts/install-drive-access.sh installed root-owned and registered with polkit comes first; the
// one beside the library serves the simulated drives and a build that was never installed.
std::string ataHelperPath() {
    if (!simEnabled()) {
        const std::string installed = QK_ATA_HELPER_DIR "/kavra-ata";
        if (::access(installed.c_str(), X_OK) == 0)
            return installed;
    }
    Dl_info info{};
    // The loader tells which binary holds runAtaHelper, so the helper is looked for beside that
    // binary and not beside whatever program loaded it.
    if (!::dladdr(reinterpret_cast<void*>(&runAtaHelper), &info) || !info.dli_fname)
        return {};
    return QFile::encodeName(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QStringLiteral("/kavra-ata"))
        .toStdString();
}

} // namespace

void setTrustEnvironment(bool trust) { g_trustEnvironment = trust; }

QString sysfsRoot() {
    const QString root = envPath("QK_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

QString devicesDir() { return sysfsRoot() + QStringLiteral("/bus/usb/devices"); }

QString readAttribute(const QString& folder, const char* attribute) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(attribute));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // sysfs ends its values with a newline; without the trim, comparisons such as the one with
    // "08" would fail.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

std::optional<UsbDevice> readDevice(const QString& name) {
    // The name becomes part of a path and can come from an id text, so a slash or a leading dot,
    // as in "..", must not lead out of the devices folder.
    if (name.isEmpty() || isInterfaceName(name) || name.contains(QLatin1Char('/')) || name.startsWith(u'.'))
        return std::nullopt;
    const QString link = devicesDir() + QLatin1Char('/') + name;
    // The entries are links into the device tree. The canonical path is empty when the target is
    // gone, so an unplugged device ends here.
    const QString path = QFileInfo(link).canonicalFilePath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    UsbDevice device;
    device.name = name;
    device.path = path;
    // Lower case lets the comparisons with "152d" and the id text work whatever case sysfs uses.
    device.vendor = readAttribute(path, "idVendor").toLower();
    device.product = readAttribute(path, "idProduct").toLower();
    device.manufacturer = readAttribute(path, "manufacturer");
    device.productName = readAttribute(path, "product");
    device.serial = readAttribute(path, "serial");
    device.busnum = readAttribute(path, "busnum").toInt();
    device.devnum = readAttribute(path, "devnum").toInt();
    device.hub = readAttribute(path, "bDeviceClass") == QLatin1String("09");
    // The folder of a hub also contains the devices plugged into it, so the recursive findDisk
    // must not run there: it could report the disk of a drive behind the hub.
    device.massStorage = !device.hub && hasMassStorageInterface(path, name);
    QString diskFolder;
    if (device.massStorage && findDisk(path, device.disk, diskFolder))
        device.diskDev = readAttribute(diskFolder, "dev");
    return device;
}

QList<UsbDevice> listDevices() {
    QList<UsbDevice> devices;
    // The order is by text, so 1-10 comes before 1-2. Interface entries are in this list too and
    // drop out in readDevice.
    const QStringList names = QDir(devicesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        if (auto device = readDevice(name))
            devices.append(*device);
    return devices;
}

QList<UsbDevice> jmicronDevices() {
    QList<UsbDevice> found;
    for (const UsbDevice& device : listDevices())
        if (device.vendor == QLatin1String("152d") && !device.disk.isEmpty())
            found.append(device);
    return found;
}

QByteArray cutUtf8(const QByteArray& text, int max) {
    if (text.size() <= max)
        return text;
    // Text longer than max makes text[end] a valid byte. With the bytes 61 C3 A9 and max 2,
    // text[2] is the continuation byte A9, so end drops to 1 and only 61 is kept.
    int end = max;
    // Step back over continuation bytes so the cut falls before a character's first byte.
    while (end > 0 && (uchar(text[end]) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

QByteArray usbIdText(const UsbDevice& device) {
    const QString text = device.vendor + QLatin1Char(':') + device.product + QLatin1Char(':') + device.name +
                         QLatin1Char(':') + device.serial;
    // The serial stands last so that a long one takes the cut: "152d:0578:1-2:" uses 14 bytes and
    // leaves 49 for it.
    return cutUtf8(text.toUtf8(), 63);
}

std::optional<UsbDevice> resolveUsbId(const QByteArray& text) {
    // A serial may itself contain colons, so more than four parts are accepted and only the
    // leading ones are read.
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() < 4 || parts[0] != "152d")
        return std::nullopt;
    auto device = readDevice(QString::fromUtf8(parts[2]));
    // The id is rebuilt from the live device and compared whole, which rejects another drive now
    // in the same port. Both sides went through the same 63-byte cut, so a shortened serial still
    // matches.
    if (!device || device->vendor != QLatin1String("152d") || device->disk.isEmpty() || usbIdText(*device) != text)
        return std::nullopt;
    return device;
}

bool simEnabled() { return !simPath().isEmpty(); }

QJsonObject simDevice(const QString& name) {
    const QString path = simPath();
    if (path.isEmpty())
        return {};
    // Read afresh every time: a change within the file system's time granularity must not be missed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ::flock(fd, LOCK_SH);
    // The shared lock makes this wait for a SimFile that is still open, so a half-written file is
    // not parsed. Closing the descriptor gives the lock back.
    const QJsonObject root = readSimRoot(fd);
    ::close(fd);
    return root.value(QStringLiteral("devices")).toObject().value(name).toObject();
}

// Holds the exclusive lock for the object's whole life. simDevice opens the file separately, so
// calling it on the same thread while a SimFile is alive would wait forever.
SimFile::SimFile() {
    const QString path = simPath();
    if (path.isEmpty())
        return;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_EX);
    // Reading after the lock is taken makes read, change and save one step for everyone who locks
    // the file.
    m_root = readSimRoot(m_fd);
}

// Unsaved changes are dropped here; closing the descriptor also frees the lock.
SimFile::~SimFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QJsonObject SimFile::device(const QString& name) {
    QJsonObject device = m_root.value(QStringLiteral("devices")).toObject().value(name).toObject();
    // The two counters make a replug count once: with replug 3 and replugSeen 2 the entry is
    // changed and replugSeen becomes 3. The result reaches only m_root until save is called.
    const int replug = device.value(QStringLiteral("replug")).toInt();
    if (replug != device.value(QStringLiteral("replugSeen")).toInt()) {
        // A drive with a password set comes back locked after it lost power.
        device.insert(QStringLiteral("replugSeen"), replug);
        QJsonObject ata = device.value(QStringLiteral("ata")).toObject();
        if (ata.value(QStringLiteral("enabled")).toBool())
            ata.insert(QStringLiteral("locked"), true);
        ata.insert(QStringLiteral("tries"), 0);
        device.insert(QStringLiteral("ata"), ata);
        setDevice(name, device);
    }
    return device;
}

void SimFile::setDevice(const QString& name, const QJsonObject& device) {
    // QJsonObject hands out copies, so the changed entry has to be put back level by level up to
    // m_root.
    QJsonObject devices = m_root.value(QStringLiteral("devices")).toObject();
    devices.insert(name, device);
    m_root.insert(QStringLiteral("devices"), devices);
}

bool SimFile::save() {
    if (m_fd < 0)
        return false;
    const QByteArray text = QJsonDocument(m_root).toJson();
    // Truncating first removes the old tail when the new text is shorter. pwrite at 0 is needed
    // because reading left the file offset at the end.
    if (::ftruncate(m_fd, 0) != 0)
        return false;
    return ::pwrite(m_fd, text.constData(), size_t(text.size()), 0) == text.size();
}

int openDisk(const UsbDevice& device, int flags) {
    if (device.disk.isEmpty() || device.disk.contains(QLatin1Char('/')) || device.disk.startsWith(QLatin1Char('.')))
        return -1;
    const QStringList numbers = device.diskDev.split(QLatin1Char(':'));
    bool okMajor = false;
    bool okMinor = false;
    // "8:16" gives 8 and 16. Text of another shape leaves both flags false and the disk is
    // refused.
    const unsigned devMajor = numbers.size() == 2 ? numbers[0].toUInt(&okMajor) : 0;
    const unsigned devMinor = numbers.size() == 2 ? numbers[1].toUInt(&okMinor) : 0;
    if (!okMajor || !okMinor)
        return -1;
    const QByteArray path = "/dev/" + QFile::encodeName(device.disk);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // fstat asks about the descriptor, not the path, so the answer holds for the node that will
    // really be used.
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != makedev(devMajor, devMinor)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool scsiCommand(int fd, unsigned char* cdb, int cdbLength, void* data, int length, bool fromDevice, int timeoutMs) {
    if (fd < 0)
        return false;
    unsigned char sense[32] = {};
    sg_io_hdr_t io {};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_len = static_cast<unsigned>(length);
    io.dxferp = data;
    io.dxfer_direction = fromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.timeout = static_cast<unsigned>(timeoutMs);
    // A successful ioctl only means that the request was carried through; whether the device
    // completed it without an error is in io.info.
    return ::ioctl(fd, SG_IO, &io) == 0 && (io.info & SG_INFO_OK_MASK) == SG_INFO_OK;
}

// Blocks until the helper has exited. The order is fixed: send the request, close its pipe so the
// helper sees the end of input, drain the output, then collect the exit status.
bool runAtaHelper(const QByteArray& request, QByteArray* reply, int replyMax) {
    const std::string helper = ataHelperPath();
    if (helper.empty())
        return false;
    // Raw disk commands need privileges the user does not have; a simulated drive needs none.
    const bool direct = simEnabled() || ::geteuid() == 0;
    // argv needs writable character arrays, so these local strings own them until the spawn is
    // done.
    std::string pkexec = "/usr/bin/pkexec";
    std::string helperArg = helper;
    char* argvDirect[] = {helperArg.data(), nullptr};
    char* argvPkexec[] = {pkexec.data(), helperArg.data(), nullptr};
    char** argv = direct ? argvDirect : argvPkexec;

    int in[2];
    int out[2];
    // Close-on-exec covers all four ends, while the dup2 copies on standard input and output stay
    // open. If the child inherited in[1], it would never see the end of its own input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    // The child's ends are closed next in the parent; if out[1] stayed open here, the read loop
    // below would never reach the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    // The request is small enough for the pipe: the write never waits on the child's reading.
    qsizetype written = 0;
    while (written < request.size()) {
        const ssize_t n = ::write(in[1], request.constData() + written, size_t(request.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(in[1]);
    QByteArray got;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Output past replyMax is read and dropped, so the helper cannot block on a full pipe.
        // With replyMax 1500 and two reads of 1024 bytes, the second adds 476.
        if (got.size() < replyMax)
            got.append(buffer, qMin<qsizetype>(n, replyMax - got.size()));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A short write, a death by signal or a nonzero exit code all count as failure, and reply then
    // keeps its old content.
    const bool ok = written == request.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok && reply)
        *reply = got;
    return ok;
}

void wipe(void* data, size_t size) {
    // explicit_bzero is used because the compiler may drop a plain memset on memory that is not
    // read again.
    if (data && size)
        ::explicit_bzero(data, size);
}

void wipe(QByteArray& data) {
    // The overwrite has to come before clear, which lets go of the buffer. data() detaches shared
    // bytes first, so each other copy of the array needs its own wipe.
    if (!data.isEmpty())
        wipe(data.data(), size_t(data.size()));
    data.clear();
}

} // namespace qk::usb
