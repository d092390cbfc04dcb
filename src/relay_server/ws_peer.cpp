/*
 * Drives one WebSocket connection for a listener. Reading goes one chunk at a time, each on
 * request through resume(); writing goes through a queue with one frame in flight; a single timer
 * serves the listener's deadline and later the close. Closing passes from close() to startClose()
 * to abort(), and end() tells the listener once. The flags have no lock, so calls must come on the
 * peer's executor. Pending operations hold a reference to the peer, which therefore outlives them.
 */
#include "relay_server/ws_peer.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace brindle::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// `closeReceived`: the peer sent a close frame, whatever failed after it (a PC closes its
// socket right behind its close frame, so the echo may fail).
std::string endReasonOf(const boost::system::error_code& ec, bool closeReceived) {
    if (ec == websocket::error::closed || closeReceived) return "closed";
    // With keep-alive pings on, this error means that the idle timeout ran out.
    if (ec == beast::error::timeout) return "no answer to keep-alive ping";
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
        return "frame over the size limit";
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == asio::error::not_connected || ec == asio::ssl::error::stream_truncated)
        return "connection lost";
    // Seen when abort() closes the socket under a pending read.
    if (ec == asio::error::operation_aborted) return "closed by the relay";
    if (ec == websocket::condition::protocol_violation) return "protocol error: " + ec.message();
    return "error: " + ec.message();
}

}  // namespace

template <class Next>
WsPeer<Next>::WsPeer(Next&& stream, PeerInfo info, std::shared_ptr<RelayState> state,
                     std::vector<Admission::Ticket> tickets)
    : Peer(std::move(info)),
      ws_(std::move(stream)),
      state_(std::move(state)),
      tickets_(std::move(tickets)),
      timer_(ws_.get_executor()) {}

// The order matters: waiters on the log recheck their counts when notified, so the tickets and the
// live entry must be gone first.
template <class Next>
WsPeer<Next>::~WsPeer() {
    tickets_.clear();
    state_->live.remove(this);
    state_->log.notify();
}

template <class Next>
void WsPeer<Next>::accept(UpgradeRequest request, std::move_only_function<void(boost::system::error_code)> done) {
    const Limits& limits = state_->options.limits;
    ws_.binary(true);
    // Each send() goes out as one frame, not split up by Beast.
    ws_.auto_fragment(false);
    ws_.read_message_max(limits.maxFrameBytes);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseTimeout;
    if (limits.pingInterval.count() > 0) {
        // Beast pings after half the idle timeout without traffic. An interval of 30 s gives a
        // timeout of 60 s: a ping after 30 quiet seconds, and the connection ends if 60 pass.
        timeouts.idle_timeout = limits.pingInterval * 2;
        timeouts.keep_alive_pings = true;
    } else {
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
    }
    ws_.set_option(timeouts);
    // A close frame may carry no code at all, so its arrival is noted here.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) closeReceived_ = true;
    });
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        // Leaves a response alone when Beast has turned the handshake down. For a success the
        // subprotocol has to be added here, as Beast does not pick one.
        if (res.result() != http::status::switching_protocols) return;
        res.set(http::field::connection, "Upgrade");
        res.set(http::field::sec_websocket_protocol, std::string(kSubprotocol));
        res.set(http::field::server, "brindle-relay");
    }));
    // From here the WebSocket layer keeps time; the TCP stream's own timer would cut it off.
    beast::get_lowest_layer(ws_).expires_never();
    // Held as a member so that it stays valid while the accept runs, then released in the handler.
    request_ = std::move(request);
    ws_.async_accept(*request_, [self = self(), done = std::move(done)](boost::system::error_code ec) mutable {
        self->request_.reset();
        done(ec);
    });
}

// Changing the listener drops the old one's deadline. If the peer has already ended, the new
// listener is told inside this call and not stored, so it must be ready for onEnd at once.
template <class Next>
void WsPeer<Next>::listen(std::shared_ptr<PeerListener> listener, std::size_t chunk) {
    cancelTimer();
    chunk_ = chunk;
    if (ended_) return listener->onEnd(*this, endReason_);
    listener_ = std::move(listener);
}

template <class Next>
void WsPeer<Next>::resume() {
    if (reading_ || ended_) return;
    reading_ = true;
    // Grows when a listener asks for bigger chunks and does not shrink. Resizing or refilling
    // invalidates the bytes given to the last onData, so resume() means the listener is done with
    // them.
    if (buffer_.size() < chunk_) buffer_.resize(chunk_);
    ws_.async_read_some(asio::buffer(buffer_.data(), chunk_),
                        [self = self()](boost::system::error_code ec, std::size_t n) { self->onRead(ec, n); });
}

