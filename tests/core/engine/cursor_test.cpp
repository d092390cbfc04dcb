// The host's pointer reaching the controller (v2 "cursor"): shapes by id and from the cache,
// the host's own moves but not echoes of the controller's, on the LAN and through the relay;
// sessions without the feature carry none of it.
#include <gtest/gtest.h>

#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/engine_peer.h"
#include "support/scripted_cursor.h"
#include "support/scripted_relay.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::protocol;
using namespace std::chrono_literals;

using testing::loopback;
using testing::network;
using testing::Peer;
using testing::ScriptedCursor;
using testing::solidCursor;

using Pos = std::pair<std::int64_t, std::int64_t>;

struct CursorHost {
    std::shared_ptr<host::TestPatternDesk> desk = std::make_shared<host::TestPatternDesk>(1920, 1080, false);
    std::shared_ptr<ScriptedCursor> cursor = std::make_shared<ScriptedCursor>();
    std::shared_ptr<host::StreamingHostMedia> media = std::make_shared<host::StreamingHostMedia>(desk, desk, cursor);
};

bool sameShape(const CursorChanged& e, const std::shared_ptr<const stream::CursorImage>& want) {
    return e.shape && *e.shape == *want;
}

// Runs the script on a connected pair: `ctrl` sees what `h` shows.
void playShapesAndMoves(CursorHost& h, Peer& ctrl, std::size_t from) {
    auto arrow = solidCursor(12, 19, 0, 0, 0xFF000000);
    auto beam = solidCursor(7, 16, 3, 8, 0x80404040);
    h.cursor->setShape(arrow);
    auto first = ctrl.log().waitCursor([&](const CursorChanged& e) { return sameShape(e, arrow); }, from);
    ASSERT_TRUE(first) << "the first shape never arrived";
    EXPECT_EQ(first->shapeID, 1);
    EXPECT_EQ(first->shape->hotX, 0);
    EXPECT_FALSE(first->hostPosition);

    auto mark = ctrl.log().mark();
    h.cursor->setShape(beam);
    auto second = ctrl.log().waitCursor([&](const CursorChanged& e) { return sameShape(e, beam); }, mark);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->shapeID, 2);
    EXPECT_EQ(second->shape->hotY, 8);
    // Seen before: named by its id from the cache, another object with the same pixels.
    mark = ctrl.log().mark();
    h.cursor->setShape(solidCursor(12, 19, 0, 0, 0xFF000000));
    auto again = ctrl.log().waitCursor([&](const CursorChanged& e) { return sameShape(e, arrow); }, mark);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->shapeID, 1);

    // The host's user moves the pointer: told in the picture's pixels, with the shape shown.
    ASSERT_TRUE(ctrl.log().waitFrames(1));
    mark = ctrl.log().mark();
    h.cursor->setPosition(300, 400);
    auto moved = ctrl.log().waitCursor([](const CursorChanged& e) { return e.hostPosition == Pos{300, 400}; }, mark);
    ASSERT_TRUE(moved) << "the host's move never arrived";
    EXPECT_EQ(moved->shapeID, 1);

    // The controller moves it: the pointer ends where the injection put it, which is no news.
    // The next news is the host's user's move after it, so nothing came in between.
    mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::move, 2500, 5000}));
    ASSERT_TRUE(h.desk->waitLanded([](const host::TestPatternDesk::Landed& l) { return l.pointerX == 480; },
                                   Clock::now() + 30s));
    h.cursor->setPosition(480, 540);
    // Let the sampler see the echo before the next move (a shape change wakes it at once).
    h.cursor->setShape(beam);
    ASSERT_TRUE(ctrl.log().waitCursor([&](const CursorChanged& e) { return sameShape(e, beam); }, mark));
    h.cursor->setPosition(10, 20);
    auto next = ctrl.log().waitCursor([](const CursorChanged& e) { return e.hostPosition.has_value(); }, mark);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->hostPosition, (Pos{10, 20}));
}

