// A host with two monitors side by side: the controller hears of them, picks one or all, and
// sees just that; a monitor that goes away gives way to the primary; v1 sees the primary only.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine/host_session.h"
#include "core/host/streaming_media.h"
#include "support/engine_peer.h"
#include "support/fake_injector.h"
#include "support/fake_stream.h"
#include "support/two_monitor_desk.h"
#include "support/scripted_cursor.h"
#include "support/scripted_relay.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::host;
using namespace brindle::stream;
using namespace brindle::protocol;
using namespace std::chrono_literals;

using testing::loopback;
using testing::network;
using testing::Peer;

using testing::kLeft;
using testing::kRight;
using testing::TwoMonitorDesk;

bool redAt(const RemoteFrame& f, int x, int y) {
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return p[2] > 180 && p[0] < 60;
}
bool blueAt(const RemoteFrame& f, int x, int y) {
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return p[0] > 180 && p[2] < 60;
}
bool showsLeft(const RemoteFrame& f) { return f.Width == 1920 && f.Height == 1080 && redAt(f, 10, 10) && redAt(f, 1910, 1070); }
bool showsRight(const RemoteFrame& f) { return f.Width == 1920 && f.Height == 1080 && blueAt(f, 10, 10) && blueAt(f, 1910, 1070); }
bool showsBoth(const RemoteFrame& f) { return f.Width == 1920 && f.Height == 540 && redAt(f, 10, 10) && blueAt(f, 1910, 530); }

std::function<void(EngineDeps&)> offering(ProtocolVersion newest, FeatureSet features) {
    return [=](EngineDeps& d) {
        d.protocol.newest = newest;
        d.protocol.features = features;
    };
}

const std::vector<MonitorEntry> kBoth = {{"1", "LEFT-1", 0, 0, 1920, 1080, true}, {"2", "RIGHT-1", 1920, 0, 1920, 1080, false}};

// The connected line of a session with the host at `address`; nothing when it failed.
std::optional<ClientEvent> connected(Peer& ctrl, const std::string& address, const std::string& code) {
    auto mark = ctrl.log().mark();
    if (!ctrl.engine().Connect(address, code)) return std::nullopt;
    auto outcome = ctrl.log().waitOutcome(mark);
    EXPECT_TRUE(outcome && outcome->kind == ClientEventKind::connected) << (outcome ? outcome->text : "no outcome");
    if (!outcome || outcome->kind != ClientEventKind::connected) return std::nullopt;
    return outcome;
}

// A desktop as wide as the desk's, recording where input lands.
std::shared_ptr<testing::FakeInjector> deskInput() {
    auto in = std::make_shared<testing::FakeInjector>();
    in->setDesktop(sizedRect(0, 0, 3840, 1080));
    return in;
}

// A click at the middle of the picture lands at (x, y) of the host's desktop.
void clickLandsAt(Peer& ctrl, testing::FakeInjector& input, int x, int y) {
    input.clear();
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
    ASSERT_TRUE(input.waitCalls(1));
    EXPECT_EQ(input.calls().front(), testing::FakeInjector::click(x, y, 1, true));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
    ASSERT_TRUE(input.waitCalls(2));
}

