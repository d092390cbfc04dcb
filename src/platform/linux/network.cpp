// TCP over POSIX sockets. Every socket is non-blocking and waited on with poll(), together
// with an eventfd that close() and deadline changes signal, so blocked calls wake at once.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/net/host_port.h"
#include "platform/network.h"

namespace brindle::platform {
namespace {

using net::Deadline;

// Serves as both idle time and probe interval: the first probe follows 30 quiet seconds, and
// unanswered ones repeat every 30.
constexpr int kKeepAliveSeconds = 30;
constexpr int kBacklog = 128;

std::string errnoText(int err) {
    char buf[256];
    std::string text = ::strerror_r(err, buf, sizeof buf);  // GNU variant: returns the text
    // Lowered so the text reads on after prefixes such as "dial tcp". The cast matters because
    // tolower() is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string formatAddress(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return net::joinHostPort(host, ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d; show them as IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
            return net::joinHostPort(host, ntohs(in6->sin6_port));
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        std::string name = host;
        char ifname[IF_NAMESIZE] = {};
        // A link-local address means little without its interface, so the zone is added, as in
        // fe80::1%eth0. If the interface has no name any more, the bare address is used.
        if (in6->sin6_scope_id != 0 && ::if_indextoname(in6->sin6_scope_id, ifname)) name += "%" + std::string(ifname);
        return net::joinHostPort(name, ntohs(in6->sin6_port));
    }
    return {};
}

constexpr int kNotSentLowWater = 128 * 1024;

// The result is ignored, so an option the kernel refuses leaves the socket at its default and the
// caller carries on.
void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Run on accepted and dialled sockets alike, before SocketStream takes them over.
void configureConnection(int fd) {
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveSeconds);
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // Little unsent data waits in the kernel: a write blocks until the link took most of what
    // came before, so the host learns a slow link at once and the freshest picture goes next
    // instead of seconds of older ones.
    setOption(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, kNotSentLowWater);
}

// Milliseconds for poll(): -1 without a deadline; rounded up so a wait never spins at 0.
int pollTimeout(Deadline deadline) {
    if (!deadline) return -1;
    // With 0.2 ms left this gives 1, and a deadline already past gives 0. Very distant deadlines
    // are capped at INT_MAX; callers loop, so they simply wait again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool passed(Deadline deadline) { return deadline && Clock::now() >= *deadline; }

// The eventfd keeps its count until it is read, so a signal sent just before the other thread
// enters poll() is not lost.
void signalWake(int wakeFd) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
}

// One read resets the count to zero, merging several signals into a single wake. The eventfd is
// non-blocking, so reading a zero count returns at once.
void drainWake(int wakeFd) {
    std::uint64_t value = 0;
    [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
}

// Waits until `fd` is ready for `events`, `wakeFd` fires or the deadline passes. Callers
// re-check their state afterwards, so every outcome but a poll failure is "try again".
Status waitFor(int fd, short events, int wakeFd, Deadline deadline) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, 2, pollTimeout(deadline));
    if (rc < 0 && errno != EINTR) return fail("poll: " + errnoText(errno));
    // Without draining, the eventfd would stay readable and the next poll() would return
    // immediately. The state of the socket itself is not looked at: the caller's next system call
    // finds it out.
    if (rc > 0 && (fds[1].revents & POLLIN)) drainWake(wakeFd);
    return ok();
}

class SocketStream final : public net::Stream {
public:
    // Takes ownership of `fd` (closed on failure too).
    static Result<std::unique_ptr<net::Stream>> create(int fd, std::string remote) {
        int readWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Skipped when the first eventfd failed, so the single test below covers both.
        int writeWake = readWake >= 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
        if (writeWake < 0) {
            // Saved first, because the close() calls may overwrite errno.
            int err = errno;
            if (readWake >= 0) ::close(readWake);
            ::close(fd);
            return fail("eventfd: " + errnoText(err), err == EMFILE || err == ENFILE || err == ENOMEM
                                                          ? ErrorCode::temporary
                                                          : ErrorCode::generic);
        }
        return std::unique_ptr<net::Stream>(new SocketStream(fd, readWake, writeWake, std::move(remote)));
    }

