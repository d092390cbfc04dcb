// Two engines on loopback with real TCP and TLS: pairing, trust, reconnection and sessions.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"
#include "core/relayauth/device_id.h"
#include "core/net/tls.h"
#include "core/transport/framed_conn.h"
#include "platform/network.h"
#include "support/engine_peer.h"
#include "support/recording_media.h"
#include "support/resources.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::config;
using namespace brindle::identity;
using namespace brindle::protocol;
using namespace brindle::host;

using namespace std::chrono_literals;
using testing::Peer;

using testing::loopback;
using testing::network;

// Pairs `controller` with `host` and waits until the session is up.
void pair(Peer& controller, Peer& host, int port) {
    auto mark = controller.log().mark();
    ASSERT_TRUE(controller.engine().Connect(loopback(port), host.code()));
    auto outcome = controller.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    EXPECT_EQ(outcome->text, "Connected securely to host-pc");
}

// Ends the controller's session and waits for both reports: the call's own and the session
// task's, so that later waits see only new lines.
void disconnect(Peer& controller) {
    auto before = controller.log().connections().size();
    auto mark = controller.log().mark();
    controller.engine().DisconnectClient();
    ASSERT_TRUE(controller.log().waitConnections(before + 2));
    ASSERT_TRUE(controller.log().waitClient(ClientEventKind::disconnected, mark, 30s, 2));
}

// A wrong code that is certainly not the host's current one.
std::string wrongCode(Peer& host) { return host.code() == "000000" ? "111111" : "000000"; }

// The one line that an attempt from `controller` ends with, and what it means.
ClientEvent attemptEvent(Peer& controller, int port, const std::string& code) {
    auto mark = controller.log().mark();
    EXPECT_TRUE(controller.engine().Connect(loopback(port), code));
    auto outcome = controller.log().waitOutcome(mark);
    if (!outcome) {
        ClientEvent none;
        none.text = "(no outcome)";
        return none;
    }
    return *outcome;
}


TEST(Engine, FirstPairingStoresTrustThenReconnectsWithoutCode) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    auto ready = host.log().waitHost(HostEventKind::listening);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->text, "Ready on this network (port " + std::to_string(port) + ") • Internet relay not configured");
    EXPECT_TRUE(ready->listening);
    EXPECT_EQ(ready->relay, RelayHosting::notConfigured);
    std::string code = host.code();
    auto codesBefore = host.log().codes().size();

    auto hostMark = host.log().mark();
    pair(ctrl, host, port);
    auto started = host.log().waitHost(HostEventKind::sessionStarted, hostMark);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->text, "Connected: ctrl-pc");
    EXPECT_EQ(started->peerID, ctrl.deviceID());
    EXPECT_EQ(started->sessions, 1);
    EXPECT_EQ(ctrl.engine().ActiveRemote(), std::make_pair(host.deviceID(), std::string("host-pc")));
    ASSERT_TRUE(ctrl.log().waitConnections(1));
    EXPECT_EQ(ctrl.log().connections()[0], std::make_pair(true, std::string("host-pc")));

    // The code admitted one controller and was replaced at once.
    EXPECT_NE(host.code(), code);
    EXPECT_GT(host.log().codes().size(), codesBefore);

    auto hostRecord = host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller);
    ASSERT_TRUE(hostRecord.has_value());
    EXPECT_EQ(hostRecord->Name, "ctrl-pc");
    EXPECT_EQ(hostRecord->PublicKey, ctrl.store().Snapshot().PublicKey);
    EXPECT_EQ(hostRecord->CertFingerprint, "");
    EXPECT_EQ(hostRecord->LastAddress, "127.0.0.1");
    auto ctrlRecord = ctrl.store().FindTrusted(host.deviceID(), DeviceRole::host);
    ASSERT_TRUE(ctrlRecord.has_value());
    EXPECT_EQ(ctrlRecord->LastAddress, loopback(port));
    EXPECT_EQ(ctrlRecord->CertFingerprint, fingerprintDER(host.store().Identity().certificate.chain.front()));
    EXPECT_EQ(ctrl.store().PinnedHost(), host.deviceID());
    EXPECT_GE(ctrl.log().trustedChanged(), 1);
    EXPECT_GE(host.log().trustedChanged(), 1);

    hostMark = host.log().mark();
    auto ctrlMark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    auto disconnected = ctrl.log().waitClient(ClientEventKind::disconnected, ctrlMark);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->text, "Disconnected");
    auto ended = host.log().waitHost(HostEventKind::sessionEnded, hostMark);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "Ready on this network (port " + std::to_string(port) + ") • remote session ended");
    EXPECT_EQ(ended->sessions, 0);
    EXPECT_EQ(ctrl.engine().ActiveRemote(), std::make_pair(std::string(), std::string()));

    // Trusted now: no code needed, and the host's code stays as it is.
    std::string codeNow = host.code();
    ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
    auto again = ctrl.log().waitOutcome(ctrlMark);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "Connected securely to host-pc");
    EXPECT_EQ(again->peerID, host.deviceID());
    EXPECT_EQ(host.code(), codeNow);
    EXPECT_EQ(ctrl.engine().Connect(loopback(port), "").error().message(), "a remote connection is already active");
}

