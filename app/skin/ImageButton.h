#pragma once
// A skin button: a transparent caption label lying over three images of its own size (mouse-over, pressed,
// normal, from back to front). The label takes the mouse and the keyboard's focus and switches the images; its
// click, Enter or Space runs the action, and screen readers list it as a push button named by its caption.

#include "app/skin/SkinPainter.h"

#include <QLabel>
#include <QPointer>
#include <functional>

namespace qk {

class ImageButton : public QObject {
    Q_OBJECT
public:
    // Creates the label `name` and its images `name`+"MouseEnterImage"/"PressedImage"/"NormalImage" (or the
    // image names given) on parent at rect.
    ImageButton(QWidget* parent, const QString& name, const QRect& rect, const QStringList& imageNames = {});
    // A small icon button under a list (New, Delete, Edit) with the skin's faces of that icon; held down, it keeps
    // its mouse-over look.
    static ImageButton* listIcon(QWidget* parent, const QString& name, const QRect& rect, skin::ListIcon icon,
                                 const QStringList& imageNames);

    QLabel* label() const { return m_label; }
    QLabel* normalImage() const { return m_normal; }
    QLabel* pressedImage() const { return m_pressed; }
    QLabel* mouseEnterImage() const { return m_hover; }
    void setCaption(const QString& text) { m_label->setText(text); }
    // Replaces the three pictures (a button drawn otherwise than the skin's plain one, such as an icon).
    void setPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& mouseEnter);
    void setVisible(bool visible);
    // A disabled button ignores the mouse and the keyboard and shows its faces greyed.
    void setEnabled(bool enabled);
    void onClick(std::function<void()> action) { m_action = std::move(action); }
    // Runs the action as a click would.
    void click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_hover;
    QLabel* m_pressed;
    QLabel* m_normal;
    QLabel* m_label;
    std::function<void()> m_action;
    bool m_down = false;
};

} // namespace qk
