#include "platform/SevenZipProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace qk {

namespace {

// The system's 7zz, and the package that installs it.
constexpr char kInstalled[] = "/usr/bin/7zz";
constexpr char kPackage[] = "7zip";

// The child reads file names as UTF-8 whatever the user's locale, as Qt writes them. Without TZ the C library
// looks at /etc/localtime again for every time it converts, twice per item of a listing; named, it reads the
// zone once, and it is the same zone.
std::vector<QByteArray> childEnvironment() {
    std::vector<QByteArray> env;
    bool zoneNamed = false;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("LC_ALL=") && !entry.startsWith("LANGUAGE="))
            env.push_back(entry);
        zoneNamed = zoneNamed || entry.startsWith("TZ=");
    }
    env.push_back("LC_ALL=C.UTF-8");
    if (!zoneNamed)
        env.push_back("TZ=:/etc/localtime");
    return env;
}

std::vector<char*> pointersTo(std::vector<QByteArray>& strings) {
    std::vector<char*> pointers;
    for (QByteArray& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { closeFd(fd); }
};

// When the program runs without standard streams, new descriptors may be 0 to 2 and would clash with the
// child's own during the renumbering.
bool aboveStdio(int& fd) {
    if (fd > 2)
        return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return fd >= 0;
}

// The password goes through a socket so that writing to a child that already ended raises no SIGPIPE here.
bool sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// What failed in the child is told to the parent through the error pipe before the child ends.
[[noreturn]] void childFailed(int report) {
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Between fork and exec only system calls: the program has other threads, whose locks the child may have copied held.
[[noreturn]] void execChild(pid_t parent, int in, int out, int err, int report, const char* exe, char* const* argv,
                            char* const* envp, const char* workingDir) {
    // 7zz ends with the program, also when the program is killed: it would go on writing into folders that the next
    // start cleans. The spawning thread waits for the child and kills it before it ends itself, so the signal never
    // comes early. A parent that died before the request would never send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
    // The worker thread may block signals or the program may ignore some or handle them; the child starts clean.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0)
            continue;
        const bool forced =
            sig == SIGINT || sig == SIGTERM || sig == SIGPIPE || sig == SIGCHLD || sig == SIGHUP || sig == SIGQUIT;
        if (forced || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(workingDir) != 0)
        childFailed(report);
    // The error pipe closes on exec; everything else above the standard streams goes now.
    ::close_range(3, uint(report > 3 ? report - 1 : 2), 0);
    ::close_range(uint(report + 1), ~0U, 0);
    ::execve(exe, argv, envp);
    childFailed(report);
}

} // namespace

SevenZipProcess::~SevenZipProcess() {
    signal(SIGKILL);
    reap(true);
    closeFds();
}

QByteArray SevenZipProcess::program() {
    return ::access(kInstalled, X_OK) == 0 ? QByteArray(kInstalled) : QByteArray();
}

QString SevenZipProcess::startFailureText(int error) {
    return QStringLiteral("The archiver %1 cannot be run (%2): install the package %3")
        .arg(QLatin1String(kInstalled), QString::fromLocal8Bit(::strerror(error)), QLatin1String(kPackage));
}

bool SevenZipProcess::start(const QList<QByteArray>& args, const QByteArray& workingDir, const QByteArray& input) {
    if (running())
        return false;
    m_startError = ::access(kInstalled, X_OK) == 0 ? 0 : errno;
    if (m_startError != 0)
        return false;
    // Whatever fails below says why through errno.
    const auto failed = [this] {
        m_startError = errno != 0 ? errno : EIO;
        return false;
    };
    const QByteArray exe(kInstalled);
    int pair[2];
    OwnedFd inParent, inChild, outParent, outChild, errParent, errChild;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return failed();
    inParent.fd = pair[0];
    inChild.fd = pair[1];
    if (::pipe2(pair, O_CLOEXEC) != 0)
        return failed();
    outParent.fd = pair[0];
    outChild.fd = pair[1];
    if (::pipe2(pair, O_CLOEXEC) != 0)
        return failed();
    errParent.fd = pair[0];
    errChild.fd = pair[1];
    for (OwnedFd* f : {&inParent, &inChild, &outParent, &outChild, &errParent, &errChild})
        if (!aboveStdio(f->fd))
            return failed();

    std::vector<QByteArray> argv{exe};
    for (const QByteArray& a : args)
        argv.push_back(a);
    std::vector<QByteArray> env = childEnvironment();
    std::vector<char*> argp = pointersTo(argv), envp = pointersTo(env);
    OwnedFd reportParent, reportChild;
    if (::pipe2(pair, O_CLOEXEC) != 0)
        return failed();
    reportParent.fd = pair[0];
    reportChild.fd = pair[1];
    if (!aboveStdio(reportParent.fd) || !aboveStdio(reportChild.fd))
        return failed();
    // No handler of the program may run in the child before it has set them all back.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        execChild(parent, inChild.fd, outChild.fd, errChild.fd, reportChild.fd, exe.constData(), argp.data(),
                  envp.data(), workingDir.constData());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        return failed();
    closeFd(reportChild.fd);
    int childError = 0;
    ssize_t got;
    do
        got = ::read(reportParent.fd, &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        // The child never ran 7zz and has ended.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_startError = childError;
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pid = pid;
    }
    closeFd(inChild.fd);
    closeFd(outChild.fd);
    closeFd(errChild.fd);
    sendAll(inParent.fd, input);
    m_out = std::exchange(outParent.fd, -1);
    m_err = std::exchange(errParent.fd, -1);
    return true;
}

bool SevenZipProcess::poll(int timeoutMs, const OutputHandler& handler) {
    if (m_out < 0 && m_err < 0) {
        reap(false);
        if (!running())
            return false;
        waitForExit(timeoutMs);
        reap(false);
        return running();
    }
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready > 0) {
        if (fds[0].revents)
            readChannel(m_out, Channel::Out, handler);
        if (fds[1].revents)
            readChannel(m_err, Channel::Err, handler);
    }
    return true;
}

bool SevenZipProcess::readChannel(int& fd, Channel channel, const OutputHandler& handler) {
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0) {
        closeFd(fd);
        return false;
    }
    handler(channel, QByteArray(buffer, int(n)));
    return true;
}

// Its output has ended, so the child is about to exit: it is waited for as it goes rather than looked at again
// after a fixed nap, which would add the nap to every run of 7zz.
void SevenZipProcess::waitForExit(int timeoutMs) {
    pid_t pid;
    {
        std::lock_guard lock(m_mutex);
        pid = m_pid;
    }
    // Only this thread reaps, so the id is still the child's.
    const int pidFd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidFd < 0) {
        ::usleep(useconds_t(std::min(timeoutMs, 20)) * 1000);
        return;
    }
    pollfd exited{pidFd, POLLIN, 0};
    ::poll(&exited, 1, timeoutMs);
    ::close(pidFd);
}

void SevenZipProcess::signal(int sig) {
    std::lock_guard lock(m_mutex);
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

bool SevenZipProcess::running() const {
    std::lock_guard lock(m_mutex);
    return m_pid > 0;
}

void SevenZipProcess::reap(bool block) {
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == 0)
        return;
    m_exitCode = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = 0;
}

void SevenZipProcess::closeFds() {
    closeFd(m_out);
    closeFd(m_err);
}

} // namespace qk
