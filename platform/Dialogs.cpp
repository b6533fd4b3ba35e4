/*
 * Puts the program's boxes, file dialogs and URL requests through one sequence: wait out a hold,
 * offer the request to the installed Responder, and only then let Qt show or open something.
 * messageBox moves a worker's call to the GUI thread, while fileRequest and openUrl run on the
 * thread that calls them. A box serves events in a local loop, and a HoldWatch beside that loop
 * looks at the hold rule again on a timer and on holdChanged(). Windows that ask holdsBack are
 * remembered in g_heldWindows, so that holdChanged() can hide them and bring them back.
 */
#include "platform/Dialogs.h"

#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <vector>

namespace qk::Dialogs {

namespace {

// Guards g_responder alone. The hold state below has no lock, which is why it must stay on one
// thread.
std::mutex g_mutex;
Responder g_responder;

// The hold: GUI thread only.
constexpr int kHoldLookMs = 250;
HoldRule g_holdRule;
// What holdChanged() has look again: the waiting and the open boxes.
std::vector<std::function<void()>*> g_holdWatchers;
// An entry doesn't keep its window alive: the QPointer turns null when the window is deleted, and
// the next holdChanged() drops the entry.
struct HeldWindow {
    QPointer<QWidget> window;
    bool wanted = false; // asked to show, or put away, while held
};
std::vector<HeldWindow> g_heldWindows;
// True only while holdChanged() hides a window. That hide() reaches holdsBack through the window's
// setVisible; without this flag it would count as the program's own wish to hide, clear wanted,
// and the window would not come back.
bool g_puttingAway = false;

// Without a rule the answer is Free, so waiting and hiding fall away.
Hold holdFor(const QWidget* owner) {
    return g_holdRule ? g_holdRule(owner) : Hold::Free;
}

// Registered for holdChanged() for its lifetime, and looked at a few times a second besides.
class HoldWatch {
public:
    // Registers the address of the member, not a copy of the function, so the entry is valid
    // exactly as long as this object.
    explicit HoldWatch(std::function<void()> look) : m_look(std::move(look)) {
        g_holdWatchers.push_back(&m_look);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_look(); });
        m_timer.start(kHoldLookMs);
    }
    ~HoldWatch() { std::erase(g_holdWatchers, &m_look); }
    // A copy would hold its own m_look at an address that was never registered, hence no copying.
    HoldWatch(const HoldWatch&) = delete;
    HoldWatch& operator=(const HoldWatch&) = delete;

private:
    std::function<void()> m_look;
    QTimer m_timer;
};

// Waits, serving events, while boxes of owner are held back; false when the program ends meanwhile. owner is
// cleared when that window goes while the box waits.
bool waitWhileHeld(QPointer<QWidget>& owner) {
    // Off the GUI thread, or without an application, there is no waiting: the hold state may not
    // be read there, and the caller goes on as if free.
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return true;
    for (;;) {
        // The rule is asked afresh on each round, since it may have changed again between the quit
        // of the loop and this point. Wait starts another round, Drop gives false.
        const Hold hold = holdFor(owner);
        if (hold != Hold::Wait)
            return hold == Hold::Free;
        QEventLoop loop;
        bool looked = false;
        HoldWatch watch([&] {
            if (holdFor(owner) != Hold::Wait) {
                looked = true;
                loop.quit();
            }
        });
        loop.exec();
        // A loop that ends on its own is the application quitting.
        if (!looked)
            return false;
    }
}

bool answered(const Request& request, int& result, QString& chosen) {
    Responder responder;
    {
        // The responder is copied under the lock and called after its release, so it may itself
        // call setResponder or raise another request without a deadlock.
        std::lock_guard lock(g_mutex);
        responder = g_responder;
    }
    if (!responder)
        return false;
    result = responder(request, chosen);
    return true;
}

