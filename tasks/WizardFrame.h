#pragma once
// The frame the task wizard and the restore wizard share: a window freed when closed, with the program's name in its
// title band, pages of 800x348 stacked below it, each dragged by its own background, and the strip at the bottom
// with Back, Next and Cancel.

#include <QList>
#include <QRect>
#include <functional>

class QLabel;
class QWidget;

namespace qk {

class ImageButton;
class SkinForm;

class WizardFrame {
public:
    static constexpr int kPageTop = 112;
    static constexpr int kPageHeight = 348;

    explicit WizardFrame(SkinForm* form);

    // The button strip (its picture `Image2` drags the window) with what Back, Next and Cancel do; built after the
    // pages, so the keyboard reaches the pages' controls first.
    void addButtonBar(std::function<void()> back, std::function<void()> next, std::function<void()> cancel);

    // A page named `name` whose background picture is `background`; pages are hidden until showPage.
    QWidget* addPage(const char* name, const char* background);
    // A caption on a page in the skin's font.
    static QLabel* addPageLabel(QWidget* page, const char* name, const QRect& rect, int pointSize = 9,
                                bool bold = false);
    // Shows page `step` (1 for the first page added) and hides the others.
    void showPage(int step);
    QWidget* page(int step) const { return m_pages.value(step - 1); }

    ImageButton* backBtn() const { return m_back; }
    ImageButton* nextBtn() const { return m_next; }
    ImageButton* cancelBtn() const { return m_cancel; }

private:
    QWidget* m_form;
    QList<QWidget*> m_pages;
    ImageButton* m_back = nullptr;
    ImageButton* m_next = nullptr;
    ImageButton* m_cancel = nullptr;
};

} // namespace qk
