// TCP sockets and TLS over them, on loopback only.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/crypto/crypto.h"
#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/net/host_port.h"
#include "platform/network.h"
#include "support/fake_stream.h"
#include "support/process.h"
#include "support/resources.h"
#include "support/stream_contract.h"
#include "support/thread_state.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using net::Deadline;
using testing::StreamContract;

// Upper bound for anything that should finish promptly; never a measured duration.
constexpr auto kBound = 30s;
// The ALPN name that both ends must agree on. Tests that want a handshake to fail offer something
// else or nothing.
const std::string kProtocol = "qel-remote-test-v1";

// Gives a point in time, not a duration: the clock starts when this is called, so each blocking
// step asks for its own deadline.
Deadline within(Clock::duration d) { return Clock::now() + d; }

using testing::currentThread;
using testing::ThreadRef;

// Waits until thread `tid` sleeps in the kernel, i.e. is blocked in the call under test.
bool waitUntilBlocked(ThreadRef tid) { return testing::waitUntilSleeping(tid, Clock::now() + kBound); }

// Runs `body` on a thread and hands back its thread id once it is running.
template <class F>
std::pair<std::thread, ThreadRef> startThread(F body) {
    // The promise hands the thread's identity back to the starter. tid.get() below waits until the
    // thread has set it, so the caller never gets an identity that is not yet valid.
    std::promise<ThreadRef> started;
    auto tid = started.get_future();
    // The lambda owns both the promise and the body, because this function may return while the
    // thread still runs. It is mutable since set_value changes the promise. Whatever `body`
    // captures by reference has to outlive the thread, and the caller has to join it.
    std::thread t([started = std::move(started), body = std::move(body)]() mutable {
        started.set_value(currentThread());
        body();
    });
    return {std::move(t), tid.get()};
}

std::string readString(net::Stream& s, std::size_t n) {
    // The result always has length n. After a failed read the bytes that did not arrive remain
    // zero, so a caller comparing the text sees a mismatch besides the failure reported here.
    std::string out(n, '\0');
    auto st = net::readFull(s, {reinterpret_cast<std::uint8_t*>(out.data()), n});
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return out;
}

struct TcpPair {
    // Members are destroyed in reverse order, so the two ends go before the listener they came
    // from.
    std::unique_ptr<net::Listener> listener;
    std::unique_ptr<net::Stream> client;
    std::unique_ptr<net::Stream> server;
};

TcpPair connectPair(net::Network& network, const std::string& host = "127.0.0.1") {
    TcpPair p;
    // Port 0 lets the system pick a free port, so tests can run side by side. The number is known
    // only after listen, which is why the dial address is built from port().
    p.listener = network.listen(host, 0).value();
    p.client = network.dial(net::joinHostPort(host, p.listener->port()), within(kBound)).value();
    p.server = p.listener->accept().value();  // the kernel completed the connection already
    return p;
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(HostPort, SplitsAndRejectsAddresses) {
    struct Case {
        std::string address, host;
        int port;
        // Empty means the address must parse; otherwise this is the exact message expected, and
        // host and port are not looked at.
        std::string error;
    };
    // Port 0 and an empty host are valid, the latter being how a listener names all interfaces.
    // 65536 is the first number beyond 16 bits. An IPv6 address without brackets is refused,
    // because its last group cannot be told from a port.
    const std::vector<Case> cases = {
        {"127.0.0.1:80", "127.0.0.1", 80, ""},
        {"[::1]:443", "::1", 443, ""},
        {"example.org:0", "example.org", 0, ""},
        {":8080", "", 8080, ""},
        {"127.0.0.1:", "", 0, "missing port in address"},
        {"127.0.0.1", "", 0, "missing port in address"},
        {"[::1]", "", 0, "missing port in address"},
        {"[::1]:", "", 0, "missing port in address"},
        {"[::1:80", "", 0, "missing ']' in address"},
        {"::1:80", "", 0, "too many colons in address"},
        {"host:65536", "", 0, "invalid port \"65536\""},
        {"host:-1", "", 0, "invalid port \"-1\""},
        {"host:http", "", 0, "invalid port \"http\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto hp = net::parseHostPort(c.address);
        if (c.error.empty()) {
            ASSERT_TRUE(hp.has_value()) << hp.error().message();
            EXPECT_EQ(hp->host, c.host);
            EXPECT_EQ(hp->port, c.port);
        } else {
            ASSERT_FALSE(hp.has_value());
            EXPECT_EQ(hp.error().message(), c.error);
        }
    }
    // Joining puts brackets around a host that contains colons, so that the result can be split
    // again; a plain IPv4 host stays bare.
    EXPECT_EQ(net::joinHostPort("::1", 5), "[::1]:5");
    EXPECT_EQ(net::joinHostPort("10.0.0.1", 5), "10.0.0.1:5");
}

// ---------------------------------------------------------------------------------------------
// TCP

class Tcp : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test shares its network with
    // another.
    std::unique_ptr<net::Network> network = platform::makeNetwork();
};

TEST_F(Tcp, RoundTripAndRemoteAddressesOnBothFamilies) {
    for (std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        auto listener = network->listen(host, 0);
        if (!listener && host == "::1") {
            std::cout << "IPv6 loopback unavailable: " << listener.error().message() << "\n";
            continue;
        }
        ASSERT_TRUE(listener.has_value()) << listener.error().message();
        const int port = (*listener)->port();
        ASSERT_GT(port, 0);
        auto client = network->dial(net::joinHostPort(host, port), within(kBound));
        ASSERT_TRUE(client.has_value()) << client.error().message();
        auto server = (*listener)->accept();
        ASSERT_TRUE(server.has_value()) << server.error().message();

        EXPECT_EQ((*client)->remoteAddress(), net::joinHostPort(host, port));
        // The client dialled a known port, but the server sees the client's port, which the system
        // chose. Only the part in front of it can be predicted.
        const std::string prefix = host == "::1" ? "[::1]:" : "127.0.0.1:";
        EXPECT_TRUE((*server)->remoteAddress().starts_with(prefix)) << (*server)->remoteAddress();

        ASSERT_TRUE((*client)->write(asBytes("hello")).has_value());
        EXPECT_EQ(readString(**server, 5), "hello");
        ASSERT_TRUE((*server)->write(asBytes("world!")).has_value());
        EXPECT_EQ(readString(**client, 6), "world!");
    }
}

TEST_F(Tcp, AllInterfacesListenerAcceptsIpv4AndShowsPlainAddress) {
    // An empty host listens on all interfaces, which may be done with one IPv6 socket that also
    // takes IPv4 clients.
    auto listener = network->listen("", 0).value();
    ASSERT_GT(listener->port(), 0);
    auto client = network->dial("127.0.0.1:" + std::to_string(listener->port()), within(kBound)).value();
    auto server = listener->accept().value();
    // A dual-stack socket must not show ::ffff:127.0.0.1.
    EXPECT_TRUE(server->remoteAddress().starts_with("127.0.0.1:")) << server->remoteAddress();
}

TEST_F(Tcp, ReadDeadlinePassesWithTimeoutAndTheStreamStaysUsable) {
    auto p = connectPair(*network);
    std::uint8_t b[8];

    p.client->setReadDeadline(within(20ms));
    // The server has sent nothing yet, so only the deadline can end this read.
    auto r = p.client->read(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), net::timeoutError());

    p.client->setReadDeadline(Clock::now() - 1s);  // already passed: fails even with data
    ASSERT_TRUE(p.server->write(asBytes("x")).has_value());
    r = p.client->read(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().isTimeout());

    // Taking the deadline away makes the stream readable again. The x sent earlier is still there,
    // which shows that the read with an expired deadline took nothing out of the stream.
    p.client->setReadDeadline(std::nullopt);
    EXPECT_EQ(readString(*p.client, 1), "x");
}

