#pragma once
// How a translated text meets a fixed place on a skinned window: at the label's own size when it fits; else the
// font shrinks a pixel at a time down to a readable floor, and at each size the text may break between its words
// into the lines the room holds; when even that fails it is shortened with "…" at the floor size and its whole
// text becomes the label's tip. Every window fits its captions this one way, so no language cuts a word.

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QSize>
#include <QString>

namespace qk::skin {

struct FitRule {
    int floorPixels = 10; // the smallest size the text may shrink to
    int maxLines = 2;     // the lines it may break into (1: never wrapped)
    Qt::TextElideMode elide = Qt::ElideRight;
    bool hugWidth = false; // the label narrows to its text; else it keeps the room's width
    int startPixels = 0;   // the size to start from; 0: the label's own size
    QString family;        // another face of the skin for this text (a narrower cut); empty: the label's own
};

// What the rule makes of a text in a room, starting from font: the font, the text shown (shortened or whole), its
// size, and whether it breaks into lines or is shortened. For text a window paints itself (list rows).
struct FittedText {
    QFont font;
    QString shown;
    QSize size;
    bool wrapped = false;
    bool elided = false;
    int pixels = 0;
};
FittedText fitFont(const QFont& font, const QString& text, QSize room, const FitRule& rule = {});

// Puts text on label within room (width, and the height the text may take from the label's top) by the rule
// above and sizes the label to what it shows. Returns the pixel size used. The label's own font, alignment and
// height are kept as the base of later fits, so a language change starts again from them.
int fitText(QLabel* label, const QString& text, QSize room, const FitRule& rule = {});
// fitText with the label's current text and its current box as the room.
int fitInPlace(QLabel* label, const FitRule& rule = {});
// A check box's or radio button's caption, fitted on one line beside its indicator; the button becomes width wide.
void fitButtonText(QAbstractButton* button, const QString& text, int width, const FitRule& rule = {});
// Gives a fitted control back the font (and a label its alignment and size) it had before its first fit, for a
// window that sets its fonts again.
void forgetFit(QWidget* control);
// The width from a control's left edge to the nearest shown sibling to its right that shares its row (or to its
// parent's right edge), less gap: the room a caption beside a box may take.
int roomToTheRight(const QWidget* control, int gap = 8);
// The text a label stands for: its whole text when it is shown shortened, else its text.
QString fullText(const QLabel* label);

} // namespace qk::skin
