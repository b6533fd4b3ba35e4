#pragma once
// Switches the fonts of a window's text controls to the skin's face and moves 8- and 9-point sizes with the
// language: languages whose glyphs need more room get 9 points, the others 8.

class QWidget;

namespace qk {

// fontSizeFlag: 1 for the enlarged languages, 0 otherwise.
void ApplyFormFont(QWidget* form, int fontSizeFlag);

} // namespace qk