    ~SocketStream() override {
        ::close(fd_);
        ::close(readWake_);
        ::close(writeWake_);
    }

    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        // Must come before recv(): a zero-length receive returns 0, which would be taken for the
        // end of the stream.
        if (buf.empty()) return 0;
        for (;;) {
            // Fetched again on each pass, since setReadDeadline() may have changed it during the
            // wait.
            Deadline deadline = readDeadline();
            if (closed_) return fail(Error::closed());
            if (passed(deadline)) return fail(net::timeoutError());
            ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n > 0) return static_cast<std::size_t>(n);
            // The shutdown in close() also makes recv() return 0; the flag tells a local close
            // from the peer ending the stream.
            if (n == 0) return fail(closed_ ? Error::closed() : net::eofError());
            int err = errno;
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                return fail(closed_ ? Error::closed() : Error("read tcp " + remote_ + ": " + errnoText(err)));
            if (Status st = waitFor(fd_, POLLIN, readWake_, deadline); !st) return fail(st.error());
        }
    }

    // Returns success only when the kernel has taken all the data: if 4 of 10 bytes go, the next
    // pass sends the other 6. On an error part of the data may already be on its way. Empty data
    // succeeds without touching the socket.
    Status write(ByteView data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            Deadline deadline = writeDeadline();
            if (closed_) return fail(Error::closed());
            // The deadline covers the whole write, not each piece, so steady but slow progress can
            // still time out.
            if (passed(deadline)) return fail(net::timeoutError());
            // MSG_NOSIGNAL: a vanished peer is an error here, not a process-killing SIGPIPE.
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            int err = errno;
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                return fail(closed_ ? Error::closed() : Error("write tcp " + remote_ + ": " + errnoText(err)));
            if (Status st = waitFor(fd_, POLLOUT, writeWake_, deadline); !st) return fail(st.error());
        }
        return ok();
    }

    void setReadDeadline(Deadline deadline) override {
        {
            std::lock_guard lock(mu_);
            readDeadline_ = deadline;
        }
        // Signalled after the new value is stored, so the woken reader sees it. An earlier
        // deadline would otherwise go unnoticed until the old one ran out.
        signalWake(readWake_);
    }

    void setWriteDeadline(Deadline deadline) override {
        {
            std::lock_guard lock(mu_);
            writeDeadline_ = deadline;
        }
        signalWake(writeWake_);
    }

    // The fd stays open until destruction: another thread may still be polling it.
    void close() override {
        // The exchange lets only the first caller go on. The flag is set before the shutdown so
        // that a thread stopped by it reports a close and not a network error.
        if (closed_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        signalWake(readWake_);
        signalWake(writeWake_);
    }

    std::string remoteAddress() const override { return remote_; }

    void setNoDelay(bool on) override { setOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
    void setKeepAlive(const net::KeepAlive& k) override {
        setOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(k.idle.count()));
        setOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(k.interval.count()));
        setOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, k.count);
        // Probes go only while nothing is in flight; a session that pings always has something,
        // so bound how long sent data may stay unacknowledged by the same span.
        const auto span = k.idle + k.interval * k.count;
        setOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT,
                  static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
    }
    std::optional<std::size_t> unsentBytes() const override {
        int n = 0;
        if (::ioctl(fd_, SIOCOUTQNSD, &n) != 0 || n < 0) return std::nullopt;
        return static_cast<std::size_t>(n);
    }

private:
    SocketStream(int fd, int readWake, int writeWake, std::string remote)
        : fd_(fd), readWake_(readWake), writeWake_(writeWake), remote_(std::move(remote)) {}

    Deadline readDeadline() {
        std::lock_guard lock(mu_);
        return readDeadline_;
    }
    Deadline writeDeadline() {
        std::lock_guard lock(mu_);
        return writeDeadline_;
    }

    const int fd_;
    const int readWake_;
    const int writeWake_;
    const std::string remote_;
    // Atomic because the read and write loops test it without holding mu_, which guards only the
    // two deadlines.
    std::atomic<bool> closed_{false};
    std::mutex mu_;
    Deadline readDeadline_;
    Deadline writeDeadline_;
};

