/*
 * Builds the table of drives by joining three sources: the kernel's mount table, the link names
 * under /dev/disk, and the facts sysfs gives on block devices. Each mount goes through kindOf,
 * which either sorts it into a kind or rejects it, and list() then fills in the rest by the
 * kernel's name of the device. Nothing is cached, so driveOf and computerRoots read everything
 * again on each call. The only lasting state that can change is the replaceable size reader, which
 * has no lock.
 */
#include "platform/Drives.h"

#include "platform/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <sys/statvfs.h>

namespace qk {

namespace {

using namespace Qt::Literals::StringLiterals;

// One line of the mount table with its escapes already decoded.
struct MountEntry {
    QString mountPoint;
    QString device;
    QString fsType;
};

// The roots a test can move into a temporary folder.
struct Roots {
    QString proc;
    QString sys;
    QString dev;
};

// A variable set to an empty string counts as unset.
QString envOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Read anew for each list(), so a changed variable takes effect with the next call.
Roots currentRoots() {
    return {envOr("QK_PROC_ROOT", u"/proc"_s), envOr("QK_SYSFS_ROOT", u"/sys"_s), envOr("QK_DEV_ROOT", u"/dev"_s)};
}

// Filesystems that never hold the user's files.
const QSet<QString>& pseudoFsTypes() {
    static const QSet<QString> types{
        u"proc"_s,       u"sysfs"_s,      u"devtmpfs"_s,  u"devpts"_s,       u"cgroup"_s,      u"cgroup2"_s,
        u"securityfs"_s, u"pstore"_s,     u"bpf"_s,       u"debugfs"_s,      u"tracefs"_s,     u"configfs"_s,
        u"fusectl"_s,    u"mqueue"_s,     u"hugetlbfs"_s, u"autofs"_s,       u"binfmt_misc"_s, u"efivarfs"_s,
        u"overlay"_s,    u"squashfs"_s,   u"nsfs"_s,      u"rpc_pipefs"_s,   u"fuse.portal"_s, u"fuse.gvfsd-fuse"_s,
        u"selinuxfs"_s,  u"fuse.lxcfs"_s, u"nfsd"_s,      u"fuse.snapfuse"_s};
    return types;
}

const QSet<QString>& networkFsTypes() {
    static const QSet<QString> types{
        u"nfs"_s,        u"nfs4"_s,        u"cifs"_s,      u"smb3"_s,      u"smbfs"_s,          u"fuse.sshfs"_s,
        u"9p"_s,         u"afs"_s,         u"ceph"_s,      u"glusterfs"_s, u"fuse.glusterfs"_s, u"davfs"_s,
        u"fuse.davfs"_s, u"fuse.rclone"_s, u"fuse.s3fs"_s, u"ncpfs"_s};
    return types;
}

// The added slash keeps whole path parts together: /mnt contains /mnt/usb but not /mnt2. The root
// is a case of its own, because "/" plus a slash would match no ordinary path.
bool isWithin(const QString& path, const QString& root) {
    if (root == u"/"_s)
        return path.startsWith(u'/');
    return path == root || path.startsWith(root + u'/');
}

// udisks mounts removable media under /run/media/<user>/, the one part of /run that holds drives.
bool isSystemMountPoint(const QString& mountPoint) {
    static const QStringList systemRoots{
        u"/proc"_s, u"/sys"_s, u"/dev"_s, u"/run"_s, u"/boot"_s, u"/snap"_s, u"/var/lib/docker"_s, u"/var/lib/snapd"_s};
    // Must come before the loop, where /run would catch these paths. /run/media itself is still a
    // system mount point.
    if (isWithin(mountPoint, u"/run/media"_s) && mountPoint != u"/run/media"_s)
        return false;
    for (const QString& root : systemRoots) {
        if (isWithin(mountPoint, root))
            return true;
    }
    return false;
}

// Gives 99 for anything that is not a hex digit, which is above every base used here, so one
// comparison with the base rejects both letters and digits out of range, such as 8 in octal.
// Setting bit 0x20 turns A-F into a-f.
int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = char(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 99;
}

// Decodes <introducer><digits> codes (mountinfo: \ooo in octal; udev link names: \xHH in hex) back to bytes.
QByteArray unescapeCodes(const QByteArray& raw, const QByteArray& introducer, int digits, int base) {
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QByteArray code = raw.mid(i + introducer.size(), digits);
        // Near the end of the text mid() returns fewer bytes, hence the check of the size. A code
        // that doesn't fit is copied byte by byte as it stands.
        const bool valid = QByteArrayView(raw).sliced(i).startsWith(introducer) && code.size() == digits &&
                           std::all_of(code.begin(), code.end(), [base](char c) { return digitValue(c) < base; });
        if (valid) {
            out.append(char(code.toInt(nullptr, base)));
            // Skips the code but for one byte, which the loop's own step takes. For \040 that is 1
            // + 3 - 1 = 3, and the output gets byte 32, a space.
            i += introducer.size() + digits - 1;
        } else {
            out.append(raw[i]);
        }
    }
    return out;
}

QString unescapeMountField(const QByteArray& field) {
    return QFile::decodeName(unescapeCodes(field, "\\", 3, 8));
}

// A link named USB\x20DISK becomes "USB DISK". The bytes are decoded first and read as UTF-8
// afterwards, because one character may be spread over several codes.
QString unescapeUdev(const QString& name) {
    return QString::fromUtf8(unescapeCodes(QFile::encodeName(name), "\\x", 2, 16));
}

// "36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/sda1 rw": optional fields end at the lone "-".
std::optional<MountEntry> parseMountLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.trimmed().split(' ');
    // In the example above the dash is field 7, so the type is field 8 and the device field 9. Six
    // fields always come before the dash, so an index below 6, or -1 when there is none, marks a
    // line that can't be used.
    const qsizetype separator = fields.indexOf("-");
    if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size())
        return std::nullopt;
    return MountEntry{unescapeMountField(fields[4]), unescapeMountField(fields[separator + 2]),
                      QString::fromUtf8(fields[separator + 1])};
}

