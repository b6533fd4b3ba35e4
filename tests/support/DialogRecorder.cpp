/*
 * Stands in for the user: while a recorder lives, it is the responder Dialogs asks, so a request
 * is noted and then answered from the queue, or by a default when the queue is empty. Answers are
 * used in the order they were queued, whatever kind of request comes. The responder and the
 * accessors work on one State, guarded by its mutex.
 */
#include "tests/support/DialogRecorder.h"

#include <mutex>

namespace qk::test {

struct DialogRecorder::State {
    mutable std::mutex mutex;
    QList<Dialogs::Request> requests;
    struct Answer {
        int result;
        QString chosen;
        std::function<void()> meanwhile;
    };
    QQueue<Answer> answers;
};

DialogRecorder::DialogRecorder() : d(new State) {
    State* state = d;
    Dialogs::setResponder([state](const Dialogs::Request& request, QString& chosen) {
        std::unique_lock lock(state->mutex);
        state->requests << request;
        if (!state->answers.isEmpty()) {
            const State::Answer answer = state->answers.dequeue();
            // Unlocked before the callback, which may call back into the recorder or raise another
            // dialog; the mutex is not recursive.
            lock.unlock();
            if (answer.meanwhile)
                answer.meanwhile();
            chosen = answer.chosen;
            return answer.result;
        }
        if (request.kind == Dialogs::Request::OpenUrl)
            return int(Dialogs::Ok);
        if (request.kind != Dialogs::Request::MessageBox)
            return int(Dialogs::NoResult);
        return request.buttons == Dialogs::YesNo || request.buttons == Dialogs::YesNoCancel ? int(Dialogs::No)
                                                                                            : int(Dialogs::Ok);
    });
}

DialogRecorder::~DialogRecorder() {
    // Removed first, because the responder keeps a bare pointer to the state freed next.
    Dialogs::setResponder({});
    delete d;
}

QList<Dialogs::Request> DialogRecorder::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QStringList DialogRecorder::texts() const {
    QStringList result;
    for (const Dialogs::Request& r : requests())
        if (r.kind == Dialogs::Request::MessageBox)
            result << r.text;
    return result;
}

void DialogRecorder::clear() {
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

void DialogRecorder::enqueueAnswer(int result, const QString& chosen, std::function<void()> meanwhile) {
    std::lock_guard lock(d->mutex);
    d->answers.enqueue({result, chosen, std::move(meanwhile)});
}

} // namespace qk::test
