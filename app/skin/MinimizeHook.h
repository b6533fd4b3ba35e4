#pragma once
// Windows with this hook never minimize themselves: a minimize request is dropped and the tray's Open item is
// enabled instead, so the window stays reachable from the tray.

#include <QObject>
#include <functional>

class QWidget;

namespace qk {

class MinimizeHook : public QObject {
    Q_OBJECT
public:
    static void install(QWidget* window);
    // What a dropped minimize does besides (the main window enables its tray item Open).
    static void setOnMinimize(std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace qk