// Keyed by mount point: a later mount on the same point hides the earlier one, and the map keeps them sorted.
QMap<QString, MountEntry> readMountInfo(const QString& procRoot) {
    QMap<QString, MountEntry> mounts;
    QFile file(procRoot + u"/self/mountinfo"_s);
    // An unreadable table gives no mounts, and so an empty list of drives rather than an error.
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // procfs files report size 0, so read them in one go rather than by size.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (const auto entry = parseMountLine(line))
            mounts.insert(entry->mountPoint, *entry);
    }
    return mounts;
}

// Follows /dev links such as /dev/mapper/vg-home -> ../dm-0 to the kernel's name of the block device.
QString blockName(const QString& device, const QString& devRoot) {
    // Sources such as "tmpfs" or "server:/share" are no device nodes. Their empty name makes
    // blockFacts return its defaults.
    if (!device.startsWith(u"/dev/"_s))
        return {};
    // Drops "/dev" but keeps the slash: with the root /tmp/dev, /dev/sda1 becomes /tmp/dev/sda1.
    QString path = devRoot + device.mid(4);
    // The limit ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 8; ++hops) {
        const QString target = QFileInfo(path).symLinkTarget();
        if (target.isEmpty())
            break;
        path = target;
    }
    return QFileInfo(path).fileName();
}

struct BlockFacts {
    bool usb = false;
    bool removable = false;
    QString model;
};

// A missing file reads as empty. The trimming matters because sysfs ends its values with a
// newline, which would spoil the comparison with "1".
QString readTrimmed(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

BlockFacts blockFacts(const QString& name, const QString& sysRoot) {
    BlockFacts facts;
    if (name.isEmpty())
        return facts;
    const QString classLink = sysRoot + u"/class/block/"_s + name;
    const QString devicePath = QFileInfo(classLink).symLinkTarget();
    // The root is cut off first, so that a test folder with "/usb" in its own path doesn't turn
    // each device into a USB one.
    facts.usb = devicePath.mid(sysRoot.size()).contains(u"/usb"_s);
    // The removable flag and the model belong to the whole disk, not to its partitions.
    const bool isPartition = QFileInfo::exists(classLink + u"/partition"_s);
    // The folder of a partition lies inside that of its disk: .../block/sda/sda1 leads to sda.
    const QString disk = isPartition ? QFileInfo(QFileInfo(devicePath).path()).fileName() : name;
    // A USB disk counts as removable even when its flag says 0, as it does for many external hard
    // disks.
    facts.removable = facts.usb || readTrimmed(sysRoot + u"/block/"_s + disk + u"/removable"_s) == u"1"_s;
    facts.model = readTrimmed(sysRoot + u"/block/"_s + disk + u"/device/model"_s);
    return facts;
}

// Accepts sr0 or sr12, but not a bare "sr" or a name that goes on with letters.
bool isCdRomBlock(const QString& name) {
    if (!name.startsWith(u"sr"_s) || name.size() < 3)
        return false;
    bool numbered = false;
    name.mid(2).toUInt(&numbered);
    return numbered;
}

// Container engines bind single files (/etc/hosts, /etc/resolv.conf) from the host's disk.
bool isFileMount(const QString& mountPoint) {
    // A mount point that doesn't exist is not taken for a file, so the made-up ones of a test root
    // stay in the list.
    const QFileInfo info(mountPoint);
    return info.exists() && !info.isDir();
}

// nullopt when the mount is not a drive.
std::optional<DriveKind> kindOf(const MountEntry& mount, const Roots& roots) {
    const QString& fs = mount.fsType;
    // A container's root is an overlay, yet it is still the machine's one fixed drive.
    if (mount.mountPoint == u"/"_s)
        return DriveKind::Fixed;
    if (isSystemMountPoint(mount.mountPoint) || pseudoFsTypes().contains(fs) || isFileMount(mount.mountPoint))
        return std::nullopt;
    // Memory filesystems count as drives only where a user would mount one; elsewhere, as at /tmp,
    // they are left out.
    if (fs == u"tmpfs"_s || fs == u"ramfs"_s) {
        if (isWithin(mount.mountPoint, u"/media"_s) || isWithin(mount.mountPoint, u"/mnt"_s))
            return DriveKind::RamDisk;
        return std::nullopt;
    }
    if (networkFsTypes().contains(fs))
        return DriveKind::Network;
    // Asked only after the network types, whose source names no block device.
    const QString name = blockName(mount.device, roots.dev);
    if (fs == u"iso9660"_s || fs == u"udf"_s || isCdRomBlock(name))
        return DriveKind::CdRom;
    return blockFacts(name, roots.sys).removable ? DriveKind::Removable : DriveKind::Fixed;
}

// Block device name -> the unescaped link name from a /dev/disk/by-* folder.
QHash<QString, QString> linksByDevice(const QString& folder) {
    QHash<QString, QString> names;
    // System is needed because the links lead to device nodes, which Files alone leaves out.
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        // Keyed by the last part of the target, so ../../sda1 is found as sda1, the form blockName
        // returns. When several links lead to one device, the last one listed wins.
        if (link.isSymLink())
            names.insert(QFileInfo(link.symLinkTarget()).fileName(), unescapeUdev(link.fileName()));
    }
    return names;
}

