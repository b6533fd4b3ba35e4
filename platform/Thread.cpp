#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qk {

namespace {

std::atomic<bool> g_shuttingDown{false};
std::atomic<int> g_live{0};
// Workers whose Synchronize call runs on the GUI thread right now. A wait on the GUI thread is then nested inside
// those calls (a box they show, say): they cannot end before the wait returns, so it must not wait for them.
std::atomic<int> g_inGuiCall{0};

struct GuiCallScope {
    GuiCallScope() { ++g_inGuiCall; }
    ~GuiCallScope() { --g_inGuiCall; }
};

bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

struct SyncCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
};

} // namespace

void UseQtEventLoop() {
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

TThread::TThread() = default;

TThread::~TThread() {
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            Terminate();
            m_thread.join();
        }
    }
}

void TThread::Start() {
    if (m_started.exchange(true))
        return;
    ++g_live;
    m_thread = std::thread([this] { run(); });
}

void TThread::run() {
    Execute();
    if (OnTerminate)
        Synchronize(OnTerminate);
    // Read before m_finished: from then on an owner waiting in WaitFor may delete this object.
    const bool freeSelf = FreeOnTerminate;
    m_finished = true;
    if (freeSelf)
        delete this;
    --g_live;
}

void TThread::WaitFor() {
    if (!m_started || !m_thread.joinable())
        return;
    if (onGuiThread() && QCoreApplication::instance()) {
        // The thread may be waiting in Synchronize for this very thread: keep serving events.
        while (!m_finished) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    m_thread.join();
}

bool TThread::Synchronize(const std::function<void()>& fn) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    // Checked before the no-application case: once the application object is gone a worker must never run GUI
    // work on its own thread.
    if (g_shuttingDown)
        return false;
    if (!app) {
        fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call, fn] {
            if (!g_shuttingDown) {
                const GuiCallScope scope;
                fn();
                call->ran = true;
            }
            std::lock_guard lock(call->mutex);
            call->finished = true;
            call->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(call->mutex);
    while (!call->finished) {
        // Wake now and then: once the GUI is going down nobody will run the call.
        call->done.wait_for(lock, std::chrono::milliseconds(100));
        if (g_shuttingDown && !call->finished)
            return false;
    }
    return call->ran;
}

void TThread::Queue(std::function<void()> fn) {
    if (g_shuttingDown)
        return;
    auto* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void TThread::SetShuttingDown() { g_shuttingDown = true; }

int TThread::LiveCount() {
    return g_live;
}

bool TThread::WaitForAll(int timeoutMs) {
    const bool onGui = QCoreApplication::instance() && onGuiThread();
    const auto waitable = [onGui] { return onGui ? g_live - g_inGuiCall : int(g_live); };
    QDeadlineTimer deadline(timeoutMs);
    while (waitable() > 0 && !deadline.hasExpired()) {
        if (!onGui) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return waitable() <= 0;
}

bool TThread::ShuttingDown() { return g_shuttingDown; }

} // namespace qk
