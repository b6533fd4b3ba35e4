#pragma once
// The shape the three one-touch button threads share: load the bridge library, enumerate its devices whenever a
// rescan is asked for, poll every device every 100 ms (and sleep while there is none), report a press on the GUI thread
// and pause 3 seconds, release the library when told to end. The owner terminates and waits for them; their sleeps wake
// at once.

#include "platform/SharedLibrary.h"
#include "platform/Thread.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qk {

class OTBThread : public TThread {
public:
    ~OTBThread() override;

    // Asks for the devices to be enumerated again before the next polling pass.
    void RequestRescan();
    // Tells the thread to end and wakes it from its sleeps.
    void Stop();
    // Stop, then wait until it has ended (the GUI thread keeps serving events meanwhile). Each thread class calls
    // it first in its destructor, before its own members go.
    void StopAndWait();

    // Runs on the GUI thread for every press, while the thread waits.
    std::function<void()> OnButtonPressed;

    uint8_t NeedRescan = 1;
    std::mutex RescanLock;

protected:
    // libraryPath: the bridge library's absolute path; empty for the one beside the program.
    explicit OTBThread(QString libraryPath);

    void Execute() final;
    // False (with the message already written) when the library or one of its entries is missing.
    virtual bool Load() = 0;
    virtual void Enumerate() = 0;
    virtual bool DevicesKnown() const = 0;
    // At the start of each polling cycle.
    virtual void BeginCycle() {}
    virtual int PolledCount() const = 0;
    // True when device i reports a press.
    virtual bool Poll(int i) = 0;
    virtual void Release() = 0;

    // Sleeps up to ms; false when the thread was told to end meanwhile.
    bool Pause(int ms);
    // Sleeps until a rescan is asked for; false when the thread was told to end meanwhile.
    bool WaitForRescan();
    void NotifyButtonPressed();
    static void Say(const char* line);

    QString m_libraryPath;
    SharedLibrary m_library;

private:
    bool takeRescan();
    bool rescanPending();

    std::mutex m_sleepLock;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace qk
