/*
 * Adds keyboard and screen-reader behaviour to a plain widget through a child object. attach()
 * creates that ButtonRole under a fixed object name, and of() finds it again by this name; the
 * accessibility factory uses of() to decide which widgets to present as buttons. Key presses
 * arrive through the event filter and screen-reader presses through doAction, and both end in
 * press(), which checks that the widget is enabled and visible. The filter also tracks how the
 * focus was given, for showsFocus().
 */
#include "app/skin/ButtonRole.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QWidget>

namespace qk {

namespace {

// What the widget factory would give a label or a bare widget (a picture, a grouping) is replaced by a push
// button with the press action.
class AccessibleSkinButton : public QAccessibleWidget {
public:
    explicit AccessibleSkinButton(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return ButtonRole::nameOf(widget());
        if (t == QAccessible::Description && !widget()->toolTip().isEmpty())
            return widget()->toolTip();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (ButtonRole* role = ButtonRole::of(widget()))
                role->press();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction())
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

QAccessibleInterface* skinButtonFactory(const QString&, QObject* object) {
    // Null for a widget without a role leaves the object to the other installed factories.
    if (object->isWidgetType() && ButtonRole::of(object))
        return new AccessibleSkinButton(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ButtonRole::ButtonRole(QWidget* widget, std::function<void()> press)
    : QObject(widget), m_widget(widget), m_press(std::move(press)) {}

ButtonRole* ButtonRole::attach(QWidget* widget, std::function<void()> press) {
    // A function-local static is initialised once, so the factory is installed with the first
    // attach() and not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(skinButtonFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    auto* role = new ButtonRole(widget, std::move(press));
    role->setObjectName(QStringLiteral("ButtonRole"));
    // The keyboard reaches it by Tab; a mouse click leaves the focus where it was, so no lit look stays behind.
    widget->setFocusPolicy(Qt::TabFocus);
    widget->installEventFilter(role);
    return role;
}

ButtonRole* ButtonRole::of(const QObject* widget) {
    return widget ? widget->findChild<ButtonRole*>(QStringLiteral("ButtonRole"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Takes the first that is not empty: the accessible name, the caption text, the tooltip. The
// caption source, when set, replaces the widget's own text. Rich text is reduced to plain text, so
// formatting around a caption is not read out.
QString ButtonRole::nameOf(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    const ButtonRole* role = of(widget);
    const QWidget* captionWidget = role && role->m_caption ? role->m_caption : widget;
    if (const auto* label = qobject_cast<const QLabel*>(captionWidget); label && !label->text().isEmpty()) {
        const QString text = label->text();
        return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    }
    return widget->toolTip();
}

void ButtonRole::press() {
    // A screen reader also lists the controls of hidden windows; they cannot be pressed.
    if (m_press && m_widget->isEnabled() && m_widget->isVisible())
        m_press();
}

// The flag survives a window deactivation, so the actual focus is checked as well.
bool ButtonRole::showsFocus() const { return m_focusGiven && m_widget->hasFocus(); }

bool ButtonRole::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widget)
        return false;
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // A window losing or regaining the activation keeps what the focus was.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_focusGiven = event->type() == QEvent::FocusIn;
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries KeypadModifier and still counts; Ctrl+Enter or Shift+Space
    // pass through to the widget.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held key presses once; its repeats are swallowed without another press.
        if (!key->isAutoRepeat())
            press();
        return true;
    default:
        return false;
    }
}

} // namespace qk
