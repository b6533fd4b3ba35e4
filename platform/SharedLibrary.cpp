/*
 * Holds one dlopen handle at a time: a load first lets go of the library held before, even when
 * the new one then fails, so pointers resolved earlier must not be used after it.
 */
#include "platform/SharedLibrary.h"

#include "platform/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>

namespace qk {

SharedLibrary::~SharedLibrary() { unload(); }

bool SharedLibrary::load(const QString& relativePath) {
    return loadAbsolute(SystemInfo::executableDir() + QLatin1Char('/') + relativePath);
}

bool SharedLibrary::loadAbsolute(const QString& path) {
    unload();
    if (!QDir::isAbsolutePath(path)) {
        m_error = QStringLiteral("not an absolute path: %1").arg(path);
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_error = QString::fromLocal8Bit(dlerror());
    return m_handle != nullptr;
}

void SharedLibrary::unload() {
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

// A failed lookup gives null and leaves m_error unchanged.
void* SharedLibrary::resolve(const char* symbol) const { return m_handle ? dlsym(m_handle, symbol) : nullptr; }

} // namespace qk
