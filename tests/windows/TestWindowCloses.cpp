// Every window closed as the window manager closes it, by the platform's close event: it does what the window's own
// Back, Cancel or No does, or the close is refused while a job that cannot be cancelled runs.

#include "tests/windows/WindowCloses.h"

#include "tests/support/PlatformClose.h"

#include <QtTest>

using namespace qk;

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
        test::checkClose(*m_world, stop, test::closeByPlatform);
    }
};

QTEST_MAIN(TestWindowCloses)
#include "TestWindowCloses.moc"
