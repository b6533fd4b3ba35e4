/*
 * Rewrites the WM_HINTS property of an X11 window so that a start state of iconic becomes normal.
 * It reads the property, changes that one number and writes the rest back as it was read.
 */
#include "platform/WindowMapping.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace qk::WindowMapping {

namespace {
// The WM_HINTS record: flags, input, initial state, ... (nine numbers).
constexpr int kHintsLength = 9;
constexpr quint32 kStateHint = 1u << 1;
constexpr int kInitialState = 2;
constexpr quint32 kNormalState = 1;
constexpr quint32 kIconicState = 3;
} // namespace

void startNormal(QWindow* window) {
    // The handle is tested before winId(), which would otherwise create the native window.
    if (!window || !window->handle())
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintsLength),
        nullptr);
    // The state is the third number, so at least 12 bytes must be there.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= int(sizeof(quint32)) * 3) {
        std::array<quint32, kHintsLength> hints{};
        // A shorter property keeps its length: 12 bytes give 3 numbers, and 3 are written back.
        const int length = std::min(xcb_get_property_value_length(reply) / int(sizeof(quint32)), kHintsLength);
        std::memcpy(hints.data(), xcb_get_property_value(reply), size_t(length) * sizeof(quint32));
        // The state field counts only when its flag bit is set.
        if ((hints[0] & kStateHint) && hints[kInitialState] == kIconicState) {
            hints[kInitialState] = kNormalState;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                                quint32(length), hints.data());
            // No reply is awaited, so the flush sends the change now.
            xcb_flush(connection);
        }
    }
    std::free(reply);
}

} // namespace qk::WindowMapping
