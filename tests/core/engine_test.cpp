// Two engines on loopback with real TCP and TLS: pairing, trust, reconnection and sessions.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"
#include "core/net/tls.h"
#include "core/transport/framed_conn.h"
#include "platform/network.h"
#include "support/engine_peer.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using testing::Peer;

using testing::loopback;
using testing::network;

// Pairs `controller` with `host` and waits until the session is up.
void pair(Peer& controller, Peer& host, int port) {
    auto mark = controller.log().mark();
    ASSERT_TRUE(controller.engine().Connect(loopback(port), host.code()));
    ASSERT_TRUE(controller.log().waitStatus("client", "Connected securely to " + std::string("host-pc"), mark))
        << controller.log().nextStatus("client", mark + 1, 1s).value_or("");
}

// Ends the controller's session and waits for both reports: the call's own and the session
// task's, so that later waits see only new lines.
void disconnect(Peer& controller) {
    auto before = controller.log().connections().size();
    auto mark = controller.log().mark();
    controller.engine().DisconnectClient();
    ASSERT_TRUE(controller.log().waitConnections(before + 2));
    ASSERT_TRUE(controller.log().waitStatus("client", "Disconnected", mark, std::chrono::seconds(30), 2));
}

// A wrong code that is certainly not the host's current one.
std::string wrongCode(Peer& host) { return host.code() == "000000" ? "111111" : "000000"; }

// The one failure line that an attempt from `controller` ends with.
std::string attempt(Peer& controller, int port, const std::string& code) {
    auto mark = controller.log().mark();
    EXPECT_TRUE(controller.engine().Connect(loopback(port), code));
    // The first line is "Connecting directly to …"; the next one is the outcome.
    return controller.log().nextStatus("client", mark + 1).value_or("(no status)");
}

TEST(Engine, FirstPairingStoresTrustThenReconnectsWithoutCode) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    EXPECT_TRUE(host.log().waitStatus("host", "Ready on this network (port " + std::to_string(port) +
                                                  ") • Internet relay not configured"));
    std::string code = host.code();
    auto codesBefore = host.log().codes().size();

    auto hostMark = host.log().mark();
    pair(ctrl, host, port);
    EXPECT_TRUE(host.log().waitStatus("host", "Connected: ctrl-pc", hostMark));
    EXPECT_EQ(ctrl.engine().ActiveRemote(), std::make_pair(host.deviceID(), std::string("host-pc")));
    ASSERT_TRUE(ctrl.log().waitConnections(1));
    EXPECT_EQ(ctrl.log().connections()[0], std::make_pair(true, std::string("host-pc")));

    // The code admitted one controller and was replaced at once.
    EXPECT_NE(host.code(), code);
    EXPECT_GT(host.log().codes().size(), codesBefore);

    auto hostRecord = host.store().FindTrusted(ctrl.deviceID(), "controller");
    ASSERT_TRUE(hostRecord.has_value());
    EXPECT_EQ(hostRecord->Name, "ctrl-pc");
    EXPECT_EQ(hostRecord->PublicKey, ctrl.store().Snapshot().PublicKey);
    EXPECT_EQ(hostRecord->CertFingerprint, "");
    EXPECT_EQ(hostRecord->LastAddress, "127.0.0.1");
    auto ctrlRecord = ctrl.store().FindTrusted(host.deviceID(), "host");
    ASSERT_TRUE(ctrlRecord.has_value());
    EXPECT_EQ(ctrlRecord->LastAddress, loopback(port));
    EXPECT_EQ(ctrlRecord->CertFingerprint, fingerprintDER(host.store().identity().certificate.chain.front()));
    EXPECT_EQ(ctrl.store().PinnedHost(), host.deviceID());
    EXPECT_GE(ctrl.log().trustedChanged(), 1);
    EXPECT_GE(host.log().trustedChanged(), 1);

    hostMark = host.log().mark();
    auto ctrlMark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    EXPECT_TRUE(ctrl.log().waitStatus("client", "Disconnected", ctrlMark));
    EXPECT_TRUE(host.log().waitStatus("host", "Ready on this network (port " + std::to_string(port) +
                                                  ") • remote session ended", hostMark));
    EXPECT_EQ(ctrl.engine().ActiveRemote(), std::make_pair(std::string(), std::string()));

    // Trusted now: no code needed, and the host's code stays as it is.
    std::string codeNow = host.code();
    ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
    EXPECT_TRUE(ctrl.log().waitStatus("client", "Connected securely to host-pc", ctrlMark));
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

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(attempt(ctrl, port, wrongCode(host)),
                  "Connection rejected: This device is not trusted. Use the current pairing code.");
    std::string codeBefore = host.code();
    EXPECT_EQ(attempt(ctrl, port, wrongCode(host)),
              "Connection rejected: Too many incorrect pairing attempts. A new pairing code was issued.");
    EXPECT_NE(host.code(), codeBefore);
    // Locked: even the right code is refused, without counting.
    EXPECT_EQ(attempt(ctrl, port, host.code()),
              "Connection rejected: too many incorrect pairing attempts; try again shortly");
    // A trusted controller is still admitted.
    auto mark = friendPc.log().mark();
    ASSERT_TRUE(friendPc.engine().ConnectTrusted(host.deviceID()));
    EXPECT_TRUE(friendPc.log().waitStatus("client", "Connected securely to host-pc", mark));
}

