// wss and https: the relay serving TLS with a certificate and key from PEM files.
#include <gtest/gtest.h>

#include <fstream>

#include "relay_fixture.h"
#include "support/temp_dir.h"

namespace brindle::relay::testing {
namespace {

using brindle::testing::TempDir;

// Runs the relay with certificate and key files on disk and checks that tunnels, plain HTTP
// replies and refusals work over TLS, and that unusable files stop the start. PEM text is written
// to a temporary directory, the server options name those files, and clients trust the certificate
// they are handed. The stream that writes a file is a temporary, closed when the statement ends,
// so the text is on disk before the server reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(RelayTls, ServesWssAndHttpsWithEachKeyType) {
    for (KeyType type : {KeyType::ed25519, KeyType::rsa, KeyType::ec}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Declared before the relay, so it is destroyed after it and the files outlast the server
        // that was given their paths.
        TempDir dir;
        PemPair pem = makeCertificate(type);
        writeFile(dir / "cert.pem", pem.certificate);
        writeFile(dir / "key.pem", pem.key);
        Relay relay([&](ServerOptions& o) {
            o.certFile = (dir / "cert.pem").string();
            o.keyFile = (dir / "key.pem").string();
        });
        ClientIo io;
        auto trust = trustingClient(pem.certificate);
        Device host = Device::make(), controller = Device::make();
        ConnectOptions ho = relay.as(host.host()), co = relay.as(controller.controller(host));
        // Both options hold a plain pointer to one trust context, so trust has to outlive the
        // connections made with it.
        ho.tls = co.tls = trust.get();
        auto h = relay.registerHost(io, host, ho);
        auto c = mustConnect(io, relay.port(), co);
        ASSERT_TRUE(h && c);
        EXPECT_TRUE(c->readReady());
        EXPECT_TRUE(h->readReady());
        // A TLS record carries at most 16 KiB of plaintext, so 300,000 bytes need at least 19
        // records and test reassembly, not just a single record.
        Bytes payload(300'000, 0xa5);
        EXPECT_TRUE(h->write(payload));
        auto got = c->readExactly(payload.size());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, payload);

        auto presence = httpGet(io, relay.port(), "/api/presence", {}, trust.get());
        EXPECT_EQ(presence.status, 200) << presence.error;
        // A refusal travels over TLS as well.
        auto refused = httpGet(io, relay.port(), "/nowhere", {}, trust.get());
        EXPECT_EQ(refused.status, 404) << refused.error;

        // A client that does not trust this certificate gets no tunnel.
        auto stranger = trustingClient(makeCertificate(KeyType::ed25519).certificate);
        ConnectOptions so = relay.as(Device::make().host());
        so.tls = stranger.get();
        auto a = connect(io, relay.port(), so);
        EXPECT_FALSE(a.client);
        // Status 0 means no HTTP answer was seen: the attempt fails in the TLS handshake, before
        // the upgrade request.
        EXPECT_EQ(a.status, 0);
    }
}

TEST(RelayTls, BadCertificateFilesStopTheStartWithAClearError) {
    TempDir dir;
    // Both pairs are EC, so the mismatched row below differs in the key itself and not in the key
    // type.
    PemPair one = makeCertificate(KeyType::ec), other = makeCertificate(KeyType::ec);
    writeFile(dir / "cert.pem", one.certificate);
    writeFile(dir / "key.pem", one.key);
    writeFile(dir / "other-key.pem", other.key);
    writeFile(dir / "garbage.pem", "not a certificate\n");
    struct Case {
        const char* cert;
        const char* key;
        const char* message;
    };
    // One file is at fault in each row and the other is good, which ties the message to the step
    // that failed. missing.pem is never written.
    const Case cases[] = {
        {"missing.pem", "key.pem", "cannot read"},
        {"garbage.pem", "key.pem", "cannot load the certificate"},
        {"cert.pem", "garbage.pem", "cannot load the private key"},
        {"cert.pem", "other-key.pem", "does not belong to the certificate"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.cert) + " " + tc.key);
        ServerOptions o;
        o.listenHost = "127.0.0.1";
        o.certFile = (dir / tc.cert).string();
        o.keyFile = (dir / tc.key).string();
        auto started = Server::start(o, nullptr);
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().message().find(tc.message), std::string::npos) << started.error().message();
    }
}

}  // namespace
}  // namespace brindle::relay::testing
