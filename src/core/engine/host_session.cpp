#include "core/engine/host_session.h"

#include <atomic>

#include "core/engine/session_liveness.h"
#include "core/engine/session_rtt.h"
#include "core/input/sanitize.h"

namespace brindle::engine {

using protocol::MessageType;

namespace {

constexpr auto kMonitorsSendWait = std::chrono::seconds(2);

// The frame loop's view of the session's connection.
class FramedConnSink final : public host::FrameSink {
public:
    FramedConnSink(transport::FramedConn& conn, StreamFigures& figures) : conn_(conn), figures_(figures) {}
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
    void noteFrame(std::int64_t quality) override { figures_.frameSent(quality); }

private:
    transport::FramedConn& conn_;
    StreamFigures& figures_;
};

}  // namespace

void runHostSession(const std::shared_ptr<transport::FramedConn>& conn, const protocol::SessionProtocol& protocol,
                    host::HostMedia* media, TaskGroup& tasks, std::function<void(const Error&)> onCaptureFailed,
                    SessionControl* control, Clock::duration pingInterval, SessionClipboard* clipboard,
                    FilesLink* files) {
    conn->setReceiveLimit(kSessionMessageLimit);
    auto stop = std::make_shared<OneShot>();
    // The frame task's rate and JPEG quality, for the pongs.
    auto figures = std::make_shared<StreamFigures>();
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
    // Before the first picture, so the controller's window says so from the start.
    if (control) control->announce(*conn, protocol);
    DropCount uncounted;
    SessionControl unlimited(true, nullptr, uncounted);
    if (!control) control = &unlimited;
    control->attach(session.get());
    if (session) {
        tasks.spawn([conn, stop, session, figures, onCaptureFailed = std::move(onCaptureFailed)] {
            FramedConnSink sink(*conn, *figures);
            auto result = session->runFrameLoop(sink, *stop);
            if (!result && !result.error().isClosed() && onCaptureFailed) onCaptureFailed(result.error());
        });
        if (protocol.has(protocol::Feature::cursor)) {
            tasks.spawn([conn, stop, session] {
                // A send that failed failed the connection too; the receive loop ends on it.
                (void)session->runCursorLoop([&conn](const protocol::WireMessage& m) { return conn->send(m); }, *stop);
            });
        }
    }

    // The host measures its own round trips too (the protocol is the same both ways); the pacer
    // goes by how fast parts leave, which already holds what a round trip would tell it.
    RoundTrips roundTrips;
    SessionPings pings(conn, protocol, pingInterval, &roundTrips);
    for (;;) {
        auto msg = conn->receive();
        if (!msg || msg->Type == MessageType::disconnect) break;
        if (msg->Type == MessageType::ping) answerPing(*conn, *msg, protocol, figures.get());
        if (msg->Type == MessageType::pong && protocol.has(brindle::protocol::Feature::rtt)) (void)roundTrips.answered(msg->Seq);
        if (msg->Type == MessageType::monitor && monitors && session) session->chooseMonitor(msg->Monitor);
        if (clipboard && clipboard->handle(*msg)) continue;
        if (files && isFileMessage(msg->Type)) {
            files->onMessage(std::move(*msg));
            continue;
        }
        if (msg->Type != MessageType::input || !msg->Input) continue;
        auto event = input::sanitizeInput(*msg->Input, input::kInputSpace, input::kInputSpace);
        if (!event) continue;
        // Only a peer that turned "text" on may type text or name physical keys.
        if (!protocol.has(protocol::Feature::text)) {
            if (event->Kind == protocol::InputKind::text) continue;
            event->Scan = 0;
        }
        control->apply(*event);
    }

    control->detach();
    stop->set();
    conn->close();
    // The frame task may still hold it; the last owner lets go of held input.
    session.reset();
}

}  // namespace brindle::engine