TEST_F(Tcp, DeadlineSetDuringABlockedReadWakesIt) {
    auto p = connectPair(*network);
    std::promise<Result<std::size_t>> result;
    auto done = result.get_future();
    auto [t, tid] = startThread([&] {
        std::uint8_t b[8];
        result.set_value(p.client->read(b));  // no deadline yet
    });
    // The read must already be asleep when the deadline changes. Otherwise it could see the new
    // deadline on entry, and the wake-up would go untested.
    ASSERT_TRUE(waitUntilBlocked(tid));
    p.client->setReadDeadline(Clock::now());
    // On a missed wake-up the failure is recorded first and the stream is then closed, so that the
    // reader ends and join() does not hang.
    if (done.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the new deadline did not wake read()";
        p.client->close();
    }
    t.join();
    // The thread passes its result through the promise, so reading it here needs no lock.
    auto r = done.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().isTimeout());
}

TEST_F(Tcp, WriteDeadlinePassesWhenThePeerDoesNotRead) {
    auto p = connectPair(*network);
    // 64 << 20 is 64 MiB. The write first fills the buffers of both ends, then has to wait for a
    // peer that never reads, until its deadline passes.
    Bytes big(64 << 20, 0x5a);  // far more than the socket buffers hold
    p.client->setWriteDeadline(within(100ms));
    auto st = p.client->write(big);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), net::timeoutError());
#ifdef __linux__
    // What the peer would not take is still held here, and the stream can tell.
    auto unsent = p.client->unsentBytes();
    ASSERT_TRUE(unsent.has_value());
    EXPECT_GT(*unsent, 0u);
    EXPECT_EQ(p.server->unsentBytes(), std::optional<std::size_t>(0)) << "nothing written that way";
#endif
}

TEST_F(Tcp, CloseWakesBlockedReadAndWriteWithClosedError) {
    enum class Op { read, write };
    for (Op op : {Op::read, Op::write}) {
        SCOPED_TRACE(op == Op::read ? "read" : "write");
        auto p = connectPair(*network);
        // Safety net only: a missed wake-up ends as a timeout and fails below.
        p.client->setReadDeadline(within(kBound));
        p.client->setWriteDeadline(within(kBound));
        // Written by the thread and read only after join(), which orders the two accesses, so no
        // lock is needed.
        Error error;
        auto [t, tid] = startThread([&] {
            if (op == Op::read) {
                std::uint8_t b[8];
                auto r = p.client->read(b);
                if (!r) error = r.error();
            } else {
                // The read blocks because nothing was sent; the write blocks because this is more
                // than the buffers take. Both are thus asleep when close() comes.
                Bytes big(64 << 20, 1);
                auto st = p.client->write(big);
                if (!st) error = st.error();
            }
        });
        ASSERT_TRUE(waitUntilBlocked(tid));
        p.client->close();
        t.join();
        EXPECT_EQ(error, Error::closed());
        p.client->close();  // idempotent
        std::uint8_t b[1];
        // A closed stream stays closed: later calls fail at once with the same error as the ones
        // that were woken.
        EXPECT_EQ(p.client->read(b).error(), Error::closed());
        EXPECT_EQ(p.client->write(asBytes("x")).error(), Error::closed());
    }
}

TEST_F(Tcp, CloseWakesBlockedAccept) {
    auto listener = network->listen("127.0.0.1", 0).value();
    std::promise<Result<std::unique_ptr<net::Stream>>> result;
    auto accepted = result.get_future();
    auto [t, tid] = startThread([&] { result.set_value(listener->accept()); });
    ASSERT_TRUE(waitUntilBlocked(tid));
    listener->close();
    // If close() did not wake accept(), one real connection will, so that join() can return and
    // the test fails instead of hanging.
    if (accepted.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "close() did not wake accept()";
        auto unblock = network->dial("127.0.0.1:" + std::to_string(listener->port()), within(kBound));
    }
    t.join();
    auto r = accepted.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::closed());
    // Closing is final for the listener too: a new accept() fails right away instead of waiting.
    EXPECT_EQ(listener->accept().error(), Error::closed());
}

