#include "handshake_support.h"

#include <thread>

#include "core/identity/pake_pairing.h"
#include "platform/key_protection.h"
#include "support/fake_stream.h"
#include "support/recording_stream.h"

namespace brindle::engine::handshake_support {

using namespace std::chrono_literals;

Store::Store(std::string name) : protector(platform::makeKeyProtector(dir / "keys")) {
    config::ConfigOptions o;
    o.directory = dir / "config";
    o.protector = protector.get();
    o.hostName = std::move(name);
    store = config::ConfigStore::NewConfigStore(std::move(o)).value();
}

std::vector<std::string> messageTexts(const Bytes& bytes) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const std::size_t n = (std::size_t(bytes[at]) << 24) | (std::size_t(bytes[at + 1]) << 16) |
                              (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (at + 4 + n > bytes.size()) break;
        out.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), n);
        at += 4 + n;
    }
    return out;
}

Bytes pakeBinding(net::TlsStream& tls) {
    return tls.exportKeyingMaterial(identity::kPakeExporterLabel, identity::kPakeChannelBindingSize).value();
}

Result<HostAdmission> hostOverTls(std::unique_ptr<net::TlsStream> tls, Store& host, PairCodeKeeper& keeper,
                                  const Reporter& reporter, const Speaking& speaking, Bytes* seen) {
    HostHandshakeEnv env{*host.store, keeper, reporter, [] { return std::pair<std::int64_t, std::int64_t>{800, 600}; }};
    env.version = protocol::protocolFromTag(tls->negotiatedProtocol()).value();
    env.features = speaking.hostFeatures;
    env.channelBinding = pakeBinding(*tls);
    env.requireSecurePairing = speaking.hostSecureOnly;
    auto recorder = std::make_unique<testing::RecordingStream>(std::move(tls));
    auto* recording = recorder.get();
    auto conn = transport::FramedConn::create(std::move(recorder));
    auto admitted = runHostHandshake(*conn, "10.1.2.3:50000", env);
    if (seen) *seen = recording->seen();
    if (admitted) conn->close();
    return admitted;
}

std::expected<ControllerAdmission, HandshakeFailure> controllerOverTls(std::unique_ptr<net::TlsStream> tls,
                                                                       Store& ctrl, const Reporter& reporter,
                                                                       const std::string& code,
                                                                       const Speaking& speaking, Bytes* seen) {
    ControllerHandshakeInput in;
    in.code = code;
    in.address = "office:56321";
    in.peerCertificates = tls->peerCertificates();
    in.version = protocol::protocolFromTag(tls->negotiatedProtocol()).value();
    in.features = speaking.controllerFeatures;
    in.channelBinding = pakeBinding(*tls);
    in.requireSecurePairing = speaking.controllerSecureOnly;
    auto recorder = std::make_unique<testing::RecordingStream>(std::move(tls));
    auto* recording = recorder.get();
    auto conn = transport::FramedConn::create(std::move(recorder));
    auto admitted = runControllerHandshake(*conn, in, *ctrl.store, reporter);
    if (seen) *seen = recording->seen();
    conn->close();
    return admitted;
}

HandshakeRun shakeHands(Store& host, Store& ctrl, PairCodeKeeper& keeper, const Reporter& reporter,
                        const std::string& code, Speaking speaking, Recorded* recorded) {
    auto link = testing::makeFakeStreamPair();
    link.b->setRemoteAddress("10.1.2.3:50000");
    auto hostId = host.store->Identity();
    auto server = net::TlsServerContext::create({hostId.certificate.chain, hostId.privateKey,
                                                 protocol::applicationProtocols(speaking.host)})
                      .value();
    Recorded scratch;
    Recorded& rec = recorded ? *recorded : scratch;
    HandshakeRun run;
    std::thread hostSide([&] {
        auto tls = server->handshake(link.b->handle(), Clock::now() + 10s);
        if (tls) run.host = hostOverTls(std::move(*tls), host, keeper, reporter, speaking, &rec.byHost);
    });
    auto tls = net::tlsClient(link.a->handle(), {protocol::applicationProtocols(speaking.controller), {}},
                              Clock::now() + 10s);
    if (tls) {
        rec.binding = pakeBinding(**tls);
        run.controller = controllerOverTls(std::move(*tls), ctrl, reporter, code, speaking, &rec.byController);
    }
    hostSide.join();
    return run;
}

}  // namespace brindle::engine::handshake_support
