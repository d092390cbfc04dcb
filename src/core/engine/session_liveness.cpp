#include "core/engine/session_liveness.h"

#include "core/base/stop_signal.h"

namespace brindle::engine {

std::jthread startSessionPings(std::shared_ptr<transport::FramedConn> conn, const protocol::SessionProtocol& protocol,
                               Clock::duration interval) {
    if (!protocol.has(protocol::Feature::ping)) return {};
    return std::jthread([conn = std::move(conn), interval](std::stop_token token) {
        StopSignal stop(std::move(token));
        const auto ping = protocol::messageOfType(protocol::MessageType::ping);
        while (!stop.signal().waitUntil(Clock::now() + interval)) {
            if (conn->err()) return;
            if (conn->queuedControlCount() > 0) continue;
            // A ping that waits longer is not worth waiting for: the next one follows anyway.
            auto sent = conn->send(ping, interval);
            if (!sent && sent.error().code() != ErrorCode::timeout) return;
        }
    });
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
