/*
 * Makes file modes bind a root test process by dropping two capabilities, then tests the effect on
 * a probe file. A process that is not root goes straight to the probe. The result of the drop is
 * ignored, because honourFileModes returns what the probe found.
 */
#include "tests/support/FileModes.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qk::test {

namespace {

bool dropOverrides() {
    const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Off the bounding set too, or 7zz, started by root, would get them back.
    for (int cap : caps)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : caps) {
        // Both capabilities are numbered below 32 (1 and 2, giving masks 0x2 and 0x4), so data[0]
        // holds them.
        const __u32 bit = 1u << cap;
        data[0].effective &= ~bit;
        data[0].permitted &= ~bit;
        data[0].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool modeZeroIsUnreadable() {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/probe";
    // Mode 0 limits later opens only, so this creating open can still succeed.
    const int created = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0);
    if (created < 0)
        return false;
    ::close(created);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd < 0;
}

} // namespace

bool honourFileModes() {
    if (::geteuid() == 0)
        dropOverrides();
    return modeZeroIsUnreadable();
}

} // namespace qk::test
