// Pairing through the PAKE end to end over real TLS on in-memory links: when it is used, wrong
// codes counted one attempt each with the texts v1 shows, a controller that leaves after the
// host's confirmation, what a rogue host can do with what a controller sent (nothing it can test
// offline, where a v1 hello gives the code away), a machine in the middle holding both TLS
// sessions, and the setting that requires secure pairing.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/encoding.h"
#include "core/identity/identity.h"
#include "core/identity/pake_pairing.h"
#include "core/pake/cpace.h"
#include "core/relayauth/device_id.h"
#include "handshake_support.h"
#include "support/fake_stream.h"
#include "support/recording_stream.h"

namespace brindle::engine {
namespace {

using namespace std::chrono_literals;
using namespace handshake_support;
using config::DeviceRole;
using nlohmann::json;
using protocol::Feature;
using protocol::ProtocolVersion;

const std::string kNotTrusted = "This device is not trusted. Use the current pairing code.";
const std::string kLockedOut = "Too many incorrect pairing attempts. A new pairing code was issued.";

std::string codeText(int n) {
    std::string text = std::to_string(n);
    return std::string(6 - std::min<std::size_t>(6, text.size()), '0') + text;
}
// Another code than `code`: a wrong guess.
std::string otherCode(const std::string& code) { return codeText((std::stoi(code) + 1) % 1'000'000); }

protocol::FeatureSet allBut(Feature f) {
    auto s = protocol::FeatureSet::all();
    s.remove(f);
    return s;
}

std::set<std::string> keysOf(const json& j) {
    std::set<std::string> out;
    for (auto& [k, v] : j.items()) out.insert(k);
    return out;
}

bool trustsEachOther(Store& host, Store& ctrl) {
    return ctrl.store->FindTrusted(host.store->Snapshot().DeviceID, DeviceRole::host) &&
           host.store->FindTrusted(ctrl.store->Snapshot().DeviceID, DeviceRole::controller);
}
bool trustsNone(Store& host, Store& ctrl) {
    return !ctrl.store->FindTrusted(host.store->Snapshot().DeviceID, DeviceRole::host) &&
           !host.store->FindTrusted(ctrl.store->Snapshot().DeviceID, DeviceRole::controller);
}

// Both pair through the PAKE when both name it; a v2 side without it gets the v1 proof at v2.
// A trusted reconnect proves no code either way.
TEST(PakePairing, UsedWhenBothNameItAndTheV1ProofOtherwise) {
    Speaking hostWithout = kV2, controllerWithout = kV2;
    hostWithout.hostFeatures = allBut(Feature::pake);
    controllerWithout.controllerFeatures = allBut(Feature::pake);
    const struct {
        const char* name;
        Speaking speaking;
        bool pake;
    } cases[] = {
        {"both name it", kV2, true},
        {"the host does not", hostWithout, false},
        {"the controller does not", controllerWithout, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store host("host-pc"), ctrl("ctrl-pc");
        Reporter reporter({});
        PairCodeKeeper keeper(reporter);
        ASSERT_TRUE(keeper.generate());
        const std::string code = keeper.current().first;
        Recorded rec;
        auto run = shakeHands(host, ctrl, keeper, reporter, code, c.speaking, &rec);
        ASSERT_TRUE(run.host) << run.host.error().message();
        ASSERT_TRUE(run.controller) << run.controller.error().text;
        EXPECT_EQ(run.host->protocol.has(Feature::pake), c.pake);
        EXPECT_EQ(run.controller->protocol.has(Feature::pake), c.pake);
        const auto sent = messageTexts(rec.byHost);
        ASSERT_EQ(sent.size(), c.pake ? 2u : 1u);
        const json hello = json::parse(sent[0]);
        EXPECT_EQ(hello.contains("share"), c.pake);
        EXPECT_EQ(hello.contains("proof"), !c.pake);
        EXPECT_NE(keeper.current().first, code) << "a code admits one controller";
        EXPECT_TRUE(trustsEachOther(host, ctrl));

        auto again = shakeHands(host, ctrl, keeper, reporter, "", c.speaking, &rec);
        EXPECT_TRUE(again.host && again.controller);
        EXPECT_EQ(messageTexts(rec.byController).size(), 2u) << "challenge and accept only";
        EXPECT_FALSE(json::parse(messageTexts(rec.byHost).at(0)).contains("share"));
    }
}

// A wrong code is one guess, counted once, refused with the texts v1 gives it; the fifth locks.
TEST(PakePairing, EachWrongCodeCostsOneAttemptWithTheTextsOfV1) {
    for (const Speaking& speaking : {Speaking{}, kV2}) {
        SCOPED_TRACE(std::string(protocol::protocolTag(speaking.host)));
        Store host("host-pc"), ctrl("ctrl-pc");
        Reporter reporter({});
        PairCodeKeeper keeper(reporter);
        ASSERT_TRUE(keeper.generate());
        for (int attempt = 1; attempt <= kPairFailuresToLock; ++attempt) {
            SCOPED_TRACE(attempt);
            const bool locks = attempt == kPairFailuresToLock;
            const std::string& text = locks ? kLockedOut : kNotTrusted;
            auto run = shakeHands(host, ctrl, keeper, reporter, otherCode(keeper.current().first), speaking);
            ASSERT_FALSE(run.host);
            EXPECT_EQ(run.host.error().message(), "refused: " + text);
            ASSERT_FALSE(run.controller);
            EXPECT_EQ(run.controller.error().kind, locks ? ClientFailure::pairingLocked : ClientFailure::notTrusted);
            EXPECT_EQ(run.controller.error().text, "Connection rejected: " + text);
        }
        // Locked now: even the right code waits.
        auto locked = shakeHands(host, ctrl, keeper, reporter, keeper.current().first, speaking);
        ASSERT_FALSE(locked.controller);
        EXPECT_EQ(locked.controller.error().kind, ClientFailure::pairingLocked);
        EXPECT_EQ(locked.controller.error().text,
                  "Connection rejected: too many incorrect pairing attempts; try again shortly");
        EXPECT_TRUE(trustsNone(host, ctrl));
    }
}

// The host's confirmation lets a controller check the one code it chose; one that reads it and
// leaves without confirming has had that guess, and it counts.
TEST(PakePairing, LeavingAfterTheHostsConfirmationStillCostsTheGuess) {
    Store host("host-pc"), ctrl("ctrl-pc");
    Reporter reporter({});
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    const Bytes binding(identity::kPakeChannelBindingSize, 0x42);
    const auto ctrlId = ctrl.store->Identity();
    const std::string tag(protocol::kProtocolTagV2);
    for (int attempt = 1; attempt <= kPairFailuresToLock; ++attempt) {
        SCOPED_TRACE(attempt);
        auto link = testing::makeFakeStreamPair();
        Result<HostAdmission> admitted = fail("not run");
        std::thread hostSide([&] {
            auto conn = transport::FramedConn::create(link.b->handle());
            HostHandshakeEnv env{*host.store, keeper, reporter, {}, 5s};
            env.version = ProtocolVersion::v2;
            env.features = protocol::FeatureSet::all();
            env.channelBinding = binding;
            admitted = runHostHandshake(*conn, "10.1.2.3:50000", env);
        });
        auto conn = transport::FramedConn::create(link.a->handle());
        auto challenge = conn->receive();
        ASSERT_TRUE(challenge);
        const Bytes hostKey = identity::decodePublicKey(challenge->PublicKey).value();
        auto guess = identity::PakePairing::begin(identity::PairingSide::controller, otherCode(keeper.current().first),
                                                  tag, binding, challenge->Nonce, hostKey, ctrlId.publicKey);
        ASSERT_TRUE(guess);
        protocol::WireMessage hello;
        hello.Type = protocol::MessageType::hello;
        hello.Version = tag;
        hello.DeviceID = relayauth::DeviceID(ctrlId.publicKey);
        hello.PublicKey = base64UrlEncode(ctrlId.publicKey);
        hello.Signature =
            identity::signTranscript(ctrlId.privateKey, "client", challenge->Nonce, hostKey, ctrlId.publicKey, tag)
                .value();
        hello.Share = guess->share();
        hello.Features = {"pake"};
        ASSERT_TRUE(conn->send(hello));
        auto reply = conn->receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Type, protocol::MessageType::pake);
        conn->close();
        hostSide.join();
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error().message(),
                  "refused: " + (attempt == kPairFailuresToLock ? kLockedOut : kNotTrusted));
    }
}

// A pairing through the PAKE over a plain link whose writes in one direction (the host's when
// `fromHost`) fail after `cut` bytes, the writer then closing; both sides bind to one fixed
// channel value, as TLS would give them. `rec` gets what each side read.
struct LinkCut {
    bool fromHost = true;
    std::size_t bytes = 0;
};
HandshakeRun pairPlain(Store& host, Store& ctrl, PairCodeKeeper& keeper, const Reporter& reporter,
                       std::optional<LinkCut> cut = {}, Recorded* rec = nullptr) {
    const Bytes binding(identity::kPakeChannelBindingSize, 0x33);
    auto link = testing::makeFakeStreamPair();
    if (cut) (cut->fromHost ? link.b : link.a)->failWritesAfter(cut->bytes, Error("link cut"));
    auto hostEnd = std::make_unique<testing::RecordingStream>(link.b->handle());
    auto ctrlEnd = std::make_unique<testing::RecordingStream>(link.a->handle());
    auto *hostSeen = hostEnd.get(), *ctrlSeen = ctrlEnd.get();
    HandshakeRun run;
    std::thread hostSide([&] {
        auto conn = transport::FramedConn::create(std::move(hostEnd));
        HostHandshakeEnv env{*host.store, keeper, reporter, {}, 5s};
        env.version = ProtocolVersion::v2;
        env.features = protocol::FeatureSet::all();
        env.channelBinding = binding;
        run.host = runHostHandshake(*conn, "10.9.9.9:1", env);
        if (rec) rec->byHost = hostSeen->seen();
        if (run.host) conn->close();
    });
    ControllerHandshakeInput in;
    in.code = keeper.current().first;
    in.peerCertificates = host.store->Identity().certificate.chain;
    in.version = ProtocolVersion::v2;
    in.features = protocol::FeatureSet::all();
    in.channelBinding = binding;
    in.replyTimeout = 5s;
    auto conn = transport::FramedConn::create(std::move(ctrlEnd));
    run.controller = runControllerHandshake(*conn, in, *ctrl.store, reporter);
    conn->close();
    hostSide.join();
    if (rec) rec->byController = ctrlSeen->seen();
    return run;
}

// Where each framed message in `bytes` ends.
std::vector<std::size_t> messageEnds(const Bytes& bytes) {
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (const auto& text : messageTexts(bytes)) ends.push_back(at += 4 + text.size());
    return ends;
}

// The link cut after every byte either way of a pairing through the PAKE: both sides fail, store
// nothing and say where it broke. The code is spent only by an admission whose accept was then
// lost; a confirm cut short is a failed guess, counted (the limiter is cleared between runs).
TEST(PakePairing, ALinkCutAtAnyByteFailsBothSidesAndStoresNothing) {
    Store host("host-pc"), ctrl("ctrl-pc");
    std::atomic<int> codesIssued{0};
    EngineCallbacks callbacks;
    callbacks.Event = [&](const EngineEvent& e) { codesIssued += std::holds_alternative<PairCodeIssued>(e); };
    Reporter reporter(callbacks);
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    Recorded rec;
    ASSERT_TRUE(pairPlain(host, ctrl, keeper, reporter, {}, &rec).controller);
    ASSERT_TRUE(host.store->RevokeTrusted(ctrl.store->Snapshot().DeviceID, DeviceRole::controller));
    ASSERT_TRUE(ctrl.store->RevokeTrusted(host.store->Snapshot().DeviceID, DeviceRole::host));
    const auto hostEnds = messageEnds(rec.byController), ctrlEnds = messageEnds(rec.byHost);
    ASSERT_EQ(hostEnds.size(), 3u);  // challenge, pake, accept
    ASSERT_EQ(ctrlEnds.size(), 2u);  // hello, confirm
    struct Expected {
        std::string host;
        ClientFailure kind;
        std::string controller;
        bool codeSpent = false;
    };
    const std::string eof = "Connection failed: " + net::eofError().message();
    const Expected inChallenge{"challenge not sent: link cut", ClientFailure::invalidHandshake,
                               "Connection failed: invalid host handshake"};
    const Expected inPake{"pake reply not sent: link cut", ClientFailure::unreachable, eof};
    const Expected inAccept{"accept not sent: link cut", ClientFailure::unreachable, eof, true};
    const Expected inHello{"refused: Invalid connection handshake", ClientFailure::unreachable,
                           "Connection failed: link cut"};
    const Expected inConfirm{"refused: " + kNotTrusted, ClientFailure::unreachable, "Connection failed: link cut"};
    for (bool fromHost : {true, false}) {
        const auto& ends = fromHost ? hostEnds : ctrlEnds;
        for (std::size_t n = 0; n < ends.back(); ++n) {
            SCOPED_TRACE(std::string(fromHost ? "host" : "controller") + " cut after " + std::to_string(n));
            const Expected& want = fromHost ? (n < ends[0] ? inChallenge : n < ends[1] ? inPake : inAccept)
                                            : (n < ends[0] ? inHello : inConfirm);
            keeper.guard().success();
            const int issued = codesIssued;
            auto run = pairPlain(host, ctrl, keeper, reporter, LinkCut{fromHost, n});
            ASSERT_FALSE(run.host);
            EXPECT_EQ(run.host.error().message(), want.host);
            ASSERT_FALSE(run.controller);
            EXPECT_EQ(run.controller.error().kind, want.kind);
            EXPECT_EQ(run.controller.error().text, want.controller);
            EXPECT_EQ(codesIssued - issued, want.codeSpent ? 1 : 0);
            EXPECT_TRUE(trustsNone(host, ctrl));
            if (HasFailure()) return;
        }
    }
}

// A host that accepts without the exchange, or after a confirmation that did not verify, proves
// nothing: the controller stores nothing and sends no proof of its own.
TEST(PakePairing, OnlyTheHostsConfirmationProvesTheHost) {
    enum class Rogue { acceptsAtOnce, wrongProofThenAccepts, invalidShareThenAccepts };
    for (Rogue rogue : {Rogue::acceptsAtOnce, Rogue::wrongProofThenAccepts, Rogue::invalidShareThenAccepts}) {
        SCOPED_TRACE(static_cast<int>(rogue));
        Store host("host-pc"), ctrl("ctrl-pc");
        Reporter reporter({});
        const auto hostId = host.store->Identity();
        const std::string tag(protocol::kProtocolTagV2), nonce = identity::randomNonce().value();
        const Bytes binding(identity::kPakeChannelBindingSize, 7);
        auto link = testing::makeFakeStreamPair();
        std::vector<protocol::WireMessage> heard;
        std::thread hostSide([&] {
            auto conn = transport::FramedConn::create(link.b->handle());
            protocol::WireMessage challenge;
            challenge.Type = protocol::MessageType::challenge;
            challenge.Version = tag;
            challenge.Nonce = nonce;
            challenge.DeviceID = host.store->Snapshot().DeviceID;
            challenge.PublicKey = base64UrlEncode(hostId.publicKey);
            challenge.CertFingerprint = identity::fingerprintDER(hostId.certificate.chain.front());
            challenge.Features = {"pake"};
            if (!conn->send(challenge)) return;
            auto hello = conn->receive();
            if (!hello) return;
            heard.push_back(*hello);
            const Bytes ctrlKey = identity::decodePublicKey(hello->PublicKey).value();
            if (rogue != Rogue::acceptsAtOnce) {
                auto guess = identity::PakePairing::begin(identity::PairingSide::host, "000000", tag, binding, nonce,
                                                          hostId.publicKey, ctrlKey);
                if (!guess || !guess->receive(hello->Share)) return;
                protocol::WireMessage reply;
                reply.Type = protocol::MessageType::pake;
                reply.Version = tag;
                reply.Share = rogue == Rogue::invalidShareThenAccepts ? std::string(43, 'A') : guess->share();
                reply.Proof = guess->proof();
                if (!conn->send(reply)) return;
                auto confirm = conn->receive();
                if (!confirm) return;
                heard.push_back(*confirm);
            }
            protocol::WireMessage accept;
            accept.Type = protocol::MessageType::auth;
            accept.Version = tag;
            accept.OK = true;
            accept.DeviceID = challenge.DeviceID;
            accept.Signature =
                identity::signTranscript(hostId.privateKey, "server", nonce, hostId.publicKey, ctrlKey, tag).value();
            accept.Features = {"pake"};
            (void)conn->send(accept);
            (void)conn->receive();  // until the controller leaves
        });
        ControllerHandshakeInput in;
        in.code = "123456";
        in.peerCertificates = hostId.certificate.chain;
        in.version = ProtocolVersion::v2;
        in.features = protocol::FeatureSet::all();
        in.channelBinding = binding;
        in.replyTimeout = 5s;
        auto conn = transport::FramedConn::create(link.a->handle());
        auto run = runControllerHandshake(*conn, in, *ctrl.store, reporter);
        conn->close();
        hostSide.join();
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().kind, ClientFailure::hostNotProven);
        EXPECT_EQ(run.error().text, "Connection failed: host did not prove the pairing code");
        EXPECT_TRUE(trustsNone(host, ctrl));
        ASSERT_EQ(heard.size(), rogue == Rogue::acceptsAtOnce ? 1u : 2u);
        EXPECT_TRUE(heard[0].Proof.empty());
        if (heard.size() > 1) {
            EXPECT_EQ(heard[1].Type, protocol::MessageType::confirm);
            EXPECT_TRUE(heard[1].Proof.empty());
        }
    }
}

