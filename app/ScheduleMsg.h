#pragma once
// The small notice at the bottom right of the screen that shows a silent run's progress and its end text.
// Closing it cancels the run. Created once at start-up; only shown and hidden afterwards.

#include "app/skin/SkinForm.h"

#include <QPointer>

namespace qk {

class TScheduleMsgForm : public SkinForm {
    Q_OBJECT
public:
    explicit TScheduleMsgForm(QWidget* parent = nullptr);

    // Shows the text, widens the window to it and keeps its right edge at the screen's.
    void SetMessage(const QString& text);
    QString message() const;
    void ExitMouseEnterImgClick();

    // Fading: 0 (invisible) to 255 (opaque).
    void setAlpha(int alpha);
    int alpha() const { return m_alpha; }

    static constexpr int kMinWidth = 160;
    static constexpr int kHeight = 90;
    // The notice keeps clear of the panel at the bottom of the screen.
    static constexpr int kBottomGap = 55;

    // Behind the PC lock the notice waits for its end.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToMessage();

    QLabel* m_msg;
    QLabel* m_exit;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_alpha = 255;
};

extern QPointer<TScheduleMsgForm> ScheduleMsgForm;

} // namespace qk
