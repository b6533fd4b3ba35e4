#pragma once
// Window handles and messages between processes of one user.
//
// A window that wants messages owns a WindowEndpoint: it gets a 32-bit handle and listens on the local socket
// hwnd-<handle> in the user's runtime folder (platform/RuntimeDir), which every start of the user finds, whatever its
// environment. SendMessage connects, sends and waits (bounded) until the receiver's
// handler ran on its GUI thread and answered; PostMessage does not wait for the handling. A message may carry a
// text besides its two numbers. Only processes of the same user (SO_PEERCRED) are served.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace qk {

constexpr quint32 WM_NULL = 0x0000;
constexpr quint32 WM_USER = 0x0400;
constexpr quint32 WM_APP = 0x8000;
// The launcher's request that the running program's main window come to the front.
constexpr quint32 WM_BRINGTOFRONT = WM_APP + 1;
constexpr quint32 WM_DEVICECHANGE = 0x0219;

// The instance handle of the program: every instance of one executable shares it, so it names the program's mutex.
constexpr long kInstanceHandle = 4194304;

struct WindowMessage {
    quint32 msg = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;
    QString text; // empty when the sender gave none
};

class WindowEndpoint : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<qint64(const WindowMessage&)>;

    explicit WindowEndpoint(QObject* parent = nullptr);
    ~WindowEndpoint() override;

    // Registers the endpoint under a fresh handle. Returns false when no socket could be set up.
    bool listen();
    quint32 handle() const;
    // Runs on the thread that owns the endpoint (the GUI thread) for every message received.
    void setHandler(Handler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Returns the handler's result; ok is false when the window does not exist, the peer is not ours, or no answer
// came within timeoutMs. Never call it on a GUI thread for a window of the same process.
qint64 SendMessage(quint32 handle, quint32 msg, qint64 wParam, qint64 lParam, const QString& text = {},
                   int timeoutMs = 15000, bool* ok = nullptr);
// Delivers the message and returns without waiting for its handling; false when it could not be delivered.
bool PostMessage(quint32 handle, quint32 msg, qint64 wParam, qint64 lParam, const QString& text = {},
                 int timeoutMs = 3000);
// True when a window with that handle is listening.
bool IsWindow(quint32 handle);

// The program's main window is recorded in the runtime folder as well, which every start of the user finds whatever
// its environment says; the settings, and the "Handle" value in them, follow XDG_CONFIG_HOME and HOME, which a start
// from cron, ssh or su may see otherwise. RecordedProgramWindow gives 0 when no window was recorded.
void RecordProgramWindow(quint32 handle);
quint32 RecordedProgramWindow();

} // namespace qk
