#pragma once
// The skin's colours for the standard controls (message boxes, scroll bars, tips, menus), so that every window of
// the program, skinned or not, looks like one product.

class QApplication;

namespace qk::skin {

void applyApplicationStyle(QApplication& app);

} // namespace qk::skin
