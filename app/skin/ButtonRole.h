#pragma once
// Makes a skin control (a caption label or a picture area) a button to the keyboard and to assistive
// technology: it takes the focus, Enter and Space press it, and a screen reader lists it as a push button named
// by its accessible name, else its caption, else its hint.

#include <QObject>
#include <functional>

class QWidget;

namespace qk {

class ButtonRole : public QObject {
    Q_OBJECT
public:
    // Attaches the role to widget; press runs what a click runs (only while the widget is shown and enabled).
    static ButtonRole* attach(QWidget* widget, std::function<void()> press);
    // The role attached to widget, or nullptr.
    static ButtonRole* of(const QObject* widget);
    // The name a screen reader reads for the button.
    static QString nameOf(const QWidget* widget);

    void press();
    // The widget holds the focus that the keyboard (or a screen reader) gave it, and so looks lit. The focus a
    // window hands its first control when it comes up does not count: nothing would look hovered that is not.
    bool showsFocus() const;
    // A caption beside the widget whose text names the button (a tile's label beside its picture).
    void setCaptionSource(const QWidget* caption) { m_caption = caption; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ButtonRole(QWidget* widget, std::function<void()> press);

    QWidget* m_widget;
    const QWidget* m_caption = nullptr;
    bool m_focusGiven = false;
    std::function<void()> m_press;
};

} // namespace qk
