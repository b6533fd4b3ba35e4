// Every window closed as the window manager closes it, by the platform's close event: it does what the window's own
// Back, Cancel or No does, or the close is refused while a job that cannot be cancelled runs.

#include "tests/windows/WindowCloses.h"

#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

using namespace qk;

namespace {

// The close a window manager asks for, as the platform delivers it: a spontaneous close event to the window, which
// the widget then gets through its own close handling (not the program's own close()).
void closeByPlatform(QWidget* window) {
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Sent past sendEvent, which would clear the mark.
    QCoreApplication::instance()->notify(window->windowHandle(), &event);
}

} // namespace

class TestWindowCloses : public QObject {
    Q_OBJECT

    std::unique_ptr<test::CloseScene> m_world;

private slots:
    void initTestCase() { test::registerCloseOpeners(); }
    void init() { m_world = std::make_unique<test::CloseScene>(); }
    void cleanup() { m_world.reset(); }

    void closeDoesWhatTheWindowsWayOutDoes_data() { test::addCloseRows(); }
    void closeDoesWhatTheWindowsWayOutDoes() {
        QFETCH(int, stop);
        test::checkClose(*m_world, stop, closeByPlatform);
    }
};

QTEST_MAIN(TestWindowCloses)
#include "TestWindowCloses.moc"
