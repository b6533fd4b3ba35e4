#pragma once
// A small window that another window opens for a question of its own (a picker, a password, a wait) belongs to
// that window, as the message boxes do: the window manager keeps it above its owner and the owner takes no input
// while it is up, so the owner can neither hide it with a click nor be left while the question is open.

class QWidget;

namespace qk {

// Makes `window` a dialog of `owner`'s window, modal to it; call it before the window is first shown. Without an
// owner the window stays as it is.
void giveOwner(QWidget* window, QWidget* owner);

// Makes `window` (a progress window, say) belong to `owner`'s window on the desktop without taking anything from
// the owner: the window manager keeps it above its owner, minimizes it with it and lets the owner's own boxes come
// above it, while the owner takes what it took before. The window keeps its own life: it does not go with its
// owner. Call it before the window is first shown; without an owner the window stays as it is.
void keepAboveOwner(QWidget* window, QWidget* owner);

} // namespace qk
