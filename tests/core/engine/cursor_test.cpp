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
    }
}

}  // namespace
}  // namespace brindle
