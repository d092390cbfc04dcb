#include "app/state/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace brindle::app {
namespace {

using namespace brindle::engine;
using namespace brindle::stream;

// A client line as the engine reports it: what it means, with its text.
void reportClient(const EngineCallbacks& cb, ClientEventKind kind, const std::string& text) {
    ClientEvent e;
    e.kind = kind;
    e.text = text;
    cb.Event(e);
}

// Stands in for the bridge: what each event changed, and how many paints it would ask for.
struct Recorder {
    std::mutex mu;
    std::vector<EventEffect> effects;
    std::atomic<int> paints{0};

    // The summary changes of the effects since the last call, oldest first.
    std::vector<bool> takeSummaries() {
        std::lock_guard lock(mu);
        std::vector<bool> out;
        for (const EventEffect& e : effects) out.push_back(e.summary);
        effects.clear();
        return out;
    }
};

// Callbacks that feed `state` as the bridge does, telling `rec`.
EngineCallbacks feeding(AppState& state, Recorder& rec) {
    EngineCallbacks cb;
    cb.Event = [&](const EngineEvent& e) {
        const EventEffect effect = state.onEvent(e);
        if (effect.picture) rec.paints++;
        std::lock_guard lock(rec.mu);
        rec.effects.push_back(effect);
    };
    cb.Frame = [&](std::shared_ptr<const RemoteFrame> frame) {
        state.onFrame(std::move(frame));
        rec.paints++;
    };
    return cb;
}

class AppStateTest : public ::testing::Test {
protected:
    std::shared_ptr<const RemoteFrame> makeFrame(int w, int h) {
        // Four bytes per pixel, so a 4 by 2 frame holds 32 bytes. The threaded test relies on this
        // relation to recognize a frame whose size and pixels do not belong together.
        return std::make_shared<const RemoteFrame>(RemoteFrame{w, h, std::vector<std::uint8_t>(w * h * 4, 0x7f)});
    }

