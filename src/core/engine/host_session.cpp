#include "core/engine/host_session.h"

#include "core/engine/session_liveness.h"
#include "core/input/sanitize.h"

namespace brindle::engine {

using protocol::MessageType;

namespace {

constexpr auto kMonitorsSendWait = std::chrono::seconds(2);

// The frame loop's view of the session's connection.
class FramedConnSink final : public host::FrameSink {
public:
    explicit FramedConnSink(transport::FramedConn& conn) : conn_(conn) {}
    std::size_t pendingCount() override { return conn_.pendingCount(); }
    std::pair<bool, bool> waitDrainOrKick(OneShot& done, OneSlot& kick, Clock::duration timeout) override {
        return conn_.waitDrainOrKick(done, kick, timeout);
    }
    host::DroppedRegions takePending() override {
        auto dropped = conn_.takePending();
        return {std::move(dropped.rects), dropped.wholeFrame};
    }
    // Which dropped part was a whole frame shows in its first byte; the connection needs no flag.
    Status offerCapture(std::shared_ptr<const Bytes> part, Rect rect, bool) override {
        return conn_.offerCapture({std::move(part)}, {rect});
    }
    std::optional<Error> err() override { return conn_.err(); }
    Clock::duration lastWrite() override { return conn_.lastWrite(); }

private:
    transport::FramedConn& conn_;
};

}  // namespace

void runHostSession(const std::shared_ptr<transport::FramedConn>& conn, const protocol::SessionProtocol& protocol,
                    host::HostMedia* media, TaskGroup& tasks, std::function<void(const Error&)> onCaptureFailed,
                    Clock::duration pingInterval) {
    conn->setReceiveLimit(kSessionMessageLimit);
    auto stop = std::make_shared<OneShot>();
    std::shared_ptr<host::HostSessionMedia> session;
    if (media) session = media->startSession(protocol);
    const bool monitors = protocol.has(protocol::Feature::monitors);
    if (session && monitors) {
        // Sent from the frame task, which may wait a little for the link: a list is small.
        session->reportMonitors([conn](std::vector<protocol::MonitorEntry> list) {
            auto m = protocol::messageOfType(MessageType::monitors);
            m.Monitors = std::move(list);
            (void)conn->send(m, kMonitorsSendWait);
        });
    }
    if (session) {
        tasks.spawn([conn, stop, session, onCaptureFailed = std::move(onCaptureFailed)] {
            FramedConnSink sink(*conn);
            auto result = session->runFrameLoop(sink, *stop);
            if (!result && !result.error().isClosed() && onCaptureFailed) onCaptureFailed(result.error());
        });
    }

    SessionPings pings(conn, protocol, pingInterval);
    for (;;) {
        auto msg = conn->receive();
        if (!msg || msg->Type == MessageType::disconnect) break;
        if (msg->Type == MessageType::monitor && monitors && session) session->chooseMonitor(msg->Monitor);
        if (msg->Type != MessageType::input || !msg->Input) continue;
        auto event = input::sanitizeInput(*msg->Input, input::kInputSpace, input::kInputSpace);
        if (event && session) session->applyInput(*event);
    }

    stop->set();
    conn->close();
    // The frame task may still hold it; the last owner lets go of held input.
    session.reset();
}

}  // namespace brindle::engine
