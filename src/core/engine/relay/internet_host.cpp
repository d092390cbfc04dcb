#include "core/engine/relay/internet_host.h"

#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"
#include "core/net/forwarding_stream.h"

namespace brindle::engine {

InternetHosting::InternetHosting(config::ConfigStore& store, TaskGroup& tasks, net::Network& network, HostSide& host,
                                 RelayClientOptions options, BackoffWait wait)
    : store_(store), tasks_(tasks), network_(network), host_(host), options_(std::move(options)),
      wait_(std::move(wait)) {
    if (!wait_) wait_ = [](Clock::duration d, OneShot& cancel) { return !cancel.waitUntil(Clock::now() + d); };
}

void InternetHosting::report(RelayHosting state, HostEventKind kind, std::string text) {
    // The state is stored before the event goes out, so whoever reads state() on receiving it does
    // not find the previous one.
    state_.store(state);
    host_.reportRelay(kind, std::move(text));
}

void InternetHosting::start() {
    std::string relay(trimSpace(store_.Snapshot().RelayURL));
    if (relay.empty()) {
        state_.store(RelayHosting::notConfigured);
        host_.announceListeningStatus("");
        return;
    }
    auto address = config::normalizeRelayURL(relay);
    if (!address) return report(RelayHosting::invalid, HostEventKind::relay, "Internet relay setting is invalid");

    auto run = std::make_shared<Run>();
    std::shared_ptr<Run> old;
    std::shared_ptr<net::Stream> oldConn;
    {
        std::lock_guard lk(mu_);
        old = std::exchange(run_, run);
        oldConn = std::exchange(hostConn_, nullptr);
        run->id = ++runID_;
    }
    // Cancel comes before close: if the close makes the old loop's tunnel fail, that loop already
    // finds itself cancelled and returns without reporting a reconnect.
    if (old) old->cancel.set();
    if (oldConn) oldConn->close();
    tasks_.spawn([this, run, a = *address] { loop(run, a); });
}

void InternetHosting::stop() {
    std::shared_ptr<Run> old;
    std::shared_ptr<net::Stream> oldConn;
    {
        std::lock_guard lk(mu_);
        old = std::exchange(run_, nullptr);
        oldConn = std::exchange(hostConn_, nullptr);
        // A loop still dialling has no tunnel here to close. The new number makes its later
        // setHostConn() fail, and it then closes the tunnel itself.
        ++runID_;
    }
    state_.store(RelayHosting::notConfigured);
    if (old) old->cancel.set();
    if (oldConn) oldConn->close();
}

bool InternetHosting::setHostConn(std::uint64_t runID, const std::shared_ptr<net::Stream>& tunnel) {
    std::lock_guard lk(mu_);
    // Checked and stored under one lock, so a tunnel is either refused here or visible to the next
    // start() or stop(), which closes it.
    if (runID != runID_ || !host_.isListening()) return false;
    hostConn_ = tunnel;
    return true;
}

void InternetHosting::clearHostConn(std::uint64_t runID, const std::shared_ptr<net::Stream>& tunnel) {
    std::lock_guard lk(mu_);
    // Both must match, so a loop that ends late cannot clear the tunnel of its successor.
    if (runID == runID_ && hostConn_ == tunnel) hostConn_.reset();
}

Clock::duration InternetHosting::jittered(Clock::duration d) {
    auto r = crypto::randomBytes(1);
    // A byte of 0 gives 900 and 255 gives 1100, so 2 s becomes 1.8 to 2.2 s. When no random byte
    // can be had, 1000 leaves the time unchanged.
    const int permille = 900 + (r ? (*r)[0] * 200 / 255 : 100);  // 0.9 to 1.1
    return d * permille / 1000;
}

void InternetHosting::loop(std::shared_ptr<Run> run, std::string address) {
    Clock::duration backoff = kRelayFirstBackoff;
    auto cancelled = [&] { return run->cancel.isSet(); };
    while (!cancelled()) {
        const std::string deviceID = store_.Snapshot().DeviceID;
        report(RelayHosting::connecting, HostEventKind::relay, "Registering " + deviceID + " on the Internet…");
        auto dialled = dialRelaySocket(network_, store_, address, "host", "", &run->cancel, options_);
        if (!dialled) {
            if (cancelled()) return;
            report(RelayHosting::reconnecting, HostEventKind::relay,
                   "Internet relay reconnecting: " + shortNetworkError(dialled.error()));
            if (!wait_(backoff, run->cancel)) return;
            backoff = std::min<Clock::duration>(backoff * 2, kRelayMaxBackoff);
            continue;
        }
        auto tunnel = std::shared_ptr<net::Stream>(std::move(*dialled));
        if (!setHostConn(run->id, tunnel)) {
            tunnel->close();
            return;
        }
        const auto registered = Clock::now();
        report(RelayHosting::ready, HostEventKind::listening,
               "Ready on the Internet • ID " + deviceID + " • waiting for a trusted device");

        bool admitted = false;
        if (auto ready = waitRelayReady(*tunnel, std::nullopt); !ready) {
            clearHostConn(run->id, tunnel);
            tunnel->close();
            if (cancelled()) return;
            report(RelayHosting::reconnecting, HostEventKind::relay,
                   "Internet relay connection was interrupted — reconnecting…");
        } else {
            report(RelayHosting::incoming, HostEventKind::relay,
                   "Internet connection received • authenticating trusted device…");
            admitted = host_.handleIncoming(std::make_unique<net::ForwardingStream>(tunnel), Route::relay);
            clearHostConn(run->id, tunnel);
            tunnel->close();
            if (cancelled()) return;
        }
        // A registration that served a controller, or was held for long, worked: start the
        // back-off afresh. One the relay ended before anyone was admitted waits the back-off
        // and doubles it, so a relay that drops every registration is not called every second.
        if (admitted || Clock::now() - registered >= kRelayLastedAfter) {
            backoff = kRelayFirstBackoff;
            if (!wait_(kRelayPause, run->cancel)) return;
        } else {
            backoff = std::max<Clock::duration>(backoff, kRelayInterruptedBackoff);
            if (!wait_(jittered(backoff), run->cancel)) return;
            backoff = std::min<Clock::duration>(backoff * 2, kRelayMaxBackoff);
        }
    }
}

}  // namespace brindle::engine