TEST(Engine, NoCodeForAnUntrustedHostIsRefusedBeforeTheHello) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    for (const char* code : {"", "12345", "12a456"})
        EXPECT_EQ(attempt(ctrl, port, code),
                  "This computer is not trusted. Enter the six-digit pairing code shown on it.");
    // Nothing reached the host's limiter: the right code still works.
    pair(ctrl, host, port);
}

TEST(Engine, TrustedControllerWithAnotherKeyIsRefusedAndNotCounted) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    TrustedDevice forged{ctrl.deviceID(), "ctrl-pc", "controller", std::string(43, 'A'), "", "", "", "", true};
    ASSERT_TRUE(host.store().UpsertTrusted(forged));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(attempt(ctrl, port, host.code()), "Connection rejected: Trusted-device key mismatch");
    // A disabled record is not found: that controller must pair again.
    auto cfgHost = host.store().Snapshot();
    ASSERT_TRUE(host.store().RevokeTrusted(ctrl.deviceID(), "controller"));
    pair(ctrl, host, port);
}

TEST(Engine, HostWhoseIdentityChangedIsRefused) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pair(ctrl, host, port);
    disconnect(ctrl);
    auto record = ctrl.store().FindTrusted(host.deviceID(), "host").value();

    // Same address, another certificate pinned: refused inside TLS.
    record.CertFingerprint = std::string(95, 'A');
    ASSERT_TRUE(ctrl.store().UpsertTrusted(record));
    EXPECT_EQ(attempt(ctrl, port, ""),
              "Connection failed: the remote computer certificate changed; remove and pair it again");

    // Reached through another address with another key on record: refused before the hello.
    record.LastAddress = "elsewhere:1";
    record.PublicKey = std::string(43, 'B');
    ASSERT_TRUE(ctrl.store().UpsertTrusted(record));
    EXPECT_EQ(attempt(ctrl, port, host.code()), "connection blocked: trusted host identity changed");
}