TEST(Engine, WrongCodesAreCountedAndTheFifthLocksPairing) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    Peer friendPc("friend-pc", network());
    int port = host.listen();
    pair(friendPc, host, port);
    disconnect(friendPc);

    for (int i = 0; i < 4; ++i) {
        auto refused = attemptEvent(ctrl, port, wrongCode(host));
        EXPECT_EQ(refused.text, "Connection rejected: This device is not trusted. Use the current pairing code.");
        EXPECT_EQ(refused.failure, ClientFailure::notTrusted);
    }
    std::string codeBefore = host.code();
    auto locking = attemptEvent(ctrl, port, wrongCode(host));
    EXPECT_EQ(locking.text, "Connection rejected: Too many incorrect pairing attempts. A new pairing code was issued.");
    EXPECT_EQ(locking.failure, ClientFailure::pairingLocked);
    EXPECT_NE(host.code(), codeBefore);
    // Locked: even the right code is refused, without counting.
    auto locked = attemptEvent(ctrl, port, host.code());
    EXPECT_EQ(locked.text, "Connection rejected: too many incorrect pairing attempts; try again shortly");
    EXPECT_EQ(locked.failure, ClientFailure::pairingLocked);
    // A trusted controller is still admitted.
    auto mark = friendPc.log().mark();
    ASSERT_TRUE(friendPc.engine().ConnectTrusted(host.deviceID()));
    auto admitted = friendPc.log().waitOutcome(mark);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->text, "Connected securely to host-pc");
}

TEST(Engine, NoCodeForAnUntrustedHostIsRefusedBeforeTheHello) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    for (const char* code : {"", "12345", "12a456"}) {
        auto refused = attemptEvent(ctrl, port, code);
        EXPECT_EQ(refused.text, "This computer is not trusted. Enter the six-digit pairing code shown on it.");
        EXPECT_EQ(refused.failure, ClientFailure::pairingCodeNeeded);
    }
    // Nothing reached the host's limiter: the right code still works.
    pair(ctrl, host, port);
}

TEST(Engine, TrustedControllerWithAnotherKeyIsRefusedAndNotCounted) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    TrustedDevice forged;
    forged.ID = ctrl.deviceID();
    forged.Name = "ctrl-pc";
    forged.Role = DeviceRole::controller;
    forged.PublicKey = std::string(43, 'A');
    ASSERT_TRUE(host.store().UpsertTrusted(forged));
    for (int i = 0; i < 6; ++i) {
        auto refused = attemptEvent(ctrl, port, host.code());
        EXPECT_EQ(refused.text, "Connection rejected: Trusted-device key mismatch");
        EXPECT_EQ(refused.failure, ClientFailure::rejected);
    }
    // Without the record that controller must pair again.
    ASSERT_TRUE(host.store().RevokeTrusted(ctrl.deviceID(), DeviceRole::controller));
    pair(ctrl, host, port);
}

