#pragma once
// A skin button drawn by two pictures, the normal one and the mouse-over one, with an optional caption beside it
// (the main window's tiles, its small icons and its corner buttons).
//
// One transparent area over the pictures takes the mouse, the focus and the clicks; the pictures never take the
// mouse. The look is a function of the button's state (pointer over the area or the caption, focus), applied
// only when that state changes, so switching the pictures never makes new enter or leave events.

#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace qk {

class PictureButton : public QWidget {
    Q_OBJECT
public:
    // The area is named `name`; the pictures `normalName` and `hoverName` (no hover picture when hoverName is
    // empty: the button only lights its caption).
    PictureButton(QWidget* parent, const QString& name, const QRect& rect, const QString& normalName,
                  const QPixmap& normal, const QString& hoverName = {}, const QPixmap& hover = {});

    QLabel* normalPicture() const { return m_normal; }
    QLabel* hoverPicture() const { return m_hover; }
    QLabel* caption() const { return m_caption; }
    // A caption that belongs to the button: the pointer over it lights the button and a click on it presses it.
    // showsHover: the pointer over the caption brings the mouse-over picture to the front as well.
    void setCaption(QLabel* caption, bool showsHover);
    void onClick(std::function<void()> action) { m_click = std::move(action); }
    // Called with true when the button lights up, false when it goes dark (the caption's colour).
    void onLit(std::function<void(bool)> action) { m_onLit = std::move(action); }
    bool isLit() const { return m_lit; }
    // The mouse-over picture is in front.
    bool showsHover() const { return m_hoverShown; }
    void click();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateLook();
    bool handlePointer(QWidget* part, bool& over, QEvent* event);
    bool releaseClicks(QWidget* target, QEvent* event);

    QLabel* m_normal;
    QLabel* m_hover = nullptr;
    QLabel* m_caption = nullptr;
    bool m_captionShowsHover = false;
    bool m_overArea = false;
    bool m_overCaption = false;
    bool m_pressed = false;
    bool m_lit = false;
    bool m_hoverShown = false;
    std::function<void()> m_click;
    std::function<void(bool)> m_onLit;
};

} // namespace qk