TEST_F(Tcp, PeerCloseGivesEofAndLocalCloseGivesClosed) {
    // Dropping the object has to end the connection just as an explicit close does, so the peer is
    // checked after both.
    enum class How { close, destroy };
    for (How how : {How::close, How::destroy}) {
        auto p = connectPair(*network);
        ASSERT_TRUE(p.server->write(asBytes("last")).has_value());
        if (how == How::close) p.server->close();
        else p.server.reset();
        p.client->setReadDeadline(within(kBound));
        EXPECT_EQ(readString(*p.client, 4), "last");  // data before the close still arrives
        std::uint8_t b[4];
        auto r = p.client->read(b);
        ASSERT_FALSE(r.has_value());
        // The end of the peer's data has an error of its own, different from Error::closed(), yet
        // isClosed() is true for it. Callers that only want to know whether the stream is over
        // need not tell the two apart.
        EXPECT_EQ(r.error(), net::eofError());
        EXPECT_TRUE(r.error().isClosed());
    }
}

TEST_F(Tcp, DialFailuresNameTheCause) {
    int closedPort = 0;
    {
        // The listener lives only for this block. It obtains a port number and gives it up again,
        // so the dial below meets a port where nobody listens.
        auto l = network->listen("127.0.0.1", 0).value();
        closedPort = l->port();
    }
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort);
    // The code says what the text says, for those who word it for people.
    struct Case {
        std::string address, message;
        ErrorCode code;
    };
    // The address is repeated as it was given, so the one ending in a colon shows two colons in a
    // row. Bad addresses are reported in the same form as a refused connection, with the cause
    // after the address.
    const std::vector<Case> cases = {
        {refused, "dial tcp " + refused + ": connection refused", ErrorCode::refused},
        {"127.0.0.1:", "dial tcp 127.0.0.1:: missing port in address", ErrorCode::badAddress},
        {"localhost", "dial tcp localhost: missing port in address", ErrorCode::badAddress},
        {"[::1:80", "dial tcp [::1:80: missing ']' in address", ErrorCode::generic},
        {"127.0.0.1:70000", "dial tcp 127.0.0.1:70000: invalid port \"70000\"", ErrorCode::badAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto s = network->dial(c.address, within(kBound));
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message(), c.message);
        EXPECT_EQ(s.error().code(), c.code);
    }
}

TEST_F(Tcp, ListenOnATakenPortFailsAndPortZeroGetsARealPort) {
    auto first = network->listen("127.0.0.1", 0).value();
    ASSERT_GT(first->port(), 0);
    // `first` still holds the port, so a second listener on it has to fail, and the message names
    // address and cause.
    auto second = network->listen("127.0.0.1", first->port());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(),
              "listen tcp 127.0.0.1:" + std::to_string(first->port()) + ": address already in use");
    auto other = network->listen("127.0.0.1", 0).value();
    EXPECT_NE(other->port(), first->port());
    // 70000 does not fit in 16 bits. It must be refused rather than cut down to 70000 - 65536 =
    // 4464.
    EXPECT_FALSE(network->listen("127.0.0.1", 70000).has_value());
}

// ---------------------------------------------------------------------------------------------
// TLS

struct Identity {
    // The encoded certificate, compared byte for byte with what the client receives.
    Bytes certificate;
    // The raw Ed25519 key. RawTlsServer hands its first 32 bytes to OpenSSL, while the server
    // context refuses a key of only 32 bytes.
    Bytes privateKey;
};

// Each call makes a new key pair, so two identities never fit each other's certificate. That is
// what the test with another certificate's key relies on.
Identity makeIdentity(const std::string& name) {
    auto kp = crypto::generateEd25519().value();
    auto now = std::chrono::system_clock::now();
    // The validity starts an hour ago and ends a day from now, so the certificate is valid during
    // the test even if clocks differ a little.
    auto der = crypto::createSelfSignedCertificate(
                   {kp.privateKey, name, "Corvanel", Bytes{7}, now - std::chrono::hours(1), now + std::chrono::hours(24)})
                   .value();
    return {der, kp.privateKey};
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        server = makeIdentity("server");
        // One certificate, its key and one protocol name: the smallest valid configuration. Tests
        // that need another build their own context and pass it to handshakePair.
        context = net::TlsServerContext::create({{server.certificate}, server.privateKey, {kProtocol}}).value();
    }

    // Both results are handed back unchecked, because many tests expect one or both sides to fail
    // and look at the errors.
    struct Outcome {
        Result<std::unique_ptr<net::TlsStream>> client;
        Result<std::unique_ptr<net::TlsStream>> server;
    };

    // Both handshakes over a fresh loopback connection, the server's on its own thread.
    Outcome handshakePair(const net::TlsClientConfig& clientConfig, net::TlsServerContext& ctx) {
        auto p = connectPair(*network);
        // Each side waits for messages from the other, so they cannot run one after the other on
        // one thread. launch::async matters: a deferred task would start only at get(), after the
        // client had already waited in vain.
        auto serverSide = std::async(std::launch::async, [&ctx, s = std::move(p.server)]() mutable {
            return ctx.handshake(std::move(s), within(kBound));
        });
        auto client = net::tlsClient(std::move(p.client), clientConfig, within(kBound));
        // get() waits for the server's side, so `ctx`, captured by reference, is no longer in use
        // when this function returns.
        return {std::move(client), serverSide.get()};
    }
    Outcome handshakePair(const net::TlsClientConfig& clientConfig) { return handshakePair(clientConfig, *context); }

    std::pair<std::unique_ptr<net::TlsStream>, std::unique_ptr<net::TlsStream>> connected() {
        // A null callback means that the test does not look at the server's certificate.
        auto o = handshakePair({{kProtocol}, nullptr});
        EXPECT_TRUE(o.client.has_value()) << o.client.error().message();
        EXPECT_TRUE(o.server.has_value()) << o.server.error().message();
        // Two null pointers tell the caller that the handshake failed. The tests assert both
        // before using them, since the EXPECTs here do not end the test.
        if (!o.client || !o.server) return {};
        return {std::move(*o.client), std::move(*o.server)};
    }

    std::unique_ptr<net::Network> network = platform::makeNetwork();
    Identity server;
    std::shared_ptr<net::TlsServerContext> context;
};

