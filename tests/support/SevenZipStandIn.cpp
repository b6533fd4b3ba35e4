#include "tests/support/SevenZipStandIn.h"

#include <QDir>
#include <QFile>
#include <sched.h>
#include <sys/mount.h>

namespace qk::test {

namespace {

bool g_privateMounts = false;
const QByteArray kSevenZip = QByteArrayLiteral("/usr/bin/7zz");

bool writeProgram(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
           file.setPermissions(permissions);
}

} // namespace

bool enterPrivateMounts() {
    // Without the recursive switch to private, mounts made here could still propagate to the
    // namespace the process came from.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_privateMounts;
}

SevenZipStandIn::SevenZipStandIn(Kind kind, const QString& folder) : m_folder(folder) {
    if (!g_privateMounts || !QDir().mkpath(folder))
        return;
    const QFile::Permissions program =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const QString standIn = folder + QStringLiteral("/7zz");
    bool made = false;
    QByteArray mountPoint = kSevenZip;
    switch (kind) {
    case Kind::Noting: {
        const QString real = folder + QStringLiteral("/real-7zz");
        // Each run appends its first argument to the commands file, then exec passes all arguments
        // to the real program, whose exit status reaches the caller.
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(folder) +
                                  "/commands'\nexec '" + QFile::encodeName(real) + "' \"$@\"\n";
        // Copied before the bind mount hides the original; after it, that path leads to the script
        // itself.
        made = QFile::copy(QFile::decodeName(kSevenZip), real) && QFile::setPermissions(real, program) &&
               writeProgram(standIn, script, program);
        break;
    }
    case Kind::NotAProgram:
        // No execute bit is set, so even root cannot start it.
        made = writeProgram(standIn, "not a program\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        break;
    case Kind::Missing:
        // Nothing of /usr/bin shows while it lasts.
        mountPoint = QByteArrayLiteral("/usr/bin");
        made = ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") == 0;
        if (made)
            m_mountPoint = mountPoint;
        return;
    }
    if (made && ::mount(QFile::encodeName(standIn).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) == 0)
        m_mountPoint = mountPoint;
}

SevenZipStandIn::~SevenZipStandIn() {
    // A lazy detach succeeds even while something still uses the mount.
    if (!m_mountPoint.isEmpty())
        ::umount2(m_mountPoint.constData(), MNT_DETACH);
}

QStringList SevenZipStandIn::commands() const {
    QFile notes(m_folder + QStringLiteral("/commands"));
    if (!notes.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(notes.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace qk::test