// A host that forgot this PC refuses it; pairing again with the host's code (by its ID, which
// goes the LAN first, or by its address) proves the code although this PC trusts the host, and
// replaces the record. A wrong code changes nothing here.
TEST(Engine, PairingAgainWithAHostThatForgotThisPC) {
    for (bool byID : {true, false}) {
        SCOPED_TRACE(byID ? "by ID" : "by address");
        Peer host("host-pc", network());
        Peer ctrl("ctrl-pc", network());
        int port = host.listen();
        pair(ctrl, host, port);
        ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted));  // its record is written
        disconnect(ctrl);
        ASSERT_TRUE(ctrl.store().RenameTrusted(host.deviceID(), DeviceRole::host, "Office"));
        ASSERT_TRUE(host.store().RevokeTrusted(ctrl.deviceID(), DeviceRole::controller));
        const auto before = *ctrl.store().FindTrusted(host.deviceID(), DeviceRole::host);

        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
        auto refused = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->failure, ClientFailure::notTrusted) << refused->text;
        EXPECT_EQ(refused->peerID, host.deviceID());

        const std::string target = byID ? host.deviceID() : loopback(port);
        mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().PairAgain(target, wrongCode(host)));
        auto wrong = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->failure, ClientFailure::notTrusted) << wrong->text;
        EXPECT_EQ(ctrl.store().FindTrusted(host.deviceID(), DeviceRole::host)->LastSeen, before.LastSeen);

        mark = ctrl.log().mark();
        const auto hostMark = host.log().mark();
        ASSERT_TRUE(ctrl.engine().PairAgain(target, host.code()));
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
        ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
        EXPECT_TRUE(host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller));
        auto after = ctrl.store().FindTrusted(host.deviceID(), DeviceRole::host);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->AddedAt, before.AddedAt);
        EXPECT_EQ(after->DisplayName, "Office");  // the name given here stays
        EXPECT_EQ(ctrl.store().Snapshot().TrustedDevices.size(), 1u);
    }
}

TEST(Engine, HostWhoseIdentityChangedIsRefused) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pair(ctrl, host, port);
    disconnect(ctrl);
    auto record = ctrl.store().FindTrusted(host.deviceID(), DeviceRole::host).value();

    // Same address, another certificate pinned: refused inside TLS.
    record.CertFingerprint = std::string(95, 'A');
    ASSERT_TRUE(ctrl.store().UpsertTrusted(record));
    auto pinned = attemptEvent(ctrl, port, "");
    EXPECT_EQ(pinned.text, "Connection failed: the remote computer certificate changed; remove and pair it again");
    EXPECT_EQ(pinned.failure, ClientFailure::identityChanged);

    // Reached through another address with another key on record: refused before the hello.
    record.LastAddress = record.LanAddress = "elsewhere:1";
    record.PublicKey = std::string(43, 'B');
    ASSERT_TRUE(ctrl.store().UpsertTrusted(record));
    auto blocked = attemptEvent(ctrl, port, host.code());
    EXPECT_EQ(blocked.text, "connection blocked: trusted host identity changed");
    EXPECT_EQ(blocked.failure, ClientFailure::identityChanged);
}

TEST(Engine, SecondControllerDisplacesTheFirst) {
    Peer host("host-pc", network());
    Peer first("first-pc", network());
    Peer second("second-pc", network());
    int port = host.listen();
    pair(first, host, port);
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted));
    auto firstMark = first.log().mark();
    auto hostMark = host.log().mark();
    pair(second, host, port);
    EXPECT_TRUE(first.log().waitClient(ClientEventKind::disconnected, firstMark));
    auto started = host.log().waitHost(HostEventKind::sessionStarted, hostMark);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->text, "Connected: second-pc");
    ASSERT_TRUE(first.log().waitConnections(2));
    EXPECT_EQ(first.log().connections().back(), std::make_pair(false, std::string()));
    // The displaced session's end must not claim the host is idle again.
    auto hostLines = host.log().statuses();
    EXPECT_EQ(hostLines.back().text, "Connected: second-pc");
    for (const auto& e : host.log().events()) {
        const auto* h = std::get_if<HostEvent>(&e);
        EXPECT_FALSE(h && h->kind == HostEventKind::sessionEnded) << h->text;
    }
}

