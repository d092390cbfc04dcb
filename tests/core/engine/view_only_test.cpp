// A controller that may only watch: the host drops its input at every protocol version, tells a
// v2 controller that speaks "control", and applies a change to the running session at once.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/engine/host_session.h"
#include "core/engine/session_control.h"
#include "support/engine_peer.h"
#include "support/fake_stream.h"
#include "support/recording_media.h"
#include "support/scripted_relay.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::protocol;
using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::RecordingMedia;

InputEvent key(std::int64_t vk, bool down) { return {InputKind::key, 0, 0, 0, down, vk}; }

int countDropped(Peer& host) {
    int n = 0;
    for (const auto& e : host.log().events()) n += std::holds_alternative<InputDropped>(e) ? 1 : 0;
    return n;
}

struct OfferCase {
    const char* name;
    ProtocolOffer offer;
};

// The host's word wins whatever the controller speaks. A controller that speaks "control" is
// told and sends nothing; any other one keeps sending and the host drops it all, counted, with
// one report a session.
TEST(ViewOnly, TheHostDropsAWatchingControllersInputAtEveryVersion) {
    FeatureSet withoutControl = FeatureSet::all();
    withoutControl.remove(Feature::control);
    const OfferCase cases[] = {
        {"v1", {ProtocolVersion::v1, {}}},
        {"v2 without control", {ProtocolVersion::v2, withoutControl}},
        {"v2 with control", {ProtocolVersion::v2, FeatureSet::all()}},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool told = c.offer.newest == ProtocolVersion::v2 && c.offer.features.has(Feature::control);
        auto media = std::make_shared<RecordingMedia>();
        Peer host("host-pc", network(), media);
        Peer ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& d) { d.protocol = c.offer; });
        const int port = host.listen();
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
        auto connected = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(connected && connected->kind == ClientEventKind::connected);
        if (told) {
            auto first = ctrl.log().waitControl(mark);
            ASSERT_TRUE(first);
            EXPECT_TRUE(first->mayControl);
        }
        ASSERT_TRUE(ctrl.engine().SendInput(key(65, true)));
        ASSERT_TRUE(media->waitEvents(1));

        // Taken away mid-session: the held key is let go on the host at once.
        const std::string ctrlID = ctrl.deviceID();
        auto ctrlMark = ctrl.log().mark();
        auto hostMark = host.log().mark();
        ASSERT_TRUE(host.engine().SetControllerMayControl(ctrlID, false));
        EXPECT_FALSE(host.store().FindTrusted(ctrlID, config::DeviceRole::controller)->MayControl);
        {
            std::lock_guard lk(media->mu);
            EXPECT_EQ(media->releases, 1);
        }
        if (told) {
            auto news = ctrl.log().waitControl(ctrlMark);
            ASSERT_TRUE(news);
            EXPECT_FALSE(news->mayControl);
            EXPECT_EQ(news->peerName, "host-pc");
            EXPECT_FALSE(ctrl.engine().ActiveMayControl());
            EXPECT_TRUE(ctrl.store().FindTrusted(host.deviceID(), config::DeviceRole::host)->ViewOnlyByHost);
            EXPECT_EQ(ctrl.engine().SendInput(key(66, true)).error().message(),
                      "host-pc lets you view only; input was dropped");
        } else {
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(ctrl.engine().SendInput(key(66, i % 2 == 0)));
            auto dropped = host.log().waitInputDropped(hostMark);
            ASSERT_TRUE(dropped);
            EXPECT_EQ(dropped->peerID, ctrlID);
            EXPECT_EQ(dropped->peerName, "ctrl-pc");
            // All three dropped before control comes back, so none of them lands after it.
            ASSERT_TRUE(host.engine().WaitDroppedInput(3, Clock::now() + 10s));
        }

        // Given back: the next event lands, and lands after everything dropped before it.
        ctrlMark = ctrl.log().mark();
        ASSERT_TRUE(host.engine().SetControllerMayControl(ctrlID, true));
        if (told) {
            auto news = ctrl.log().waitControl(ctrlMark);
            ASSERT_TRUE(news);
            EXPECT_TRUE(news->mayControl);
            EXPECT_FALSE(ctrl.store().FindTrusted(host.deviceID(), config::DeviceRole::host)->ViewOnlyByHost);
        }
        ASSERT_TRUE(ctrl.engine().SendInput(key(67, true)));
        ASSERT_TRUE(media->waitEvents(2));
        {
            std::lock_guard lk(media->mu);
            ASSERT_EQ(media->events.size(), 2u);
            EXPECT_EQ(media->events[1], key(67, true));
        }
        EXPECT_EQ(host.engine().DroppedInputCount(), told ? 0u : 3u);
        EXPECT_EQ(countDropped(host), told ? 0 : 1);

        // A new session starts as the record says.
        if (told) {
            ASSERT_TRUE(host.engine().SetControllerMayControl(ctrlID, false));
            ctrl.engine().DisconnectClient();
            mark = ctrl.log().mark();
            ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
            auto again = ctrl.log().waitOutcome(mark);
            ASSERT_TRUE(again && again->kind == ClientEventKind::connected);
            auto first = ctrl.log().waitControl(mark);
            ASSERT_TRUE(first);
            EXPECT_FALSE(first->mayControl);
        }
    }
}

