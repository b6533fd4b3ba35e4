// KavraSignIn: the sign-in page of the cloud windows, in a process of its own, so that the program itself carries
// no web engine and a browser that cannot start (or ends) costs only the sign-in. The window that started it speaks
// to it over its standard input and output; when that input ends, so does the helper.

#include "cloud/SignInLines.h"
#include "cloud/signin/SignInPage.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char** argv) {
    // The web engine shares the windows' graphics contexts; this must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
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
            QApplication::quit();
            return;
        }
        buffer.append(chunk, n);
        for (const QList<QByteArray>& line : qk::signin::takeLines(buffer))
            page.handle(line);
    });
    return QApplication::exec();
}