TEST(Engine, TwoControllersRacingWithOneCodeAdmitOnlyOne) {
    Peer host("host-pc", network());
    Peer a("a-pc", network());
    Peer b("b-pc", network());
    int port = host.listen();
    std::string code = host.code();
    auto ma = a.log().mark(), mb = b.log().mark();
    ASSERT_TRUE(a.engine().Connect(loopback(port), code));
    ASSERT_TRUE(b.engine().Connect(loopback(port), code));
    auto ra = a.log().waitOutcome(ma).value_or(ClientEvent{});
    auto rb = b.log().waitOutcome(mb).value_or(ClientEvent{});
    int admitted = (ra.kind == ClientEventKind::connected) + (rb.kind == ClientEventKind::connected);
    EXPECT_EQ(admitted, 1) << ra.text << " / " << rb.text;
    EXPECT_TRUE(ra.text == "Connection rejected: This device is not trusted. Use the current pairing code." ||
                rb.text == "Connection rejected: This device is not trusted. Use the current pairing code.")
        << ra.text << " / " << rb.text;
}

TEST(Engine, StopListenerEndsSessionsWithoutADisconnectMessage) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pair(ctrl, host, port);
    auto ctrlMark = ctrl.log().mark();
    auto hostMark = host.log().mark();
    host.engine().StopListener();
    EXPECT_FALSE(host.engine().IsListening());
    auto stopped = host.log().waitHost(HostEventKind::stopped, hostMark);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->text, "Connections are off");
    EXPECT_FALSE(stopped->listening);
    EXPECT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    // Stopping again still reports.
    hostMark = host.log().mark();
    host.engine().StopListener();
    auto again = host.log().waitHost(HostEventKind::stopped, hostMark, 1s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "Connections are off");
}

TEST(Engine, ListenerRulesAndTheLoopbackFallback) {
    Peer host("host-pc", network());
    EXPECT_EQ(host.engine().StartListener(0).error().message(), "listen port must be between 1 and 65535");
    EXPECT_EQ(host.engine().StartListener(65536).error().message(), "listen port must be between 1 and 65535");

    auto taken = network().listen("", 0);
    ASSERT_TRUE(taken.has_value());
    int port = (*taken)->port();
    auto mark = host.log().mark();
    ASSERT_TRUE(host.engine().StartListener(port));
    EXPECT_TRUE(host.engine().IsListening());
    EXPECT_NE(host.engine().BoundPort(), port);
    auto ready = host.log().waitHost(HostEventKind::listening, mark);
    ASSERT_TRUE(ready);
    // It says so: no other computer can reach this port.
    const std::string boundText = std::to_string(host.engine().BoundPort());
    EXPECT_EQ(ready->text, "Ready only on this computer (port " + boundText + "; port " + std::to_string(port) +
                               " is in use) • Internet relay not configured");
    EXPECT_EQ(ready->port, port);
    EXPECT_TRUE(ready->localOnly);
    EXPECT_EQ(ready->boundPort, host.engine().BoundPort());
    EXPECT_EQ(host.store().Snapshot().ListenPort, port);
    // Already listening: success, and nothing changes.
    int bound = host.engine().BoundPort();
    ASSERT_TRUE(host.engine().StartListener(port + 1));
    EXPECT_EQ(host.engine().BoundPort(), bound);
    // Controllers on this machine still reach it.
    Peer ctrl("ctrl-pc", network());
    pair(ctrl, host, bound);
}

using testing::RecordingMedia;

