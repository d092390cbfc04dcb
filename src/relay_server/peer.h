#pragma once
// One upgraded WebSocket connection (a host or a controller), whatever carries it. Every
// method must be called on the peer's strand, executor(); listener calls and completions
// run there too. Other threads reach a peer with boost::asio::post(peer->executor(), ...).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/base/bytes.h"

namespace brindle::relay {

enum class Role { host, controller };
std::string_view roleName(Role role);

// Who a peer is; fixed at its upgrade.
struct PeerInfo {
    Role role = Role::host;
    std::string deviceID;
    std::string target;   // the host a controller asked for; empty for a host
    std::string address;  // remote IP and port, for log lines
};

// WebSocket close codes the relay sends.
enum class CloseCode : std::uint16_t {
    normal = 1000,
    goingAway = 1001,
    unsupportedData = 1003,
    policy = 1008,
    tooBig = 1009,
    tryAgainLater = 1013,
};

class Peer;

// Hears what arrives on a peer. Called on that peer's strand.
class PeerListener {
public:
    virtual ~PeerListener() = default;
    // `bytes` stay valid, and the peer reads nothing more, until `from.resume()`.
    virtual void onData(Peer& from, ByteView bytes) = 0;
    // Nothing more will arrive; `reason` is a few words for the log.
    virtual void onEnd(Peer& from, std::string_view reason) = 0;
};

class Peer : public std::enable_shared_from_this<Peer> {
public:
    explicit Peer(PeerInfo info) : info_(std::move(info)) {}
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const PeerInfo& info() const { return info_; }
    virtual boost::asio::any_io_executor executor() = 0;

    // From now on what arrives goes to `listener`, at most `chunk` bytes at a time. Cancels a
    // deadline set for the previous listener. When the peer has ended already, the listener
    // hears onEnd at once.
    virtual void listen(std::shared_ptr<PeerListener> listener, std::size_t chunk) = 0;
    // Reads the next chunk (no-op while a read is pending or after the end).
    virtual void resume() = 0;
    // Sends `bytes` as one binary frame after the frames queued before. `bytes` must stay
    // valid until `done(sent)` runs; it never runs inside this call.
    virtual void send(ByteView bytes, std::function<void(bool sent)> done) = 0;
    // Calls `expired` after `after` unless listen(), close() or another deadline comes first.
    virtual void setDeadline(std::chrono::milliseconds after, std::function<void()> expired) = 0;
    // Sends a close frame once the frame being written is out (queued ones are dropped) and
    // closes the connection; closes it outright when the peer does not finish in time.
    virtual void close(CloseCode code, std::string_view reason) = 0;
    // Closes the connection now.
    virtual void abort() = 0;

private:
    const PeerInfo info_;
};

}  // namespace brindle::relay
