#include "engine/TProgressCallback.h"

#include <algorithm>

namespace qk {

TProgressCallback::~TProgressCallback() = default;

void TProgressCallback::sZipPreProgress(qint64 total) {
    m_total = total;
    m_shown = -1;
}

void TProgressCallback::sZipProgress(const QString& fileName, qint64 done) {
    const int percent = percentOf(done, m_total);
    // Bars are written only when their value changes; a large job reports far more often than that.
    if (percent == m_shown)
        return;
    m_shown = percent;
    showPercent(percent);
}

int TProgressCallback::percentOf(qint64 done, qint64 total) {
    if (total <= 0 || done <= 0)
        return 0;
    const qint64 percent = total < 100 ? done * 100 / total : done / (total / 100);
    return int(std::min<qint64>(percent, 100));
}

} // namespace qk
