// What the relay accepts and refuses at the HTTP and WebSocket level: the refusals with their
// statuses and counters, the exact upgrade answer and frames on the wire, presence, limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "relay_fixture.h"
#include "relay_server/refusal.h"

namespace brindle::relay::testing {
namespace {

// The token has 47 characters and ends in 9, so the wrong token case below can replace the last
// character with Y and be sure that it differs.
const std::string kToken = "tok_" + std::string(40, 'x') + "-Z9";

// One result shape for WebSocket attempts and plain HTTP requests, so that a single table of cases
// can hold both.
struct Answer {
    int status = 0;
    std::string body;
};

// Turns an upgrade attempt into an Answer. A handshake that succeeds is reported as 101 and its
// client is dropped on return, so a request that should have been refused shows up as a wrong
// status. Without a client the error must be empty: the relay has to answer with HTTP, not merely
// drop the connection.
Answer upgrade(ClientIo& io, std::uint16_t port, const ConnectOptions& o) {
    auto a = connect(io, port, o);
    if (a.client) return {101, {}};
    EXPECT_TRUE(a.error.empty()) << a.error;
    return {a.status, a.body};
}

Answer fromHttp(const HttpAnswer& a) {
    EXPECT_TRUE(a.error.empty()) << a.error;
    return {a.status, a.body};
}

// Replaces all values of the header with this one. It doesn't sign again, so a header changed
// after signing leaves the old signature in place, which several cases below rely on.
void set(relayauth::Headers& h, std::string_view name, std::string value) { h[std::string(name)] = {std::move(value)}; }

// Every kind of refusal answers its status with a body, is counted once under its kind and
// leaves the relay serving; a host without the key of an ID cannot take that ID's place.
TEST(RelayRequests, EachRefusalAnswersItsStatusAndIsCounted) {
    Relay relay([](ServerOptions& o) { o.token = kToken; });
    ClientIo io;
    const std::uint16_t port = relay.port();
    Device victim = Device::make(), attacker = Device::make(), controller = Device::make();
    auto victimHost = relay.registerHost(io, victim, relay.as(victim.host(), kToken));
    ASSERT_TRUE(victimHost);

    std::vector<std::string> secrets = {kToken};  // must never reach a log line
    // Notes the nonce and signature of the headers and hands them back unchanged, so the end of
    // the test can search the log for them. at() throws when either header is absent, so headers
    // that lack one can't go through here.
    auto signedAs = [&](relayauth::Headers h) {
        secrets.push_back(h.at(std::string(relayauth::kNonceHeader)).front());
        secrets.push_back(h.at(std::string(relayauth::kSignatureHeader)).front());
        return h;
    };
    auto withToken = [&](relayauth::Headers h) { return relay.as(signedAs(std::move(h)), kToken); };
    std::unique_ptr<WsClient> firstOfReplay;

    struct Case {
        const char* name;
        std::function<Answer()> send;
        int status;
        RefusalKind kind;
    };
    // The cases run in this order against one relay and capture the test's locals by reference.
    // The nonces and signatures they send pile up in secrets as they run.
    const std::vector<Case> cases = {
        {"bad signature",
         [&] {
             auto h = attacker.host();
             auto& sig = h[std::string(relayauth::kSignatureHeader)].front();
             // An A becomes B and any other character becomes A, so the signature is sure to
             // change while its length stays the same.
             sig[10] = sig[10] == 'A' ? 'B' : 'A';
             return upgrade(io, port, withToken(h));
         },
         403, RefusalKind::badSignature},
        {"signed for another path",
         [&] { return upgrade(io, port, withToken(attacker.sign("host", {}, "/elsewhere"))); }, 403,
         RefusalKind::badSignature},
        {"stale timestamp",
         [&] {
             // Ten minutes is twice the default time window of 300 seconds. The next case signs as
             // far ahead, so the window is tested on both sides.
             return upgrade(io, port,
                            withToken(attacker.sign("host", {}, "/relay", std::chrono::system_clock::now() - 10min)));
         },
         403, RefusalKind::staleTimestamp},
        {"timestamp from the future",
         [&] {
             return upgrade(io, port,
                            withToken(attacker.sign("host", {}, "/relay", std::chrono::system_clock::now() + 10min)));
         },
         403, RefusalKind::staleTimestamp},
        {"device ID not derived from the key",
         [&] {
             // The headers still carry the attacker's own public key and only the ID is the
             // victim's, so the ID doesn't belong to the key.
             auto h = attacker.host();
             set(h, relayauth::kDeviceIDHeader, victim.id);
             return upgrade(io, port, withToken(h));
         },
         403, RefusalKind::foreignKey},
        {"second host with the victim's public key but not its private key",
         [&] {
             // Here the ID and the public key do belong together, so the refusal has to come from
             // the signature, which was made with the attacker's private key.
             auto h = attacker.host();
             set(h, relayauth::kDeviceIDHeader, victim.id);
             set(h, relayauth::kPublicKeyHeader, base64UrlEncode(victim.keys.publicKey));
             return upgrade(io, port, withToken(h));
         },
         403, RefusalKind::badSignature},
        {"replayed nonce",
         [&] {
             // Signed once and sent twice, so both requests carry the same nonce. The first has to
             // succeed, or the second would prove nothing about replay.
             auto h = signedAs(attacker.host());
             auto first = connect(io, port, relay.as(h, kToken));
             EXPECT_TRUE(first.client) << "the first use must pass: " << first.status << " " << first.body;
             // Moved to a variable outside the table, so the first connection stays open while the
             // replay is sent and until the test ends.
             firstOfReplay = std::move(first.client);
             return upgrade(io, port, relay.as(h, kToken));
         },
         403, RefusalKind::replayed},
        {"missing token", [&] { return upgrade(io, port, relay.as(signedAs(attacker.host()))); }, 401,
         RefusalKind::missingToken},
        {"wrong token",
         [&] {
             std::string wrong = kToken;
             // Same length and same first 46 characters as the real token, so only a comparison
             // that reaches the last character refuses it.
             wrong.back() = 'Y';
             return upgrade(io, port, relay.as(signedAs(attacker.host()), wrong));
         },
         401, RefusalKind::wrongToken},
        {"no subprotocol",
         [&] {
             auto o = withToken(attacker.host());
             o.subprotocol.reset();
             return upgrade(io, port, o);
         },
         400, RefusalKind::badSubprotocol},
        {"another subprotocol",
         [&] {
             auto o = withToken(attacker.host());
             o.subprotocol = "qel-relay-v2";
             return upgrade(io, port, o);
         },
         400, RefusalKind::badSubprotocol},
        {"subprotocol in other letter case",
         [&] {
             auto o = withToken(attacker.host());
             o.subprotocol = "QEL-RELAY-V1";
             return upgrade(io, port, o);
         },
         400, RefusalKind::badSubprotocol},
        {"unknown path",
         [&] {
             // The request is also signed for the path it asks for, so the signature fits and the
             // unknown path is the only thing wrong.
             auto o = withToken(attacker.sign("host", {}, "/elsewhere"));
             o.target = "/elsewhere";
             return upgrade(io, port, o);
         },
         404, RefusalKind::unknownPath},
        {"controller without a valid target",
         [&] {
             // The target is replaced after signing, so the signature no longer fits either. The
             // expected kind is still badIdentity: a malformed target is reported ahead of a bad
             // signature.
             auto h = controller.controller(victim);
             set(h, relayauth::kTargetHeader, "nobody");
             return upgrade(io, port, withToken(h));
         },
         403, RefusalKind::badIdentity},
        {"identity header missing",
         [&] {
             // This goes to relay.as directly because signedAs would throw on the erased signature
             // header. The nonce of this request is therefore not among the secrets.
             auto h = attacker.host();
             h.erase(std::string(relayauth::kSignatureHeader));
             return upgrade(io, port, relay.as(h, kToken));
         },
         403, RefusalKind::badIdentity},
        {"not a WebSocket upgrade",
         [&] {
             // The token is sent along so that the missing upgrade, and not a missing token,
             // decides the answer.
             return fromHttp(httpGet(io, port, "/relay", std::string(relayauth::kTokenHeader) + ": " + kToken + "\r\n"));
         },
         426, RefusalKind::notUpgrade},
        {"header section too large",
         [&] { return fromHttp(httpGet(io, port, "/relay", "X-Filler: " + std::string(20'000, 'a') + "\r\n")); }, 431,
         RefusalKind::headerTooLarge},
        {"malformed HTTP", [&] { return fromHttp(rawExchange(io, port, "HELLO THERE\r\n\r\n")); }, 400,
         RefusalKind::badRequest},
    };

    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Taken before the request is sent, because the checks below compare against these counts
        // and the relay is shared by all the cases.
        const Stats before = relay.stats();
        Answer a = tc.send();
        EXPECT_EQ(a.status, tc.status);
        EXPECT_FALSE(a.body.empty());
        // The answer can reach the client before the count is visible here, so this waits. Once
        // the kind has gone up by one, the total going up by exactly one shows that no other kind
        // was counted as well.
        EXPECT_TRUE(relay.waitFor([&](const Stats& s) { return s.refused(tc.kind) == before.refused(tc.kind) + 1; }));
        EXPECT_EQ(relay.stats().refusedInAll(), before.refusedInAll() + 1);
        EXPECT_TRUE(relay.hasLine(std::string(" ") + std::to_string(tc.status) + " " + std::string(refusalName(tc.kind))));
    }

    // The victim is still the registered host of its ID, and a controller reaches it.
    auto presence = httpGet(io, port, "/api/presence", std::string(relayauth::kTokenHeader) + ": " + kToken + "\r\n");
    // The forged requests for this ID must not have pushed out its real host. Presence shows the
    // ID as listed, and the ready lines below show that the original connection is the one a
    // controller reaches.
    EXPECT_NE(presence.body.find(victim.id), std::string::npos) << presence.body;
    auto c = mustConnect(io, port, withToken(controller.controller(victim)));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->readReady());
    EXPECT_TRUE(victimHost->readReady());

    for (const auto& line : relay.lines())
        for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The answer to an upgrade, and the relay's frames, byte for byte.
TEST(RelayRequests, UpgradeAnswerAndFramesOnTheWire) {
    // No token is configured, so the handwritten request below needs no token header.
    Relay relay;
    ClientIo io;
    Device host = Device::make(), controller = Device::make();
    // A plain socket lets the test see the header lines, mask bit and frame boundaries that a
    // WebSocket client would hide.
    RawSocket raw(io, relay.port());
    ASSERT_TRUE(raw.connected());
    // The key and accept value of RFC 6455's example.
    std::string request = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: chat, qel-relay-v1\r\n";
    // Header names in any letter case.
    for (const auto& [name, values] : host.host()) request += asciiUpper(name) + ": " + values.front() + "\r\n";
    // The added empty line ends the header section. The request offers chat before qel-relay-v1
    // and has Upgrade as the second Connection value, so the relay has to search both lists
    // instead of reading the first entry.
    ASSERT_TRUE(raw.send(request + "\r\n"));
    auto head = raw.readHeaders();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
    for (const char* line : {"\r\nUpgrade: websocket\r\n", "\r\nConnection: Upgrade\r\n",
                             "\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n",
                             "\r\nSec-WebSocket-Protocol: qel-relay-v1\r\n"})
        EXPECT_NE(head->find(line), std::string::npos) << "missing " << line << " in\n" << *head;
    // The controller connects only after this line, so it finds a host that is already registered.
    ASSERT_TRUE(relay.waitForLine("relay: register " + host.id));

    auto c = mustConnect(io, relay.port(), relay.as(controller.controller(host)));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->readReady());
    // Takes a frame from the bytes already read and goes back to the socket only when they hold no
    // whole frame. Frames that arrive in one read therefore come out one at a time, and bytes read
    // along with the answer's headers are not lost. It gives nullopt when no more bytes can be
    // read.
    auto next = [&]() -> std::optional<Frame> {
        for (;;) {
            if (auto f = takeFrame(raw.bytes)) return f;
            if (!raw.readAtLeast(raw.bytes.size() + 1)) return std::nullopt;
        }
    };
    // The ready line: one unmasked, final, binary frame.
    auto ready = next();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->fin);
    EXPECT_FALSE(ready->masked);
    // Opcode 2 is a binary frame. Further down, 9 is a ping, 10 a pong and 8 a close.
    EXPECT_EQ(ready->opcode, 2);
    EXPECT_EQ(toString(ready->payload), "QEL-RELAY-READY-V1\n");

    // A ping is answered with the same payload.
    ASSERT_TRUE(raw.send(maskedFrame(9, asBytes("abc"))));
    auto pong = next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_FALSE(pong->masked);
    EXPECT_EQ(toString(pong->payload), "abc");

    ASSERT_TRUE(raw.send(maskedFrame(2, asBytes("hello"))));
    auto got = c->readExactly(5);
    ASSERT_TRUE(got);
    EXPECT_EQ(toString(*got), "hello");

    // The controller's 70,000 bytes arrive as unfragmented binary frames of at most 64 KiB.
    Bytes big(70'000);
    // The cast keeps the low 8 bits: index 36 gives 252 and index 37 gives 259, stored as 3.
    // Neighbouring bytes differ, so a dropped or shifted byte shows in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(c->write(big));
    Bytes joined;
    // At 65,536 bytes a frame, 70,000 bytes need at least two, and the relay may cut them smaller.
    // The loop therefore counts bytes, not frames, and a missing frame ends the test through the
    // assertion.
    while (joined.size() < big.size()) {
        auto f = next();
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->fin);
        EXPECT_FALSE(f->masked);
        EXPECT_EQ(f->opcode, 2);
        EXPECT_LE(f->payload.size(), 65536u);
        joined.insert(joined.end(), f->payload.begin(), f->payload.end());
    }
    EXPECT_EQ(joined, big);

    // A close (here without a code, as a PC sends it) is echoed, and the controller's side is
    // closed too.
    ASSERT_TRUE(raw.send(maskedFrame(8, {})));
    auto echo = next();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->opcode, 8);
    EXPECT_TRUE(raw.waitForClose());
    auto end = c->waitForEnd();
    ASSERT_TRUE(end) << ::testing::PrintToString(relay.lines());
    EXPECT_EQ(end->error, websocket::error::closed);
    // up counts controller to host, the 70,000 bytes, and down counts host to controller, the 5
    // bytes of hello. The 3 bytes of the ping went the same way as hello but are not in the count.
    EXPECT_TRUE(relay.waitForLine("relay: close tunnel " + controller.id + " -> " + host.id + ": host closed up=70000 down=5"));
}

TEST(RelayRequests, PresenceListsWaitingHostsBehindTheToken) {
    Relay relay([](ServerOptions& o) { o.token = kToken; });
    ClientIo io;
    Device a = Device::make(), b = Device::make();
    // registerHost returns once the relay has logged the registration, so both hosts can be
    // expected in the first presence answer.
    auto ha = relay.registerHost(io, a, relay.as(a.host(), kToken));
    auto hb = relay.registerHost(io, b, relay.as(b.host(), kToken));
    ASSERT_TRUE(ha && hb);
    const std::string tokenLine = std::string(relayauth::kTokenHeader) + ": " + kToken + "\r\n";

    auto answer = httpGet(io, relay.port(), "/api/presence", tokenLine);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    // parse, at and get throw on a body of another shape, which also fails the test.
    auto ids = nlohmann::json::parse(answer.body).at("online").get<std::vector<std::string>>();
    std::vector<std::string> want = {a.id, b.id};
    std::sort(want.begin(), want.end());
    // The IDs are random from run to run, so the expected list is sorted. The endpoint has to list
    // them in that order, not in the order of registration.
    EXPECT_EQ(ids, want);

    struct Case {
        const char* name;
        std::string target, headers;
        int status;
    };
    const Case refused[] = {
        {"no token", "/api/presence", "", 401},
        {"wrong token", "/api/presence", std::string(relayauth::kTokenHeader) + ": " + std::string(40, 'q') + "\r\n", 401},
        {"other path", "/api/presence/all", tokenLine, 404},
    };
    for (const auto& tc : refused) {
        SCOPED_TRACE(tc.name);
        auto r = httpGet(io, relay.port(), tc.target, tc.headers);
        EXPECT_EQ(r.status, tc.status);
        // A refusal must not give away who is online.
        EXPECT_EQ(r.body.find(a.id), std::string::npos);
    }
    // The path and the token are both right here, so the method alone leads to the 404.
    auto post = rawExchange(io, relay.port(), "POST /api/presence HTTP/1.1\r\nHost: x\r\n" + tokenLine +
                                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(post.status, 404);

    // A host that leaves is no longer listed.
    EXPECT_TRUE(ha->close());
    // The relay removes the host on its own threads, so presence is asked only once its count has
    // dropped to one.
    EXPECT_TRUE(relay.waitFor([](const Stats& s) { return s.registered == 1; }));
    EXPECT_EQ(httpGet(io, relay.port(), "/api/presence", tokenLine).body, R"({"online":[")" + b.id + R"("]})");
}

// Each limit refuses with its status while the relay keeps serving, and frees up again.
TEST(RelayRequests, LimitsRefuseWithoutHarm) {
    struct Case {
        const char* name;
        std::function<void(Limits&)> tweak;
        // Only the tunnel case needs controllers. They wait for a target that never registers, and
        // the case expects such waiting controllers to use up tunnel places.
        bool fillWithControllers;  // else with hosts
        int status;
        RefusalKind kind;
    };
    const Case cases[] = {
        {"connections per address", [](Limits& l) { l.maxPerAddress = 2; }, false, 429, RefusalKind::addressLimit},
        {"connections in all", [](Limits& l) { l.maxConnections = 2; }, false, 503, RefusalKind::connectionLimit},
        {"registrations", [](Limits& l) { l.maxRegistrations = 2; }, false, 503, RefusalKind::registrationLimit},
        {"tunnels", [](Limits& l) { l.maxTunnels = 2; }, true, 503, RefusalKind::tunnelLimit},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Relay relay([&](ServerOptions& o) {
            tc.tweak(o.limits);
            // Long enough that waiting controllers are not dropped for lack of a host while the
            // test fills the limit and tries one more.
            o.limits.joinWait = 10s;
        });
        ClientIo io;
        std::vector<std::unique_ptr<WsClient>> held;
        Device target = Device::make();
        for (int i = 0; i < 2; ++i) {
            Device d = Device::make();
            held.push_back(tc.fillWithControllers ? mustConnect(io, relay.port(), relay.as(d.controller(target)))
                                                  : relay.registerHost(io, d));
            ASSERT_TRUE(held.back());
        }
        Device extra = Device::make();
        // Two connections are held and the limit is 2, so this third one is the first over it.
        auto a = connect(io, relay.port(),
                         relay.as(tc.fillWithControllers ? extra.controller(target) : extra.host()));
        EXPECT_FALSE(a.client);
        EXPECT_EQ(a.status, tc.status) << a.error;
        EXPECT_EQ(relay.stats().refused(tc.kind), 1u);

        // Room again once the holders leave.
        held.clear();
        // The closing check needs two connections at once, a host and a controller. With a limit
        // of 2, one leftover connection would get it refused, so both counts have to reach zero
        // first.
        ASSERT_TRUE(relay.waitFor([](const Stats& s) { return s.livePeers == 0 && s.connections == 0; }));
        relay.expectStillServing(io);
    }
}

// A connection that does not finish its request in time is closed and counted.
TEST(RelayRequests, SlowRequestsAreClosedAfterTheRequestTimeout) {
    Relay relay([](ServerOptions& o) { o.limits.requestTimeout = 200ms; });
    ClientIo io;
    // Two ways to stall: one sends nothing at all, the other sends two header lines but never the
    // empty line that ends them.
    RawSocket silent(io, relay.port()), partial(io, relay.port());
    ASSERT_TRUE(silent.connected() && partial.connected());
    ASSERT_TRUE(partial.send("GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(partial.waitForClose());
    // Both must be counted under the timeout and both connections released, since a closed socket
    // alone would not show that the relay let go of its own side.
    EXPECT_TRUE(relay.waitFor([](const Stats& s) {
        return s.refused(RefusalKind::requestTimeout) == 2 && s.connections == 0;
    }));
}

}  // namespace
}  // namespace brindle::relay::testing
