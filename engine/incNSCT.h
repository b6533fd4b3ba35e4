#pragma once
// The copier of newly added items: sources that the user adds to an existing real-time task (or to the real-time
// sync) are copied at once into the task's latest run, so that real-time copying has a complete base.
//
// The windows queue one CopyRequest per item on the application context's CopyQueue and hand it over; the copier
// takes one request every 200 ms, copies the item (a folder with all it holds) and frees the request.

#include "platform/Thread.h"

#include <QString>

namespace qk {

// One item to copy, allocated by its producer with new and freed by the copier.
struct CopyRequest {
    QString Source;
    // The path the item gets: <destination>/<task name>/<latest run>/<source path>, built by the producer.
    QString Destination;
};

class incNewSelectCopyThread : public TThread {
public:
    static constexpr int kPauseMs = 200;

    // Copies a file or a folder (with everything in it) to destination, keeping times. When destination is taken,
    // the copy gets the first free name "name (2).ext", "name (3).ext", ...; the existing item is never replaced.
    // 0, or the errno of the first failure.
    static int CopyItem(const QString& source, const QString& destination);
    // The first free name for destination as above.
    static QString FreeName(const QString& destination);

protected:
    void Execute() override;
};

// Starts the copier (the main window, at start-up); a second call while one runs (and is not ending) does nothing.
void StartCopyThread();
// Tells the copier to stop after the request in hand; what is still queued stays uncopied.
void TerminateCopyThread();

} // namespace qk