// On failure both outputs keep their former values.
bool statPath(const QString& path, quint64& freeBytes, quint64* totalBytes) {
    struct statvfs fs {};
    if (::statvfs(FileName::encode(path).constData(), &fs) != 0)
        return false;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can still
    // write. Widening before the multiplication keeps large volumes from overflowing where the
    // block count is 32 bits wide.
    freeBytes = quint64(fs.f_bavail) * fs.f_frsize;
    if (totalBytes)
        *totalBytes = quint64(fs.f_blocks) * fs.f_frsize;
    return true;
}

// An empty reader makes list() fall back to statPath.
Drives::SizeReader& sizeReader() {
    static Drives::SizeReader reader;
    return reader;
}

QString cleanAbsolute(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist, for instance a file yet to be
    // saved. The path is then only tidied as text, with its links unresolved.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

// A volume labelled BACKUP at /mnt/backup reads "BACKUP (/mnt/backup)".
QString DriveInfo::displayName() const {
    return label.isEmpty() ? mountPoint : u"%1 (%2)"_s.arg(label, mountPoint);
}

namespace Drives {

QList<DriveInfo> list(bool readSizes) {
    const Roots roots = currentRoots();
    // Both link folders are read once, ahead of the loop, and not again for each mount.
    const QHash<QString, QString> labels = linksByDevice(roots.dev + u"/disk/by-label"_s);
    const QHash<QString, QString> uuids = linksByDevice(roots.dev + u"/disk/by-uuid"_s);
    QList<DriveInfo> drives;
    for (const MountEntry& mount : readMountInfo(roots.proc)) {
        const std::optional<DriveKind> kind = kindOf(mount, roots);
        if (!kind)
            continue;
        DriveInfo drive;
        drive.mountPoint = mount.mountPoint;
        drive.device = mount.device;
        drive.fsType = mount.fsType;
        drive.kind = *kind;
        const QString name = blockName(mount.device, roots.dev);
        drive.label = labels.value(name);
        drive.uuid = uuids.value(name);
        const BlockFacts facts = blockFacts(name, roots.sys);
        drive.usb = facts.usb;
        drive.model = facts.model;
        // A mount point that cannot be asked (gone, or a fake one of a test root) keeps the sizes 0.
        if (readSizes && !(sizeReader() ? sizeReader()(drive.mountPoint, drive.freeBytes, drive.totalBytes)
                                        : statPath(drive.mountPoint, drive.freeBytes, &drive.totalBytes)))
            drive.freeBytes = drive.totalBytes = 0;
        // The map is sorted by key, so the drives come out in the order of their mount points.
        drives.append(drive);
    }
    return drives;
}

DriveInfo driveOf(const QString& path) {
    const QString target = cleanAbsolute(path);
    DriveInfo best;
    for (const DriveInfo& drive : list()) {
        // The longest mount point wins: /mnt/usb/a lies within both "/" (length 1) and "/mnt/usb"
        // (length 8), and the second is taken. When no drive matches, the result is an empty
        // DriveInfo.
        if (isWithin(target, drive.mountPoint) && drive.mountPoint.size() > best.mountPoint.size())
            best = drive;
    }
    return best;
}

bool freeSpace(const QString& path, quint64& freeBytes, quint64* totalBytes) {
    // Goes straight to the filesystem; a reader set by setSizeReader affects list() only.
    return statPath(path, freeBytes, totalBytes);
}

void setSizeReader(SizeReader reader) {
    sizeReader() = std::move(reader);
}

QStringList computerRoots(bool includeNetwork) {
    QStringList roots;
    for (const DriveInfo& drive : list()) {
        if (drive.kind != DriveKind::Network || includeNetwork)
            roots.append(drive.mountPoint);
    }
    return roots;
}

} // namespace Drives
} // namespace qk