TEST(Engine, InputArrivesSanitizedAndInOrder) {
    auto media = std::make_shared<RecordingMedia>();
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    using K = InputKind;
    EXPECT_EQ(ctrl.engine().SendInput({K::move, 1, 1}).error().message(), "not connected");
    pair(ctrl, host, port);

    EXPECT_EQ(ctrl.engine().SendInput({K::key, 0, 0, 0, true, 256}).error().message(),
              "input event carried nothing to apply");
    std::vector<InputEvent> sent = {
        {K::move, -5, 12000}, {K::button, 0, 0, 1, true}, {K::key, 0, 0, 0, true, 65},
        {K::wheel, 0, 0, 0, false, 0, -5000}, {K::key, 0, 0, 0, false, 65}, {K::button, 100, 200, 1, false},
    };
    for (const auto& e : sent) ASSERT_TRUE(ctrl.engine().SendInput(e));
    ASSERT_TRUE(media->waitEvents(sent.size()));
    std::vector<InputEvent> expected = {
        {K::move, 0, 9999}, {K::button, 0, 0, 1, true}, {K::key, 0, 0, 0, true, 65},
        {K::wheel, 0, 0, 0, false, 0, -1200}, {K::key, 0, 0, 0, false, 65}, {K::button, 100, 200, 1, false},
    };
    std::lock_guard lk(media->mu);
    ASSERT_EQ(media->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(media->events[i], expected[i]) << i;
}

// Text and physical keys travel only where both ends turned "text" on; a v1 host gets exactly
// the key events it knows.
TEST(Engine, TextGoesOnlyToAHostThatTurnedItOn) {
    for (auto version : {protocol::ProtocolVersion::v1, protocol::ProtocolVersion::v2}) {
        const bool v2 = version == protocol::ProtocolVersion::v2;
        SCOPED_TRACE(v2 ? "v2" : "v1");
        auto media = std::make_shared<RecordingMedia>();
        Peer host("host-pc", network(), media);
        Peer ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& deps) { deps.protocol.newest = version; });
        pair(ctrl, host, host.listen());
        EXPECT_EQ(ctrl.engine().SessionHas(protocol::Feature::text), v2);
        InputEvent text{InputKind::text};
        text.Text = "é@";
        InputEvent key{InputKind::key, 0, 0, 0, true, 0xDE};
        key.Scan = 40;
        auto sentText = ctrl.engine().SendInput(text);
        EXPECT_EQ(sentText.has_value(), v2);
        if (!v2) {
            EXPECT_EQ(sentText.error().message(), "the remote computer cannot take typed text");
        }
        ASSERT_TRUE(ctrl.engine().SendInput(key));
        ASSERT_TRUE(media->waitEvents(v2 ? 2 : 1));
        InputEvent landed = key;
        if (!v2) landed.Scan = 0;
        std::lock_guard lk(media->mu);
        const std::vector<InputEvent> expected = v2 ? std::vector<InputEvent>{text, landed} : std::vector<InputEvent>{landed};
        EXPECT_EQ(media->events, expected);
    }
}

TEST(Engine, DisconnectWhileIdleStillReports) {
    Peer ctrl("ctrl-pc", network());
    auto mark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    auto disconnected = ctrl.log().waitClient(ClientEventKind::disconnected, mark, 1s);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->text, "Disconnected");
    ASSERT_TRUE(ctrl.log().waitConnections(1, 1s));
    EXPECT_EQ(ctrl.log().connections()[0], std::make_pair(false, std::string()));
}

