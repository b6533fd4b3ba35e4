#pragma once
// The X server as another program sees it, over a connection of the test's own (on DISPLAY): the window tree, where
// windows are and how they stack, which window has the keyboard, window properties, and a plain window of another
// program that the test can put on the screen and type into.

#include <QList>
#include <QRect>
#include <xcb/xcb.h>

namespace qk::test {

class XView {
public:
    XView();
    ~XView();
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;

    bool ok() const { return !xcb_connection_has_error(m_c); }
    xcb_window_t root() const { return m_root; }

    // A property of `w` (of the root window when `w` is XCB_NONE) as 32-bit items; empty when it is missing or not
    // made of 32-bit items.
    QList<quint32> property(xcb_window_t w, const char* name) const;

    QList<xcb_window_t> children(xcb_window_t w) const;
    xcb_window_t parent(xcb_window_t w) const;
    // The child of the root that holds `w` (the window manager's frame of a program's window).
    xcb_window_t topOf(xcb_window_t w) const;
    bool inside(xcb_window_t w, xcb_window_t ancestor) const;
    // Place among the root's children, bottom first; -1 when it is not there.
    int level(xcb_window_t w) const;
    bool viewable(xcb_window_t w) const;
    // Where `w` is on the screen.
    QRect rect(xcb_window_t w) const;
    // The windows of process `pid` that are on the screen.
    QList<xcb_window_t> viewableOf(qint64 pid) const;
    // The window that has the keyboard.
    xcb_window_t focus() const;
    // Whether a window on the screen above `w`'s top-level window overlaps `area`.
    bool coveredAbove(xcb_window_t w, const QRect& area) const;

    // Maps a plain window of this connection (another program, to the window manager) at `area`, in place of the
    // one it mapped before; keys pressed in it are counted.
    void cover(const QRect& area);
    xcb_window_t coverWindow() const { return m_cover; }
    // The keys pressed in the cover window so far.
    int keysInCover();

private:
    void collect(xcb_window_t w, quint32 pid, QList<xcb_window_t>& out) const;

    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_cover = XCB_NONE;
    int m_keys = 0;
};

} // namespace qk::test
