#include "engine/SourceSnapshot.h"

#include <QIODevice>

namespace qk {

namespace {

// The walk's list of names is not wanted here.
class Discard : public QIODevice {
public:
    Discard() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override { return size; }
};

} // namespace

SourceSnapshot SourceSnapshot::of(const QStringList& sources, const QStringList& excluded) {
    SourceSnapshot snapshot;
    Discard names;
    SourceWalker walker(names, {});
    for (const QString& path : excluded)
        walker.exclude(path);
    walker.skipUnreadable(true);
    walker.recordStamps(&snapshot.m_stamps);
    // A name the archive refuses is skipped by it too: the archive does not hold it, so it must not go.
    snapshot.m_complete = walker.walk(sources) && walker.skipped().isEmpty();
    return snapshot;
}

bool SourceSnapshot::unchangedSince(const SourceSnapshot& earlier) const {
    if (!m_complete || !earlier.m_complete)
        return false;
    for (auto it = m_stamps.cbegin(); it != m_stamps.cend(); ++it) {
        const auto before = earlier.m_stamps.constFind(it.key());
        if (before == earlier.m_stamps.cend() || !(*before == it.value()))
            return false;
    }
    return true;
}

} // namespace qk