TEST(Engine, ConnectRefusesWhatCannotBeDialled) {
    Peer ctrl("ctrl-pc", network());
    const std::pair<const char*, const char*> cases[] = {
        {"", "enter the IP address or computer name"},
        {"my host", "the address contains invalid characters"},
        {"[fe80::1]", "use an address such as 192.168.1.20:56321"},
        {"QEL-MZUHV-LPYMK-6XO3EP", "this build has no Internet relay; it can only connect on the same network"},
    };
    for (auto [address, message] : cases) EXPECT_EQ(ctrl.engine().Connect(address, "").error().message(), message);
    EXPECT_EQ(ctrl.engine().ConnectTrusted("QEL-MZUHV-LPYMK-6XO3EP").error().message(),
              "that computer is not a trusted remote yet; pair with it once first");
    // A closed port fails with the dialler's reason. The listener goes whole: close() alone
    // may keep the socket until it is destroyed.
    int port = 0;
    {
        auto probe = network().listen("127.0.0.1", 0);
        ASSERT_TRUE(probe);
        port = (*probe)->port();
    }
    auto refused = attemptEvent(ctrl, port, "123456");
    EXPECT_EQ(refused.failure, ClientFailure::unreachable);
    EXPECT_EQ(refused.cause, ErrorCode::refused);
    EXPECT_TRUE(refused.text.starts_with("Connection failed: ")) << refused.text;
    // A name with a colon and no port is taken as typed and fails in the dial.
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect("localhost:", "123456"));
    auto noPort = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(noPort);
    EXPECT_EQ(noPort->cause, ErrorCode::badAddress);
    EXPECT_EQ(noPort->text, "Connection failed: dial tcp localhost:: missing port in address");
}

// A listener that takes the connection and never answers TLS, as a host that froze would.
TEST(Engine, CancelAbandonsTheAttemptAndEndsItWithOneLine) {
    Peer ctrl("ctrl-pc", network());
    EXPECT_FALSE(ctrl.engine().CancelConnecting());  // nothing running

    // Cancelled before its worker may even have run, then cancelled in the middle of TLS.
    for (bool midHandshake : {false, true}) {
        SCOPED_TRACE(midHandshake ? "mid-handshake" : "at once");
        auto blackHole = network().listen("127.0.0.1", 0);
        ASSERT_TRUE(blackHole.has_value());
        const int port = (*blackHole)->port();
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), "123456"));
        std::unique_ptr<net::Stream> accepted;
        if (midHandshake) {
            auto conn = (*blackHole)->accept();
            ASSERT_TRUE(conn.has_value());
            accepted = std::move(*conn);
            // The controller's TLS hello arrived: it is waiting for the host's answer.
            std::uint8_t byte = 0;
            ASSERT_TRUE(accepted->read({&byte, 1}));
        }
        EXPECT_TRUE(ctrl.engine().CancelConnecting());
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->failure, ClientFailure::cancelled);
        EXPECT_EQ(outcome->text, "Connection cancelled");
        EXPECT_EQ(outcome->target, loopback(port));
        if (accepted) {
            // The socket itself went: the host end reads the end of the stream.
            accepted->setReadDeadline(Clock::now() + 30s);
            std::uint8_t buf[4096];
            Result<std::size_t> got;
            do got = accepted->read(buf);
            while (got);
            EXPECT_EQ(got.error().message(), "EOF");
        }
    }
    // Nothing more is said about either attempt once every engine thread is done.
    ctrl.destroyEngine();
    int ends = 0;
    for (const auto& e : ctrl.log().events())
        if (auto* c = std::get_if<ClientEvent>(&e))
            ends += c->kind == ClientEventKind::failed || c->kind == ClientEventKind::connected;
    EXPECT_EQ(ends, 2);
}

// A host in the middle: its own certificate, the real host's identity in the challenge.
TEST(Engine, CertificateMustCarryTheHostsOwnKey) {
    Peer ctrl("ctrl-pc", network());
    Peer victim("victim-pc", network());
    auto mitmKey = crypto::generateEd25519().value();
    auto now = std::chrono::system_clock::now();
    auto mitmCert = crypto::createSelfSignedCertificate({mitmKey.privateKey, "x", "Corvanel", Bytes{1}, now - 1h,
                                                         now + 1h})
                        .value();
    auto tls = net::TlsServerContext::create({{mitmCert}, mitmKey.privateKey, {"qel-remote-test-v1"}}).value();
    auto listener = network().listen("127.0.0.1", 0).value();
    int port = listener->port();
    std::thread fake([&] {
        auto raw = listener->accept();
        if (!raw) return;
        auto secured = tls->handshake(std::move(*raw), Clock::now() + 10s);
        if (!secured) return;
        auto conn = transport::FramedConn::create(std::move(*secured));
        auto victimId = victim.store().Identity();
        WireMessage challenge;
        challenge.Type = MessageType::challenge;
        challenge.Version = "qel-remote-test-v1";
        challenge.Nonce = randomNonce().value();
        challenge.DeviceID = victim.deviceID();
        challenge.DeviceName = "victim-pc";
        challenge.PublicKey = base64UrlEncode(victimId.publicKey);
        challenge.CertFingerprint = fingerprintDER(mitmCert);
        (void)conn->send(challenge);
        conn->setReadDeadline(Clock::now() + 10s);
        (void)conn->receive();  // a hello must never come
        conn->close();
    });
    auto refused = attemptEvent(ctrl, port, "123456");
    EXPECT_EQ(refused.text, "Connection failed: host certificate does not match its identity");
    EXPECT_EQ(refused.failure, ClientFailure::invalidIdentity);
    fake.join();
}

