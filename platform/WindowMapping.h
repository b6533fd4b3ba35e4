#pragma once
// How the desktop maps a window of the program the next time it is shown.

class QWindow;

namespace qk::WindowMapping {

// The next showing of `window` maps it normal, not minimized. A minimize that the program asked for leaves the
// window marked to start minimized, and a restore by the window manager (from the taskbar) does not clear the mark,
// so without this every later showing of the window would bring it back minimized. Nothing on desktops without the
// mark (offscreen, no window made yet).
void startNormal(QWindow* window);

} // namespace qk::WindowMapping