// The codes 000000 ... 999999 on two threads (the cores CI has); `fits` says whether a code is
// consistent with what was recorded. Returns how many were, and the first few.
std::pair<std::size_t, std::vector<std::string>> searchEveryCode(
    const std::function<std::function<bool(const std::string&)>()>& makeSearcher) {
    constexpr int kCodes = 1'000'000, kThreads = 2;
    std::atomic<std::size_t> fitting{0};
    std::vector<std::string> first[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto fits = makeSearcher();
            std::size_t n = 0;
            for (int code = t; code < kCodes; code += kThreads) {
                const std::string text = codeText(code);
                if (!fits(text)) continue;
                ++n;
                if (first[t].size() < 4) first[t].push_back(text);
            }
            fitting += n;
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> found;
    for (auto& f : first) found.insert(found.end(), f.begin(), f.end());
    return {fitting.load(), found};
}

// A rogue host (here: a host with its own code, so its one online guess is wrong) records what
// the controller sends when it pairs, and keeps its own TLS session's exporter value.
struct RogueRecording {
    Recorded rec;
    std::string typedCode;
    json challenge, hello;
    std::vector<json> sent;
    Bytes hostKey, ctrlKey;
};
RogueRecording pairWithARogue(const Speaking& speaking) {
    Store rogue("rogue-pc"), ctrl("ctrl-pc");
    Reporter reporter({});
    PairCodeKeeper keeper(reporter);
    RogueRecording r;
    if (!keeper.generate()) return r;
    r.typedCode = otherCode(keeper.current().first);
    auto run = shakeHands(rogue, ctrl, keeper, reporter, r.typedCode, speaking, &r.rec);
    EXPECT_FALSE(run.controller);
    EXPECT_TRUE(trustsNone(rogue, ctrl));
    for (const auto& text : messageTexts(r.rec.byHost)) r.sent.push_back(json::parse(text));
    r.challenge = json::parse(messageTexts(r.rec.byController).at(0));
    r.hello = r.sent.at(0);
    r.hostKey = rogue.store->Identity().publicKey;
    r.ctrlKey = ctrl.store->Identity().publicKey;
    return r;
}

// The controller sent its share and a confirm with no proof: nothing keyed by the code left
// before the host's confirmation verified, and it did not. A group of prime order is generated by
// each of its elements but the identity, so for every code's generator g the share is y·g for
// exactly one y, as uniform as the controller drew it: the share fits every code alike. The
// search computes each code's generator and finds each one fitting; there is nothing else to
// test a code against.
TEST(RogueHost, CannotTestAnyCodeAgainstWhatAPakePairingSent) {
    const RogueRecording r = pairWithARogue(kV2);
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(keysOf(r.hello), (std::set<std::string>{"type", "version", "deviceId", "deviceName", "publicKey",
                                                       "signature", "share", "features"}));
    EXPECT_EQ(r.sent[1], (json{{"type", "confirm"}, {"version", std::string(protocol::kProtocolTagV2)}}));
    const std::string tag(protocol::kProtocolTagV2);
    const std::string nonce = r.challenge["nonce"];
    // The rest of the hello is fixed by the keys and the nonce, whatever the code.
    EXPECT_TRUE(identity::verifyTranscript(r.ctrlKey, r.hello["signature"].get<std::string>(), "client", nonce,
                                           r.hostKey, r.ctrlKey, tag));
    const Bytes share = base64UrlDecode(r.hello["share"].get<std::string>()).value();
    ASSERT_TRUE(pake::validShare(share));

    const Bytes ci = identity::pakeChannelIdentifier(tag, r.hostKey, r.ctrlKey);
    const Bytes sid = r.rec.binding;
    auto [fitting, found] = searchEveryCode([&] {
        return [&](const std::string& code) {
            auto g = pake::calculateGenerator(asBytes(code), ci, sid);
            return g && pake::validShare(*g);
        };
    });
    EXPECT_EQ(fitting, 1'000'000u) << "every code is as consistent with the recording as the typed one";
}

// The same search against a v1 pairing: the hello's proof is HMAC-SHA-256 keyed by the code over
// a transcript the rogue knows, so exactly one code fits, the one typed.
TEST(RogueHost, FindsTheCodeOfAV1PairingOffline) {
    const RogueRecording r = pairWithARogue(Speaking{});
    ASSERT_EQ(r.sent.size(), 1u);
    const Bytes proof = base64UrlDecode(r.hello["proof"].get<std::string>()).value();
    const Bytes transcript = identity::transcript("pair-client", r.challenge["nonce"].get<std::string>(), r.hostKey,
                                                  r.ctrlKey, protocol::kProtocolTagV1);
    auto [fitting, found] = searchEveryCode([&] {
        // One HMAC context a thread, keyed again per code.
        struct Mac {
            EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
            EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
            ~Mac() {
                EVP_MAC_CTX_free(ctx);
                EVP_MAC_free(mac);
            }
        };
        auto mac = std::make_shared<Mac>();
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                               OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_MAC_CTX_set_params(mac->ctx, params), 1);
        return [&, mac](const std::string& code) {
            unsigned char out[32];
            std::size_t len = 0;
            EVP_MAC_init(mac->ctx, reinterpret_cast<const unsigned char*>(code.data()), code.size(), nullptr);
            EVP_MAC_update(mac->ctx, transcript.data(), transcript.size());
            EVP_MAC_final(mac->ctx, out, &len, sizeof out);
            return len == proof.size() && std::equal(proof.begin(), proof.end(), out);
        };
    });
    EXPECT_EQ(fitting, 1u);
    EXPECT_EQ(found, std::vector<std::string>{r.typedCode});
}

