// The version-check library: asks the maker's version service for the newest version number of a product.
//
// The service address comes from "$XDG_CONFIG_HOME/Quillmere Kavra/version-service.conf" (a line
// "url=https://host[:port]/path"), else from "ZADod.conf" beside this library. The request is
// GET <url>?product=<code> over HTTPS, the server's certificate checked against the system's authorities (and
// SSL_CERT_FILE, as OpenSSL reads it) and its name against the address; 10 seconds at most in all. An answer of 1
// to 9 digits is returned; anything else (no address, no connection, another status or body) is "-1".

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Becomes a single deadline in fetch that connecting, handshake, write and reads all draw on, so a
// slow step leaves less time for the next.
constexpr auto kTimeLimit = std::chrono::seconds(10);
// Tested before each read, so a response may pass it by almost one chunk; reaching it ends the
// reading without failing the exchange.
constexpr size_t kMaxResponse = 64 * 1024;
const char* const kOffline = "-1";

// Filled by parseUrl: host without brackets, port still as text for getaddrinfo, path including
// any query string.
struct Address {
    std::string host;
    std::string port = "443";
    std::string path = "/";
};

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of the "url=" line of a configuration file; empty when the file or the line is missing.
std::string urlFrom(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // A match at position 0 only, so "url =" is not recognised. The first matching line
        // decides, even with an empty value.
        if (line.rfind("url=", 0) == 0)
            return trim(line.substr(4));
    }
    return {};
}

std::string ownFolder() {
    Dl_info info{};
    // Looking up an address inside this library yields the library's own path rather than that of
    // the program that loaded it.
    if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string configuredUrl() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With no HOME either, the user's file is skipped.
    std::string folder = configHome && *configHome ? configHome : home ? std::string(home) + "/.config" : "";
    std::string url = folder.empty() ? std::string() : urlFrom(folder + "/Quillmere Kavra/version-service.conf");
    if (url.empty())
        url = urlFrom(ownFolder() + "/ZADod.conf");
    return url;
}

// Only https addresses with a host are taken; "[::1]" style hosts keep their brackets off.
bool parseUrl(const std::string& url, Address& address) {
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    const std::string rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    address.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        address.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            address.port = authority.substr(close + 2);
    } else {
        const size_t colon = authority.rfind(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            address.port = authority.substr(colon + 1);
    }
    // The path is copied as it stands into the request line, where a space or line break would end
    // it early. A "#" would put the product parameter inside a fragment.
    for (char c : address.path)
        if (c == ' ' || c == '\r' || c == '\n' || c == '#')
            return false;
    return !address.host.empty() && !address.port.empty();
}

std::string percentEncoded(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be invalid for isalnum and would index
    // outside kHex. Example: "+" is 0x2B and becomes "%2B".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Never negative, because poll takes a negative timeout as waiting without end.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// True also when poll reports an error or hang-up; the caller's next socket operation then shows
// it. After a signal the time left is worked out afresh, so interruptions do not prolong the wait.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    int result;
    do
        result = ::poll(&p, 1, msLeft(deadline));
    while (result < 0 && errno == EINTR);
    return result > 0;
}

