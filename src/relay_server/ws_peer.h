#pragma once
// Peer over a Beast WebSocket stream, plain or TLS: the server side of RFC 6455 as the relay
// needs it. It sends unmasked, unfragmented binary frames; accepts masked frames up to the
// frame limit; answers pings, echoes closes, and pings a quiet peer, dropping it when it
// stays silent for two ping intervals. Thread: the stream's strand (see peer.h).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "relay_server/admission.h"
#include "relay_server/peer.h"
#include "relay_server/relay_state.h"

namespace brindle::relay {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// How long a close handshake may take before the connection is simply closed.
inline constexpr std::chrono::seconds kCloseTimeout{5};

template <class Next>
class WsPeer final : public Peer {
public:
    // `tickets` are held as long as the peer lives.
    WsPeer(Next&& stream, PeerInfo info, std::shared_ptr<RelayState> state, std::vector<Admission::Ticket> tickets);
    ~WsPeer() override;

    // Answers the upgrade `request`, which the caller has checked, with 101 Switching
    // Protocols; `done(error)` runs on the strand.
    void accept(UpgradeRequest request, std::move_only_function<void(boost::system::error_code)> done);

    boost::asio::any_io_executor executor() override { return ws_.get_executor(); }
    void listen(std::shared_ptr<PeerListener> listener, std::size_t chunk) override;
    void resume() override;
    void send(ByteView bytes, std::function<void(bool)> done) override;
    void setDeadline(std::chrono::milliseconds after, std::function<void()> expired) override;
    void close(CloseCode code, std::string_view reason) override;
    void abort() override;

private:
    struct Pending {
        ByteView bytes;
        std::function<void(bool)> done;
    };

    std::shared_ptr<WsPeer> self() { return std::static_pointer_cast<WsPeer>(shared_from_this()); }
    void onRead(boost::system::error_code ec, std::size_t n);
    void end(std::string reason);
    void writeNext();
    void onWritten(boost::system::error_code ec);
    void startClose();
    void armTimer(std::chrono::milliseconds after, std::function<void()> expired);
    void cancelTimer();

    boost::beast::websocket::stream<Next> ws_;
    const std::shared_ptr<RelayState> state_;
    std::vector<Admission::Ticket> tickets_;
    std::optional<UpgradeRequest> request_;  // kept while the 101 is being written
    std::shared_ptr<PeerListener> listener_;
    std::vector<std::uint8_t> buffer_;
    std::size_t chunk_ = 64;
    std::vector<Pending> queue_;  // at most one frame per direction and a ready line
    boost::asio::steady_timer timer_;
    std::uint64_t timerGeneration_ = 0;
    std::string endReason_;
    CloseCode closeCode_ = CloseCode::normal;
    std::string closeReason_;
    bool reading_ = false, writing_ = false, ended_ = false, closing_ = false, closeReceived_ = false;
};

extern template class WsPeer<PlainStream>;
extern template class WsPeer<TlsStream>;

}  // namespace brindle::relay