TEST_F(Tls, HandshakeNegotiatesTheProtocolAndShowsTheServerCertificate) {
    // One entry per call of the callback, so the test can tell that it ran exactly once and which
    // chain it was given.
    std::vector<std::vector<Bytes>> seen;
    auto o = handshakePair({{kProtocol}, [&](const std::vector<Bytes>& chain) -> Status {
                                seen.push_back(chain);
                                return ok();
                            }});
    ASSERT_TRUE(o.client.has_value()) << o.client.error().message();
    ASSERT_TRUE(o.server.has_value()) << o.server.error().message();
    auto& c = *o.client;
    auto& s = *o.server;

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::vector<Bytes>{server.certificate});
    EXPECT_EQ(c->peerCertificates(), std::vector<Bytes>{server.certificate});
    EXPECT_TRUE(s->peerCertificates().empty());  // no client certificate is asked for
    EXPECT_EQ(c->negotiatedProtocol(), kProtocol);
    EXPECT_EQ(s->negotiatedProtocol(), kProtocol);
    EXPECT_TRUE(c->remoteAddress().starts_with("127.0.0.1:"));

    ASSERT_TRUE(c->write(asBytes("ping")).has_value());
    EXPECT_EQ(readString(*s, 4), "ping");
    ASSERT_TRUE(s->write(asBytes("pong!")).has_value());
    EXPECT_EQ(readString(*c, 5), "pong!");

    c->close();
    std::uint8_t b[4];
    s->setReadDeadline(within(kBound));
    auto r = s->read(b);
    ASSERT_FALSE(r.has_value());
    // Asks only whether the stream is over, not for one particular error, after the client has
    // closed its end.
    EXPECT_TRUE(r.error().isClosed()) << r.error().message();
}

// What a protocol binds itself to the session with: the same on both ends, another for another
// label or length, and unrelated between two sessions of the same two peers.
TEST_F(Tls, ExportedKeyingMaterialBelongsToOneSession) {
    auto [c1, s1] = connected();
    // A second connection with the same certificate and protocol, so any difference in the
    // exported bytes must come from the session itself.
    auto [c2, s2] = connected();
    ASSERT_TRUE(c1 && s1 && c2 && s2);
    auto exported = [](net::TlsStream& t, std::string_view label, std::size_t n) {
        auto b = t.exportKeyingMaterial(label, n);
        EXPECT_TRUE(b.has_value()) << b.error().message();
        // A failed export gives empty bytes, and the check of the size below then fails as well.
        return b.value_or(Bytes{});
    };
    const Bytes one = exported(*c1, "EXPERIMENTAL-test", 32);
    EXPECT_EQ(one.size(), 32u);
    EXPECT_EQ(exported(*s1, "EXPERIMENTAL-test", 32), one);
    EXPECT_EQ(exported(*c1, "EXPERIMENTAL-test", 32), one) << "asking again gives the same";
    EXPECT_NE(exported(*s1, "EXPERIMENTAL-other", 32), one);
    // TLS 1.3 mixes the requested length into the derivation, so 48 bytes are not the 32 byte
    // answer with 16 more appended. Both ends must therefore ask for the same length.
    const Bytes longer = exported(*s1, "EXPERIMENTAL-test", 48);
    EXPECT_NE(Bytes(longer.begin(), longer.begin() + 32), one) << "the length is part of the derivation";
    const Bytes two = exported(*c2, "EXPERIMENTAL-test", 32);
    EXPECT_EQ(exported(*s2, "EXPERIMENTAL-test", 32), two);
    EXPECT_NE(two, one);
    // Asking for no bytes at all is an error, not an empty success.
    EXPECT_FALSE(c1->exportKeyingMaterial("EXPERIMENTAL-test", 0));
}

TEST_F(Tls, WholeChainReachesTheClientLeafFirst) {
    // This certificate is self-signed and did not sign the server's. That does not matter here:
    // the test is about which certificates arrive and in what order, and its callback accepts them
    // all.
    auto intermediate = makeIdentity("intermediate");
    auto ctx = net::TlsServerContext::create(
                   {{server.certificate, intermediate.certificate}, server.privateKey, {kProtocol}})
                   .value();
    std::vector<Bytes> checked;
    auto o = handshakePair({{kProtocol},
                            [&](const std::vector<Bytes>& chain) -> Status {
                                checked = chain;
                                return ok();
                            }},
                           *ctx);
    ASSERT_TRUE(o.client.has_value()) << o.client.error().message();
    ASSERT_TRUE(o.server.has_value()) << o.server.error().message();
    const std::vector<Bytes> expected{server.certificate, intermediate.certificate};
    EXPECT_EQ(checked, expected);
    EXPECT_EQ((*o.client)->peerCertificates(), expected);
}

TEST_F(Tls, RejectedPeerFailsBothSidesWithTheCallersText) {
    auto o = handshakePair({{kProtocol}, [](const std::vector<Bytes>&) -> Status {
                                return fail("peer is not the paired device");
                            }});
    ASSERT_FALSE(o.client.has_value());
    // The client's caller gets the callback's text unchanged, without a prefix. The server only
    // learns that the handshake broke off, so just the start of its message is checked.
    EXPECT_EQ(o.client.error().message(), "peer is not the paired device");
    ASSERT_FALSE(o.server.has_value());
    EXPECT_TRUE(o.server.error().message().starts_with("tls: handshake failed: ")) << o.server.error().message();
}

