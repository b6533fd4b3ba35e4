/*
 * Binds three Knobwatch entries and polls the devices they list. Enumerate obtains the record
 * array and its length from m_create, and Poll passes one record's hub and port to m_query.
 */
#include "devices/SSDOTBThread.h"

#include <cstring>

namespace qk {

SSDOTBThread::SSDOTBThread(QString libraryPath) : OTBThread(std::move(libraryPath)) {}

SSDOTBThread::~SSDOTBThread() { StopAndWait(); }

bool SSDOTBThread::Load() {
    const bool loaded = m_libraryPath.isEmpty() ? m_library.load(QStringLiteral("Knobwatch.so"))
                                                : m_library.loadAbsolute(m_libraryPath);
    if (loaded) {
        // The library exports plain C names; the decorated names the thread asks for map onto them.
        auto entry = [this](const char* decorated) -> void* {
            for (const auto& name : knobwatch::kExports)
                if (std::strcmp(name.decorated, decorated) == 0)
                    return m_library.resolve(name.plain);
            return nullptr;
        };
        m_create = reinterpret_cast<CreateFn>(entry("?CreateGenesysDevice@@YAHQAPAUDEVICE_INFO@@PAE@Z"));
        m_query = reinterpret_cast<QueryFn>(entry("?QueryButtonStatus@@YAHPAXK@Z"));
        m_destroy = reinterpret_cast<DestroyFn>(entry("?DestroyGenesysDevice@@YAXXZ"));
    }
    // Execute returns without calling Release when Load fails, so the library is unloaded here.
    if (!m_create || !m_query || !m_destroy) {
        Say("Initalize the SSD API entries fail!\n");
        m_library.unload();
        return false;
    }
    return true;
}

void SSDOTBThread::Enumerate() {
    // Reset first, so a failed enumeration leaves no old records to poll.
    m_count = 0;
    m_records = nullptr;
    m_found = m_create(&m_records, &m_count) != 0;
}

bool SSDOTBThread::Poll(int i) { return m_query(m_records[i].hub, m_records[i].port) != 0; }

// m_destroy is code inside the library, so it has to run before the unload, and the records are
// dropped with it.
void SSDOTBThread::Release() {
    m_destroy();
    m_records = nullptr;
    m_count = 0;
    m_library.unload();
}

} // namespace qk