// The controller's whole walk through the monitors, once connected.
void pickEachMonitor(Peer& ctrl, TwoMonitorDesk& desk, testing::FakeInjector& input, std::size_t mark) {
    auto listed = ctrl.log().waitMonitors(mark, [](const MonitorsReported&) { return true; });
    ASSERT_TRUE(listed) << "no monitors were reported";
    EXPECT_EQ(listed->monitors, kBoth);
    ASSERT_TRUE(ctrl.log().waitFrame(showsLeft)) << "without a choice: the primary";
    clickLandsAt(ctrl, input, 960, 540);

    ASSERT_TRUE(ctrl.engine().ChooseMonitor("2"));
    ASSERT_TRUE(ctrl.log().waitFrame(showsRight)) << "the second monitor";
    clickLandsAt(ctrl, input, 2880, 540);
    ASSERT_TRUE(ctrl.engine().ChooseMonitor("all"));
    ASSERT_TRUE(ctrl.log().waitFrame(showsBoth)) << "all monitors, shrunk to the capture limits";
    clickLandsAt(ctrl, input, 1920, 540);
    ASSERT_TRUE(ctrl.engine().ChooseMonitor("2"));
    ASSERT_TRUE(ctrl.log().waitFrame(showsRight));
    // Ids that name nothing are ignored.
    ASSERT_TRUE(ctrl.engine().ChooseMonitor("7"));
    EXPECT_FALSE(ctrl.engine().ChooseMonitor(""));

    auto changed = ctrl.log().mark();
    desk.unplugRight();
    auto shorter = ctrl.log().waitMonitors(changed, [](const MonitorsReported& r) { return r.monitors.size() == 1; });
    ASSERT_TRUE(shorter) << "the change was never reported";
    EXPECT_EQ(shorter->monitors, (std::vector<MonitorEntry>{kBoth[0]}));
    ASSERT_TRUE(ctrl.log().waitFrame(showsLeft)) << "a monitor that went away gives way to the primary";
    clickLandsAt(ctrl, input, 960, 540);
}

TEST(Monitors, TheControllerPicksAMonitorOrAllOfThemOnTheLan) {
    auto desk = std::make_shared<TwoMonitorDesk>();
    auto input = deskInput();
    Peer host("host-pc", network(), std::make_shared<StreamingHostMedia>(desk, input));
    Peer ctrl("ctrl-pc", network());
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    auto outcome = connected(ctrl, loopback(port), host.code());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->protocol.has(Feature::monitors));
    pickEachMonitor(ctrl, *desk, *input, mark);
}

TEST(Monitors, TheControllerPicksAMonitorThroughTheRelay) {
    testing::ScriptedRelay relay(network());
    auto desk = std::make_shared<TwoMonitorDesk>();
    auto input = deskInput();
    Peer host("host-pc", network(), std::make_shared<StreamingHostMedia>(desk, input));
    Peer ctrl("ctrl-pc", network());
    ASSERT_TRUE(host.store().SetRelayURL(relay.address()));
    ASSERT_TRUE(ctrl.store().SetRelayURL(relay.address()));
    host.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.log().mark();
    auto outcome = connected(ctrl, host.deviceID(), host.code());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->route, Route::relay);
    pickEachMonitor(ctrl, *desk, *input, mark);
}

// The host's pointer is told where it stands in the picture of the monitor shown: on the
// second monitor, its desktop position less that monitor's origin.
TEST(Monitors, TheHostsPointerIsToldOnTheMonitorShown) {
    auto desk = std::make_shared<TwoMonitorDesk>();
    auto cursor = std::make_shared<testing::ScriptedCursor>();
    Peer host("host-pc", network(), std::make_shared<StreamingHostMedia>(desk, deskInput(), cursor));
    Peer ctrl("ctrl-pc", network());
    const int port = host.listen();
    ASSERT_TRUE(connected(ctrl, loopback(port), host.code()));
    cursor->setShape(testing::solidCursor(12, 19, 0, 0, 0xFF000000));
    using Pos = std::pair<std::int64_t, std::int64_t>;
    auto toldAt = [&](Pos desktop, Pos picture, std::size_t mark) {
        cursor->setPosition(desktop.first, desktop.second);
        return ctrl.log().waitCursor([&](const CursorChanged& e) { return e.hostPosition == picture; }, mark).has_value();
    };
    ASSERT_TRUE(ctrl.log().waitFrame(showsLeft));
    EXPECT_TRUE(toldAt({300, 400}, {300, 400}, ctrl.log().mark())) << "on the primary";
    const auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().ChooseMonitor("2"));
    ASSERT_TRUE(ctrl.log().waitFrame(showsRight));
    EXPECT_TRUE(toldAt({2000, 100}, {80, 100}, mark)) << "on the second monitor";
}

