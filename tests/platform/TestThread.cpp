// Worker threads: Synchronize onto the GUI thread, WaitFor without deadlock, self-freeing threads, shut-down.

#include "platform/Thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>
#include <atomic>

using namespace qk;

namespace {

// Runs a given function as the thread's work and hands it the thread itself, so that the work can
// poll Terminated().
class FnThread : public TThread {
public:
    explicit FnThread(std::function<void(FnThread&)> body, std::atomic<bool>* destroyed = nullptr)
        : m_body(std::move(body)), m_destroyed(destroyed) {}
    ~FnThread() override {
        if (m_destroyed)
            *m_destroyed = true;
    }

protected:
    void Execute() override { m_body(*this); }

private:
    std::function<void(FnThread&)> m_body;
    // May be null; otherwise the flag has to outlive the thread, whose destructor writes to it.
    std::atomic<bool>* m_destroyed;
};

} // namespace

class TestThread : public QObject {
    Q_OBJECT

private slots:
    void synchronizeRunsOnTheGuiThreadAndWaitForKeepsItServed() {
        QThread* seen = nullptr;
        bool ran = false;
        FnThread thread([&](FnThread&) {
            ran = TThread::Synchronize([&] { seen = QThread::currentThread(); });
        });
        QThread* onTerminate = nullptr;
        // Set before Start(), so that even a worker that ends at once finds the handler in place.
        thread.OnTerminate = [&] { onTerminate = QThread::currentThread(); };
        thread.Start();
        thread.WaitFor(); // on the GUI thread, while the worker waits inside Synchronize
        QVERIFY(ran);
        QCOMPARE(seen, QCoreApplication::instance()->thread());
        // Checked with no event loop run in between, so the handler must have been called by the
        // time WaitFor() returns.
        QCOMPARE(onTerminate, QCoreApplication::instance()->thread());
        QVERIFY(thread.Finished());
    }

    void terminateIsAFlagTheWorkPolls() {
        std::atomic<int> rounds{0};
        FnThread thread([&](FnThread& self) {
            while (!self.Terminated()) {
                ++rounds;
                QThread::msleep(1);
            }
        });
        thread.Start();
        // Waits until the work is in its loop; a Terminate() before the first round would not show
        // that a running loop stops.
        QTRY_VERIFY(rounds > 0);
        thread.Terminate();
        thread.WaitFor();
        QVERIFY(thread.Finished());
    }

    void freeOnTerminateDeletesTheThread() {
        std::atomic<bool> destroyed{false};
        auto* thread = new FnThread([](FnThread&) {}, &destroyed);
        thread->FreeOnTerminate = true;
        thread->Start();
        // The thread may already be deleted here, so only the flag is read, never the pointer.
        QTRY_VERIFY(destroyed);
    }

    void synchronizeGivesUpOnceTheGuiGoesDown() {
        // Starts as true, so that a false at the end can only come from Synchronize.
        std::atomic<bool> result{true};
        std::atomic<bool> ran{false};
        std::atomic<bool> entered{false};
        std::thread worker([&] {
            entered = true;
            result = TThread::Synchronize([&] { ran = true; });
        });
        // The GUI thread never serves the call (no events are processed here): it goes down instead.
        while (!entered)
            std::this_thread::yield();
        // The flag is set just before the call, so this pause gives the worker time to be waiting
        // inside it.
        QThread::msleep(50);
        TThread::SetShuttingDown();
        worker.join();
        QVERIFY(!result);
        // Gives a call left in the queue its chance to run; one that was given up must not run
        // late.
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TestThread)
#include "TestThread.moc"