// On the wire: the decision goes first, before any picture, only to a peer that turned
// "control" on; a v1 peer and a v2 peer without it never see the message, and their input is
// dropped all the same.
TEST(ViewOnly, TheControlMessageGoesOnlyToAPeerThatTurnedItOn) {
    FeatureSet withoutControl = FeatureSet::all();
    withoutControl.remove(Feature::control);
    const SessionProtocol cases[] = {
        {ProtocolVersion::v1, {}},
        {ProtocolVersion::v2, withoutControl},
        {ProtocolVersion::v2, FeatureSet::all()},
    };
    for (const SessionProtocol& spoken : cases) {
        SCOPED_TRACE(describe(spoken));
        auto media = std::make_shared<RecordingMedia>();
        auto link = testing::makeFakeStreamPair();
        auto hostConn = transport::FramedConn::create(link.b->handle());
        auto ctrlConn = transport::FramedConn::create(link.a->handle());
        ctrlConn->setProtocol(spoken);
        hostConn->setProtocol(spoken);
        DropCount dropped;
        SessionControl control(false, nullptr, dropped);
        TaskGroup tasks;
        std::thread hostSide([&] { runHostSession(hostConn, spoken, media.get(), tasks, {}, &control); });
        WireMessage input;
        input.Type = MessageType::input;
        input.Input = key(65, true);
        ASSERT_TRUE(ctrlConn->send(input));
        ASSERT_TRUE(ctrlConn->send(messageOfType(MessageType::disconnect)));
        std::vector<WireMessage> got;
        for (;;) {
            auto msg = ctrlConn->receive();
            if (!msg) break;
            if (msg->Type != MessageType::ping) got.push_back(*msg);
        }
        hostSide.join();
        tasks.joinAll();
        if (spoken.has(Feature::control)) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].Type, MessageType::control);
            EXPECT_EQ(got[0].MayControl, false);
        } else {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_EQ(dropped.value(), 1u);
        std::lock_guard lk(media->mu);
        EXPECT_TRUE(media->events.empty());
    }
}

// The message's text, and that only a session with the feature reads it.
TEST(ViewOnly, TheControlMessageReadsOnlyWhereTheFeatureIsOn) {
    const std::string text = encodeWireMessage(controlMessage(false));
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({"type":"control","mayControl":false})"));
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto on = decodeWirePayload(bytes, {ProtocolVersion::v2, FeatureSet::all()});
    ASSERT_TRUE(on);
    EXPECT_EQ(on->Type, MessageType::control);
    EXPECT_EQ(on->MayControl, false);
    for (const SessionProtocol& off : {SessionProtocol{}, SessionProtocol{ProtocolVersion::v2, {Feature::ping}}}) {
        auto read = decodeWirePayload(bytes, off);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Type, MessageType::unknown);
    }
    auto wrong = decodeWireJSON(R"({"type":"control","mayControl":"no"})");
    EXPECT_FALSE(wrong);
}

// Through the relay the host's word travels and holds the same way as on the LAN.
TEST(ViewOnly, TheHostsWordHoldsThroughTheRelay) {
    testing::ScriptedRelay relay(network());
    auto media = std::make_shared<RecordingMedia>();
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    ASSERT_TRUE(host.store().SetRelayURL(relay.address()));
    ASSERT_TRUE(ctrl.store().SetRelayURL(relay.address()));
    host.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(host.deviceID(), host.code()));
    auto connected = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(connected && connected->kind == ClientEventKind::connected);
    EXPECT_EQ(connected->route, Route::relay);
    auto first = ctrl.log().waitControl(mark);
    ASSERT_TRUE(first && first->mayControl);

    auto ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), false));
    auto news = ctrl.log().waitControl(ctrlMark);
    ASSERT_TRUE(news);
    EXPECT_FALSE(news->mayControl);
    EXPECT_FALSE(ctrl.engine().SendInput(key(65, true)));

    ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), true));
    news = ctrl.log().waitControl(ctrlMark);
    ASSERT_TRUE(news);
    EXPECT_TRUE(news->mayControl);
    ASSERT_TRUE(ctrl.engine().SendInput(key(66, true)));
    ASSERT_TRUE(media->waitEvents(1));
    std::lock_guard lk(media->mu);
    EXPECT_EQ(media->events, std::vector<InputEvent>{key(66, true)});
}

}  // namespace
}  // namespace brindle
