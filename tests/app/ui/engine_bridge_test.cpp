// The channel from the engine threads to the UI thread: events in order as typed signals, and
// frames as coalesced paint requests.
#include "app/bridge/engine_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/qt_app.h"

namespace brindle::app::testing {
namespace {

using namespace brindle::engine;
// An upper limit for a slow machine: a wait returns as soon as its signal arrives.
constexpr int kDeadlineMs = 30000;

// The smallest frame, one pixel in four bytes; each call makes a new one, so the engine threads
// share no frame.
std::shared_ptr<const stream::RemoteFrame> tinyFrame() {
    return std::make_shared<const stream::RemoteFrame>(stream::RemoteFrame{1, 1, std::vector<std::uint8_t>(4, 0)});
}

// Delivers everything already posted to this thread; the posts came from joined threads.
void flushPosted() { QCoreApplication::sendPostedEvents(); }

// Members are built in the order written and destroyed in reverse. The application must exist
// before the bridge posts to it, and the state the bridge is given must outlive it.
class EngineBridgeTest : public ::testing::Test {
protected:
    QApplication& app_ = qtApp();
    AppState state;
    // Held by pointer so that a test can destroy the bridge while the callbacks remain.
    std::unique_ptr<EngineBridge> bridge = std::make_unique<EngineBridge>(state);
    EngineCallbacks cb = bridge->callbacks();
};

TEST_F(EngineBridgeTest, FramesAskForOnePaintAtATime) {
    int requests = 0;
    QObject::connect(bridge.get(), &EngineBridge::paintRequested, [&] { ++requests; });
    QSignalSpy spy(bridge.get(), &EngineBridge::paintRequested);
    {
        // The threads are joined when this vector leaves its block, so all the frames have been
        // handed over before the first check.
        std::vector<std::jthread> engineThreads;
        for (int i = 0; i < 4; ++i)
            engineThreads.emplace_back([&] {
                for (int k = 0; k < 500; ++k) cb.Frame(tinyFrame());
            });
    }
    EXPECT_EQ(requests, 0);  // queued, never called on an engine thread
    // The count is looked at first, because wait only notices a signal that comes after it is
    // called.
    ASSERT_TRUE(spy.count() > 0 || spy.wait(kDeadlineMs));
    // Drains whatever is still queued, so that a surplus request would be counted before the
    // check.
    flushPosted();
    EXPECT_EQ(requests, 1);
    // Paints are merged but frames are not: 4 threads times 500 frames gives 2000.
    EXPECT_EQ(state.frameSeq(), 2000u);

    // Not painted yet: more frames ask for nothing more.
    cb.Frame(tinyFrame());
    // A cursor change shares the pending request with the frames.
    cb.Event(CursorChanged{1, std::make_shared<const stream::CursorImage>(), std::nullopt});
    flushPosted();
    EXPECT_EQ(requests, 1);

    // Painted: the next frame asks exactly once more.
    bridge->painted();
    cb.Frame(tinyFrame());
    cb.Frame(tinyFrame());
    ASSERT_TRUE(spy.count() > 1 || spy.wait(kDeadlineMs));
    flushPosted();
    EXPECT_EQ(requests, 2);
    // Delivering the request to a listener does not end it; it stays pending until painted is
    // called.
    EXPECT_TRUE(bridge->paintPending());
}

TEST_F(EngineBridgeTest, APaintRequestNobodyTakesDoesNotBlockTheNext) {
    cb.Frame(tinyFrame());
    EXPECT_TRUE(bridge->paintPending());
    flushPosted();  // no view listens
    // With no listener nobody would ever call painted, so delivery itself has to clear the mark,
    // or no later frame could ask again.
    EXPECT_FALSE(bridge->paintPending());

    int requests = 0;
    QObject::connect(bridge.get(), &EngineBridge::paintRequested, [&] { ++requests; });
    cb.Frame(tinyFrame());
    flushPosted();
    EXPECT_EQ(requests, 1);
}

TEST_F(EngineBridgeTest, NothingReachesABridgeThatIsGone) {
    int heard = 0;
    QObject::connect(bridge.get(), &EngineBridge::stateChanged, [&] { ++heard; });
    QObject::connect(bridge.get(), &EngineBridge::paintRequested, [&] { ++heard; });
    cb.Frame(tinyFrame());
    cb.Event(TrustedChanged{});
    // All three posts are still queued when the bridge goes. The state is updated inside the
    // callback itself and not on delivery, so it has the code even though no signal is heard.
    cb.Event(PairCodeIssued{"482 913", {}, "One-time password: 482 913"});
    bridge.reset();
    flushPosted();
    EXPECT_EQ(heard, 0);
    // The state still followed the engine.
    EXPECT_EQ(state.ui().state.pairCodeText, "482 913");
}

// Engine threads tell; the UI thread hears each event once, in order, as its own signal, and
// the state already says what the event left.
TEST_F(EngineBridgeTest, EventsArriveInOrderOnTheUIThread) {
    std::vector<std::string> got;
    std::vector<std::thread::id> threads;
    // Every handler runs on the UI thread, so the two lists need no lock; the stored thread ids
    // are what proves it at the end.
    auto record = [&](std::string what) {
        got.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    };
    QObject::connect(bridge.get(), &EngineBridge::hostEvent, [&](const HostEvent& e) {
        // Compares the state with the event while the handler runs, so "kept" means the state was
        // updated before the signal went out.
        record("host " + e.text + (state.ui().state.host.lastText == e.text ? " kept" : " not kept"));
    });
    QObject::connect(bridge.get(), &EngineBridge::clientEvent, [&](const ClientEvent& e) { record("client " + e.text); });
    QObject::connect(bridge.get(), &EngineBridge::pairCodeIssued, [&](const PairCodeIssued& e) { record(e.text); });
    QObject::connect(bridge.get(), &EngineBridge::trustedChanged, [&] { record("trusted"); });
    QObject::connect(bridge.get(), &EngineBridge::clientSessionChanged,
                     [&](const ClientSessionChanged& e) { record(e.open ? "open " + e.hostName : "closed"); });
    QObject::connect(bridge.get(), &EngineBridge::presenceChanged,
                     [&](const PresenceChanged& e) { record("presence " + std::to_string(e.online.size())); });
    QObject::connect(bridge.get(), &EngineBridge::stateChanged, [&] { record("state"); });
    // Watches the last event posted. It is connected after the recording handler, so once it
    // counts one, everything before it has been recorded.
    QSignalSpy last(bridge.get(), &EngineBridge::presenceChanged);

    std::thread engine([&] {
        HostEvent ready;
        ready.kind = HostEventKind::listening;
        ready.text = "Ready on this network (port 56321)";
        cb.Event(ready);
        cb.Event(TrustedChanged{});
        cb.Event(PairCodeIssued{"111 222", {}, "One-time password: 111 222"});
        ClientEvent connected;
        connected.kind = ClientEventKind::connected;
        connected.text = "Connected securely to Office PC";
        cb.Event(connected);
        cb.Event(ClientSessionChanged{true, "Office PC"});
        cb.Event(ClientSessionChanged{false, ""});
        cb.Event(PresenceChanged{{"QEL-AAAAA-BBBBB-CCCCCC"}});
    });
    // Joining without running the event loop leaves all the events queued, which the next check
    // relies on.
    engine.join();
    EXPECT_TRUE(got.empty());  // queued, not called on the engine thread
    ASSERT_TRUE(last.count() > 0 || last.wait(kDeadlineMs));
    // Each event that changes the shown state is followed by its own "state" signal, and these are
    // not merged as paints are. The trusted and presence events come without one.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "host Ready on this network (port 56321) kept", "state",
                       "trusted",
                       "One-time password: 111 222", "state",
                       "client Connected securely to Office PC", "state",
                       "open Office PC", "state",
                       "closed", "state",
                       "presence 1",
                   }));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace brindle::app::testing
