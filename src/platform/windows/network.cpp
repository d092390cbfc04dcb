// TCP over Winsock, kept parallel to linux/network.cpp. Every socket is non-blocking and
// waited on with WSAPoll together with a wake socket (a loopback UDP socket connected to
// itself; Windows has no eventfd) that close() and deadline changes signal.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <mutex>

#include "core/net/host_port.h"
#include "platform/network.h"

namespace brindle::platform {
namespace {

using net::Deadline;

// Serves both as the idle time before the first keep-alive probe and as the gap between probes.
constexpr int kKeepAliveSeconds = 30;
// Connections the system may hold ready while nobody is in accept().
constexpr int kBacklog = 128;
// send()/recv() take an int length.
constexpr std::size_t kMaxIo = 1 << 30;

// Winsock must be started once per process; it is never stopped because sockets may
// outlive any owner that could stop it.
bool startWinsock() {
    // A function-local static is initialised once even when threads race for it, so WSAStartup
    // runs a single time and a failure is remembered for later calls.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Codes outside the list get the system's own message, trimmed at the end and lowercased at the
// front to match the fixed phrases: "Access is denied." with its line break becomes "access is
// denied".
std::string errorText(int code) {
    // The common ones in the same words as on Linux.
    switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "software caused connection abort";
    case WSAEADDRINUSE: return "address already in use";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAEMFILE: return "too many open files";
    case WSAENOBUFS: return "no buffer space available";
    case WSAESHUTDOWN: return "broken pipe";
    case WSAHOST_NOT_FOUND: return "no such host";
    default: break;
    }
    char* buf = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    // A code the system has no text for is shown by number, as in "error 20000".
    std::string text = n > 0 && buf ? std::string(buf, n) : "error " + std::to_string(code);
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
        text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string lastErrorText() { return errorText(::WSAGetLastError()); }

// Makes the host:port text used in messages and by remoteAddress(). Ports are kept in network byte
// order, hence ntohs. A family other than IPv4 or IPv6 gives an empty string.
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
        // A link-local address is ambiguous without its interface, so the scope id is added:
        // fe80::1 on interface 4 becomes fe80::1%4.
        if (in6->sin6_scope_id != 0) name += "%" + std::to_string(in6->sin6_scope_id);
        return net::joinHostPort(name, ntohs(in6->sin6_port));
    }
    return {};
}

// The result is dropped: if the system refuses an option, the socket keeps its previous setting
// and the caller carries on.
void setOption(SOCKET s, int level, int name, int value) {
    ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

bool setNonBlocking(SOCKET s) {
    // The loops below rely on WSAEWOULDBLOCK to reach their wait. On a blocking socket they would
    // hang inside the call, deaf to deadlines and close().
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Child processes must not inherit sockets.
SOCKET newSocket(int family, int type, int protocol) {
    return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Used for dialled and accepted sockets alike. Probes start after 30 * 1000 = 30000 ms of silence,
// so that a peer that vanished shows up as an error in the end; TCP_NODELAY sends small writes at
// once instead of gathering them.
void configureConnection(SOCKET s) {
    tcp_keepalive ka{};
    ka.onoff = 1;
    ka.keepalivetime = kKeepAliveSeconds * 1000;
    ka.keepaliveinterval = kKeepAliveSeconds * 1000;
    DWORD bytes = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &bytes, nullptr, nullptr);
    setOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Milliseconds for WSAPoll: -1 without a deadline; rounded up so a wait never spins at 0.
int pollTimeout(Deadline deadline) {
    if (!deadline) return -1;
    // With 0.4 ms left this gives 1, and a deadline already behind gives 0. Thirty days,
    // 2592000000 ms, is cut to INT_MAX; the wait then ends early and the caller's loop simply
    // waits again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool passed(Deadline deadline) { return deadline && Clock::now() >= *deadline; }

// A loopback UDP socket connected to itself: pollable, signalled by sending it a byte.
SOCKET openWaker() {
    // The port is left at 0, so bind picks a free one, getsockname reads it back into addr, and
    // connect aims the socket at that same address. Being connected, it also takes no datagrams
    // from other senders.
    SOCKET s = newSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || !setNonBlocking(s)) {
        int err = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(err);  // for the caller's message
        return INVALID_SOCKET;
    }
    return s;
}

// A full buffer means it is signalled already.
void signalWake(SOCKET waker) { ::send(waker, "w", 1, 0); }

// Each recv takes one datagram, so it loops until the queue is empty and recv fails with
// WSAEWOULDBLOCK. This works only because openWaker made the socket non-blocking.
void drainWake(SOCKET waker) {
    char buf[64];
    while (::recv(waker, buf, sizeof buf, 0) > 0) {
    }
}

// Waits until `s` is ready for `events`, `waker` fires or the deadline passes. Callers
// re-check their state afterwards, so every outcome but a poll failure is "try again".
Status waitFor(SOCKET s, short events, SOCKET waker, Deadline deadline) {
    // WSAPoll also reports errors and hang-ups, which need not be asked for. They end the wait as
    // well, and the caller's next recv, send or accept turns them into a proper error.
    WSAPOLLFD fds[2] = {{s, events, 0}, {waker, POLLRDNORM, 0}};
    int rc = ::WSAPoll(fds, 2, pollTimeout(deadline));
    if (rc == SOCKET_ERROR) return fail("poll: " + lastErrorText());
    // An undrained waker would stay readable and make every later wait return at once. Setters
    // store their state before they signal, and the caller reads it after this drain, so no change
    // is lost.
    if (rc > 0 && (fds[1].revents & POLLRDNORM)) drainWake(waker);
    return ok();
}

class SocketStream final : public net::Stream {
public:
    // Takes ownership of `s` (closed on failure too).
    static Result<std::unique_ptr<net::Stream>> create(SOCKET s, std::string remote) {
        SOCKET readWake = openWaker();
        // One waker for each direction: a reader and a writer may wait at the same time, and with
        // a shared one either could drain the signal meant for the other.
        SOCKET writeWake = readWake != INVALID_SOCKET ? openWaker() : INVALID_SOCKET;
        if (writeWake == INVALID_SOCKET) {
            // Read before the closesocket calls, which may overwrite it.
            int err = ::WSAGetLastError();
            if (readWake != INVALID_SOCKET) ::closesocket(readWake);
            ::closesocket(s);
            // Running out of sockets or buffers can pass, so those two codes are marked temporary.
            return fail("wake socket: " + errorText(err),
                        err == WSAEMFILE || err == WSAENOBUFS ? ErrorCode::temporary : ErrorCode::generic);
        }
        return std::unique_ptr<net::Stream>(new SocketStream(s, readWake, writeWake, std::move(remote)));
    }

    // No other thread may still be using the stream here, since Windows can give a closed handle's
    // number to a new socket.
    ~SocketStream() override {
        ::closesocket(s_);
        ::closesocket(readWake_);
        ::closesocket(writeWake_);
    }

    // Returns as soon as some bytes are there, which may be fewer than asked for. An empty buffer
    // is answered at once, because a recv result of 0 would look like the end of the stream.
    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (buf.empty()) return 0;
        const int len = static_cast<int>(std::min(buf.size(), kMaxIo));
        for (;;) {
            // Copied anew on each round. If it changes between this copy and the wait, the wake
            // byte is already queued and ends that wait immediately.
            Deadline deadline = readDeadline();
            if (closed_) return fail(Error::closed());
            // Tested before recv, so a deadline that has passed fails the read even when data is
            // waiting.
            if (passed(deadline)) return fail(net::timeoutError());
            int n = ::recv(s_, reinterpret_cast<char*>(buf.data()), len, 0);
            if (n > 0) return static_cast<std::size_t>(n);
            // close() shuts the socket down, which can look like the peer's end of stream or an
            // error here; closed_ tells the two apart.
            if (n == 0) return fail(closed_ ? Error::closed() : net::eofError());
            int err = ::WSAGetLastError();
            if (err == WSAEINTR) continue;
            if (err != WSAEWOULDBLOCK)
                return fail(closed_ ? Error::closed() : Error("read tcp " + remote_ + ": " + errorText(err)));
            if (Status st = waitFor(s_, POLLRDNORM, readWake_, deadline); !st) return fail(st.error());
        }
    }

    // Sends everything or fails. After a failure part of the data may already have gone out, and
    // how much is not reported. Empty data succeeds without a look at closed_ or the deadline.
    Status write(ByteView data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            Deadline deadline = writeDeadline();
            if (closed_) return fail(Error::closed());
            if (passed(deadline)) return fail(net::timeoutError());
            const int len = static_cast<int>(std::min(data.size() - done, kMaxIo));
            int n = ::send(s_, reinterpret_cast<const char*>(data.data() + done), len, 0);
            if (n >= 0) {
                // send may take only part: of 100 bytes it may accept 60, and the next round
                // offers the remaining 40.
                done += static_cast<std::size_t>(n);
                continue;
            }
            int err = ::WSAGetLastError();
            if (err == WSAEINTR) continue;
            if (err != WSAEWOULDBLOCK)
                return fail(closed_ ? Error::closed() : Error("write tcp " + remote_ + ": " + errorText(err)));
            if (Status st = waitFor(s_, POLLWRNORM, writeWake_, deadline); !st) return fail(st.error());
        }
        return ok();
    }

    // Also affects a read that is already waiting: the signal makes it pick up the new deadline,
    // so setting one in the past interrupts it.
    void setReadDeadline(Deadline deadline) override {
        {
            std::lock_guard lock(mu_);
            readDeadline_ = deadline;
        }
        signalWake(readWake_);
    }

    void setWriteDeadline(Deadline deadline) override {
        {
            std::lock_guard lock(mu_);
            writeDeadline_ = deadline;
        }
        signalWake(writeWake_);
    }

    // The socket stays open until destruction: another thread may still be polling it.
    void close() override {
        // The exchange lets the first caller alone do the shutdown; later calls do nothing. The
        // flag is set before the signals, so a woken thread finds it.
        if (closed_.exchange(true)) return;
        ::shutdown(s_, SD_BOTH);
        signalWake(readWake_);
        signalWake(writeWake_);
    }

    std::string remoteAddress() const override { return remote_; }

    void setNoDelay(bool on) override { setOption(s_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
    void setKeepAlive(const net::KeepAlive& k) override {
        tcp_keepalive ka{};
        ka.onoff = 1;
        ka.keepalivetime = static_cast<ULONG>(k.idle.count() * 1000);
        ka.keepaliveinterval = static_cast<ULONG>(k.interval.count() * 1000);
        DWORD bytes = 0;
        ::WSAIoctl(s_, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &bytes, nullptr, nullptr);
    }

private:
    SocketStream(SOCKET s, SOCKET readWake, SOCKET writeWake, std::string remote)
        : s_(s), readWake_(readWake), writeWake_(writeWake), remote_(std::move(remote)) {}

    // Copied under the lock because a setter may run on another thread in the middle of a read.
    Deadline readDeadline() {
        std::lock_guard lock(mu_);
        return readDeadline_;
    }
    Deadline writeDeadline() {
        std::lock_guard lock(mu_);
        return writeDeadline_;
    }

    const SOCKET s_;
    const SOCKET readWake_;
    const SOCKET writeWake_;
    const std::string remote_;
    // Atomic because the loops read it without taking mu_; once set it is never cleared.
    std::atomic<bool> closed_{false};
    std::mutex mu_;
    Deadline readDeadline_;
    Deadline writeDeadline_;
};

// Failures that concern one connection or a passing shortage rather than the listening socket
// itself. accept() marks them temporary so that its caller can tell them from lasting ones.
bool temporaryAcceptError(int err) {
    switch (err) {
    case WSAEMFILE: case WSAENOBUFS: case WSAECONNABORTED: case WSAECONNRESET: case WSAEINTR: case WSAENETDOWN:
        return true;
    default:
        return false;
    }
}

// A listening socket with one waker, which only close() signals. It takes ownership of both
// sockets and closes them when destroyed.
class SocketListener final : public net::Listener {
public:
    SocketListener(SOCKET s, SOCKET wake, int port, std::string address)
        : s_(s), wake_(wake), port_(port), address_(std::move(address)) {}

    ~SocketListener() override {
        ::closesocket(s_);
        ::closesocket(wake_);
    }

    Result<std::unique_ptr<net::Stream>> accept() override {
        for (;;) {
            if (closed_) return fail(Error::closed());
            sockaddr_storage ss{};
            int len = sizeof ss;
            SOCKET s = ::accept(s_, reinterpret_cast<sockaddr*>(&ss), &len);
            if (s != INVALID_SOCKET) {
                // close() may have run since the check at the top of the loop; the new connection
                // is then dropped rather than handed out by a closed listener.
                if (closed_) {
                    ::closesocket(s);
                    return fail(Error::closed());
                }
                ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
                if (!setNonBlocking(s)) {
                    int err = ::WSAGetLastError();
                    ::closesocket(s);
                    // Only this one connection is lost, so the error is temporary and the listener
                    // can go on.
                    return fail("accept tcp " + address_ + ": " + errorText(err), ErrorCode::temporary);
                }
                configureConnection(s);
                // create() owns the socket from here on and closes it if it fails, so the error
                // path below must not close it again.
                auto stream = SocketStream::create(s, formatAddress(reinterpret_cast<sockaddr*>(&ss)));
                if (!stream) return fail(stream.error().prefixed("accept tcp " + address_ + ": "));
                return stream;
            }
            int err = ::WSAGetLastError();
            if (closed_) return fail(Error::closed());
            if (err == WSAEWOULDBLOCK) {
                // There is no deadline here: only a connection, a socket error or close() ends the
                // wait.
                if (Status st = waitFor(s_, POLLRDNORM, wake_, std::nullopt); !st) return fail(st.error());
                continue;
            }
            return fail("accept tcp " + address_ + ": " + errorText(err),
                        temporaryAcceptError(err) ? ErrorCode::temporary : ErrorCode::generic);
        }
    }

    // Winsock cannot shut down a listening socket, so it keeps listening (and queued
    // connections wait) until the destructor closes it; accept() already refuses.
    void close() override {
        if (closed_.exchange(true)) return;
        signalWake(wake_);
    }

    int port() const override { return port_; }

private:
    const SOCKET s_;
    const SOCKET wake_;
    const int port_;
    const std::string address_;
    std::atomic<bool> closed_{false};
};

// What a failed connect means to a person; the text keeps the system's words.
ErrorCode connectErrorCode(int err) {
    switch (err) {
    case WSAECONNREFUSED: return ErrorCode::refused;
    case WSAENETUNREACH: case WSAEHOSTUNREACH: case WSAEHOSTDOWN: case WSAENETDOWN: return ErrorCode::unreachable;
    case WSAETIMEDOUT: return ErrorCode::timeout;
    default: return ErrorCode::generic;
    }
}

// A connected non-blocking socket, or the reason there is none. `waker`, when valid, ends the
// wait (the dial was cancelled).
Result<SOCKET> connectTo(const addrinfo* ai, Deadline deadline, SOCKET waker) {
    const std::string prefix = "dial tcp " + formatAddress(ai->ai_addr) + ": ";
    SOCKET s = newSocket(ai->ai_family, SOCK_STREAM, ai->ai_protocol);
    if (s == INVALID_SOCKET) return fail(prefix + lastErrorText());
    auto failWith = [&](Error e) {
        ::closesocket(s);
        return fail(std::move(e));
    };
    if (!setNonBlocking(s)) return failWith(Error(prefix + lastErrorText()));
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK)
            return failWith(Error(prefix + errorText(err), connectErrorCode(err)));
        // select(), not WSAPoll: older WSAPoll never reports a refused connection.
        for (;;) {
            if (passed(deadline)) return failWith(Error(prefix + "i/o timeout", ErrorCode::timeout));
            fd_set readable, writable, failed;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            if (waker != INVALID_SOCKET) FD_SET(waker, &readable);
            int ms = pollTimeout(deadline);
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            int rc = ::select(0, &readable, &writable, &failed, ms < 0 ? nullptr : &tv);
            if (rc == SOCKET_ERROR) return failWith(Error(prefix + lastErrorText()));
            if (waker != INVALID_SOCKET && FD_ISSET(waker, &readable))
                return failWith(Error(prefix + "operation was canceled", ErrorCode::closed));
            if (rc > 0) break;
        }
        int soError = 0;
        int len = sizeof soError;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
            soError = ::WSAGetLastError();
        if (soError != 0) return failWith(Error(prefix + errorText(soError), connectErrorCode(soError)));
    }
    return s;
}

// Frees the getaddrinfo list on every way out of dial() and listen().
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

class WinsockNetwork final : public net::Network {
public:
    Result<std::unique_ptr<net::Stream>> dial(const std::string& address, Deadline deadline,
                                              OneShot* cancel) override {
        if (!startWinsock()) return fail("dial tcp " + address + ": winsock is unavailable");
        auto hp = net::parseHostPort(address);
        if (!hp) return fail(hp.error().prefixed("dial tcp " + address + ": "));
        addrinfo hints{};  // zeroed: any address family
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        AddrInfoList list;
        // Name resolution cannot honour the deadline; literal addresses resolve at once.
        std::string port = std::to_string(hp->port);
        int rc = ::getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), port.c_str(), &hints, &list.head);
        if (rc != 0) return fail("dial tcp: lookup " + hp->host + ": " + errorText(rc), ErrorCode::nameNotFound);
        // A cancel wakes the connect's select through a wake socket of its own.
        SOCKET waker = INVALID_SOCKET;
        OneShot::Subscription onCancel;
        if (cancel) {
            waker = openWaker();
            if (waker == INVALID_SOCKET) return fail("dial tcp " + address + ": " + lastErrorText());
            onCancel = cancel->subscribe([waker] { signalWake(waker); });
        }
        struct CloseWake {
            SOCKET s;
            OneShot::Subscription& sub;
            ~CloseWake() {
                sub.reset();
                if (s != INVALID_SOCKET) ::closesocket(s);
            }
        } closeWake{waker, onCancel};
        std::optional<Error> first;
        for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
            auto s = connectTo(ai, deadline, waker);
            if (s) {
                configureConnection(*s);
                return SocketStream::create(*s, formatAddress(ai->ai_addr));
            }
            if (!first) first = s.error();
            if (s.error().isTimeout() || s.error().isClosed()) break;
        }
        return fail(first ? *first : Error("dial tcp " + address + ": no address found"));
    }

    Result<std::unique_ptr<net::Listener>> listen(const std::string& hostIn, int port) override {
        std::string host = hostIn;
        // Accepts an IPv6 address in URL form: "[::1]" becomes "::1", which getaddrinfo
        // understands and joinHostPort can format again.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const std::string prefix = "listen tcp " + net::joinHostPort(host, port) + ": ";
        if (!startWinsock()) return fail(prefix + "winsock is unavailable");
        // Port 0 is allowed and lets the system choose; port() then tells which one it took. The
        // check also keeps the cast to u_short below from cutting a larger number short.
        if (port < 0 || port > 65535) return fail(prefix + "invalid port");

        if (host.empty()) {
            // Dual-stack first; IPv4 alone where the system has no IPv6.
            sockaddr_in6 any6{};
            any6.sin6_family = AF_INET6;
            any6.sin6_addr = in6addr_any;
            any6.sin6_port = htons(static_cast<u_short>(port));
            auto l = listenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, prefix);
            // Only notFound leads on to IPv4. Another failure, such as a port in use, is returned
            // as it stands.
            if (l || (l.error().code() != ErrorCode::notFound)) return l;
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            any4.sin_port = htons(static_cast<u_short>(port));
            auto l4 = listenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, prefix);
            // notFound is a private signal between listenOn and this method, so the error is
            // rebuilt from its message alone before it leaves.
            if (!l4 && l4.error().code() == ErrorCode::notFound) return fail(l4.error().message());
            return l4;
        }

        addrinfo hints{};  // zeroed: any address family
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        AddrInfoList list;
        std::string portText = std::to_string(port);
        int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list.head);
        if (rc != 0) return fail(prefix + "lookup " + host + ": " + errorText(rc));
        std::optional<Error> first;
        // The first address that can be bound wins, so a name with several addresses is listened
        // on at just one of them.
        for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
            auto l = listenOn(ai->ai_addr, static_cast<int>(ai->ai_addrlen), prefix);
            if (l) return l;
            if (!first) first = Error(l.error().message());
        }
        return fail(first ? *first : Error(prefix + "no address found"));
    }