    Recorder rec;
    AppState state;
    EngineCallbacks cb = feeding(state, rec);
};

TEST_F(AppStateTest, StartsWithPlaceholderTexts) {
    // No callback has run yet, so these are the values a window shows before the engine reports
    // anything.
    const UIView v = state.ui();
    EXPECT_EQ(v.state.host.lastText, "Connections are off");
    EXPECT_EQ(v.state.pairCodeText, "------");
    EXPECT_EQ(v.state.clientStatus, "");
    EXPECT_FALSE(v.clientConnecting);
    EXPECT_EQ(state.frame().latestFrame, nullptr);
}

TEST_F(AppStateTest, HostLinesAndClientEventsGoToTheirSides) {
    struct Case {
        const char* name;
        bool connectingBefore;
        bool host;  // a host line, else a client event
        ClientEventKind kind;
        std::string text;
        bool connectingAfter;
    };
    const Case cases[] = {
        {"host text", false, true, {}, "Ready on this network (port 56321) • Internet relay not configured", false},
        {"host never sets connecting", false, true, {}, "Connecting this computer to the Internet relay…", false},
        {"host never clears connecting", true, true, {}, "Connections are off", true},
        {"client connecting", false, false, ClientEventKind::connecting, "Connecting directly to 192.168.1.20:56321",
         true},
        {"client connected", true, false, ClientEventKind::connected, "Connected securely to Office PC", false},
        {"client failed", true, false, ClientEventKind::failed, "Connection failed: i/o timeout", false},
        {"client disconnected", false, false, ClientEventKind::disconnected, "Disconnected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s;
        Recorder r;
        const EngineCallbacks feed = feeding(s, r);
        if (c.connectingBefore) reportClient(feed, ClientEventKind::connecting, "Connecting over the Internet to QEL-AAAAA-AAAAA-AAAAAA…");
        s.updateUI([](UIState& ui) { ui.clientNotice = "Host declined"; });
        const UIView before = s.ui();
        r.takeSummaries();

        if (c.host) {
            HostEvent e;
            e.kind = HostEventKind::relay;
            e.text = c.text;
            feed.Event(e);
        } else
            reportClient(feed, c.kind, c.text);

        const UIView after = s.ui();
        if (c.host) {
            EXPECT_EQ(after.state.host.lastText, c.text);
            EXPECT_EQ(after.state.clientStatus, before.state.clientStatus);
            EXPECT_EQ(after.state.clientNotice, before.state.clientNotice);
        } else {
            EXPECT_EQ(after.state.host.lastText, before.state.host.lastText);
            EXPECT_EQ(after.state.clientStatus, c.text);
            EXPECT_EQ(after.state.clientNotice, "");
        }
        EXPECT_EQ(after.clientConnecting, c.connectingAfter);
        EXPECT_EQ(s.clientConnecting(), c.connectingAfter);
        EXPECT_EQ(r.takeSummaries(), std::vector<bool>{true});
        EXPECT_EQ(r.paints, 0);
    }
}

// The flag follows what the engine says the line means, never the words.
TEST_F(AppStateTest, ConnectingComesFromTheEventNotTheText) {
    reportClient(cb, ClientEventKind::failed, "Connecting is not what this line means");
    EXPECT_FALSE(state.clientConnecting());
    EXPECT_EQ(state.ui().state.clientStatus, "Connecting is not what this line means");
}

// A host that removed this PC refuses every automatic attempt and counts each as a wrong
// pairing guess; the armed reconnection stops at the first refusal, and the notice says why.
TEST_F(AppStateTest, RefusalByTheReconnectTargetDisarmsIt) {
    const std::string target = "QEL-AAAAA-BBBBB-CCCCCC";
    AppState s([](const std::string& id) { return id == "QEL-AAAAA-BBBBB-CCCCCC" ? "Office PC" : ""; });
    auto refuse = [&](const std::string& host, ClientFailure kind) {
        ClientEvent e;
        e.kind = ClientEventKind::failed;
        e.failure = kind;
        e.peerID = host;
        e.text = "Connection rejected: This device is not trusted. Use the current pairing code.";
        s.onEvent(e);
    };
    s.updateUI([&](UIState& ui) { ui.reconnectTargetID = target; });

    refuse("QEL-ZZZZZ-ZZZZZ-ZZZZZZ", ClientFailure::notTrusted);  // a host not trusted here
    refuse(target, ClientFailure::unreachable);                   // a failure that may pass
    EXPECT_EQ(s.ui().state.reconnectTargetID, target);
    EXPECT_EQ(s.ui().state.clientNotice, "");
    EXPECT_EQ(s.ui().state.pairAgainHostID, "");

    refuse(target, ClientFailure::notTrusted);
    const UIView v = s.ui();
    EXPECT_EQ(v.state.reconnectTargetID, "");
    EXPECT_EQ(v.state.clientNotice,
              "Office PC no longer trusts this PC, so automatic reconnection stopped. "
              "Connect with its one-time password to pair again.");
    EXPECT_EQ(clientSummary(clientView(v.state), "", "").color, colorDanger);
    EXPECT_EQ(v.state.pairAgainHostID, target);

    // Refused again from the address bar: the notice asks for the password, the count moves on.
    refuse(target, ClientFailure::notTrusted);
    EXPECT_EQ(s.ui().state.clientNotice, "Office PC no longer trusts this PC. Enter its one-time password to pair again.");
    EXPECT_EQ(s.ui().state.pairAgainSeq, v.state.pairAgainSeq + 1);
    // Paired again: nothing more to ask for.
    ClientEvent connected;
    connected.kind = ClientEventKind::connected;
    connected.peerID = target;
    s.onEvent(connected);
    EXPECT_EQ(s.ui().state.pairAgainHostID, "");
}

// Presence and trust news are the views' to fetch; the summary stays as it was.
TEST_F(AppStateTest, PresenceAndTrustLeaveTheSummary) {
    cb.Event(PresenceChanged{{"QEL-AAAAA-BBBBB-CCCCCC"}});
    cb.Event(TrustedChanged{});
    EXPECT_EQ(rec.takeSummaries(), (std::vector<bool>{false, false}));
}

TEST_F(AppStateTest, PairCodeChangesTheSummary) {
    cb.Event(PairCodeIssued{"482913", std::chrono::system_clock::now() + std::chrono::minutes(5), ""});
    EXPECT_EQ(state.ui().state.pairCodeText, "482913");
    EXPECT_EQ(rec.takeSummaries(), std::vector<bool>{true});
    EXPECT_EQ(rec.paints, 0);
}

TEST_F(AppStateTest, FrameIsHandedOverAndPaintScheduled) {
    auto first = makeFrame(4, 2);
    cb.Frame(first);
    EXPECT_EQ(state.frame().latestFrame, first);
    EXPECT_EQ(state.frameSeq(), 1u);
    EXPECT_EQ(rec.paints, 1);

    auto second = makeFrame(8, 8);
    cb.Frame(second);
    EXPECT_EQ(state.frame().latestFrame, second);
    EXPECT_EQ(state.frameSeq(), 2u);
    EXPECT_EQ(rec.paints, 2);
}

TEST_F(AppStateTest, ConnectingClearsWhenTheSessionOpens) {
    reportClient(cb, ClientEventKind::connecting, "Connecting directly to 10.0.0.5:56321");
    ASSERT_TRUE(state.clientConnecting());
    auto frame = makeFrame(2, 2);
    cb.Frame(frame);
    const auto seq = state.frameSeq();
    const int paints = rec.paints;
    rec.takeSummaries();

    cb.Event(ClientSessionChanged{true, "Office PC"});

    const UIView v = state.ui();
    EXPECT_FALSE(v.clientConnecting);
    EXPECT_EQ(v.state.activePeerName, "Office PC");
    EXPECT_EQ(rec.takeSummaries(), std::vector<bool>{true});
    // Opening a session leaves the picture alone.
    EXPECT_EQ(state.frame().latestFrame, frame);
    EXPECT_EQ(state.frameSeq(), seq);
    EXPECT_EQ(rec.paints, paints);
}

TEST_F(AppStateTest, SessionCloseDropsThePictureAndRefreshesLast) {
    cb.Event(ClientSessionChanged{true, "Office PC"});
    cb.Frame(makeFrame(2, 2));
    state.setViewImageRect({10, 20, 330, 260});
    const auto seq = state.frameSeq();
    const int paints = rec.paints;
    rec.takeSummaries();

    cb.Event(ClientSessionChanged{false, ""});

    const FrameView f = state.frame();
    EXPECT_EQ(f.latestFrame, nullptr);
    EXPECT_EQ(f.viewImageRect, ImageRect{});
    EXPECT_EQ(state.frameSeq(), seq + 1);
    EXPECT_EQ(rec.paints, paints + 1);
    EXPECT_EQ(state.ui().state.activePeerName, "");
    EXPECT_EQ(rec.takeSummaries(), std::vector<bool>{true});
}

// Engine threads write while the UI thread reads. Run under ThreadSanitizer for data races;
// on its own it checks that the status text and the connecting flag always agree and that no
// frame counter step is lost.
TEST_F(AppStateTest, ReadersSeeConsistentStateWhileEngineThreadsWrite) {
    constexpr int kRounds = 2000;
    std::atomic<int> running{3};
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (i % 2)
                reportClient(cb, ClientEventKind::connecting, "Connecting directly to 10.0.0.5:56321…");
            else
                reportClient(cb, ClientEventKind::failed, "Connection failed: i/o timeout");
        }
        running--;
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            HostEvent e;
            e.kind = HostEventKind::relay;
            e.text = i % 2 ? "Connecting to relay" : "Listening";
            cb.Event(e);
            cb.Event(PairCodeIssued{std::to_string(100000 + i), {}, ""});
        }
        running--;
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (i % 10 == 9)
                cb.Event(ClientSessionChanged{false, "Office PC"});
            else
                cb.Frame(makeFrame(1 + i % 7, 1 + i % 5));
        }
        running--;
    });

    int inconsistent = 0, badFrames = 0, seqWentBack = 0;
    std::uint64_t lastSeq = 0;
    auto readOnce = [&] {
        const UIView v = state.ui();
        if (v.clientConnecting != v.state.clientStatus.starts_with("Connecting")) inconsistent++;
        const FrameView f = state.frame();
        if (f.latestFrame &&
            f.latestFrame->BGRA.size() != static_cast<std::size_t>(f.latestFrame->Width * f.latestFrame->Height * 4))
            badFrames++;
        const std::uint64_t seq = state.frameSeq();
        if (seq < lastSeq) seqWentBack++;
        lastSeq = seq;
        state.setViewImageRect({0, 0, 640, 480});
    };
    while (running > 0) readOnce();
    for (auto& t : writers) t.join();
    readOnce();

    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(badFrames, 0);
    EXPECT_EQ(seqWentBack, 0);
    EXPECT_EQ(state.frameSeq(), static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(rec.paints, kRounds);
}

}  // namespace
}  // namespace brindle::app
