#pragma once
// One run of the 7zz program as a child process: an argument list (never a shell), the password written to its
// standard input (never its command line), its output read as it comes.
//
// The child is reaped only by the thread that runs it, under the same lock that signal() takes, so a signal from
// another thread can never reach a process id that has been reaped and handed to someone else. The child dies with
// the thread that started it (so with the program, however it ends): that thread is the one that waits for it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <sys/types.h>

namespace qk {

class SevenZipProcess {
public:
    enum class Channel { Out, Err };
    using OutputHandler = std::function<void(Channel, const QByteArray&)>;

    SevenZipProcess() = default;
    // A child still running is killed and reaped.
    ~SevenZipProcess();
    SevenZipProcess(const SevenZipProcess&) = delete;
    SevenZipProcess& operator=(const SevenZipProcess&) = delete;

    // The system's 7zz, never one found on PATH: the archive password goes to whatever runs here. Empty when it is
    // not installed.
    static QByteArray program();
    // What a start that failed with error tells the user: the program and the package that installs it.
    static QString startFailureText(int error);

    // Starts 7zz with args in workingDir; input is written to its standard input, which is then closed. A failed
    // start keeps its errno for startError.
    bool start(const QList<QByteArray>& args, const QByteArray& workingDir, const QByteArray& input);
    // Waits up to timeoutMs for output and hands what arrived to handler; reaps the child once its output has
    // ended. False when the child has ended (or never started).
    bool poll(int timeoutMs, const OutputHandler& handler);
    // Any thread; nothing happens once the child has been reaped.
    void signal(int sig);
    bool running() const;
    // The exit status once ended: 0..255, or -1 when the child died from a signal or never ran.
    int exitCode() const { return m_exitCode; }
    // Why the last start failed (ENOENT or EACCES: 7zz is not there as a program); 0 after a start.
    int startError() const { return m_startError; }

private:
    bool readChannel(int& fd, Channel channel, const OutputHandler& handler);
    void waitForExit(int timeoutMs);
    void reap(bool block);
    void closeFds();

    mutable std::mutex m_mutex;
    pid_t m_pid = 0;
    int m_out = -1;
    int m_err = -1;
    int m_exitCode = -1;
    int m_startError = 0;
};

} // namespace qk