TEST(Cursor, ShapesAndTheHostsMovesReachTheControllerOnTheLan) {
    CursorHost h;
    Peer host("host-pc", network(), h.media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    EXPECT_TRUE(outcome->protocol.has(Feature::cursor));
    playShapesAndMoves(h, ctrl, mark);
}

TEST(Cursor, ShapesAndTheHostsMovesReachTheControllerThroughTheRelay) {
    testing::ScriptedRelay relay(network());
    CursorHost h;
    Peer host("host-pc", network(), h.media);
    Peer ctrl("ctrl-pc", network());
    ASSERT_TRUE(host.store().SetRelayURL(relay.address()));
    ASSERT_TRUE(ctrl.store().SetRelayURL(relay.address()));
    host.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(host.deviceID(), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected) << (outcome ? outcome->text : "");
    EXPECT_EQ(outcome->route, Route::relay);
    playShapesAndMoves(h, ctrl, mark);
}

// A v1 session, and a v2 one where either side leaves "cursor" out, tell nothing of the pointer.
TEST(Cursor, SessionsWithoutTheFeatureCarryNone) {
    const struct {
        const char* name;
        std::function<void(EngineDeps&)> host, ctrl;
    } cases[] = {
        {"v1 host", [](EngineDeps& d) { d.protocol.newest = ProtocolVersion::v1; }, {}},
        {"v1 controller", {}, [](EngineDeps& d) { d.protocol.newest = ProtocolVersion::v1; }},
        {"host without it", [](EngineDeps& d) { d.protocol.features.remove(Feature::cursor); }, {}},
        {"controller without it", {}, [](EngineDeps& d) { d.protocol.features.remove(Feature::cursor); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CursorHost h;
        h.cursor->setShape(solidCursor(4, 4, 1, 1, 0xFF000000));
        h.cursor->setPosition(5, 5);
        Peer host("host-pc", network(), h.media, c.host);
        Peer ctrl("ctrl-pc", network(), nullptr, c.ctrl);
        int port = host.listen();
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
        EXPECT_FALSE(outcome->protocol.has(Feature::cursor));
        // Pictures flow while the pointer changes shape and moves; none of it is told.
        ASSERT_TRUE(ctrl.log().waitFrames(1));
        h.cursor->setShape(solidCursor(5, 5, 1, 1, 0xFF000000));
        h.cursor->setPosition(50, 50);
        ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::button, 5000, 5000, 1, true}));
        ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::button, 5000, 5000, 1, false}));
        const int seen = ctrl.log().frames();
        ASSERT_TRUE(ctrl.log().waitFrames(seen + 1));
        for (const auto& e : ctrl.log().events()) EXPECT_FALSE(std::holds_alternative<CursorChanged>(e));
        // The host never even looked at its pointer for this session, so it sent nothing of it.
        EXPECT_EQ(h.cursor->reads(), 0);
    }
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A host that sends what it likes as its pointer: a script of payloads and messages, run once
// the session with "cursor" starts.
class ScriptedPointerHost final : public host::HostMedia {
public:
    explicit ScriptedPointerHost(std::vector<WireMessage> script) : script_(std::move(script)) {}
    std::pair<std::int64_t, std::int64_t> screenSize() override { return {640, 480}; }
    std::unique_ptr<host::HostSessionMedia> startSession(const SessionProtocol&) override {
        return std::make_unique<Session>(script_);
    }

private:
    class Session final : public host::HostSessionMedia {
    public:
        explicit Session(const std::vector<WireMessage>& script) : script_(script) {}
        Status runFrameLoop(host::FrameSink&, OneShot& stop) override {
            stop.waitUntil();
            return fail(Error::closed());
        }
        void applyInput(const protocol::InputEvent&) override {}
        Status runCursorLoop(const host::CursorSend& send, OneShot&) override {
            for (const auto& m : script_)
                if (auto st = send(m); !st) return st;
            return ok();
        }

    private:
        const std::vector<WireMessage>& script_;
    };
    std::vector<WireMessage> script_;
};

WireMessage shapeMessage(Bytes payload) {
    WireMessage m;
    m.Type = MessageType::cursorShape;
    m.Frame = std::move(payload);
    return m;
}

WireMessage shapeOf(int id, std::uint32_t colour = 0xFF000000) {
    return shapeMessage(marshalCursorShape(id, 2, 2, 1, 1, std::vector<std::uint32_t>(4, colour)));
}

WireMessage cursorMessage(std::int64_t id, std::optional<std::array<std::int64_t, 2>> pos = std::nullopt) {
    WireMessage m;
    m.Type = MessageType::cursor;
    m.CursorID = id;
    m.CursorPos = pos;
    return m;
}

// What a hostile host sends breaks nothing: ids it should not name and positions out of range
// are dropped, an evicted shape stays gone, and a malformed shape ends the session as unreadable.
TEST(Cursor, TheControllerKeepsTheCacheRulesAgainstAHostileHost) {
    std::vector<WireMessage> script = {
        cursorMessage(9),                      // nothing is held yet
        cursorMessage(0, {{1, 1}}),            // a position before any shape
        shapeOf(3),                            // shown: 3
        cursorMessage(4),                      // not held
        cursorMessage(-2),                     // out of range
        cursorMessage(0, {{70000, 0}}),        // out of range
        cursorMessage(0, {{5, -6}}),           // shown: 3 at (5, -6)
    };
    for (int id = 10; id < 10 + 32; ++id) script.push_back(shapeOf(id, 0xFF000000u | std::uint32_t(id)));
    script.push_back(cursorMessage(3));   // pushed out by the 32 after it
    script.push_back(cursorMessage(11));  // still held
    Bytes notPremultiplied = marshalCursorShape(50, 1, 1, 0, 0, std::vector<std::uint32_t>{0x10FFFFFF});
    script.push_back(shapeMessage(notPremultiplied));

    Peer host("host-pc", network(), std::make_shared<ScriptedPointerHost>(script));
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    auto ended = ctrl.log().waitClient(ClientEventKind::disconnected, mark);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, SessionEnd::unreadable);
    EXPECT_NE(ended->error.find("not premultiplied"), std::string::npos) << ended->error;

    std::vector<std::pair<int, std::optional<Pos>>> told;
    for (const auto& e : ctrl.log().events())
        if (const auto* c = std::get_if<CursorChanged>(&e)) told.emplace_back(c->shapeID, c->hostPosition);
    std::vector<std::pair<int, std::optional<Pos>>> want = {{3, std::nullopt}, {3, Pos{5, -6}}};
    for (int id = 10; id < 10 + 32; ++id) want.emplace_back(id, std::nullopt);
    want.emplace_back(11, std::nullopt);
    EXPECT_EQ(told, want);
}

}  // namespace
}  // namespace brindle