// Picks the errors after which the listener itself still works and accept() is worth calling
// again, such as a shortage of descriptors or a peer that left early.
bool temporaryAcceptError(int err) {
    switch (err) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EPROTO:
    // Linux passes on network errors of the pending connection; accept(2) says retry.
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

class SocketListener final : public net::Listener {
public:
    SocketListener(int fd, int wake, int port, std::string address)
        : fd_(fd), wake_(wake), port_(port), address_(std::move(address)) {}

    ~SocketListener() override {
        ::close(fd_);
        ::close(wake_);
    }

    Result<std::unique_ptr<net::Stream>> accept() override {
        for (;;) {
            if (closed_) return fail(Error::closed());
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it
            // is asked for here; SocketStream's loops depend on it.
            int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                // close() may have run since the check at the top of the loop; a connection that
                // slipped in is dropped instead of handed out.
                if (closed_) {
                    ::close(fd);
                    return fail(Error::closed());
                }
                configureConnection(fd);
                auto stream = SocketStream::create(fd, formatAddress(reinterpret_cast<sockaddr*>(&ss)));
                if (!stream) return fail(stream.error().prefixed("accept tcp " + address_ + ": "));
                return stream;
            }
            int err = errno;
            // Tested before errno is judged, because the shutdown in close() makes accept4() fail
            // with an error that would look like a fault.
            if (closed_) return fail(Error::closed());
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // There is no deadline for accepting; close() ends the wait through wake_.
                if (Status st = waitFor(fd_, POLLIN, wake_, std::nullopt); !st) return fail(st.error());
                continue;
            }
            return fail("accept tcp " + address_ + ": " + errnoText(err),
                        temporaryAcceptError(err) ? ErrorCode::temporary : ErrorCode::generic);
        }
    }

    // Linux stops listening on shutdown(), freeing the port; the fd itself waits for the destructor.
    void close() override {
        if (closed_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        signalWake(wake_);
    }

    int port() const override { return port_; }

private:
    const int fd_;
    const int wake_;
    const int port_;
    const std::string address_;
    std::atomic<bool> closed_{false};
};

// What a failed connect means to a person; the text keeps the system's words.
ErrorCode connectErrorCode(int err) {
    switch (err) {
    case ECONNREFUSED: return ErrorCode::refused;
    case ENETUNREACH: case EHOSTUNREACH: case EHOSTDOWN: case ENETDOWN: return ErrorCode::unreachable;
    case ETIMEDOUT: return ErrorCode::timeout;
    default: return ErrorCode::generic;
    }
}

// A connected non-blocking socket, or the reason there is none. `wakeFd`, when not -1, ends
// the wait (the dial was cancelled).
Result<int> connectTo(const addrinfo* ai, Deadline deadline, int wakeFd) {
    const std::string prefix = "dial tcp " + formatAddress(ai->ai_addr) + ": ";
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return fail(prefix + errnoText(errno));
    auto failWith = [&](Error e) {
        ::close(fd);
        return fail(std::move(e));
    };
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        // EINTR: the connection still proceeds in the background, like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR)
            return failWith(Error(prefix + errnoText(errno), connectErrorCode(errno)));
        for (;;) {
            if (passed(deadline)) return failWith(Error(prefix + "i/o timeout", ErrorCode::timeout));
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, pollTimeout(deadline));
            if (rc < 0 && errno != EINTR) return failWith(Error(prefix + errnoText(errno)));
            if (rc > 0 && (p[1].revents & POLLIN)) return failWith(Error(prefix + "operation was canceled", ErrorCode::closed));
            if (rc > 0) break;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError != 0) return failWith(Error(prefix + errnoText(soError), connectErrorCode(soError)));
    }
    return fd;
}

// Frees the lookup result on whichever path the caller leaves by; head stays null if nothing was
// resolved.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

