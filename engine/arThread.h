#pragma once
// The dispatcher of the size requests of the task wizard and the sync window: every 500 ms it starts the next
// request as a calculatingThread, one at a time; a request that comes while a count runs stops that count first.

#include "core/AppContext.h"
#include "platform/Thread.h"

#include <QList>
#include <QString>

namespace qk {

// One size request: the CR LF list of sources to count. The window owns it and pushes its address.
struct CALSTURCT {
    QString SourceList;
};

// A window that asks for size counts. It registers itself while it is open.
class SizeRequester {
public:
    virtual ~SizeRequester() = default;
    SafeQueue<CALSTURCT*> SizeRequestQueue;
    // A count of one of its requests has started (the window counts them and blinks its label).
    virtual void calculationStarted() = 0;
    // The count has ended, stopped or not (GUI thread).
    virtual void CalculationDone() = 0;
    // The totals of the last count (GUI thread).
    virtual void showTotals(int fileCount, quint64 totalSize) = 0;
};

enum class SizeRequesterSlot { Wizard = 0, Sync = 1 };

// GUI thread: the window of a slot, or none when it closes.
void SetSizeRequester(SizeRequesterSlot slot, SizeRequester* requester);
// The open requesters, wizard first.
QList<SizeRequester*> SizeRequesters();

class arrangeThread : public TThread {
public:
    arrangeThread();

    // GUI thread: starts the next waiting request unless a count runs (then that count is asked to stop).
    void StartNextCalculation();

    static constexpr int kPollMs = 500;

protected:
    void Execute() override;
};

} // namespace qk
