#pragma once
// The base of every skinned window: borderless, fixed size, a background picture by which it is dragged, and
// the text-application method that a language change calls.

#include "app/skin/SkinPainter.h"

#include <QEventLoop>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace qk {

class ImageButton;

class SkinForm : public QWidget {
    Q_OBJECT
public:
    SkinForm(QWidget* parent, const QString& objectName, skin::Background background, QSize size = QSize(800, 533),
             const QString& backgroundName = QStringLiteral("BackgroundImg"));

    // Sets the window's captions from the current texts.
    virtual void ApplyWordings() {}

    // Shows the window application-modal and returns once it is hidden or closed, with the result that
    // setModalResult gave (0 when none).
    int showModal();
    void setModalResult(int result);
    int modalResult() const { return m_modalResult; }
    QLabel* backgroundImage() const { return m_background; }
    // A caption label on parent in the skin's font and colours, at rect.
    static QLabel* makeLabel(QWidget* parent, const QString& name, const QRect& rect, int pointSize = 8,
                             bool bold = false);

protected:
    // A caption label in the skin's font and colours, `pixelSize` high, at rect.
    QLabel* addLabel(const QString& name, const QRect& rect, int pointSize = 8, bool bold = false);
    // The window's title in its title band (the program's name or the window's heading), fitted to the band.
    QLabel* addTitle(const QString& text, const QString& name = QStringLiteral("TitleLbl"));
    // A new text for a title that addTitle made.
    static void setTitle(QLabel* title, const QString& text);
    // A picture at rect.
    QLabel* addImage(const QString& name, const QRect& rect, const QPixmap& picture);
    ImageButton* addButton(const QString& name, const QRect& rect, const QStringList& imageNames = {});
    // Places the window centred on the primary screen.
    void centreOnScreen();

    // A close by the window manager (Alt+F4, the taskbar's Close) presses the first of `buttons` that can be
    // pressed, as the user would have: the window's Back, Cancel or No, or while a job runs its Cancel. While none
    // can be pressed (a job that cannot be cancelled) the window stays. The program's own closes are not affected.
    void closeByWindowManagerAs(const QList<ImageButton*>& buttons);
    // The same, for a window whose way out is not an image button; an empty `exit` keeps the window.
    void closeByWindowManagerAs(std::function<void()> exit);

    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_background;
    int m_modalResult = 0;
    int m_titleBand = 0;
    QEventLoop* m_modalLoop = nullptr;
    bool m_windowManagerCloseSet = false;
    bool m_closePressPending = false;
    QList<QPointer<ImageButton>> m_closeButtons;
    std::function<void()> m_closeExit;
};

} // namespace qk
