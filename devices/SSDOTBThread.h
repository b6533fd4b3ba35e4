/*
 * Declares the button thread whose devices come as an array of records, with the library's entry
 * points held as typed function pointers.
 */
#pragma once
// The Genesys button thread, through the Knobwatch library.

#include "devices/OTBThread.h"
#include "knobwatch/Knobwatch.h"

namespace qk {

class SSDOTBThread final : public OTBThread {
public:
    explicit SSDOTBThread(QString libraryPath = {});
    ~SSDOTBThread() override;

protected:
    bool Load() override;
    void Enumerate() override;
    bool DevicesKnown() const override { return m_found && m_count > 0; }
    int PolledCount() const override { return m_count; }
    bool Poll(int i) override;
    void Release() override;

private:
    using CreateFn = int (*)(DEVICE_INFO**, uint8_t*);
    using QueryFn = int (*)(uint32_t, uint32_t);
    using DestroyFn = void (*)();
    CreateFn m_create = nullptr;
    QueryFn m_query = nullptr;
    DestroyFn m_destroy = nullptr;
    // Set by m_create; valid indexes run from 0 to m_count - 1.
    DEVICE_INFO* m_records = nullptr;
    uint8_t m_count = 0;
    // Starts true, yet DevicesKnown stays false until an enumeration raises m_count.
    bool m_found = true;
};

} // namespace qk
