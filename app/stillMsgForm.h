#pragma once
// A small wait box with one blinking red text, shown around work that takes a while. It goes when its wait ends:
// the window manager cannot close it meanwhile, so the window that waits is never left without it.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QTimer;

namespace qk {

class TStillMessageForm : public SkinForm {
    Q_OBJECT
public:
    explicit TStillMessageForm(QWidget* parent = nullptr);

    void SetMessage(const QString& text);
    void cTimerTimer();
    // A wait (again) behind the box: from now until the program closes it, the window manager's close is refused.
    void BeginWait() { m_waitOver = false; }
    // Behind the PC lock the wait box waits for its end.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_message;
    QTimer* m_timer;
    // The program closed the box (its wait ended) and the close was held up by the size calculations.
    bool m_waitOver = false;
};

extern QPointer<TStillMessageForm> StillMessageForm;

// The one wait box of the program: shown (made first when need be) with `text`, and closed again.
// The wait box with text, above `owner` (the window that waits and is disabled meanwhile) when one is given.
void ShowWaitMessage(const QString& text, QWidget* owner = nullptr);
void CloseWaitMessage();

} // namespace qk
