#include "core/engine/session_liveness.h"


namespace brindle::engine {

SessionPings::SessionPings(std::shared_ptr<transport::FramedConn> conn, const protocol::SessionProtocol& protocol,
                           Clock::duration interval)
    : conn_(std::move(conn)), interval_(interval) {
    if (protocol.has(protocol::Feature::ping)) thread_ = std::thread([this] { run(); });
}

SessionPings::~SessionPings() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
}

void SessionPings::run() {
    const auto ping = protocol::messageOfType(protocol::MessageType::ping);
    while (!stop_.waitUntil(Clock::now() + interval_)) {
        if (conn_->err()) return;
        if (conn_->queuedControlCount() > 0) continue;
        // A ping that waits longer is not worth waiting for: the next one follows anyway.
        auto sent = conn_->send(ping, interval_);
        if (!sent && sent.error().code() != ErrorCode::timeout) return;
    }
}

LivenessWatch::LivenessWatch(Clock::duration quiet, std::function<void(bool)> onChange)
    : quiet_(quiet), onChange_(std::move(onChange)), thread_([this] { run(); }) {}

LivenessWatch::~LivenessWatch() {
    stop_.set();
    thread_.join();
}

void LivenessWatch::run() {
    bool quiet = false;
    for (;;) {
        // While quiet only an arrival matters; otherwise the next one is due within quiet_.
        std::optional<Clock::time_point> deadline;
        if (!quiet) deadline = Clock::now() + quiet_;
        const int got = waitAny({&stop_, &arrived_}, deadline);
        if (got == 0) return;
        if (got == 1) {
            if (quiet) {
                quiet = false;
                onChange_(false);
            }
            continue;
        }
        quiet = true;
        onChange_(true);
    }
}

}  // namespace brindle::engine
