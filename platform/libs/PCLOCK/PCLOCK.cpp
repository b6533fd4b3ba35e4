// PCLOCK: holds the keyboard and the pointer of the whole display for the lock screen, so no other program sees
// a key or a click until the lock ends. It grabs on the program's own X connection, for the window it is given;
// the grab goes with the connection, so a program that ends can never leave the display locked.
//
// Without X11 there is no grab to be had (under Wayland no client may take one) and the lock must not start.

#include <QGuiApplication>
#include <QThread>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#define QK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The lock screen has only just been mapped, and another program may be in the middle of a short grab of its own
// (a menu open); both settle within a moment.
constexpr auto kGrabPatience = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

xcb_connection_t* g_connection = nullptr;

xcb_connection_t* programConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

template <typename Grab> bool grabWithPatience(xcb_connection_t* connection, Grab grab) {
    const auto deadline = std::chrono::steady_clock::now() + kGrabPatience;
    for (;;) {
        if (grab(connection))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(kRetryPause.count());
    }
}

bool grabKeyboard(xcb_connection_t* connection, xcb_window_t window) {
    // Keys go to the lock window whichever window has the focus.
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    free(reply);
    return ok;
}

bool grabPointer(xcb_connection_t* connection, xcb_window_t window) {
    // The program's own windows (the lock windows of the other screens) still get their clicks; nothing else does.
    const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_grab_pointer_reply_t* reply =
        xcb_grab_pointer_reply(connection,
                               xcb_grab_pointer(connection, 1, window, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    free(reply);
    return ok;
}

} // namespace

// Non-zero once keyboard and pointer are held for window (an X11 window id); 0 when they cannot both be had,
// and then nothing stays grabbed.
QK_EXPORT unsigned char _InstallKeyHook(unsigned long window) {
    xcb_connection_t* connection = programConnection();
    if (!connection || window == 0 || g_connection)
        return 0;
    xcb_flush(connection);
    const auto id = static_cast<xcb_window_t>(window);
    if (!grabWithPatience(connection, [id](xcb_connection_t* c) { return grabKeyboard(c, id); }))
        return 0;
    if (!grabWithPatience(connection, [id](xcb_connection_t* c) { return grabPointer(c, id); })) {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return 0;
    }
    g_connection = connection;
    return 1;
}

QK_EXPORT void _RemoveKeyHook() {
    if (!g_connection)
        return;
    xcb_ungrab_pointer(g_connection, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(g_connection, XCB_CURRENT_TIME);
    xcb_flush(g_connection);
    g_connection = nullptr;
}
