// A host streaming a generated screen to a controller over loopback, and the controller's
// input landing on it.
#include <gtest/gtest.h>

#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/engine_peer.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::host;
using namespace brindle::stream;
using namespace brindle::input;
using namespace brindle::protocol;

using testing::loopback;
using testing::network;
using testing::Peer;

// BGRA of the frame at (x, y).
std::array<int, 3> rgbAt(const RemoteFrame& f, int x, int y) {
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return {p[2], p[1], p[0]};
}

// The newest protocol each side speaks: host, controller.
using Versions = std::pair<ProtocolVersion, ProtocolVersion>;

class Streaming : public ::testing::TestWithParam<Versions> {};

std::function<void(EngineDeps&)> speaking(ProtocolVersion newest) {
    return [newest](EngineDeps& deps) { deps.protocol.newest = newest; };
}

// Whichever version each side speaks, the two meet at the older one, pair, stream and take
// input; the features of v2 are on only when both speak it.
TEST_P(Streaming, PicturesArriveAndInputLandsWhereTheControllerPointed) {
    const auto [hostNewest, ctrlNewest] = GetParam();
    auto desk = std::make_shared<TestPatternDesk>(1920, 1080, false);
    auto media = std::make_shared<StreamingHostMedia>(desk, desk);
    Peer host("host-pc", network(), media, speaking(hostNewest));
    Peer ctrl("ctrl-pc", network(), nullptr, speaking(ctrlNewest));
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    const bool both2 = hostNewest == ProtocolVersion::v2 && ctrlNewest == ProtocolVersion::v2;
    const SessionProtocol spoken{both2 ? ProtocolVersion::v2 : ProtocolVersion::v1,
                                 both2 ? FeatureSet::all() : FeatureSet{}};
    EXPECT_EQ(outcome->protocol, spoken);
    auto started = host.log().waitHost(HostEventKind::sessionStarted);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->protocol, spoken);

    auto first = ctrl.log().waitFrame([](const RemoteFrame& f) { return f.Width == 1920 && f.Height == 1080; });
    ASSERT_TRUE(first);
    // The gradient's corners, within JPEG tolerance.
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 24) return false;
        return true;
    };
    EXPECT_TRUE(near(rgbAt(*first, 4, 400), {0, 94, 96}));
    EXPECT_TRUE(near(rgbAt(*first, 1915, 400), {255, 94, 96}));

    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::move, 5000, 5000}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 0x41}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, 0x41}));
    // The click is drawn as a red block around (960, 540); its tiles reach the controller.
    auto clicked = ctrl.log().waitFrame([&](const RemoteFrame& f) {
        return f.Width == 1920 && near(rgbAt(f, 960 + 6, 540 + 6), {255, 0, 0});
    });
    ASSERT_TRUE(clicked) << "the click never showed";
    // The key went after the click; the picture of the click may arrive before it landed.
    ASSERT_TRUE(desk->waitLanded([](const TestPatternDesk::Landed& l) { return !l.keysDown.empty(); },
                                 Clock::now() + std::chrono::seconds(30)));
    auto landed = desk->landed();
    ASSERT_EQ(landed.clicks.size(), 1u);
    EXPECT_EQ(landed.clicks[0], std::make_pair(std::int64_t{960}, std::int64_t{540}));
    EXPECT_EQ(landed.keysDown, (std::vector<std::uint16_t>{0x41}));
    // An earlier frame keeps its own pixels.
    EXPECT_FALSE(near(rgbAt(*first, 960 + 6, 540 + 6), {255, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(EveryPairing, Streaming,
                         ::testing::Values(Versions{ProtocolVersion::v1, ProtocolVersion::v1},
                                           Versions{ProtocolVersion::v2, ProtocolVersion::v1},
                                           Versions{ProtocolVersion::v1, ProtocolVersion::v2},
                                           Versions{ProtocolVersion::v2, ProtocolVersion::v2}),
                         [](const auto& info) {
                             auto name = [](ProtocolVersion v) { return v == ProtocolVersion::v2 ? "V2" : "V1"; };
                             return std::string(name(info.param.first)) + "Host" + name(info.param.second) + "Controller";
                         });

// Ending a session while pictures stream: no picture of it arrives after its end was told,
// and none shows in the session that follows.
TEST(StreamingSessions, NoPictureArrivesAfterTheSessionEnded) {
    auto desk = std::make_shared<TestPatternDesk>(1920, 1080, true);
    auto media = std::make_shared<StreamingHostMedia>(desk, desk);
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), round == 0 ? host.code() : std::string()));
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
        const int seen = ctrl.log().frames();
        ASSERT_TRUE(ctrl.log().waitFrames(seen + 4));
        auto ending = ctrl.log().mark();
        ctrl.engine().DisconnectClient();
        // Told once by the disconnect and once more when the session's thread is done.
        ASSERT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ending, std::chrono::seconds(30), 2));
        EXPECT_EQ(ctrl.log().framesAfterEnd(), 0);
    }
}

// A flood of input is remembered within bounds: the newest clicks are drawn, and the key bar
// starts again once it spans the screen, so each key still shows.
TEST(TestPattern, AFloodOfInputStaysBounded) {
    TestPatternDesk desk(1920, 1080, false);
    for (int i = 0; i < 20000; ++i) {
        (void)desk.button(i % 1920, 0, 1, true);
        (void)desk.key(std::uint16_t(0x41 + i % 26), 0, true);
        (void)desk.key(std::uint16_t(0x41 + i % 26), 0, false);
    }
    auto landed = desk.landed();
    ASSERT_EQ(landed.clicks.size(), TestPatternDesk::kClicksShown);
    EXPECT_EQ(landed.clicks.back().first, 19999 % 1920);
    ASSERT_EQ(landed.keysDown.size(), 20000 % TestPatternDesk::kKeysShown);
    EXPECT_EQ(landed.keysDown.back(), 0x41 + 19999 % 26);
    (void)desk.key(0x41, 0, true);
    EXPECT_EQ(desk.landed().keysDown.size(), 20000 % TestPatternDesk::kKeysShown + 1);
}

}  // namespace
}  // namespace brindle