// The server's order decides among the names both offer; the client's order does not.
TEST_F(Tls, TheServersFirstNameTheClientOffersIsChosen) {
    // In the second case both sides know both names but prefer different ones, and v2 wins because
    // it stands first on the server's list. In the third the server's favourite is not on offer,
    // so its next name is taken.
    const struct {
        std::vector<std::string> server, client;
        std::string chosen;  // empty: no agreement, the handshake fails
    } cases[] = {
        {{"v2", "v1"}, {"v2", "v1"}, "v2"},
        {{"v2", "v1"}, {"v1", "v2"}, "v2"},
        {{"v2", "v1"}, {"v1"}, "v1"},
        {{"v1"}, {"v2", "v1"}, "v1"},
        {{"v2"}, {"v1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.front() + " for " + c.client.front());
        // The fixture's context knows only kProtocol, so each case gets one with its own list and
        // the same certificate.
        auto ctx = net::TlsServerContext::create({{server.certificate}, server.privateKey, c.server}).value();
        auto o = handshakePair({c.client, nullptr}, *ctx);
        if (c.chosen.empty()) {
            EXPECT_FALSE(o.client.has_value());
            EXPECT_FALSE(o.server.has_value());
            continue;
        }
        ASSERT_TRUE(o.client.has_value()) << o.client.error().message();
        ASSERT_TRUE(o.server.has_value()) << o.server.error().message();
        EXPECT_EQ((*o.client)->negotiatedProtocol(), c.chosen);
        EXPECT_EQ((*o.server)->negotiatedProtocol(), c.chosen);
    }
}

TEST_F(Tls, MismatchedProtocolFailsBothSides) {
    auto o = handshakePair({{"other-protocol"}, nullptr});
    ASSERT_FALSE(o.client.has_value());
    EXPECT_TRUE(o.client.error().message().starts_with("tls: handshake failed: ")) << o.client.error().message();
    // The client's message names the reason, not just a broken connection, so a version mismatch
    // can be told from a network fault.
    EXPECT_NE(o.client.error().message().find("no application protocol"), std::string::npos)
        << o.client.error().message();
    ASSERT_FALSE(o.server.has_value());
}

TEST_F(Tls, InvalidConfigurationsAreRejected) {
    auto other = makeIdentity("other");
    struct Case {
        std::string name;
        net::TlsServerConfig config;
    };
    // Each entry spoils one part of an otherwise valid configuration, so a refusal can come only
    // from that part. All of them must fail in create(), before any client connects.
    const std::vector<Case> cases = {
        {"no certificate", {{}, server.privateKey, {kProtocol}}},
        {"key of another certificate", {{server.certificate}, other.privateKey, {kProtocol}}},
        {"short key", {{server.certificate}, Bytes(32, 1), {kProtocol}}},
        {"garbage certificate", {{Bytes{1, 2, 3}}, server.privateKey, {kProtocol}}},
        {"no protocol", {{server.certificate}, server.privateKey, {}}},
        {"an empty protocol name", {{server.certificate}, server.privateKey, {kProtocol, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = net::TlsServerContext::create(c.config);
        ASSERT_FALSE(ctx.has_value());
        EXPECT_TRUE(ctx.error().message().starts_with("tls: ")) << ctx.error().message();
    }
}

TEST_F(Tls, SilentPeerMakesTheHandshakeFailAtItsDeadline) {
    enum class Side { server, client };
    for (Side side : {Side::server, Side::client}) {
        SCOPED_TRACE(side == Side::server ? "server waits for a client hello" : "client waits for a server hello");
        // The other end remains in `p`, open but silent, for the whole handshake. No end of stream
        // can cut the wait short, so only the deadline can.
        auto p = connectPair(*network);
        Error error;
        if (side == Side::server) {
            auto r = context->handshake(std::move(p.server), within(100ms));
            ASSERT_FALSE(r.has_value());
            error = r.error();
        } else {
            auto r = net::tlsClient(std::move(p.client), {{kProtocol}, nullptr}, within(100ms));
            ASSERT_FALSE(r.has_value());
            error = r.error();
        }
        // A handshake that runs out of time reports the plain timeout error, not one with the
        // handshake prefix, so callers can compare it directly.
        EXPECT_EQ(error, net::timeoutError());
    }
}

TEST_F(Tls, GarbageFromThePeerFailsTheHandshake) {
    auto p = connectPair(*network);
    ASSERT_TRUE(p.client->write(asBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n")).has_value());
    auto r = context->handshake(std::move(p.server), within(kBound));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("tls: handshake failed: ")) << r.error().message();
    // The failed handshake closed the stream: the peer sees the end.
    p.client->setReadDeadline(within(kBound));
    std::uint8_t b[256];
    Result<std::size_t> n;
    // The server may have sent an alert before it closed. Whatever arrives is read and dropped
    // until read() fails, and that last error is the one that counts.
    while ((n = p.client->read(b))) {
    }
    EXPECT_EQ(n.error(), net::eofError());
}

TEST_F(Tls, ReadDeadlineTimesOutWithoutLosingLaterData) {
    auto [c, s] = connected();
    ASSERT_TRUE(c && s);
    std::uint8_t b[16];
    c->setReadDeadline(within(20ms));
    auto r = c->read(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), net::timeoutError());
    // The connection has to survive the timeout: with a later deadline, the next message comes
    // through whole.
    c->setReadDeadline(within(kBound));
    ASSERT_TRUE(s->write(asBytes("after")).has_value());
    EXPECT_EQ(readString(*c, 5), "after");
}

TEST_F(Tls, CloseWakesBlockedReadAndWrite) {
    enum class Op { read, write };
    for (Op op : {Op::read, Op::write}) {
        SCOPED_TRACE(op == Op::read ? "read" : "write");
        auto [c, s] = connected();
        ASSERT_TRUE(c && s);
        c->setReadDeadline(within(kBound));  // safety net only
        c->setWriteDeadline(within(kBound));
        Error error;
        // C++17 does not let a lambda capture a structured binding by name, but an init-capture
        // that makes a reference to it works.
        auto [t, tid] = startThread([&, &c = c] {
            if (op == Op::read) {
                std::uint8_t b[16];
                auto r = c->read(b);
                if (!r) error = r.error();
            } else {
                Bytes big(64 << 20, 3);  // the peer never reads, so this blocks
                auto st = c->write(big);
                if (!st) error = st.error();
            }
        });
        ASSERT_TRUE(waitUntilBlocked(tid));
        c->close();
        t.join();
        EXPECT_EQ(error, Error::closed());
        std::uint8_t b[1];
        EXPECT_EQ(c->read(b).error(), Error::closed());
        EXPECT_EQ(c->write(asBytes("x")).error(), Error::closed());
    }
}

// Takes the top byte of a product with the offset, so the expected byte can be worked out from its
// position alone: offsets 0, 1 and 2 give 0x00, 0x9E and 0x3C. Lost, repeated or swapped data
// shows up as a mismatch without keeping a copy of what was sent.
std::uint8_t patternAt(std::size_t i) { return static_cast<std::uint8_t>((i * 0x9E3779B97F4A7C15ull) >> 56); }

// One thread writes while another reads the echo, and the echoing side also reads and writes
// at once: any lock held across socket I/O in one direction stalls the other and deadlocks.
TEST_F(Tls, FullDuplexEchoOf64MiBKeepsEveryByte) {
    constexpr std::size_t kTotal = 64u << 20;
    auto [c, s] = connected();
    ASSERT_TRUE(c && s);
    // Generous bounds so a deadlock fails instead of hanging.
    for (auto* st : {static_cast<net::Stream*>(c.get()), static_cast<net::Stream*>(s.get())}) {
        st->setReadDeadline(within(120s));
        st->setWriteDeadline(within(120s));
    }

    // Guards `queue` and `ended`, which the two echo threads share. The queue has no limit, so the
    // reader never waits for the writer and keeps emptying the socket.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Bytes> queue;
    bool ended = false;
    std::thread echoReader([&] {
        Bytes buf(50000);
        for (;;) {
            // Reads before taking the lock; holding it during the wait would keep the echo writer
            // from sending what is already queued.
            auto n = s->read(buf);
            std::lock_guard lock(mu);
            // A failed read is the normal end here: it comes once the streams are closed after the
            // last byte was checked.
            if (!n) {
                ended = true;
                cv.notify_all();
                return;
            }
            queue.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
            cv.notify_all();
        }
    });
    std::thread echoWriter([&] {
        for (;;) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return ended || !queue.empty(); });
            // The wait ends with an empty queue only when `ended` is set, so chunks still queued
            // at the end are written first.
            if (queue.empty()) return;
            Bytes chunk = std::move(queue.front());
            queue.pop_front();
            // Released before the write, which may block for long; the echo reader needs the lock
            // to queue more.
            lock.unlock();
            if (!s->write(chunk)) return;
        }
    });
    Status writeResult = ok();
    std::thread writer([&] {
        Bytes chunk;
        // The sizes jump about between 1 and 131071: 1, 8, 57, 400, 2801, 19608, then 137256 %
        // 131071 + 1 = 6186. They fall below and above the 16384 bytes that one TLS record can
        // carry, so records and writes rarely line up.
        for (std::size_t sent = 0, step = 1; sent < kTotal; step = step * 7 % 131071 + 1) {
            // Cuts the last chunk so that exactly kTotal bytes are sent, the number the reading
            // loop waits for.
            std::size_t n = std::min(kTotal - sent, step);
            chunk.resize(n);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = patternAt(sent + i);
            writeResult = c->write(chunk);
            if (!writeResult) return;
            sent += n;
        }
    });

    Bytes buf(70000);
    // kTotal is no valid offset, so as the value of firstBad it means that no wrong byte was
    // found.
    std::size_t received = 0, firstBad = kTotal;
    Status readResult = ok();
    while (received < kTotal) {
        auto n = c->read(buf);
        if (!n) {
            readResult = fail(n.error());
            break;
        }
        // Comparing stops at the first wrong byte, but reading goes on, since the writer and the
        // echo would stall if nobody emptied the stream.
        for (std::size_t i = 0; i < *n && firstBad == kTotal; ++i)
            if (buf[i] != patternAt(received + i)) firstBad = received + i;
        received += *n;
    }
    // The writer must be done before its stream is closed. Closing then ends the echo reader's
    // blocked read, which sets `ended` and so lets the echo writer finish; only then can both be
    // joined.
    writer.join();
    c->close();
    s->close();
    echoReader.join();
    echoWriter.join();

    EXPECT_TRUE(writeResult.has_value()) << writeResult.error().message();
    EXPECT_TRUE(readResult.has_value()) << readResult.error().message();
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(firstBad, kTotal) << "first corrupted byte";
}

// ---------------------------------------------------------------------------------------------
// What every stream promises, checked on each (support/stream_contract.cpp). The fake is here
// too rather than with the layers that use it: it passes the very checks the streams it stands
// in for pass, in one program.

// A loopback connection; the network stays in `keep`.
Result<TcpPair> loopbackPair(std::vector<std::shared_ptr<void>>& keep) {
    // Held as shared_ptr<void>, the network can share one list with objects of other types. The
    // pointer still remembers how to destroy the real type.
    auto network = std::shared_ptr<net::Network>(platform::makeNetwork());
    keep.push_back(network);
    TcpPair p;
    auto listener = network->listen("127.0.0.1", 0);
    // Errors are returned, not asserted, because this runs inside a factory whose caller decides
    // what a missing pair means.
    if (!listener) return fail(listener.error());
    p.listener = std::move(*listener);
    auto client = network->dial(net::joinHostPort("127.0.0.1", p.listener->port()), within(kBound));
    if (!client) return fail(client.error());
    auto server = p.listener->accept();
    if (!server) return fail(server.error());
    p.client = std::move(*client);
    p.server = std::move(*server);
    return p;
}

// End a is the client.
Result<testing::StreamPair> tcpPair() {
    testing::StreamPair p;
    auto tcp = loopbackPair(p.keep);
    if (!tcp) return fail(tcp.error());
    // The listener is kept for as long as the pair, next to the network that loopbackPair has
    // already put there.
    p.keep.push_back(std::shared_ptr<net::Listener>(std::move(tcp->listener)));
    p.a = std::move(tcp->client);
    p.b = std::move(tcp->server);
    return p;
}

Result<testing::StreamPair> tlsPair() {
    testing::StreamPair p;
    auto tcp = loopbackPair(p.keep);
    if (!tcp) return fail(tcp.error());
    const Identity id = makeIdentity("server");
    auto context = net::TlsServerContext::create({{id.certificate}, id.privateKey, {kProtocol}});
    if (!context) return fail(context.error());
    // The handshake only borrows the context, and so might the stream that comes out of it.
    // Keeping it with the pair settles how long it lives.
    p.keep.push_back(*context);
    auto server = std::async(std::launch::async, [&ctx = **context, s = std::move(tcp->server)]() mutable {
        return ctx.handshake(std::move(s), within(kBound));
    });
    auto client = net::tlsClient(std::move(tcp->client), {{kProtocol}, nullptr}, within(kBound));
    // The server's result is fetched before either error is checked, so the borrowed context is
    // out of use by the time this function returns.
    auto accepted = server.get();
    if (!client) return fail(client.error());
    if (!accepted) return fail(accepted.error());
    p.a = std::move(*client);
    p.b = std::move(*accepted);
    return p;
}

Result<testing::StreamPair> fakePair() {
    auto link = testing::makeFakeStreamPair();
    testing::StreamPair p;
    p.a = link.a;
    p.b = link.b;
    // The fake can say for itself when a call is waiting, so it supplies its own check; the TCP
    // and TLS factories leave this member unset. The lambda holds a share of end a, which keeps it
    // alive for as long as the check can be called.
    p.waitBlocked = [a = link.a](testing::StreamPair::Call call, Clock::time_point deadline) {
        return call == testing::StreamPair::Call::read ? a->waitReaderBlocked(deadline) : a->waitWriterBlocked(deadline);
    };
    return p;
}

// Every test of the contract runs once per factory, so a new kind of stream is covered by adding
// one line here.
INSTANTIATE_TEST_SUITE_P(Streams, StreamContract,
                         ::testing::Values(testing::StreamPairFactory{"Tcp", tcpPair},
                                           testing::StreamPairFactory{"Tls13OverTcp", tlsPair},
                                           testing::StreamPairFactory{"FakeStream", fakePair}),
                         testing::streamPairName);

// ---------------------------------------------------------------------------------------------
// Against other TLS implementations

#ifndef _WIN32
// A blocking OpenSSL server on a plain socket, for behaviour our server never shows.
class RawTlsServer {
public:
    struct Options {
        // When false no ALPN callback is installed, and OpenSSL then completes the handshake
        // without answering the client's offer.
        bool selectProtocol = true;
        int keyUpdates = 0;  // request this many key updates, one before each "ping"
    };

    RawTlsServer(const Identity& id, Options options) : options_(options) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system chooses one. getsockname() below writes the real
        // number back into the same struct.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // EXPECT rather than ASSERT, because ASSERT contains a return statement that a constructor
        // cannot use.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);

        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        // Without session tickets the server sends nothing of its own accord after the handshake,
        // so the client meets only the key updates and pings of serve().
        SSL_CTX_set_num_tickets(ctx_, 0);
        SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(id.certificate.size()), id.certificate.data());
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, id.privateKey.data(), 32);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context holds its own reference to the key, so this one can be given up right away.
        EVP_PKEY_free(key);
        if (options.selectProtocol)
            SSL_CTX_set_alpn_select_cb(
                ctx_,
                [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                   void*) {
                    *out = in + 1;  // whatever the client offered first
                    *outlen = inlen > 0 ? in[0] : 0;
                    // The client's offer is a list of names, each behind a byte with its length.
                    // in[0] is thus the length of the first name and in + 1 its text; for
                    // kProtocol the length is 18. NOACK continues without a protocol.
                    return inlen > 0 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
                },
                nullptr);
        // Started last, since serve() uses the socket, the context and the options from its first
        // moment.
        thread_ = std::thread([this] { serve(); });
    }

    ~RawTlsServer() {
        ::shutdown(fd_, SHUT_RDWR);  // unblocks accept() if no client came
        // finish() may have joined already. The thread must be over before the socket is closed
        // and the context freed, as it uses both.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // What the server saw, once its one connection is over.
    std::string finish() {
        // Joining both waits for the connection to end and makes the thread's writes to log_
        // visible, so it can be read without a lock.
        if (thread_.joinable()) thread_.join();
        return log_;
    }

private:
    void serve() {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        timeval tv{static_cast<time_t>(kBound.count()), 0};  // bounds every blocking call below
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, conn);
        if (SSL_accept(ssl) == 1) {
            log_ += "handshake;";
            for (int i = 0; i < options_.keyUpdates; ++i) {
                // SSL_key_update only schedules the message; the SSL_write after it sends it out,
                // ahead of the ping. REQUESTED also asks the client to renew its own sending key,
                // which has to happen before its pong can be read here.
                if (SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) != 1 || SSL_write(ssl, "ping", 4) != 4) break;
                char buf[4];
                if (SSL_read(ssl, buf, 4) != 4 || std::string(buf, 4) != "pong") break;
                // Logged only after a full round, so the log shows how many key updates went
                // through and where a failed run stopped.
                log_ += "pong;";
            }
        }
        // SSL_set_fd leaves the socket with the caller, so freeing the session does not close it
        // and the close below is needed.
        SSL_free(ssl);
        ::close(conn);
    }

    Options options_;
    int fd_ = -1;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::string log_;
    std::thread thread_;
};

