// KavraSignIn: the sign-in page of the cloud windows, in a process of its own, so that the program itself carries
// no web engine and a browser that cannot start (or ends) costs only the sign-in. The window that started it speaks
// to it over its standard input and output and names its own process as the first argument; when that input ends,
// or that process ends in any way, so does the helper, with the web engine's own processes.

#include "cloud/SignInLines.h"
#include "cloud/signin/SignInPage.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// How long the web engine gets to close its page and its processes once the helper is to end.
constexpr std::chrono::seconds kEndLimit{3};

void writeAll(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

// Nothing may hold the end up: the event loop is left without asking the windows first (the page's window, whose
// program has gone, refuses to close, and a quit asked of it never came), and a tear-down that hangs is cut short.
void endHelper() {
    static bool ending = false;
    if (!std::exchange(ending, true))
        std::thread([] {
            std::this_thread::sleep_for(kEndLimit);
            ::_exit(0);
        }).detach();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    // Told here, before the web engine starts any process of its own: a program that ended already wants no page.
    if (argc > 1 && !qk::TerminationSignal::followParent(QByteArray(argv[1]).toLongLong()))
        return 0;
    // The web engine shares the windows' graphics contexts; this must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM (also the one the program's end sends) ends the helper as the end of its input does, so the web
    // engine closes its processes.
    qk::TerminationSignal::install(&app, endHelper);
    qk::SignInPage page(writeAll);
    writeAll(qk::signin::line("ready"));

    QByteArray buffer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            input.setEnabled(false);
            endHelper();
            return;
        }
        buffer.append(chunk, n);
        for (const QList<QByteArray>& line : qk::signin::takeLines(buffer))
            page.handle(line);
    });
    return QApplication::exec();
}
