#include "core/engine/session_liveness.h"


namespace brindle::engine {

SessionPings::SessionPings(std::shared_ptr<transport::FramedConn> conn, const protocol::SessionProtocol& protocol,
                           Clock::duration interval, RoundTrips* roundTrips)
    : conn_(std::move(conn)), interval_(interval),
      roundTrips_(protocol.has(protocol::Feature::rtt) ? roundTrips : nullptr) {
    if (protocol.has(protocol::Feature::ping) || roundTrips_) thread_ = std::thread([this] { run(); });
}

SessionPings::~SessionPings() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
}

void SessionPings::run() {
    auto ping = protocol::messageOfType(protocol::MessageType::ping);
    while (!stop_.waitUntil(Clock::now() + interval_)) {
        if (conn_->err()) return;
        if (conn_->queuedControlCount() > 0) continue;
        // Numbered as it is queued: a ping skipped above costs no number.
        if (roundTrips_) ping.Seq = roundTrips_->issue();
        // A ping that waits longer is not worth waiting for: the next one follows anyway.
        auto sent = conn_->send(ping, interval_);
        if (!sent && sent.error().code() != ErrorCode::timeout) return;
    }
}

LivenessWatch::LivenessWatch(Clock::duration quiet, std::function<void(bool)> onChange)
    : quiet_(quiet), onChange_(std::move(onChange)), last_(Clock::now().time_since_epoch().count()),
      thread_([this] { run(); }) {}

LivenessWatch::~LivenessWatch() {
    stop_.set();
    thread_.join();
}

void LivenessWatch::arrived() {
    last_.store(Clock::now().time_since_epoch().count());
    if (quietNow_.load()) woke_.raise();
}

void LivenessWatch::run() {
    const auto lastArrival = [this] { return Clock::time_point(Clock::duration(last_.load())); };
    for (;;) {
        const Clock::time_point due = lastArrival() + quiet_;
        if (Clock::now() < due) {
            if (waitAny({&stop_}, due) == 0) return;
            continue;  // the deadline of the arrival seen then; a later one moved it
        }
        // Marked before the last look, so an arrival from now on wakes the wait below.
        quietNow_.store(true);
        if (lastArrival() + quiet_ > Clock::now()) {
            quietNow_.store(false);
            woke_.take();
            continue;
        }
        onChange_(true);
        if (waitAny({&stop_, &woke_}) == 0) return;
        quietNow_.store(false);
        onChange_(false);
    }
}

}  // namespace brindle::engine
