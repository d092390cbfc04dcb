// Hosts registering, controllers joining them, and the bytes between them, through an
// in-process relay on 127.0.0.1.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "relay_fixture.h"

namespace brindle::relay::testing {
namespace {

// Drives real WebSocket clients through a relay in the same process and checks pairing, byte
// order, replacement, timeouts, forced closes and shutdown. Tests usually register a host, connect
// a controller for it, read the ready line on both sides and then send data or wait for the end.
// Client handlers run on a ClientIo driven by the test, while the relay's own progress is seen
// through its counters and log lines, which are polled where they may lag behind the client. The
// generator is seeded, so a failing transfer can be repeated with the same bytes.
Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// One direction of exchange(); handlers hold the state, so none outlives it.
struct Direction {
    Direction(WsClient* f, WsClient* t, const Bytes* d) : from(f), to(t), data(d) {}
    // These pointers own nothing: both clients and the data must stay alive until the transfer's
    // handlers are done.
    WsClient* from;
    WsClient* to;
    const Bytes* data;
    // sent counts bytes whose write has completed, while step picks the next write size and moves
    // on when a write starts.
    std::size_t sent = 0, step = 0;
    Bytes got;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(100'000);
    // writing stays true until the last write completes or fails, so a transfer whose bytes have
    // arrived still waits for its final completion handler.
    bool writing = true, failed = false;
};

// Sends the data as a chain in which each completion starts the next write, so one write per
// direction is in flight. The handler's shared pointer keeps the state alive between them.
void writeNext(std::shared_ptr<Direction> d) {
    // WebSocket frame headers change form between 125 and 126 bytes and between 65535 and 65536,
    // so both sides of each boundary are tried.
    static constexpr std::size_t kSizes[] = {1, 7, 125, 126, 1000, 65535, 65536, 65537, 200'000, 3};
    // Tested before writing, so empty data finishes at once without sending a frame.
    if (d->sent == d->data->size()) {
        d->writing = false;
        return;
    }
    // The sizes repeat, 397,870 bytes per round, and the last write is cut to what is left. For 6
    // MiB + 3 bytes, 15 full rounds leave 323,409; eight more writes leave 125,542, which replaces
    // the ninth size of 200,000.
    const std::size_t n = std::min(kSizes[d->step++ % std::size(kSizes)], d->data->size() - d->sent);
    d->from->asyncWrite(ByteView(d->data->data() + d->sent, n), [d, n](beast::error_code ec) {
        if (ec) {
            d->failed = true;
            d->writing = false;
            return;
        }
        d->sent += n;
        writeNext(d);
    });
}

void readNext(std::shared_ptr<Direction> d) {
    // Stops at the expected size, since a further read would wait for bytes that are not coming.
    // An overshoot in the last read is kept and caught by the size check in expectSame.
    if (d->got.size() >= d->data->size()) return;
    d->to->asyncReadSome(d->buf, [d](beast::error_code ec, std::size_t n) {
        // Bytes are stored before the error is looked at, so whatever arrived along with an error
        // still counts as received.
        d->got.insert(d->got.end(), d->buf.begin(), d->buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec) d->failed = true;
        else readNext(d);
    });
}

// Streams `ab` from a to b and `ba` from b to a at the same time, in writes of mixed sizes
// (below, at and above the relay's 64 KiB chunk), and returns what each side received.
std::pair<Bytes, Bytes> exchange(ClientIo& io, WsClient& a, WsClient& b, const Bytes& ab, const Bytes& ba) {
    auto there = std::make_shared<Direction>(&a, &b, &ab);
    auto back = std::make_shared<Direction>(&b, &a, &ba);
    // Both chains are started for both directions before the loop runs, so neither direction waits
    // for the other to finish.
    for (const auto& d : {there, back}) {
        writeNext(d);
        readNext(d);
    }
    // A failed direction counts as done, so an error ends the wait at once instead of using up the
    // 30 s; the check after it reports the failure.
    auto done = [&] {
        for (const auto& d : {there, back})
            if (!d->failed && (d->writing || d->got.size() < d->data->size())) return false;
        return true;
    };
    EXPECT_TRUE(io.runUntil(done, 30s)) << "transfer stalled";
    EXPECT_FALSE(there->failed || back->failed);
    return {there->got, back->got};
}

void expectSame(const Bytes& got, const Bytes& want, const char* what) {
    // The sizes must match first, because std::mismatch below takes no end for want and would read
    // past it if got were longer. Reporting an offset also avoids printing megabytes on failure.
    ASSERT_EQ(got.size(), want.size()) << what;
    auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end()) << what << ": first difference at byte " << (diff.first - got.begin());
}

TEST(RelayTunnel, JoinsHostAndControllerAndCarriesLargeTransfersBothWaysInOrder) {
    Relay relay;
    ClientIo io;
    Device host = Device::make(), controller = Device::make();
    // A query on the request target is not part of the signed path.
    ConnectOptions hostOptions = relay.as(host.host());
    hostOptions.target = "/relay?build=test";
    auto h = relay.registerHost(io, host, hostOptions);
    ASSERT_TRUE(h);
    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->readReady());
    EXPECT_TRUE(h->readReady());
    EXPECT_TRUE(relay.hasLine("relay: join " + controller.id + " -> " + host.id));