// A machine in the middle: the TLS server the controller reaches, presenting `front`'s
// certificate, and a TLS client of the host offering what the controller got; what either side
// sends passes unchanged until one ends.
HandshakeRun shakeHandsThroughRelay(Store& host, Store& ctrl, Store& front, PairCodeKeeper& keeper,
                                    const Reporter& reporter, const std::string& code, const Speaking& speaking) {
    auto toRelay = testing::makeFakeStreamPair(), toHost = testing::makeFakeStreamPair();
    const auto hostId = host.store->Identity(), frontId = front.store->Identity();
    auto hostTls = net::TlsServerContext::create(
                       {hostId.certificate.chain, hostId.privateKey, protocol::applicationProtocols(speaking.host)})
                       .value();
    auto relayTls = net::TlsServerContext::create({frontId.certificate.chain, frontId.privateKey,
                                                   protocol::applicationProtocols(ProtocolVersion::v2)})
                        .value();
    HandshakeRun run;
    std::thread hostSide([&] {
        auto tls = hostTls->handshake(toHost.b->handle(), Clock::now() + 10s);
        if (tls) run.host = hostOverTls(std::move(*tls), host, keeper, reporter, speaking);
    });
    std::thread relay([&] {
        auto outer = relayTls->handshake(toRelay.b->handle(), Clock::now() + 10s);
        if (!outer) return toHost.a->close();
        auto inner = net::tlsClient(toHost.a->handle(), {{(*outer)->negotiatedProtocol()}, {}}, Clock::now() + 10s);
        if (!inner) return (*outer)->close();
        auto pump = [](net::TlsStream& from, net::TlsStream& to) {
            std::uint8_t buf[16384];
            for (;;) {
                auto n = from.read(buf);
                if (!n || !to.write(ByteView(buf, *n))) break;
            }
            from.close();
            to.close();
        };
        std::thread up([&] { pump(**outer, **inner); });
        pump(**inner, **outer);
        up.join();
    });
    auto tls = net::tlsClient(toRelay.a->handle(), {protocol::applicationProtocols(speaking.controller), {}},
                              Clock::now() + 10s);
    if (tls) run.controller = controllerOverTls(std::move(*tls), ctrl, reporter, code, speaking);
    relay.join();
    hostSide.join();
    return run;
}