template <class Next>
void WsPeer<Next>::onRead(boost::system::error_code ec, std::size_t n) {
    reading_ = false;
    if (ec) return end(endReasonOf(ec, closeReceived_));
    if (ws_.got_text()) {
        // Ends before closing, so the listener hears this reason; a later end() from abort() is
        // ignored.
        end("sent a text frame");
        return close(CloseCode::unsupportedData, "binary frames only");
    }
    // An empty frame carries nothing to pass on.
    if (n == 0) return resume();
    // The local copy keeps the listener alive if the callback leads to listener_ being replaced or
    // released.
    auto l = listener_;
    l->onData(*this, ByteView(buffer_.data(), n));
}

template <class Next>
void WsPeer<Next>::end(std::string reason) {
    if (ended_) return;
    ended_ = true;
    endReason_ = std::move(reason);
    // A listener's deadline has nothing left to guard; a close's deadline still bounds the
    // close handshake.
    if (!closing_) cancelTimer();
    // Told once, the listener is let go: a tunnel and its peers must not keep each other.
    if (auto l = std::move(listener_)) l->onEnd(*this, endReason_);
}

// The queue stores a view, so the caller must keep the bytes unchanged until `done` runs. A
// refused send posts `done(false)` instead of calling it, so the caller is not re-entered.
template <class Next>
void WsPeer<Next>::send(ByteView bytes, std::function<void(bool)> done) {
    if (closing_ || !ws_.is_open()) {
        asio::post(executor(), [done = std::move(done)] { done(false); });
        return;
    }
    queue_.push_back({bytes, std::move(done)});
    if (!writing_) writeNext();
}

// The entry stays at the front of the queue while it is written, and onWritten removes it. Beast
// allows one write at a time.
template <class Next>
void WsPeer<Next>::writeNext() {
    if (queue_.empty()) return;
    writing_ = true;
    ByteView bytes = queue_.front().bytes;
    ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                    [self = self()](boost::system::error_code ec, std::size_t) { self->onWritten(ec); });
}

template <class Next>
void WsPeer<Next>::onWritten(boost::system::error_code ec) {
    writing_ = false;
    auto done = std::move(queue_.front().done);
    queue_.erase(queue_.begin());
    std::vector<Pending> failed;
    // close() was called during this write and left the close frame to be sent from here.
    if (closing_) {
        startClose();
    } else if (ec) {
        // After an error nothing queued can be sent. The entries move to a local list and their
        // callbacks run last, because a callback may call back into this peer.
        failed.swap(queue_);
    } else {
        writeNext();
    }
    done(!ec);
    for (auto& p : failed) p.done(false);
}

template <class Next>
void WsPeer<Next>::setDeadline(std::chrono::milliseconds after, std::function<void()> expired) {
    // Once closing, the timer guards the close handshake and must not be taken over.
    if (closing_) return;
    armTimer(after, std::move(expired));
}

template <class Next>
void WsPeer<Next>::close(CloseCode code, std::string_view reason) {
    if (closing_) return;
    closing_ = true;
    // Frames not yet started are dropped; the one being written finishes first.
    std::vector<Pending> dropped;
    // The front entry is in use by Beast and has to stay. With three queued and the first in
    // flight, two are failed and one remains.
    if (writing_) {
        dropped.assign(std::make_move_iterator(queue_.begin() + 1), std::make_move_iterator(queue_.end()));
        queue_.resize(1);
    } else {
        dropped.swap(queue_);
    }
    for (auto& p : dropped) asio::post(executor(), [done = std::move(p.done)] { done(false); });

    // Without an open WebSocket no close frame can be sent, so the socket is closed directly.
    if (!ws_.is_open()) return abort();
    closeCode_ = code;
    // A close reason has room for 123 bytes.
    closeReason_ = std::string(reason.substr(0, 123));
    armTimer(kCloseTimeout, [this] { abort(); });
    if (!writing_) startClose();
}

// Beast sends the close frame and waits for the peer's. Whatever the outcome, abort() then closes
// the socket.
template <class Next>
void WsPeer<Next>::startClose() {
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(closeCode_), closeReason_),
                    [self = self()](boost::system::error_code) { self->abort(); });
}

template <class Next>
void WsPeer<Next>::abort() {
    cancelTimer();
    closing_ = true;
    beast::get_lowest_layer(ws_).close();
    // A pending read ends with the close; without one, nobody else would tell the listener.
    if (!reading_) end("closed by the relay");
}

// Cancelling cannot call back a handler that is already queued as expired, so each one remembers
// its generation. If 5 is queued when cancelTimer() moves the count to 6, it sees the difference
// and does nothing.
template <class Next>
void WsPeer<Next>::armTimer(std::chrono::milliseconds after, std::function<void()> expired) {
    const std::uint64_t generation = ++timerGeneration_;
    timer_.expires_after(after);
    timer_.async_wait([self = self(), generation, expired = std::move(expired)](boost::system::error_code ec) {
        if (ec || generation != self->timerGeneration_) return;
        expired();
    });
}

template <class Next>
void WsPeer<Next>::cancelTimer() {
    ++timerGeneration_;
    timer_.cancel();
}

// The member templates are defined in this source file, so a further stream type needs its own
// line here to link.
template class WsPeer<PlainStream>;
template class WsPeer<TlsStream>;

}  // namespace brindle::relay
