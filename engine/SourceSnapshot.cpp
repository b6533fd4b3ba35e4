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

// A walk as the archive's; a name the archive refuses is skipped by it too, and so counts as unread: the archive
// does not hold it. True when it read everything.
bool walk(const QStringList& sources, const QStringList& excluded,
          std::function<void(const QByteArray&, const SourceWalker::Stamp&)> taken) {
    Discard names;
    SourceWalker walker(names, {});
    for (const QString& path : excluded)
        walker.exclude(path);
    walker.skipUnreadable(true);
    walker.onTaken(std::move(taken));
    return walker.walk(sources) && walker.skipped().isEmpty();
}

} // namespace

SourceSnapshot SourceSnapshot::of(const QStringList& sources, const QStringList& excluded) {
    SourceSnapshot snapshot;
    snapshot.m_complete =
        walk(sources, excluded, [&snapshot](const QByteArray& path, const SourceWalker::Stamp& stamp) {
            snapshot.m_stamps.insert(path, stamp);
        });
    return snapshot;
}

bool SourceSnapshot::stillMatches(const QStringList& sources, const QStringList& excluded) const {
    if (!m_complete)
        return false;
    bool same = true;
    const bool complete = walk(sources, excluded, [&](const QByteArray& path, const SourceWalker::Stamp& stamp) {
        const auto before = m_stamps.constFind(path);
        same = same && before != m_stamps.cend() && *before == stamp;
    });
    return complete && same;
}

} // namespace qk
