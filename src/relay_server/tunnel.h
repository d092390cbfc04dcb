#pragma once
// A controller joined with its host. Both get the ready line; then every byte one side sends
// goes to the other unchanged and in order, until either side ends, and then both are
// closed. A side is read again only once its previous chunk was written to the other, so a
// tunnel holds at most one chunk (kTunnelChunk) per direction however slow a reader is.
// Thread: join() from any thread; as a listener it is called on each peer's strand, and it
// reaches the other peer only by posting to that peer's strand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "relay_server/peer.h"
#include "relay_server/relay_state.h"

namespace brindle::relay {

inline constexpr std::size_t kTunnelChunk = 64 * 1024;

class Tunnel final : public PeerListener, public std::enable_shared_from_this<Tunnel> {
public:
    // Thread: any. Both peers have left the rendezvous; the tunnel takes them over.
    static void join(std::shared_ptr<RelayState> state, std::shared_ptr<Peer> controller, std::shared_ptr<Peer> host);

    Tunnel(std::shared_ptr<RelayState> state, std::shared_ptr<Peer> controller, std::shared_ptr<Peer> host);

    void onData(Peer& from, ByteView bytes) override;
    void onEnd(Peer& from, std::string_view reason) override;

private:
    void start();
    void watchIdle();  // on the controller's strand
    void finish(std::string reason);
    void noteActivity();

    const std::shared_ptr<RelayState> state_;
    const std::shared_ptr<Peer> controller_, host_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> up_{0}, down_{0};  // controller to host, host to controller
    std::atomic<std::int64_t> lastActivity_;      // steady clock, nanoseconds
    boost::asio::steady_timer idleTimer_;         // on the controller's strand
};

}  // namespace brindle::relay