class PosixNetwork final : public net::Network {
public:
    Result<std::unique_ptr<net::Stream>> dial(const std::string& address, Deadline deadline,
                                              OneShot* cancel) override {
        auto hp = net::parseHostPort(address);
        if (!hp) return fail(hp.error().prefixed("dial tcp " + address + ": "));
        addrinfo hints{};  // zeroed: any address family
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        AddrInfoList list;
        // Name resolution cannot honour the deadline; literal addresses resolve at once.
        std::string port = std::to_string(hp->port);
        int rc = ::getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), port.c_str(), &hints, &list.head);
        if (rc != 0) {
            std::string why = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
            if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
            return fail("dial tcp: lookup " + hp->host + ": " + why, ErrorCode::nameNotFound);
        }
        // A cancel wakes the connect's poll through an eventfd of its own.
        int wakeFd = -1;
        OneShot::Subscription onCancel;
        if (cancel) {
            wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wakeFd < 0) return fail("dial tcp " + address + ": " + errnoText(errno));
            onCancel = cancel->subscribe([wakeFd] { signalWake(wakeFd); });
        }
        struct CloseWake {
            int fd;
            OneShot::Subscription& sub;
            ~CloseWake() {
                sub.reset();
                if (fd >= 0) ::close(fd);
            }
        } closeWake{wakeFd, onCancel};
        std::optional<Error> first;
        for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
            auto fd = connectTo(ai, deadline, wakeFd);
            if (fd) {
                configureConnection(*fd);
                return SocketStream::create(*fd, formatAddress(ai->ai_addr));
            }
            if (!first) first = fd.error();
            if (fd.error().isTimeout() || fd.error().isClosed()) break;
        }
        return fail(first ? *first : Error("dial tcp " + address + ": no address found"));
    }

    Result<std::unique_ptr<net::Listener>> listen(const std::string& hostIn, int port) override {
        std::string host = hostIn;
        // Accepts the bracketed form: "[::1]" becomes "::1", the form getaddrinfo() expects.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const std::string prefix = "listen tcp " + net::joinHostPort(host, port) + ": ";
        // Checked before the 16-bit casts, where 65536 would turn into 0. Port 0 is allowed and
        // lets the kernel choose.
        if (port < 0 || port > 65535) return fail(prefix + "invalid port");

        if (host.empty()) {
            // Dual-stack first; IPv4 alone where the system has no IPv6.
            sockaddr_in6 any6{};
            any6.sin6_family = AF_INET6;
            any6.sin6_addr = in6addr_any;
            any6.sin6_port = htons(static_cast<std::uint16_t>(port));
            auto l = listenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, prefix);
            // Only an unavailable address family leads on to IPv4. Other failures, such as a port
            // in use, are returned at once.
            if (l || (l.error().code() != ErrorCode::notFound)) return l;
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            any4.sin_port = htons(static_cast<std::uint16_t>(port));
            auto l4 = listenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, prefix);
            // notFound is a signal between listenOn() and this method, so the error is rebuilt
            // from its message alone and the code does not reach the caller.
            if (!l4 && l4.error().code() == ErrorCode::notFound) return fail(l4.error().message());
            return l4;
        }

        addrinfo hints{};  // zeroed: any address family
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        AddrInfoList list;
        std::string portText = std::to_string(port);
        int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list.head);
        if (rc != 0) return fail(prefix + "lookup " + host + ": " + ::gai_strerror(rc));
        std::optional<Error> first;
        // The first address that can be bound becomes the one listener, even if the name has
        // several.
        for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
            auto l = listenOn(ai->ai_addr, ai->ai_addrlen, prefix);
            if (l) return l;
            if (!first) first = Error(l.error().message());
        }
        return fail(first ? *first : Error(prefix + "no address found"));
    }

private:
    // ErrorCode::notFound marks "this address family is unavailable" for the IPv4 fallback.
    static Result<std::unique_ptr<net::Listener>> listenOn(const sockaddr* addr, socklen_t len,
                                                          const std::string& prefix) {
        int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            return fail(prefix + errnoText(err), err == EAFNOSUPPORT ? ErrorCode::notFound : ErrorCode::generic);
        }
        // Takes the error number by value, so it is read before close() can change errno.
        auto failWith = [&](int err) {
            ::close(fd);
            return fail(prefix + errnoText(err), err == EADDRNOTAVAIL && addr->sa_family == AF_INET6
                                                     ? ErrorCode::notFound
                                                     : ErrorCode::generic);
        };
        // Lets a restarted program bind while old connections on the port are still in TIME_WAIT.
        // Like the option after it, it has to be set before bind().
        setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        // The system default may limit the socket to IPv6; turning that off lets one listener take
        // IPv4 peers too.
        if (addr->sa_family == AF_INET6) setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        if (::bind(fd, addr, len) != 0) return failWith(errno);
        if (::listen(fd, kBacklog) != 0) return failWith(errno);
        sockaddr_storage bound{};
        socklen_t boundLen = sizeof bound;
        // Asks for the address actually bound, so a request for port 0 reports the port the kernel
        // picked.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0) return failWith(errno);
        int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0) return failWith(errno);
        std::string address = formatAddress(reinterpret_cast<sockaddr*>(&bound));
        int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        // From here the listener owns both descriptors and closes them in its destructor.
        return std::unique_ptr<net::Listener>(new SocketListener(fd, wake, port, std::move(address)));
    }
};

}  // namespace

std::unique_ptr<net::Network> makeNetwork() { return std::make_unique<PosixNetwork>(); }

}  // namespace brindle::platform