    // Different seeds and lengths make swapped directions show up, and the odd tails of 3 and 11
    // bytes leave a final piece that fills no round block.
    const Bytes up = noise(6 * 1024 * 1024 + 3, 1), down = noise(5 * 1024 * 1024 + 11, 2);
    auto [atHost, atController] = exchange(io, *c, *h, up, down);
    expectSame(atHost, up, "controller to host");
    expectSame(atController, down, "host to controller");

    // One side closing ends the tunnel: the other is closed by the relay.
    EXPECT_TRUE(c->close());
    auto end = h->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error, websocket::error::closed);
    EXPECT_TRUE(relay.waitFor([](const Stats& s) { return s.tunnelsOpen == 0 && s.livePeers == 0; }));
    // The log counts from the controller's side: up is what it sent to the host, here 6,291,459
    // bytes, and down is what it received, 5,242,891.
    EXPECT_TRUE(relay.waitForLine("relay: close tunnel " + controller.id + " -> " + host.id + ": controller closed up=" +
                                  std::to_string(up.size()) + " down=" + std::to_string(down.size())));
    EXPECT_EQ(relay.stats().joins, 1u);
}

TEST(RelayTunnel, ARegistrationServesOneControllerAndTheNextWaitsForTheHostToRegisterAgain) {
    Relay relay;
    ClientIo io;
    Device host = Device::make(), first = Device::make(), second = Device::make();
    auto h1 = relay.registerHost(io, host);
    auto c1 = mustConnect(io, relay.port(), relay.as(first.controller(host)));
    ASSERT_TRUE(h1 && c1);
    EXPECT_TRUE(c1->readReady());
    EXPECT_TRUE(h1->readReady());
    // Joined, the host has left the registry and the presence list.
    EXPECT_EQ(relay.stats().registered, 0u);
    EXPECT_EQ(httpGet(io, relay.port(), "/api/presence").body, R"({"online":[]})");

    // A second controller for the same host waits for its next registration.
    auto c2 = mustConnect(io, relay.port(), relay.as(second.controller(host)));
    ASSERT_TRUE(c2);
    // The wait fixes the order: the controller must already be queued when the host registers, so
    // this join starts from the waiting side, unlike the first one.
    EXPECT_TRUE(relay.waitFor([](const Stats& s) { return s.waitingControllers == 1; }));
    auto h2 = relay.registerHost(io, host);
    ASSERT_TRUE(h2);
    EXPECT_TRUE(c2->readReady());
    EXPECT_TRUE(h2->readReady());
    EXPECT_TRUE(c2->write("second session"));
    auto got = h2->readExactly(14);
    ASSERT_TRUE(got);
    EXPECT_EQ(toString(*got), "second session");

    // The first tunnel still runs on its own.
    EXPECT_TRUE(h1->write("first"));
    got = c1->readExactly(5);
    ASSERT_TRUE(got);
    EXPECT_EQ(toString(*got), "first");
    EXPECT_EQ(relay.stats().tunnelsOpen, 2u);
}

TEST(RelayTunnel, ANewerRegistrationReplacesTheWaitingOne) {
    Relay relay;
    ClientIo io;
    Device host = Device::make(), controller = Device::make();
    auto older = relay.registerHost(io, host);
    auto newer = relay.registerHost(io, host);
    ASSERT_TRUE(older && newer);
    auto end = older->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error, websocket::error::closed);
    EXPECT_NE(std::string(end->reason.reason.c_str()).find("replaced"), std::string::npos);
    // One device counts once however often it registers, so the replaced entry must not linger
    // beside the new one.
    EXPECT_EQ(relay.stats().registered, 1u);
    EXPECT_TRUE(relay.hasLine("relay: close host " + host.id));

    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->readReady());
    EXPECT_TRUE(newer->readReady());
    EXPECT_TRUE(c->write("to the newer one"));
    auto got = newer->readExactly(16);
    ASSERT_TRUE(got);
    EXPECT_EQ(toString(*got), "to the newer one");
}