// Tries the resolved addresses in order and returns the first connected socket, still
// non-blocking, which the caller must close; -1 if none connects.
int connectTo(const Address& address, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0 && msLeft(deadline) > 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            break;
        int error = 0;
        socklen_t length = sizeof error;
        // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
        // succeeded. errno has to be read before another call can change it.
        if (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            break;
        ::close(fd);
        // Lets the loop go on to the next address, and makes the result -1 if this was the last.
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

// Decides in fetch whether the certificate is matched against an IP address or a host name.
bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Runs one TLS operation on the non-blocking socket until it is done, fails, or the time is up.
template <typename Op> int tlsStep(SSL* ssl, int fd, Clock::time_point deadline, Op op) {
    for (;;) {
        const int result = op();
        if (result > 0)
            return result;
        // Must directly follow the operation, as it also looks at this thread's OpenSSL error
        // queue. A read can want a write and the reverse, so the wait follows the error, not the
        // kind of operation.
        const int error = SSL_get_error(ssl, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        if (!waitFor(fd, events, deadline))
            return -1;
    }
}

// The body of a 200 answer, or nullptr-like false when the exchange failed.
bool fetch(const Address& address, const std::string& target, std::string& body) {
    const Clock::time_point deadline = Clock::now() + kTimeLimit;
    const int fd = connectTo(address, deadline);
    if (fd < 0)
        return false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context ? SSL_new(context) : nullptr;
    bool ok = false;
    if (ssl) {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // The system's authorities; SSL_CERT_FILE and SSL_CERT_DIR replace them as OpenSSL documents.
        SSL_CTX_set_default_verify_paths(context);
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // An IP address is compared with the certificate's address entries. A name is also sent in
        // the handshake, so that a server with several names can pick its certificate; that
        // extension does not take IP addresses.
        if (isIpLiteral(address.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0);
            SSL_set_tlsext_host_name(ssl, address.host.c_str());
        }
        SSL_set_fd(ssl, fd);
        std::string response;
        // An IPv6 host gets its brackets back: "::1" with port 443 is sent as "[::1]:443".
        const std::string hostHeader =
            address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
        // HTTP/1.0 keeps the reply free of chunked encoding, so the body is simply what follows
        // the headers until the server closes.
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + hostHeader + ":" + address.port +
                                    "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
        // The order counts: the request goes out only after the handshake and the certificate
        // check have succeeded.
        ok = tlsStep(ssl, fd, deadline, [&] { return SSL_connect(ssl); }) > 0 &&
             SSL_get_verify_result(ssl) == X509_V_OK &&
             tlsStep(ssl, fd, deadline, [&] { return SSL_write(ssl, request.data(), int(request.size())); }) > 0;
        char chunk[4096];
        while (ok && response.size() < kMaxResponse) {
            const int got = tlsStep(ssl, fd, deadline, [&] { return SSL_read(ssl, chunk, sizeof chunk); });
            if (got < 0) {
                // A server that closes without the TLS close notice still sent its whole answer before.
                ok = !response.empty() && msLeft(deadline) > 0;
                break;
            }
            if (got == 0)
                break;
            response.append(chunk, size_t(got));
        }
        const size_t headerEnd = response.find("\r\n\r\n");
        const std::string statusLine = response.substr(0, response.find("\r\n"));
        // In "HTTP/1.1 200 OK" the version fills positions 0 to 7 and " 200" positions 8 to 11,
        // hence at least 12 characters. The length test comes first because compare throws when 8
        // is past the end.
        ok = ok && headerEnd != std::string::npos && statusLine.rfind("HTTP/1.", 0) == 0 &&
             statusLine.size() >= 12 && statusLine.compare(8, 4, " 200") == 0;
        if (ok)
            body = response.substr(headerEnd + 4);
    }
    // SSL_set_fd does not hand over the socket, so it is closed separately below.
    if (ssl)
        SSL_free(ssl);
    if (context)
        SSL_CTX_free(context);
    ::close(fd);
    // The error queue belongs to the thread, and entries left there could mislead a later
    // SSL_get_error, in the host program too.
    ERR_clear_error();
    return ok;
}

// Nine digits, at most 999999999, fit a signed 32-bit integer. A minus sign is refused, so a
// server cannot itself answer "-1".
bool isAnswer(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Held for the whole check, so simultaneous calls run one after another.
std::mutex g_lock;
std::string g_answer;

} // namespace

// The returned text belongs to the library and lasts only until the next call, from whichever
// thread; copy it before then.
extern "C" __attribute__((visibility("default"))) const char* versionCheck(const char* productCode) {
    const std::lock_guard guard(g_lock);
    // Set first, so every path that gets no valid answer returns it.
    g_answer = kOffline;
    Address address;
    if (!productCode || !parseUrl(configuredUrl(), address))
        return g_answer.c_str();
    // A configured path "/v" becomes "/v?product=...", while "/v?x=1" becomes
    // "/v?x=1&product=...".
    const std::string separator = address.path.find('?') == std::string::npos ? "?" : "&";
    std::string body;
    if (fetch(address, address.path + separator + "product=" + percentEncoded(productCode), body)) {
        // A line end after the number is common in text replies and would fail the digit check.
        body = trim(body);
        if (isAnswer(body))
            g_answer = body;
    }
    return g_answer.c_str();
}