private:
    // ErrorCode::notFound marks "this address family is unavailable" for the IPv4 fallback.
    static Result<std::unique_ptr<net::Listener>> listenOn(const sockaddr* addr, int len, const std::string& prefix) {
        // Creates, binds and starts one listening socket. The options have to be set before bind
        // to take effect, and each failure after creation goes through failWith, which closes the
        // socket.
        SOCKET s = newSocket(addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            int err = ::WSAGetLastError();
            return fail(prefix + errorText(err), err == WSAEAFNOSUPPORT ? ErrorCode::notFound : ErrorCode::generic);
        }
        // The code comes in as an argument, so it is read before closesocket can overwrite it.
        auto failWith = [&](int err) {
            ::closesocket(s);
            return fail(prefix + errorText(err), err == WSAEADDRNOTAVAIL && addr->sa_family == AF_INET6
                                                     ? ErrorCode::notFound
                                                     : ErrorCode::generic);
        };
        // Not SO_REUSEADDR: on Windows it lets another socket take over a port in use.
        setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        // Windows turns IPV6_V6ONLY on by default; without this an IPv6 listener would get no IPv4
        // connections.
        if (addr->sa_family == AF_INET6) setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        if (!setNonBlocking(s)) return failWith(::WSAGetLastError());
        if (::bind(s, addr, len) != 0) return failWith(::WSAGetLastError());
        if (::listen(s, kBacklog) != 0) return failWith(::WSAGetLastError());
        sockaddr_storage bound{};
        int boundLen = sizeof bound;
        // Reads back the address actually bound, which is where the real port comes from when 0
        // was asked for.
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0)
            return failWith(::WSAGetLastError());
        SOCKET wake = openWaker();
        if (wake == INVALID_SOCKET) return failWith(::WSAGetLastError());
        std::string address = formatAddress(reinterpret_cast<sockaddr*>(&bound));
        int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        return std::unique_ptr<net::Listener>(new SocketListener(s, wake, port, std::move(address)));
    }
};

}  // namespace

std::unique_ptr<net::Network> makeNetwork() {
    startWinsock();
    return std::make_unique<WinsockNetwork>();
}

}  // namespace brindle::platform