TEST(RelayTunnel, AControllerWhoseHostNeverRegistersIsClosedAfterTheJoinWait) {
    Relay relay([](ServerOptions& o) { o.limits.joinWait = 300ms; });
    ClientIo io;
    Device nobody = Device::make(), controller = Device::make();
    // The connection itself succeeds although the host is unknown. The refusal comes later as a
    // WebSocket close, not as an HTTP status.
    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(nobody)));
    ASSERT_TRUE(c);
    auto end = c->waitForEnd();
    ASSERT_TRUE(end) << "still waiting";
    EXPECT_EQ(end->error, websocket::error::closed);
    EXPECT_EQ(end->reason.code, websocket::close_code::try_again_later);
    EXPECT_TRUE(relay.waitFor([](const Stats& s) { return s.waitingControllers == 0 && s.livePeers == 0; }));
    EXPECT_TRUE(relay.hasLine("relay: close controller " + controller.id + " -> " + nobody.id));
    EXPECT_TRUE(relay.hasLine("target not registered within 300 ms"));

    // The host registering later finds nobody waiting and stays registered.
    auto h = relay.registerHost(io, nobody);
    EXPECT_EQ(relay.stats().registered, 1u);
}

TEST(RelayTunnel, AnIdleTunnelIsClosed) {
    Relay relay([](ServerOptions& o) { o.limits.idleTimeout = 300ms; });
    ClientIo io;
    Device host = Device::make(), controller = Device::make();
    auto h = relay.registerHost(io, host);
    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
    ASSERT_TRUE(h && c);
    // Once the ready lines are read neither side sends data, so the 300 ms idle limit runs out.
    EXPECT_TRUE(c->readReady());
    EXPECT_TRUE(h->readReady());
    EXPECT_TRUE(c->waitForEnd());
    EXPECT_TRUE(h->waitForEnd());
    EXPECT_TRUE(relay.waitForLine("relay: close tunnel " + controller.id + " -> " + host.id + ": idle for 0.3 s"));
}

// Each misbehaving peer is closed with its reason; the relay goes on serving others.
TEST(RelayTunnel, MisbehavingPeersAreClosedWithAReason) {
    struct Case {
        const char* name;
        // True makes the offender a controller inside a tunnel; false makes it a host that is
        // registered but not yet joined.
        bool joined;
        std::function<void(WsClient& offender)> act;
        websocket::close_code code;
    };
    // The first case sends 2000 bytes against the limit of 1024 set below. The text write has an
    // empty handler because the outcome is read from the close code, not from the write.
    const Case cases[] = {
        {"frame over the limit", true, [](WsClient& c) { c.write(Bytes(2000, 0x55)); }, websocket::close_code::too_big},
        {"text frame", true, [](WsClient& c) { c.asyncWriteText("hello", [](beast::error_code) {}); },
         websocket::close_code::unknown_data},
        {"data before the ready line", false, [](WsClient& c) { c.write("too early"); }, websocket::close_code::policy_error},
    };
    // One relay serves the whole table, so damage left by one case would show in the next.
    Relay relay([](ServerOptions& o) { o.limits.maxFrameBytes = 1024; });
    ClientIo io;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Device host = Device::make(), controller = Device::make();
        auto h = relay.registerHost(io, host);
        ASSERT_TRUE(h);
        std::unique_ptr<WsClient> c;
        if (tc.joined) {
            c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
            ASSERT_TRUE(c);
            EXPECT_TRUE(c->readReady());
            EXPECT_TRUE(h->readReady());
        }
        // c is null when the case is not joined, so it is dereferenced just in the joined branch.
        WsClient& offender = tc.joined ? *c : *h;
        tc.act(offender);
        auto end = offender.waitForEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->reason.code, tc.code) << end->error.message();
        if (tc.joined) {
            EXPECT_TRUE(h->waitForEnd()) << "the other side stays open";
        }
        // Waits for both counts to reach zero, so the next case starts with no leftover peers.
        EXPECT_TRUE(relay.waitFor([](const Stats& s) { return s.livePeers == 0 && s.registered == 0; }));
    }
    // Still serving.
    relay.expectStillServing(io);
}

