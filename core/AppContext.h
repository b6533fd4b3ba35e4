#pragma once
// The state that every window and worker of the program shares: what the main window holds as the application
// context (language, names of special folders, paths, queues, run slot, stop flags, chosen drives).
//
// The main window fills it at start-up; workers read it. Flags that workers poll are atomics; the queues are
// locked. No window lives here.

#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace qk {

struct JOBNODE;
struct CopyRequest;

// A first-in first-out queue that several threads push and pop.
template <typename T> class SafeQueue {
public:
    void push(T item) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    std::optional<T> pop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }
    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }
    size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
};

// The product's name: registry key, captions, tray hint, data folder names.
extern const QString AppName;
// The product's settings key, as an absolute key path ("\\Software\\Quillmere Kavra"), so that opening it never
// depends on a key a registry object already has open.
extern const QString ProductKey;

struct AppContext {
    // Set once at start-up, read everywhere.
    QString ComputerName;
    QString UserName;
    QString DesktopName;
    QString MyDocumentsName;
    QString MyComputerName;
    QString DesktopPath;
    QString MyDocumentsPath;
    QString AppDataPath;
    QString InstallPath;
    QString OutlookFolder;

    std::atomic<int> LanguageIndex{0};
    std::atomic<int> FontSizeFlag{0};
    std::atomic<int> OsVersion{0};
    std::atomic<double> OneTouchJobId{0.0};

    std::atomic<bool> StopCalculation{true};
    std::atomic<bool> RunSlotFree{true};
    std::atomic<bool> StopDiskWatch{false};
    std::atomic<bool> IsBackupMode{true};
    std::atomic<bool> HddLockEnabled{false};

    // Flags that belong to the sync run, the network-drive offer and external runs.
    std::atomic<bool> SyncRunActive{false};
    std::atomic<bool> SyncStopping{false};
    std::atomic<bool> IncludeNetworkDrives{false};
    std::atomic<bool> LanDiskOffered{false};
    // 1 from the network-drive offer until its search window closes: a drive's one-touch button is ignored.
    std::atomic<int> LanScanRunning{0};
    std::atomic<bool> ExternalJobRun{false};

    // Set when the user declined the agreement or the program otherwise ends before its message loop.
    std::atomic<bool> Terminating{false};
    // Set once Exit or the end of the session closes the main window: no window comes back and nothing asks.
    std::atomic<bool> ShuttingDown{false};
    // Size calculations that the task wizard still runs; the wait box does not close while any runs.
    std::atomic<int> RunningSizeCalculations{0};

    SafeQueue<JOBNODE*> RunQueue;
    SafeQueue<CopyRequest*> CopyQueue;

    // The folder of the program's own data: <AppDataPath>/<AppName>.
    QString productDataPath() const;
    // The folder of the event log: <AppDataPath>/<AppName>/log/<ComputerName>.
    QString logFolder() const;
};

AppContext& appContext();

} // namespace qk
