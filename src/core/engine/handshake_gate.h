#pragma once
// Bounds on incoming connections that have not been admitted yet, so strangers cannot tie up
// the host, and a way to wait until none is left in its handshake.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/signal.h"
#include "core/net/stream.h"

namespace brindle::engine {

struct HandshakeLimits {
    int total = 64;
    int perAddress = 8;  // per IPv4 address, per IPv6 /64
    std::size_t messageLimit = 64 * 1024;
    Clock::duration tlsTimeout = std::chrono::seconds(15);
    Clock::duration helloTimeout = std::chrono::seconds(20);
    // From accept to a complete hello, whatever the steps took: a stranger cannot hold a place
    // for long.
    Clock::duration admitTimeout = std::chrono::seconds(10);
    // How long a trusted controller waits for the user's answer when this PC asks first. A
    // controller waits 20 s for the reply to its hello, so the refusal must go out before.
    Clock::duration askTimeout = std::chrono::seconds(15);
};

class HandshakeGate {
public:
    // A place in the gate, given back when destroyed.
    class Ticket {
    public:
        Ticket(Ticket&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)), id_(o.id_) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        friend class HandshakeGate;
        Ticket(HandshakeGate* g, std::uint64_t id) : gate_(g), id_(id) {}
        HandshakeGate* gate_;
        std::uint64_t id_;
    };

    void setLimits(const HandshakeLimits& limits);
    HandshakeLimits limits() const;

    // A place for a connection from `host`, or nothing when the gate is shut. When a bound is
    // full, the longest-waiting handshake under it (of the same address or /64 when that share
    // is full) is closed to make room: holding places open gains a stranger nothing, while a
    // quick honest handshake is through before it becomes the oldest. The gate keeps the
    // stream so that it can end its handshake.
    [[nodiscard]] std::optional<Ticket> enter(const std::string& host, std::shared_ptr<net::Stream> stream);
    // Closes every connection still in its handshake.
    void closeAll();
    // Refuses every later connection (the engine is closing).
    void shut();
    // True once no connection is in its handshake; false at the deadline.
    [[nodiscard]] bool waitIdle(Clock::time_point deadline);

private:
    void leave(std::uint64_t id);

    struct Entry {
        std::string bucket;  // the address, or its /64 for IPv6
        std::shared_ptr<net::Stream> stream;
    };
    mutable std::mutex mu_;
    std::condition_variable idle_;
    HandshakeLimits limits_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextID_ = 0;
    bool shut_ = false;
};

}  // namespace brindle::engine
