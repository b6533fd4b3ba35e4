#pragma once
// The size and modification time of every file and link that an archive of some sources takes, walked as the
// archive engine walks them. One taken before an archive is made tells afterwards whether the sources still hold
// what the archive holds, and so whether they may go.

#include "engine/SourceWalker.h"

#include <QHash>
#include <QStringList>

namespace qk {

class SourceSnapshot {
public:
    // excluded: paths the walk passes over (the archive being made lies inside a drive root it packs).
    static SourceSnapshot of(const QStringList& sources, const QStringList& excluded = {});

    // Walks the sources again: true when every file and link there is here with the same size and modification
    // time, and both walks read everything. A file gone since is no loss; one that changed or appeared is.
    bool stillMatches(const QStringList& sources, const QStringList& excluded = {}) const;

private:
    QHash<QByteArray, SourceWalker::Stamp> m_stamps;
    bool m_complete = false;
};

} // namespace qk