TEST_F(Tls, ServerThatIgnoresTheProtocolIsRefused) {
    RawTlsServer raw(server, {.selectProtocol = false});
    auto tcp = network->dial("127.0.0.1:" + std::to_string(raw.port()), within(kBound)).value();
    auto r = net::tlsClient(std::move(tcp), {{kProtocol}, nullptr}, within(kBound));
    ASSERT_FALSE(r.has_value());
    // TLS lets a server ignore the offer, so the handshake itself succeeds. The client has to
    // notice the missing protocol afterwards, which is why this message lacks the usual handshake
    // prefix.
    EXPECT_EQ(r.error().message(), "tls: server did not select the application protocol");
}

TEST_F(Tls, KeyUpdatesRequestedByThePeerAreAnswered) {
    constexpr int kRounds = 3;
    RawTlsServer raw(server, {.selectProtocol = true, .keyUpdates = kRounds});
    auto tcp = network->dial("127.0.0.1:" + std::to_string(raw.port()), within(kBound)).value();
    auto c = net::tlsClient(std::move(tcp), {{kProtocol}, nullptr}, within(kBound));
    ASSERT_TRUE(c.has_value()) << c.error().message();
    (*c)->setReadDeadline(within(kBound));
    for (int i = 0; i < kRounds; ++i) {
        // The ping is encrypted with the server's new key, so reading it shows that the client
        // followed the change. The pong then has to use the client's own renewed key.
        ASSERT_EQ(readString(**c, 4), "ping");
        ASSERT_TRUE((*c)->write(asBytes("pong")).has_value());
    }
    std::string expected = "handshake;";
    for (int i = 0; i < kRounds; ++i) expected += "pong;";
    // finish() waits for the server's thread, so the log is complete: the handshake and one entry
    // for each of the three rounds.
    EXPECT_EQ(raw.finish(), expected);
}