// With its own certificate the relay fails the certificate check before the hello; lent the
// host's certificate and key, it still holds two TLS sessions with two exporter values, so the
// PAKE's confirmations fail and the host counts a wrong guess. A v1 pairing relayed that way
// succeeds: nothing in it knows about the TLS session.
TEST(PakePairing, ARelayHoldingBothTlsSessionsBreaksIt) {
    const struct {
        const char* name;
        Speaking speaking;
        bool hostsCertificate;
        bool pairs;
        std::string host;
        ClientFailure kind;
        std::string controller;
    } cases[] = {
        {"its own certificate", kV2, false, false, "refused: Invalid connection handshake", ClientFailure::invalidIdentity,
         "Connection failed: host certificate fingerprint mismatch"},
        {"the host's certificate", kV2, true, false, "refused: " + kNotTrusted, ClientFailure::notTrusted,
         "Connection rejected: " + kNotTrusted},
        {"the host's certificate, at v1", Speaking{}, true, true, "", ClientFailure::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store host("host-pc"), ctrl("ctrl-pc"), relay("relay-pc");
        Reporter reporter({});
        PairCodeKeeper keeper(reporter);
        ASSERT_TRUE(keeper.generate());
        const std::string code = keeper.current().first;
        auto run = shakeHandsThroughRelay(host, ctrl, c.hostsCertificate ? host : relay, keeper, reporter, code,
                                          c.speaking);
        if (c.pairs) {
            EXPECT_TRUE(run.host && run.controller);
            continue;
        }
        ASSERT_FALSE(run.host);
        EXPECT_EQ(run.host.error().message(), c.host);
        ASSERT_FALSE(run.controller);
        EXPECT_EQ(run.controller.error().kind, c.kind);
        EXPECT_EQ(run.controller.error().text, c.controller);
        EXPECT_EQ(keeper.current().first, code);
        EXPECT_TRUE(trustsNone(host, ctrl));
    }
}

// A host that requires secure pairing refuses a pairing by the v1 proof with a text of its own,
// counting no guess; a controller that requires it sends no v1 proof. The PAKE and trusted
// reconnects go on. The setting comes from the configuration or from the engine's override.
TEST(SecurePairing, RequiredRefusesPairingWithoutThePakeAndAdmitsTheRest) {
    const std::string refused = "Connection rejected: " + std::string(kSecurePairingRequiredText);
    const std::string blocked = "Connection blocked: the computer does not support secure pairing, and this PC requires it";
    Speaking v2HostV1Controller{ProtocolVersion::v2, ProtocolVersion::v1};
    Speaking v1HostV2Controller{ProtocolVersion::v1, ProtocolVersion::v2};
    Speaking noPakeController = kV2, noPakeHost = kV2, pakeHostSecure = kV2;
    noPakeController.controllerFeatures = allBut(Feature::pake);
    noPakeController.hostSecureOnly = true;
    noPakeHost.hostFeatures = allBut(Feature::pake);
    noPakeHost.controllerSecureOnly = true;
    pakeHostSecure.hostSecureOnly = true;
    const struct {
        const char* name;
        Speaking speaking;
        bool hostConfig, controllerConfig;  // RequireSecurePairing in the configuration
        bool trustedFirst;                  // paired already (through the PAKE); reconnects without a code
        ClientFailure kind;                 // none: admitted
        std::string controller, host;
    } cases[] = {
        {"host requires, v1 controller", v2HostV1Controller, true, false, false, ClientFailure::securePairingRequired,
         refused, "refused: " + std::string(kSecurePairingRequiredText)},
        {"host requires, v2 controller without the PAKE", noPakeController, false, false, false,
         ClientFailure::securePairingRequired, refused, "refused: " + std::string(kSecurePairingRequiredText)},
        {"host requires, the PAKE", pakeHostSecure, true, false, false, ClientFailure::none, "", ""},
        {"host requires, trusted v1 controller", v2HostV1Controller, true, false, true, ClientFailure::none, "", ""},
        {"controller requires, v1 host", v1HostV2Controller, false, true, false, ClientFailure::securePairingRequired,
         blocked, "refused: Invalid connection handshake"},
        {"controller requires, v2 host without the PAKE", noPakeHost, false, false, false,
         ClientFailure::securePairingRequired, blocked, "refused: Invalid connection handshake"},
        {"controller requires, trusted v1 host", v1HostV2Controller, false, true, true, ClientFailure::none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store host("host-pc"), ctrl("ctrl-pc");
        Reporter reporter({});
        PairCodeKeeper keeper(reporter);
        ASSERT_TRUE(keeper.generate());
        if (c.trustedFirst) {
            ASSERT_TRUE(shakeHands(host, ctrl, keeper, reporter, keeper.current().first, kV2).controller);
        }
        ASSERT_TRUE(host.store->SetRequireSecurePairing(c.hostConfig));
        ASSERT_TRUE(ctrl.store->SetRequireSecurePairing(c.controllerConfig));
        const std::string code = c.trustedFirst ? std::string() : keeper.current().first;
        if (c.kind == ClientFailure::none) {
            auto run = shakeHands(host, ctrl, keeper, reporter, code, c.speaking);
            EXPECT_TRUE(run.host) << run.host.error().message();
            EXPECT_TRUE(run.controller) << run.controller.error().text;
            EXPECT_TRUE(trustsEachOther(host, ctrl));
            continue;
        }
        // Refusals that test no code count no attempt: as many as would lock, and the code still pairs.
        for (int i = 0; i < kPairFailuresToLock; ++i) {
            auto run = shakeHands(host, ctrl, keeper, reporter, code, c.speaking);
            ASSERT_FALSE(run.host);
            EXPECT_EQ(run.host.error().message(), c.host);
            ASSERT_FALSE(run.controller);
            EXPECT_EQ(run.controller.error().kind, c.kind);
            EXPECT_EQ(run.controller.error().text, c.controller);
        }
        EXPECT_EQ(keeper.current().first, code);
        EXPECT_TRUE(trustsNone(host, ctrl));
        EXPECT_TRUE(shakeHands(host, ctrl, keeper, reporter, code, kV2).controller);
    }
}

}  // namespace
}  // namespace brindle::engine