TEST(Engine, SecondControllerDisplacesTheFirst) {
    Peer host("host-pc", network());
    Peer first("first-pc", network());
    Peer second("second-pc", network());
    int port = host.listen();
    pair(first, host, port);
    auto firstMark = first.log().mark();
    auto hostMark = host.log().mark();
    pair(second, host, port);
    EXPECT_TRUE(first.log().waitStatus("client", "Disconnected", firstMark));
    EXPECT_TRUE(host.log().waitStatus("host", "Connected: second-pc", hostMark));
    ASSERT_TRUE(first.log().waitConnections(2));
    EXPECT_EQ(first.log().connections().back(), std::make_pair(false, std::string()));
    // The displaced session's end must not claim the host is idle again.
    auto hostLines = host.log().statuses();
    EXPECT_EQ(hostLines.back().text, "Connected: second-pc");
    for (std::size_t i = hostMark; i < hostLines.size(); ++i)
        EXPECT_EQ(hostLines[i].text.find("remote session ended"), std::string::npos) << hostLines[i].text;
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
    auto ra = a.log().nextStatus("client", ma + 1).value_or("");
    auto rb = b.log().nextStatus("client", mb + 1).value_or("");
    int admitted = (ra.starts_with("Connected securely")) + (rb.starts_with("Connected securely"));
    EXPECT_EQ(admitted, 1) << ra << " / " << rb;
    EXPECT_TRUE(ra == "Connection rejected: This device is not trusted. Use the current pairing code." ||
                rb == "Connection rejected: This device is not trusted. Use the current pairing code.")
        << ra << " / " << rb;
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
    EXPECT_TRUE(host.log().waitStatus("host", "Connections are off", hostMark));
    EXPECT_TRUE(ctrl.log().waitStatus("client", "Disconnected", ctrlMark));
    // Stopping again still reports.
    hostMark = host.log().mark();
    host.engine().StopListener();
    EXPECT_TRUE(host.log().waitStatus("host", "Connections are off", hostMark, 1s));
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
    EXPECT_NE(host.engine().boundPort(), port);
    EXPECT_TRUE(host.log().waitStatus("host", "Ready on this network (port " + std::to_string(port) +
                                                  ") • Internet relay not configured", mark));
    EXPECT_EQ(host.store().Snapshot().ListenPort, port);
    // Already listening: success, and nothing changes.
    int bound = host.engine().boundPort();
    ASSERT_TRUE(host.engine().StartListener(port + 1));
    EXPECT_EQ(host.engine().boundPort(), bound);
    // Controllers on this machine still reach it.
    Peer ctrl("ctrl-pc", network());
    pair(ctrl, host, bound);
}

class RecordingMedia : public HostMedia {
public:
    struct Session : HostSessionMedia {
        RecordingMedia* owner;
        explicit Session(RecordingMedia* o) : owner(o) {}
        ~Session() override {
            std::lock_guard lk(owner->mu);
            owner->ended = true;
            owner->cv.notify_all();
        }
        Status runFrameLoop(transport::FramedConn&, OneShot& stop) override {
            stop.waitUntil();
            return ok();
        }
        void applyInput(const InputEvent& e) override {
            std::lock_guard lk(owner->mu);
            owner->events.push_back(e);
            owner->cv.notify_all();
        }
    };
    std::pair<std::int64_t, std::int64_t> screenSize() override { return {1920, 1080}; }
    std::unique_ptr<HostSessionMedia> startSession() override { return std::make_unique<Session>(this); }

    bool waitEvents(std::size_t n) {
        std::unique_lock lk(mu);
        // The predicate is tested before sleeping, so events that arrived before the call count
        // too. After 20 seconds without enough of them the result is false.
        return cv.wait_for(lk, 20s, [&] { return events.size() >= n; });
    }
    bool waitEnded() {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 20s, [&] { return ended; });
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<InputEvent> events;
    bool ended = false;
};

