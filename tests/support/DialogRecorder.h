#pragma once
// Records every box, question and file dialog the program asks for and answers it, so no test waits on a modal
// dialog. Answers come from a queue; without one a box gets its default (OK, or No for a question).

#include "platform/Dialogs.h"

#include <QList>
#include <QQueue>
#include <functional>

namespace qk::test {

class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();

    QList<Dialogs::Request> requests() const;
    QStringList texts() const; // the text of every message box, in order
    void clear();
    // The next request gets this answer (a Dialogs::Result, and `chosen` for file dialogs); `meanwhile` runs while
    // it is asked, as what a user does before answering.
    void enqueueAnswer(int result, const QString& chosen = {}, std::function<void()> meanwhile = {});

private:
    struct State;
    State* d;
};

} // namespace qk::test
