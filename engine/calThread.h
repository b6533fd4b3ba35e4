#pragma once
// The size count of one request of the task wizard or the sync window: counts the request's sources, stores the
// totals in EditedJob and shows them in the requesting windows. At most one runs at a time (CalcSlot); a new
// request stops it through StopCalculation.

#include "engine/SizeCount.h"
#include "platform/Thread.h"

#include <QString>

namespace qk {

class calculatingThread : public TThread {
public:
    calculatingThread();

    // The CR LF list of the request.
    QString SourceList;
    const SourceTotals& Totals() const { return m_totals; }

protected:
    void Execute() override;

private:
    void StoreTotals();
    void ShowTotals();
    void ReleaseCalcSlot();

    SourceTotals m_totals;
};

// The running count, or none. GUI thread only.
extern calculatingThread* CalcSlot;

} // namespace qk