QMessageBox::Icon toQtIcon(Icon icon) {
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// One button: its place in the box, the Result it stands for, and the label used when the caller
// gives none.
struct ButtonSpec {
    QMessageBox::ButtonRole role;
    int result;
    const char* text;
};

// The order counts twice: buttonTexts relabels by position, and messageBox turns the index of the
// clicked button back into a Result. OkOnly and any value without a case get the single OK button.
QList<ButtonSpec> buttonsOf(Buttons buttons) {
    switch (buttons) {
    case OkCancel:
        return {{QMessageBox::AcceptRole, Ok, "OK"}, {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case YesNo:
        return {{QMessageBox::YesRole, Yes, "Yes"}, {QMessageBox::NoRole, No, "No"}};
    case YesNoCancel:
        return {{QMessageBox::YesRole, Yes, "Yes"},
                {QMessageBox::NoRole, No, "No"},
                {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case RetryCancel:
        return {{QMessageBox::AcceptRole, Retry, "Retry"}, {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case OkOnly:
        break;
    }
    return {{QMessageBox::AcceptRole, Ok, "OK"}};
}

} // namespace

void setResponder(Responder responder) {
    std::lock_guard lock(g_mutex);
    g_responder = std::move(responder);
}

int messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon, Buttons buttons,
               const QStringList& buttonTexts, Result defaultButton) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // Boxes belong to the GUI thread; a worker waits for the answer there.
        int result = NoResult;
        // The captures by reference hold because Synchronize returns only after the call has run.
        // The owner is left out, so the box of a worker has no parent.
        TThread::Synchronize(
            [&] { result = messageBox(nullptr, text, caption, icon, buttons, buttonTexts, defaultButton); });
        return result;
    }
    Request request{Request::MessageBox, caption, text, icon, buttons, buttonTexts, {}, defaultButton};
    // The owner may be deleted while the box waits; the pointer is then null and the box is made
    // without a parent.
    QPointer<QWidget> heldOwner(owner);
    if (!waitWhileHeld(heldOwner))
        return NoResult;
    int result = NoResult;
    QString unused;
    if (answered(request, result, unused))
        return result;

    // The box belongs to its owner, which may be deleted while the box waits (its window closed by the program's
    // end): the owner then takes the box with it, and the answer is the box's default.
    QPointer<QMessageBox> box = new QMessageBox(toQtIcon(icon), caption, text, QMessageBox::NoButton, heldOwner);
    const QList<ButtonSpec> specs = buttonsOf(buttons);
    QList<QAbstractButton*> made;
    for (int i = 0; i < specs.size(); ++i) {
        // An absent or empty text keeps the standard label: YesNo with the single text "Delete"
        // shows "Delete" and "No".
        const QString label = i < buttonTexts.size() && !buttonTexts[i].isEmpty() ? buttonTexts[i]
                                                                                  : QString::fromLatin1(specs[i].text);
        made << box->addButton(label, specs[i].role);
        // NoResult matches no button, so no default is set here.
        if (specs[i].result == defaultButton)
            box->setDefaultButton(qobject_cast<QPushButton*>(made.last()));
    }
    // Shown as exec() would, but put away while the hold says so.
    box->setWindowModality(Qt::ApplicationModal);
    // A loop of its own instead of exec(), because hiding a dialog ends its exec(), and a hold
    // hides the box without answering it.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(box, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A box deleted along with its owner never emits finished, so its destruction has to end the
    // loop too.
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    HoldWatch watch([&] {
        if (!box)
            return;
        // Visibility is touched only when it differs from what the rule wants, so the repeated
        // looks don't show or hide the box over and over.
        const Hold hold = holdFor(heldOwner);
        if (hold == Hold::Drop)
            loop.quit();
        else if (box->isVisible() != (hold == Hold::Free))
            box->setVisible(hold == Hold::Free);
    });
    box->show();
    loop.exec();
    // Must be read before the delete below, which clears the QPointer as well.
    const bool ownerGone = !box;
    const int index = box ? made.indexOf(box->clickedButton()) : -1;
    delete box;
    // Neither answered nor deleted with its owner: the rule said Drop or the application is
    // quitting.
    if (!finished && !ownerGone)
        return NoResult;
    // No known button was clicked or the box is gone, so the mildest answer counts: Ok for OkOnly,
    // No for YesNo, Cancel for the others.
    if (index < 0)
        return buttons == OkOnly ? Ok : (buttons == YesNo ? No : Cancel);
    return specs[index].result;
}

// Only stores the rule. Windows already on show are looked at when holdChanged() is called, not
// here.
void setHoldRule(HoldRule rule) {
    g_holdRule = std::move(rule);
}

void holdChanged() {
    // Works on a copy, as a look may lead to watches being added or removed. Each pointer is
    // checked against the live list before the call, because its HoldWatch may be gone by then.
    const std::vector<std::function<void()>*> watchers = g_holdWatchers;
    for (std::function<void()>* look : watchers)
        if (std::find(g_holdWatchers.begin(), g_holdWatchers.end(), look) != g_holdWatchers.end())
            (*look)();
    std::erase_if(g_heldWindows, [](const HeldWindow& held) { return !held.window; });
    // By index rather than iterator: hide() and show() can lead back into holdsBack, which may
    // append to the vector and move its elements.
    for (size_t i = 0; i < g_heldWindows.size(); ++i) {
        QPointer<QWidget> window = g_heldWindows[i].window;
        if (!window)
            continue;
        const Hold hold = holdFor(window);
        if (hold == Hold::Wait && window->isVisible()) {
            g_heldWindows[i].wanted = true;
            g_puttingAway = true;
            window->hide();
            g_puttingAway = false;
        } else if (hold == Hold::Free && g_heldWindows[i].wanted) {
            // Cleared before show(), whose setVisible asks holdsBack again and finds the rule
            // Free.
            g_heldWindows[i].wanted = false;
            window->show();
        } else if (hold == Hold::Drop) {
            g_heldWindows[i].wanted = false;
        }
    }
}

bool holdsBack(QWidget* window, bool visible) {
    if (g_puttingAway || !window)
        return false;
    // A window is entered even when it may show now; otherwise holdChanged() would not know it
    // when a hold begins later.
    auto held = std::find_if(g_heldWindows.begin(), g_heldWindows.end(),
                             [window](const HeldWindow& entry) { return entry.window == window; });
    if (held == g_heldWindows.end()) {
        g_heldWindows.push_back({window, false});
        held = std::prev(g_heldWindows.end());
    }
    // Hiding is always let through and clears wanted, so a window hidden during a hold stays
    // hidden afterwards. Drop also holds back a show, but without remembering it.
    const Hold hold = visible ? holdFor(window) : Hold::Free;
    held->wanted = hold == Hold::Wait;
    return hold != Hold::Free;
}

void errorBox(QWidget* owner, const QString& text, const QString& caption) {
    messageBox(owner, text, caption, Icon::Error, OkOnly);
}

void errorNotice(const QString& text, const QString& caption) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // Captured by value, since the worker goes on and its strings may be gone when the box
        // comes up.
        TThread::Queue([text, caption] { errorBox(nullptr, text, caption); });
        return;
    }
    errorBox(nullptr, text, caption);
}

bool question(QWidget* owner, const QString& text, const QString& caption, const QString& yesText,
              const QString& noText, Result defaultButton) {
    // Everything but Yes is false, including NoResult when the box was never shown.
    return messageBox(owner, text, caption, Icon::Question, YesNo, {yesText, noText}, defaultButton) == Yes;
}

// The filter travels in the text field of the Request and the start path in path. With a responder
// the chosen path alone counts, and its Result is ignored.
static QString fileRequest(Request::Kind kind, QWidget* owner, const QString& caption, const QString& start,
                           const QString& filter) {
    QPointer<QWidget> heldOwner(owner);
    if (!waitWhileHeld(heldOwner))
        return {};
    // Taken again after the wait, during which the owner may have been deleted; the dialog then
    // has no parent.
    owner = heldOwner;
    Request request{kind, caption, filter, Icon::None, OkOnly, {}, start};
    int result = NoResult;
    QString chosen;
    if (answered(request, result, chosen))
        return chosen;
    // Qt's own dialog: a desktop's native one may need GLib's event loop, which the program does not run.
    const QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    switch (kind) {
    case Request::OpenFile:
        return QFileDialog::getOpenFileName(owner, caption, start, filter, nullptr, options);
    case Request::SaveFile:
        return QFileDialog::getSaveFileName(owner, caption, start, filter, nullptr, options);
    default:
        return QFileDialog::getExistingDirectory(owner, caption, start, options | QFileDialog::ShowDirsOnly);
    }
}

QString openFile(QWidget* owner, const QString& caption, const QString& startFolder, const QString& filter) {
    return fileRequest(Request::OpenFile, owner, caption, startFolder, filter);
}

QString saveFile(QWidget* owner, const QString& caption, const QString& startPath, const QString& filter) {
    return fileRequest(Request::SaveFile, owner, caption, startPath, filter);
}

QString chooseFolder(QWidget* owner, const QString& caption, const QString& startFolder) {
    return fileRequest(Request::ChooseFolder, owner, caption, startFolder, {});
}

bool openUrl(const QUrl& url) {
    // A URL belongs to no window, so the rule is asked with a null owner.
    QPointer<QWidget> noOwner;
    if (!waitWhileHeld(noOwner))
        return false;
    Request request{Request::OpenUrl, {}, {}, Icon::None, OkOnly, {}, url.toString()};
    int result = NoResult;
    QString unused;
    if (answered(request, result, unused))
        return result == Ok;
    return QDesktopServices::openUrl(url);
}

} // namespace qk::Dialogs
