#pragma once
// A worker thread in the class library's manner: Execute on its own thread, Terminate as a flag the work polls,
// Synchronize to run a function on the GUI thread, FreeOnTerminate for threads nobody waits for.
//
// Synchronize never deadlocks at shut-down: once the application is quitting it returns without running the
// function. WaitFor on the GUI thread keeps the event loop turning, so a thread inside Synchronize can finish.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace qk {

// Called first in main, before the application object exists: every thread of the process then runs Qt's own event
// loop rather than GLib's. Qt's loop wakes a busy thread once for all the events posted to it meanwhile, where GLib's
// pays a wake-up per event; a download hands each piece from the network thread to the run's thread as an event.
void UseQtEventLoop();

class TThread {
public:
    // A suspended thread starts with Start(); otherwise it runs at once (call from the end of a derived
    // constructor is not possible in C++, so derived classes are created suspended and started by their owner).
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }
    bool Started() const { return m_started; }
    bool Finished() const { return m_finished; }
    // Waits for Execute to end; on the GUI thread the event loop keeps running meanwhile.
    void WaitFor();

    // The thread deletes itself after OnTerminate has run; the owner must not touch it once started.
    bool FreeOnTerminate = false;
    // Runs on the GUI thread after Execute ends.
    std::function<void()> OnTerminate;

    // Runs fn on the GUI thread and waits for it; runs it at once when called there. Returns false when fn did not
    // run because the application is going down.
    static bool Synchronize(const std::function<void()>& fn);
    // Queues fn for the GUI thread without waiting.
    static void Queue(std::function<void()> fn);
    // Called when the GUI is going down; from then on Synchronize returns without running.
    static void SetShuttingDown();
    static bool ShuttingDown();
    // Threads started and not yet finished, in the whole process.
    static int LiveCount();
    // Waits on the GUI thread, serving events, until no thread is left or timeoutMs has passed; true when none is
    // left. Threads inside Synchronize are served meanwhile, so a worker that needs the GUI thread can finish; a
    // worker whose call is running below this wait (its box is open) is not waited for: it ends once the wait returns.
    static bool WaitForAll(int timeoutMs);

protected:
    virtual void Execute() = 0;

private:
    void run();

    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
};

} // namespace qk