// A v1 controller, or a v2 one without the feature, sees the primary monitor and hears of no
// monitors; choosing one is refused before anything is sent.
TEST(Monitors, PeersWithoutTheFeatureSeeThePrimaryOnly) {
    FeatureSet withoutMonitors = FeatureSet::all();
    withoutMonitors.remove(Feature::monitors);
    const std::function<void(EngineDeps&)> controllers[] = {offering(ProtocolVersion::v1, FeatureSet::all()),
                                                            offering(ProtocolVersion::v2, withoutMonitors)};
    for (const auto& adjust : controllers) {
        auto desk = std::make_shared<TwoMonitorDesk>();
        auto input = deskInput();
        Peer host("host-pc", network(), std::make_shared<StreamingHostMedia>(desk, input));
        Peer ctrl("ctrl-pc", network(), nullptr, adjust);
        const int port = host.listen();
        auto outcome = connected(ctrl, loopback(port), host.code());
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->protocol.has(Feature::monitors));
        ASSERT_TRUE(ctrl.log().waitFrame(showsLeft));
        clickLandsAt(ctrl, *input, 960, 540);
        EXPECT_FALSE(ctrl.engine().ChooseMonitor("2"));
        // A host's list would have come before its first picture; none did.
        for (const EngineEvent& e : ctrl.log().events()) EXPECT_FALSE(std::holds_alternative<MonitorsReported>(e));
    }
}

// On the wire: the list goes before the first picture where the feature is on, and nowhere
// else; a "monitor" from a peer without the feature changes nothing.
TEST(Monitors, TheListTravelsOnlyWhereTheFeatureIsOn) {
    FeatureSet withoutMonitors = FeatureSet::all();
    withoutMonitors.remove(Feature::monitors);
    const SessionProtocol cases[] = {
        {ProtocolVersion::v1, {}},
        {ProtocolVersion::v2, withoutMonitors},
        {ProtocolVersion::v2, FeatureSet::all()},
    };
    for (const SessionProtocol& spoken : cases) {
        SCOPED_TRACE(describe(spoken));
        const bool on = spoken.has(Feature::monitors);
        auto desk = std::make_shared<TwoMonitorDesk>();
        auto injector = deskInput();
        auto media = std::make_shared<StreamingHostMedia>(desk, injector);
        auto link = testing::makeFakeStreamPair();
        auto hostConn = transport::FramedConn::create(link.b->handle());
        auto ctrlConn = transport::FramedConn::create(link.a->handle());
        ctrlConn->setProtocol(spoken);
        TaskGroup tasks;
        std::thread hostSide([&] { runHostSession(hostConn, spoken, media.get(), tasks, {}); });
        // A choice names an id the controller was told: it goes after the list (or, without the
        // feature, after the first picture).
        std::vector<MessageType> received;
        auto first = ctrlConn->receive();
        ASSERT_TRUE(first) << first.error().message();
        received.push_back(first->Type);
        if (on) {
            EXPECT_EQ(first->Monitors, kBoth);
        }
        std::thread reader([&] {
            while (auto msg = ctrlConn->receive()) {
                received.push_back(msg->Type);
                if (msg->Type == MessageType::monitors) {
                    EXPECT_EQ(msg->Monitors, kBoth);
                }
            }
        });
        WireMessage choice = messageOfType(MessageType::monitor);
        choice.Monitor = "2";
        ASSERT_TRUE(ctrlConn->send(choice));
        // Input goes after it on the same receive task: once it landed, the choice was seen,
        // and the captures after that show what it chose.
        WireMessage move = messageOfType(MessageType::input);
        move.Input = InputEvent{InputKind::move, 100, 100};
        ASSERT_TRUE(ctrlConn->send(move));
        ASSERT_TRUE(injector->waitCalls(1));
        ASSERT_TRUE(desk->waitCaptures(desk->captures() + 2, Clock::now() + 30s));
        EXPECT_EQ(desk->area(), on ? kRight : kLeft);
        ctrlConn->close();
        reader.join();
        hostSide.join();
        tasks.joinAll();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front() == MessageType::monitors, on);
        EXPECT_EQ(std::count(received.begin(), received.end(), MessageType::monitors), on ? 1 : 0);
    }
}

}  // namespace
}  // namespace brindle