using testing::heldHandles;
using testing::threadCount;

TEST(Engine, CloseLeavesNoThreadOrSocketBehind) {
    // Some runtimes (sanitizers) start a helper thread with the first thread; count after it.
    std::thread([] {}).join();
    (void)network();
    const auto threadsBefore = threadCount();
    const auto handlesBefore = heldHandles();
    {
        Peer host("host-pc", network());
        Peer ctrl("ctrl-pc", network());
        int port = host.listen();
        pair(ctrl, host, port);
        // A stranger that connects and never speaks, mid-handshake at close time.
        auto idle = network().dial(loopback(port), Clock::now() + 5s);
        ASSERT_TRUE(idle.has_value());
        ctrl.engine().Close();
        host.engine().Close();
        ctrl.engine().Close();  // twice is harmless
        host.destroyEngine();
        ctrl.destroyEngine();
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    // The dialled stranger is gone too; one of slack for what the runtime may open by itself
    // (a resolver's file, an object of Wine's).
    if (handlesBefore) {
        EXPECT_LE(heldHandles().value_or(0), *handlesBefore + 1);
    }
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A listener whose accept fails a few times before it works, as when descriptors run out.
class FlakyNetwork : public net::Network {
public:
    std::atomic<int> temporaryFailures{3};
    std::atomic<bool> thenPermanent{false};
    Result<std::unique_ptr<net::Stream>> dial(const std::string& a, net::Deadline d, OneShot* cancel) override {
        return network().dial(a, d, cancel);
    }
    Result<std::unique_ptr<net::Listener>> listen(const std::string& host, int port) override {
        auto inner = network().listen(host, port);
        if (!inner) return fail(inner.error());
        return std::unique_ptr<net::Listener>(new Flaky(std::move(*inner), *this));
    }

private:
    struct Flaky : net::Listener {
        Flaky(std::unique_ptr<net::Listener> l, FlakyNetwork& n) : inner(std::move(l)), net(n) {}
        Result<std::unique_ptr<net::Stream>> accept() override {
            if (net.temporaryFailures > 0) {
                --net.temporaryFailures;
                return fail("accept: too many open files", ErrorCode::temporary);
            }
            if (net.thenPermanent) return fail("accept: invalid argument");
            return inner->accept();
        }
        void close() override { inner->close(); }
        int port() const override { return inner->port(); }
        std::unique_ptr<net::Listener> inner;
        FlakyNetwork& net;
    };
};

TEST(Engine, TemporaryAcceptErrorsAreRetriedAndPermanentOnesReported) {
    FlakyNetwork flaky;
    Peer host("host-pc", flaky);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pair(ctrl, host, port);  // served after three failed accepts
    EXPECT_TRUE(host.engine().IsListening());
    EXPECT_EQ(flaky.temporaryFailures, 0);

    FlakyNetwork broken;
    broken.temporaryFailures = 0;
    broken.thenPermanent = true;
    Peer other("other-pc", broken);
    auto mark = other.log().mark();
    other.listen();
    auto failed = other.log().waitHost(HostEventKind::listenerFailed, mark);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "Listener stopped: accept: invalid argument");
    EXPECT_EQ(failed->error, "accept: invalid argument");
}

}  // namespace
}  // namespace brindle