TEST_F(Tls, OpensslClientHandshakeSucceedsOnlyWithTls13AndOurProtocol) {
    const std::string openssl = "/usr/bin/openssl";
    if (!std::filesystem::exists(openssl)) GTEST_SKIP() << "no openssl program";
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
    };
    // Only the first entry meets both demands. Each of the others breaks one: a foreign name, no
    // name, or an older TLS version.
    const std::vector<Case> cases = {
        {{"-tls1_3", "-alpn", kProtocol}, true},
        {{"-tls1_3", "-alpn", "other"}, false},
        {{"-tls1_3"}, false},  // no ALPN offered at all
        {{"-tls1_2", "-alpn", kProtocol}, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto listener = network->listen("127.0.0.1", 0).value();
        // The server side waits in accept(), so it has to run beside the openssl process that this
        // thread starts and waits for.
        auto serverSide = std::async(std::launch::async, [&]() -> Status {
            auto tcp = listener->accept();
            if (!tcp) return fail(tcp.error());
            auto tls = context->handshake(std::move(*tcp), within(kBound));
            if (!tls) return fail(tls.error());
            // Stay connected until s_client leaves, so it can finish on its own terms.
            (*tls)->setReadDeadline(within(kBound));
            std::uint8_t b[64];
            // What s_client sends is dropped; the loop ends when it leaves or the deadline passes.
            while ((*tls)->read(b)) {
            }
            return ok();
        });
        std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(listener->port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = testing::runProcess(openssl, args, {}, kBound);
        listener->close();  // in case s_client never connected
        // Fetched before the assertions, so the thread that uses `listener` by reference is
        // finished even if one of them ends the test.
        Status server = serverSide.get();

        ASSERT_FALSE(run.timedOut);
        if (c.succeeds) {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("ALPN protocol: " + kProtocol), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("TLSv1.3"), std::string::npos) << run.out;
            EXPECT_TRUE(server.has_value()) << server.error().message();
        } else {
            EXPECT_NE(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(run.out.find("ALPN protocol: " + kProtocol), std::string::npos) << run.out;
            ASSERT_FALSE(server.has_value());
            // The prefix also proves that s_client connected. Had it never come, accept() would
            // have failed instead, with a different message.
            EXPECT_TRUE(server.error().message().starts_with("tls: handshake failed: ")) << server.error().message();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Resource use

TEST_F(Tls, ManyDroppedConnectionsLeakNoDescriptors) {
    constexpr int kCycles = 2000;
    // Counted after the fixture has built its network and context, so these are not mistaken for a
    // leak.
    const std::size_t before = testing::heldHandles().value();
    {
        auto listener = network->listen("127.0.0.1", 0).value();
        const std::string address = "127.0.0.1:" + std::to_string(listener->port());
        std::atomic<int> handshakes{0};
        std::thread acceptor([&] {
            std::vector<std::thread> workers;
            for (;;) {
                auto tcp = listener->accept();
                if (!tcp) {
                    // A passing error in accept() says nothing about the listener, so the loop
                    // goes on. Any other error, such as the one after close(), ends it.
                    if (tcp.error().code() == ErrorCode::temporary) continue;
                    break;
                }
                workers.emplace_back([&, s = std::move(*tcp)]() mutable {
                    auto tls = context->handshake(std::move(s), within(kBound));
                    // Expected for two of the three kinds of client. The stream was moved into
                    // handshake(), which then has to release it.
                    if (!tls) return;
                    ++handshakes;
                    std::uint8_t b[64];
                    (*tls)->setReadDeadline(within(kBound));
                    while ((*tls)->read(b)) {
                    }
                });
                // Joining in batches keeps at most 32 threads and their sockets alive. Waiting
                // here does not block for good, because each client drops its connection at the
                // end of its cycle, which ends its worker; new connections wait in the kernel
                // meanwhile.
                if (workers.size() >= 32) {
                    for (auto& w : workers) w.join();
                    workers.clear();
                }
            }
            for (auto& w : workers) w.join();
        });

        enum class Drop { atOnce, afterGarbage, afterHandshake };
        const Drop drops[] = {Drop::atOnce, Drop::afterGarbage, Drop::afterHandshake};
        int completed = 0;
        for (int i = 0; i < kCycles; ++i) {
            auto tcp = network->dial(address, within(kBound));
            ASSERT_TRUE(tcp.has_value()) << tcp.error().message();
            // The kinds take turns, so 2000 cycles give 667 dropped at once, 667 after garbage and
            // 666 after a handshake. Whichever object owns the socket goes out of scope by the end
            // of the cycle, and that is the drop.
            switch (drops[i % 3]) {
            case Drop::atOnce:
                break;
            case Drop::afterGarbage:
                (void)(*tcp)->write(asBytes("\x16\x03\x01\x00\x05hello"));
                break;
            case Drop::afterHandshake: {
                auto tls = net::tlsClient(std::move(*tcp), {{kProtocol}, nullptr}, within(kBound));
                ASSERT_TRUE(tls.has_value()) << tls.error().message();
                ++completed;
                break;
            }
            }
        }
        // Closing the listener ends the accept loop. The acceptor then joins its remaining
        // workers, so after this join no thread is left that could hold a socket.
        listener->close();
        acceptor.join();
        // Each handshake that succeeded for the client must also have succeeded for the server,
        // and no other may have.
        EXPECT_EQ(handshakes.load(), completed);
    }
    // The listener is gone by now as well. A slack of two allows for handles unrelated to
    // connections, while a leak in any one kind of drop would add more than 600.
    EXPECT_LE(testing::heldHandles().value(), before + 2);
}

#endif  // the tests above need POSIX sockets, /proc and the openssl program

}  // namespace
}  // namespace brindle
