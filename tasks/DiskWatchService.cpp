/*
 * Hands changes in watched folders to the registered hosts and keeps count of which host asked for
 * which folder. The hosts sit in one list sorted by rank; watch and unwatch take or give back one
 * watch per call in the shared FolderWatchSet, whose signals come back through deliver and
 * deliverOverflow to forEachHost. A host must be added before it can watch, because watch does
 * nothing for an unknown one.
 */
#include "tasks/DiskWatchService.h"

#include "platform/FolderWatchSet.h"

#include <QCoreApplication>
#include <algorithm>

namespace qk {

namespace {

// The skin's own pictures change when the program writes them; they are never news to a window.
bool isSkinPicture(const QString& path) {
    return path.contains(QLatin1String("temp1.ico")) || path.contains(QLatin1String("temp2.ico")) ||
           path.contains(QLatin1String("temp3.ico"));
}

} // namespace

DiskWatchService& DiskWatchService::instance() {
    // Never deleted, so a host destroyed late during exit can still call removeHost.
    static DiskWatchService* service = new DiskWatchService;
    return *service;
}

DiskWatchService::DiskWatchService() : m_watches(new FolderWatchSet(this)) {
    connect(m_watches, &FolderWatchSet::changed, this, &DiskWatchService::deliver);
    connect(m_watches, &FolderWatchSet::overflowed, this, &DiskWatchService::deliverOverflow);
}

DiskWatchService::Host* DiskWatchService::find(const QObject* host) {
    // The pointer leads into m_hosts and goes stale once a host is added or removed.
    for (Host& h : m_hosts)
        if (h.key == host)
            return &h;
    return nullptr;
}

bool DiskWatchService::hasHost(const QObject* host) const {
    return std::any_of(m_hosts.begin(), m_hosts.end(), [host](const Host& h) { return h.key == host; });
}

void DiskWatchService::addHost(QObject* host, int rank, std::function<void(const QString&)> onChange,
                               std::function<void()> onOverflow) {
    if (!host || hasHost(host))
        return;
    Host entry;
    entry.object = host;
    entry.key = host;
    entry.rank = rank;
    entry.onChange = std::move(onChange);
    entry.onOverflow = std::move(onOverflow);
    // Stable: hosts of one rank hear of changes in the order they opened.
    const auto at = std::upper_bound(m_hosts.begin(), m_hosts.end(), rank,
                                     [](int r, const Host& h) { return r < h.rank; });
    // With ranks 0, 0, 3 in the list, a new host of rank 0 goes in at index 2: after its equals,
    // before the 3.
    m_hosts.insert(at, std::move(entry));
    connect(host, &QObject::destroyed, this, [this, host] { removeHost(host); });
}

void DiskWatchService::removeHost(QObject* host) {
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        if (it->key != host)
            continue;
        // The set was asked once per count, so it is told once per count: a folder counted twice
        // takes two calls.
        for (auto folder = it->folders.cbegin(); folder != it->folders.cend(); ++folder)
            for (int i = 0; i < folder.value(); ++i)
                m_watches->remove(folder.key());
        // While destroyed is being emitted the QPointer is already null, which is why entries are
        // matched by key. A live host is disconnected, so adding it again does not leave two
        // connections.
        if (it->object)
            disconnect(it->object, &QObject::destroyed, this, nullptr);
        m_hosts.erase(it);
        return;
    }
}

void DiskWatchService::watch(QObject* host, const QString& folder) {
    Host* h = find(host);
    // Only a watch the set accepted is counted, so unwatch cannot give back one that was not
    // taken.
    if (h && !folder.isEmpty() && m_watches->add(folder))
        ++h->folders[folder];
}

void DiskWatchService::unwatch(QObject* host, const QString& folder) {
    Host* h = find(host);
    if (!h)
        return;
    auto it = h->folders.find(folder);
    if (it == h->folders.end())
        return;
    m_watches->remove(folder);
    if (--it.value() == 0)
        h->folders.erase(it);
}

void DiskWatchService::unwatchAll(QObject* host) {
    Host* h = find(host);
    if (!h)
        return;
    for (auto folder = h->folders.cbegin(); folder != h->folders.cend(); ++folder)
        for (int i = 0; i < folder.value(); ++i)
            m_watches->remove(folder.key());
    h->folders.clear();
}

int DiskWatchService::watchCount() const { return m_watches->watchCount(); }

void DiskWatchService::forEachHost(const std::function<void(Host&)>& call) {
    // A host may close another window (and so unregister it) while it handles the change: each host is looked
    // up again before it is called.
    QList<const QObject*> keys;
    for (const Host& h : m_hosts)
        keys.append(h.key);
    for (const QObject* key : keys) {
        Host* h = find(key);
        if (h && h->object)
            call(*h);
    }
}

void DiskWatchService::deliver(const QString& path) {
    if (isSkinPicture(path))
        return;
    forEachHost([&path](Host& h) {
        // A copy, because the host may unregister itself during the call, which destroys the
        // function held in its entry.
        if (const auto onChange = h.onChange)
            onChange(path);
    });
}

void DiskWatchService::deliverOverflow() {
    forEachHost([](Host& h) {
        if (const auto onOverflow = h.onOverflow)
            onOverflow();
    });
}

} // namespace qk