// A peer that answers no ping is dropped; one that answers stays registered.
TEST(RelayTunnel, KeepAlivePingsDropSilentHosts) {
    Relay relay([](ServerOptions& o) { o.limits.pingInterval = 100ms; });
    ClientIo io;
    Device live = Device::make(), silent = Device::make();
    auto answering = relay.registerHost(io, live);
    ASSERT_TRUE(answering);
    // Beast answers pings while a read is pending.
    std::vector<std::uint8_t> buf(64);
    bool ended = false;
    // The host is sent no data here, so this read completing would mean that its connection ended.
    answering->asyncReadSome(buf, [&](beast::error_code, std::size_t) { ended = true; });

    // A hand-made host that never reads, so never answers.
    RawSocket raw(io, relay.port());
    ASSERT_TRUE(raw.connected());
    // The closing blank line is left off so that the headers from silent.host() can be added; the
    // send below supplies it.
    std::string request = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: qel-relay-v1\r\n";
    for (const auto& [name, values] : silent.host()) request += name + ": " + values.front() + "\r\n";
    ASSERT_TRUE(raw.send(request + "\r\n"));
    // Proves the hand-made request was accepted, so the later close is the drop of a registered
    // host and not a failed handshake.
    ASSERT_TRUE(relay.waitForLine("relay: register " + silent.id));

    const std::string dropped = "relay: close host " + silent.id;
    // The client side runs while waiting, so the answering host keeps answering.
    EXPECT_TRUE(io.runUntil([&] { return relay.hasLine(dropped); }));
    EXPECT_TRUE(relay.hasLine("no answer to keep-alive ping"));
    EXPECT_FALSE(ended);
    EXPECT_EQ(relay.stats().registered, 1u);
    EXPECT_EQ(httpGet(io, relay.port(), "/api/presence").body, R"({"online":[")" + live.id + R"("]})");
}

TEST(RelayTunnel, StoppingClosesEveryPeerAsGoingAway) {
    // Long enough that the lonely controller is still waiting when the relay stops; a shorter wait
    // could close it with try_again_later instead.
    Relay relay([](ServerOptions& o) { o.limits.joinWait = 10s; });
    ClientIo io;
    Device host = Device::make(), waitingHost = Device::make(), controller = Device::make(),
           lonely = Device::make(), nobody = Device::make();
    auto h = relay.registerHost(io, host);
    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
    auto w = relay.registerHost(io, waitingHost);
    auto l = mustConnect(io, relay.port(), relay.as(lonely.controller(nobody)));
    ASSERT_TRUE(h && c && w && l);
    EXPECT_TRUE(c->readReady());
    EXPECT_TRUE(h->readReady());
    // Being connected does not yet show that the relay has queued this controller, so its counter
    // is checked before stopping.
    ASSERT_TRUE(relay.waitFor([](const Stats& s) { return s.waitingControllers == 1; }));

    // stop() waits for the close handshakes, which need this thread to run the clients.
    std::thread stopper([&] { relay.server().stop(); });
    // Covers a joined pair, a host with no controller and a controller with no host.
    for (WsClient* peer : {h.get(), c.get(), w.get(), l.get()}) {
        auto end = peer->waitForEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->reason.code, websocket::close_code::going_away);
    }
    // stop() has returned after this, so the log and the counters below are read directly without
    // polling.
    stopper.join();
    EXPECT_TRUE(relay.hasLine("relay: close tunnel " + controller.id + " -> " + host.id + ": relay stopping"));
    EXPECT_TRUE(relay.hasLine("relay: close host " + waitingHost.id));
    EXPECT_EQ(relay.stats().livePeers, 0u);
}

}  // namespace
}  // namespace brindle::relay::testing
