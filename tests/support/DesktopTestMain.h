#pragma once
// main() of a test whose windows need a real X server: it starts the private desktop first, so the QApplication
// connects to it, runs the test class and ends the desktop afterwards. `ready` says whether the desktop and xdotool
// are there; without them the cases skip, on the offscreen platform, and say why. Where the desktop is required
// (XDesktop::required(), the CI script) a desktop that cannot be had fails the test instead.

#include "tests/support/XDesktop.h"

#include <QApplication>
#include <QtTest>
#include <cstdio>

namespace qk::test {

template <class TestClass>
int runOnDesktop(int argc, char** argv, XDesktop& desktop, XDesktop::Manager manager, bool& ready) {
    ready = desktop.start(manager) && desktop.needs(QStringLiteral("xdotool"));
    if (!ready) {
        desktop.stop();
        if (XDesktop::required()) {
            std::fprintf(stderr, "FAIL: this test needs a desktop, which could not be had: %s\n",
                         qPrintable(desktop.why()));
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        TestClass test;
        result = QTest::qExec(&test, argc, argv);
    }
    desktop.stop();
    return result;
}

} // namespace qk::test
