/*
 * Asks the X server about its windows with xcb requests, waiting for each reply before going on; a
 * query that fails gives an empty list, a null rectangle, false or XCB_NONE. The methods on
 * stacking, nesting and search are built on children() and parent(), so they take several round
 * trips and the tree may change between them. Replies are allocated by xcb and freed here. Key
 * presses in the window that cover() maps wait in this connection's queue until keysInCover()
 * takes them out.
 */
#include "tests/support/XView.h"

#include <cstdlib>
#include <cstring>

namespace qk::test {

XView::XView() : m_c(xcb_connect(nullptr, nullptr)) {
    // xcb_connect returns an object even when it fails, so the error is asked for before the setup
    // is read. Without a connection m_root stays XCB_NONE.
    if (ok())
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
}

XView::~XView() {
    xcb_disconnect(m_c);
}

QList<quint32> XView::property(xcb_window_t w, const char* name) const {
    QList<quint32> values;
    if (!ok())
        return values;
    // The 1 asks for the atom only if it exists: a name nobody has used gives XCB_ATOM_NONE and is
    // not created by asking.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w == XCB_NONE ? m_root : w, atom->atom, XCB_ATOM_ANY, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            // The length is in bytes: 8 bytes make 2 items. The 4096 in the request counts 32-bit
            // units, so longer properties are cut there.
            values = QList<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
    }
    free(atom);
    return values;
}

QList<xcb_window_t> XView::children(xcb_window_t w) const {
    QList<xcb_window_t> out;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr)) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        out = QList<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree));
        free(tree);
    }
    return out;
}

xcb_window_t XView::parent(xcb_window_t w) const {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
    const xcb_window_t p = tree ? tree->parent : XCB_NONE;
    free(tree);
    return p;
}

xcb_window_t XView::topOf(xcb_window_t w) const {
    // With root > frame > client, topOf(client) moves to the frame and stops there, as the frame's
    // parent is the root. A window whose parent cannot be had is returned as it is.
    for (xcb_window_t p = parent(w); p != XCB_NONE && p != m_root; p = parent(w))
        w = p;
    return w;
}

bool XView::inside(xcb_window_t w, xcb_window_t ancestor) const {
    // A window counts as inside itself. The root is never reached as an ancestor, so asking for it
    // gives false.
    for (; w != XCB_NONE && w != m_root; w = parent(w))
        if (w == ancestor)
            return true;
    return false;
}

int XView::level(xcb_window_t w) const {
    return int(children(m_root).indexOf(topOf(w)));
}

bool XView::viewable(xcb_window_t w) const {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
}

QRect XView::rect(xcb_window_t w) const {
    QRect r;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
    // Geometry gives a place relative to the parent, so the window's own origin is translated to
    // the root instead.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
    if (g && t)
        r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    free(g);
    free(t);
    return r;
}

QList<xcb_window_t> XView::viewableOf(qint64 pid) const {
    QList<xcb_window_t> out;
    if (pid > 0)
        collect(m_root, quint32(pid), out);
    return out;
}

void XView::collect(xcb_window_t w, quint32 pid, QList<xcb_window_t>& out) const {
    for (xcb_window_t child : children(w)) {
        // Skipping the whole subtree loses nothing: a window is viewable only when all its
        // ancestors are mapped.
        if (!viewable(child))
            continue;
        // A missing property reads as 0, which matches no process since viewableOf refuses pid 0.
        if (property(child, "_NET_WM_PID").value(0) == pid)
            out.append(child);
        collect(child, pid, out);
    }
}

xcb_window_t XView::focus() const {
    xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    const xcb_window_t w = f ? f->focus : XCB_NONE;
    free(f);
    return w;
}

bool XView::coveredAbove(xcb_window_t w, const QRect& area) const {
    const QList<xcb_window_t> tops = children(m_root);
    // For a window at place 2 of 5 this looks at 3 and 4. One that is not found gives -1 + 1 = 0,
    // and the loop does not start.
    for (qsizetype i = tops.indexOf(topOf(w)) + 1; i > 0 && i < tops.size(); ++i)
        if (viewable(tops[i]) && rect(tops[i]).intersects(area))
            return true;
    return false;
}

void XView::cover(const QRect& area) {
    if (m_cover != XCB_NONE)
        xcb_destroy_window(m_c, m_cover);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_cover = xcb_generate_id(m_c);
    m_keys = 0;
    // The values follow the order of their mask bits, the back pixel before the event mask.
    const quint32 values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_cover, m_root, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // WM_NORMAL_HINTS with a place and size the user chose, which the window manager keeps.
    quint32 hints[18] = {1 | 2, quint32(area.x()), quint32(area.y()), quint32(area.width()), quint32(area.height())};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_cover, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(m_c, m_cover);
    // No reply is waited for here, so without the flush the requests could stay in xcb's buffer.
    // The window may still not be viewable when this returns.
    xcb_flush(m_c);
}

int XView::keysInCover() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
        // The mask drops the bit that marks events sent by other clients. Presses left over from
        // an earlier cover window name that window and are not counted.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<const xcb_key_press_event_t*>(event)->event == m_cover)
            ++m_keys;
        free(event);
    }
    return m_keys;
}

} // namespace qk::test