TEST(Engine, InputArrivesSanitizedAndInOrder) {
    auto media = std::make_shared<RecordingMedia>();
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    EXPECT_EQ(ctrl.engine().SendInput({"move", 1, 1}).error().message(), "not connected");
    pair(ctrl, host, port);

    EXPECT_EQ(ctrl.engine().SendInput({"key", 0, 0, 0, true, 256}).error().message(),
              "input event carried nothing to apply");
    std::vector<InputEvent> sent = {
        {"move", -5, 12000}, {"button", 0, 0, 1, true}, {"key", 0, 0, 0, true, 65},
        {"wheel", 0, 0, 0, false, 0, -5000}, {"key", 0, 0, 0, false, 65}, {"button", 100, 200, 1, false},
    };
    for (const auto& e : sent) ASSERT_TRUE(ctrl.engine().SendInput(e));
    ASSERT_TRUE(media->waitEvents(sent.size()));
    std::vector<InputEvent> expected = {
        {"move", 0, 9999}, {"button", 0, 0, 1, true}, {"key", 0, 0, 0, true, 65},
        {"wheel", 0, 0, 0, false, 0, -1200}, {"key", 0, 0, 0, false, 65}, {"button", 100, 200, 1, false},
    };
    std::lock_guard lk(media->mu);
    ASSERT_EQ(media->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(media->events[i], expected[i]) << i;
}

TEST(Engine, DisconnectWhileIdleStillReports) {
    Peer ctrl("ctrl-pc", network());
    auto mark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    EXPECT_TRUE(ctrl.log().waitStatus("client", "Disconnected", mark, 1s));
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
    // A closed port fails with the dialler's reason.
    auto probe = network().listen("127.0.0.1", 0);
    int port = (*probe)->port();
    (*probe)->close();
    auto line = attempt(ctrl, port, "123456");
    EXPECT_TRUE(line.starts_with("Connection failed: ")) << line;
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
    auto tls = net::TlsServerContext::create({{mitmCert}, mitmKey.privateKey, "qel-remote-test-v1"}).value();
    auto listener = network().listen("127.0.0.1", 0).value();
    int port = listener->port();
    std::thread fake([&] {
        auto raw = listener->accept();
        if (!raw) return;
        auto secured = tls->handshake(std::move(*raw), Clock::now() + 10s);
        if (!secured) return;
        auto conn = transport::FramedConn::create(std::move(*secured));
        auto victimId = victim.store().identity();
        transport::WireMessage challenge;
        challenge.Type = "challenge";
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
    EXPECT_EQ(attempt(ctrl, port, "123456"), "Connection failed: host certificate does not match its identity");
    fake.join();
}

using testing::countEntries;

TEST(Engine, CloseLeavesNoThreadOrSocketBehind) {
    // Some runtimes (sanitizers) start a helper thread with the first thread; count after it.
    std::thread([] {}).join();
    (void)network();
    // Counted after the first use of the shared network object, so that anything it keeps open
    // belongs to the baseline and is not mistaken for a leak.
    int threadsBefore = countEntries("/proc/self/task");
    int fdsBefore = countEntries("/proc/self/fd");
    {
        Peer host("host-pc", network());
        Peer ctrl("ctrl-pc", network());
        int port = host.listen();
        pair(ctrl, host, port);
        // A stranger that connects and never speaks, mid-handshake at close time.
        auto idle = network().dial(loopback(port), Clock::now() + 5s);
        ASSERT_TRUE(idle.has_value());
        // Closed with the session still up and without a prior disconnect, so Close itself has to
        // end the session task.
        ctrl.engine().Close();
        host.engine().Close();
        ctrl.engine().Close();  // twice is harmless
        host.destroyEngine();
        ctrl.destroyEngine();
    }
    // Threads must match exactly, since one still running could touch a destroyed engine; the
    // descriptor count is allowed one extra.
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
    EXPECT_LE(countEntries("/proc/self/fd"), fdsBefore + 1);  // the dialled stranger is gone too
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
    Result<std::unique_ptr<net::Stream>> dial(const std::string& a, net::Deadline d) override {
        return network().dial(a, d);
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
            // With the initial 3, the calls find 3, 2 and 1 and fail; the fourth finds 0 and goes
            // on to the permanent error or the real accept.
            if (net.temporaryFailures > 0) {
                --net.temporaryFailures;
                // The temporary code is what marks this error as worth retrying; the permanent one
                // below carries none and stops the listener.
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
    EXPECT_TRUE(other.log().waitStatus("host", "Listener stopped: accept: invalid argument", mark));
}

}  // namespace
}  // namespace brindle
