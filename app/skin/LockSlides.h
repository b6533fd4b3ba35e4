#pragma once
// The lock screen's slides, drawn by the skin painter in the skin's palette and line style; the build writes
// them to PCLockJPG/ beside the program.

#include <QPixmap>
#include <QSize>

namespace qk::skin {

constexpr int kLockSlideCount = 3;
// Slide index (0 to kLockSlideCount - 1) at size.
QPixmap lockSlide(int index, QSize size);

} // namespace qk::skin
