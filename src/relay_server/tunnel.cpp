/*
 * Passes bytes between two peers that live on different strands. A chunk read on one strand is
 * posted to the other for writing, and the end of that write posts a resume back to the reader;
 * this round trip is the flow control. Either side's end, a failed write or the idle timer leads
 * to finish(), which acts once. Pending handlers and the peers' listener pointers keep the tunnel
 * alive, and it goes when they let go.
 */
#include "relay_server/tunnel.h"

#include <cstdio>

#include <boost/asio/post.hpp>

namespace brindle::relay {

namespace asio = boost::asio;

namespace {

// A plain integer, so that both strands can share it through an atomic.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ByteView readyLine() { return asBytes(kReadyLine); }

std::string seconds(std::chrono::steady_clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

// Nobody keeps the returned object: the handler posted by start() holds the first reference.
void Tunnel::join(std::shared_ptr<RelayState> state, std::shared_ptr<Peer> controller, std::shared_ptr<Peer> host) {
    state->counters.joins++;
    state->counters.tunnelsOpen++;
    state->log.write("relay: join " + controller->info().deviceID + " -> " + host->info().deviceID);
    std::make_shared<Tunnel>(std::move(state), std::move(controller), std::move(host))->start();
}

Tunnel::Tunnel(std::shared_ptr<RelayState> state, std::shared_ptr<Peer> controller, std::shared_ptr<Peer> host)
    : state_(std::move(state)),
      controller_(std::move(controller)),
      host_(std::move(host)),
      lastActivity_(steadyNow()),
      idleTimer_(controller_->executor()) {}

void Tunnel::start() {
    // The host side first, and the controller side posted from there: whichever side answers
    // its ready line first, its bytes reach the other side's queue after that side's ready
    // line.
    asio::post(host_->executor(), [self = shared_from_this()] {
        auto fail = [self](bool sent) {
            if (!sent) self->finish("host went away");
        };
        // Replaces the Waiting listener; on a WsPeer this also cancels a deadline set while
        // waiting.
        self->host_->listen(self, kTunnelChunk);
        self->host_->send(readyLine(), fail);
        // The read begun while waiting may still be pending. In a WsPeer this call then does
        // nothing, and that read delivers its bytes to the tunnel.
        self->host_->resume();
        asio::post(self->controller_->executor(), [self] {
            self->controller_->listen(self, kTunnelChunk);
            self->controller_->send(readyLine(), [self](bool sent) {
                if (!sent) self->finish("controller went away");
            });
            self->controller_->resume();
            self->watchIdle();
        });
    });
}

void Tunnel::onData(Peer& from, ByteView bytes) {
    if (finished_) return;
    noteActivity();
    const bool fromController = &from == controller_.get();
    (fromController ? up_ : down_) += bytes.size();
    // `bytes` is a view into the source's read buffer and is not copied. It stays intact because
    // the source is not read again until the write has ended, so resuming any earlier would
    // overwrite data still being sent.
    std::shared_ptr<Peer> source = fromController ? controller_ : host_;
    std::shared_ptr<Peer> sink = fromController ? host_ : controller_;
    asio::post(sink->executor(), [self = shared_from_this(), source, sink, bytes] {
        sink->send(bytes, [self, source, sink](bool sent) {
            // After a failed write the source is not resumed; finish() closes both sides.
            if (!sent) return self->finish(std::string(roleName(sink->info().role)) + " went away");
            self->noteActivity();
            asio::post(source->executor(), [source] { source->resume(); });
        });
    });
}

void Tunnel::onEnd(Peer& from, std::string_view reason) {
    finish(std::string(roleName(from.info().role)) + " " + std::string(reason));
}

// Relaxed order is enough: the time stands alone and no other data is published through it.
void Tunnel::noteActivity() { lastActivity_.store(steadyNow(), std::memory_order_relaxed); }

// The timer is not moved for every chunk; it wakes at the earliest possible idle moment and looks
// again. With a 60 s limit and a chunk at 50 s, it wakes at 60 s, finds 10 s of quiet and waits
// until 110 s. A limit of zero or less turns the watch off.
void Tunnel::watchIdle() {
    const auto idle = state_->options.limits.idleTimeout;
    if (idle.count() <= 0 || finished_) return;
    const auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastActivity_.load()));
    idleTimer_.expires_at(last + idle);
    idleTimer_.async_wait([self = shared_from_this(), idle](boost::system::error_code ec) {
        if (ec || self->finished_) return;
        const auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(self->lastActivity_.load()));
        if (std::chrono::steady_clock::now() - last >= idle)
            self->finish("idle for " + seconds(idle) + " s");
        else
            self->watchIdle();
    });
}

void Tunnel::finish(std::string reason) {
    // Both strands may get here at once, and closing the peers brings further onEnd calls. The
    // exchange lets the first caller through, so the counter drops once and one line is logged.
    if (finished_.exchange(true)) return;
    const bool stopping = state_->stopping;
    if (stopping) reason = "relay stopping";
    state_->counters.tunnelsOpen--;
    state_->log.write("relay: close tunnel " + controller_->info().deviceID + " -> " + host_->info().deviceID + ": " +
                      reason + " up=" + std::to_string(up_.load()) + " down=" + std::to_string(down_.load()) +
                      " seconds=" + seconds(std::chrono::steady_clock::now() - started_));
    const CloseCode code = stopping ? CloseCode::goingAway : CloseCode::normal;
    for (const auto& peer : {controller_, host_})
        asio::post(peer->executor(), [peer, code] { peer->close(code, "tunnel closed"); });
    // The timer belongs to the controller's strand. Cancelling it frees the tunnel reference held
    // by its wait.
    asio::post(controller_->executor(), [self = shared_from_this()] { self->idleTimer_.cancel(); });
}

}  // namespace brindle::relay
