#pragma once
// A reliable byte stream with deadlines: a TCP socket, TLS over another stream, or a relay
// tunnel. One reader and one writer may use it at the same time from different threads;
// close() from any thread wakes both.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/signal.h"

namespace brindle::net {

using Deadline = std::optional<Clock::time_point>;  // nullopt: no deadline

// Errors of reads and writes alike. A call still waiting when its deadline passes, or begun
// after it and having to wait, fails with ErrorCode::timeout ("i/o timeout"); whether a call
// that would not wait fails too is up to the stream (TCP's do). After close() on this end each
// read and write fails with Error::closed(), even with bytes received and not read. Once the
// bytes the peer wrote before closing its end are read, a read fails with ErrorCode::closed and
// the text "EOF".
inline Error eofError() { return Error("EOF", ErrorCode::closed); }
inline Error timeoutError() { return Error("i/o timeout", ErrorCode::timeout); }

// TCP keep-alive: after `idle` without traffic the system probes every `interval`, and
// `count` unanswered probes end the connection (a read then fails). Where the system allows,
// data sent and not acknowledged for as long ends it too.
struct KeepAlive {
    std::chrono::seconds idle{30};
    std::chrono::seconds interval{30};
    int count = 9;
};
// For a session: a peer whose machine or link went away is noticed within about 25 s.
inline constexpr KeepAlive kSessionKeepAlive{std::chrono::seconds(10), std::chrono::seconds(5), 3};

class Stream {
public:
    virtual ~Stream() = default;
    // Blocks until at least one byte arrives; returns how many were read into `buf`.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
    // Writes every byte or fails.
    [[nodiscard]] virtual Status write(ByteView data) = 0;
    // Apply to calls in progress as well as later ones.
    virtual void setReadDeadline(Deadline deadline) = 0;
    virtual void setWriteDeadline(Deadline deadline) = 0;
    // Idempotent; wakes blocked calls, which then fail with Error::closed().
    virtual void close() = 0;
    // "host:port" of the peer, or empty when unknown.
    virtual std::string remoteAddress() const = 0;
    // Low latency for small messages (TCP no-delay); a no-op where it means nothing.
    virtual void setNoDelay(bool) {}
    // TCP keep-alive timing; a no-op where it means nothing. Set where the system allows
    // (Windows has no probe count of its own: it probes ten times).
    virtual void setKeepAlive(const KeepAlive&) {}
    // Bytes written that the system has not sent yet, where it can tell (none elsewhere).
    virtual std::optional<std::size_t> unsentBytes() const { return std::nullopt; }
};

// Reads exactly buf.size() bytes.
[[nodiscard]] Status readFull(Stream& s, std::span<std::uint8_t> buf);

class Listener {
public:
    virtual ~Listener() = default;
    // Blocks for the next connection. Transient failures (too many open files, an aborted
    // connection) carry ErrorCode::temporary; after close() it fails with Error::closed().
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>> accept() = 0;
    virtual void close() = 0;
    virtual int port() const = 0;
};

// Sockets come from the platform; the engine only sees this.
class Network {
public:
    virtual ~Network() = default;
    // "host:port" (IPv6 in brackets). TCP keep-alive 30 s and no-delay are set. When `cancel`
    // is set meanwhile the connect gives up at once with an ErrorCode::closed error (a name
    // lookup in progress finishes first).
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>> dial(const std::string& address, Deadline deadline,
                                                               OneShot* cancel) = 0;
    [[nodiscard]] Result<std::unique_ptr<Stream>> dial(const std::string& address, Deadline deadline) {
        return dial(address, deadline, nullptr);
    }
    // host empty: all interfaces; port 0: chosen by the system.
    [[nodiscard]] virtual Result<std::unique_ptr<Listener>> listen(const std::string& host, int port) = 0;
};

}  // namespace brindle::net
