#pragma once
// TLS 1.3 over any Stream. The TLS state lives in memory buffers so that one thread can read
// while another writes; socket I/O happens outside the TLS lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/net/stream.h"

namespace brindle::net {

class TlsStream : public Stream {
public:
    // DER certificates the peer presented, leaf first (empty when it presented none).
    virtual std::vector<Bytes> peerCertificates() const = 0;
    // The ALPN name the handshake settled on (empty when none was asked for).
    virtual std::string negotiatedProtocol() const = 0;
    // `length` bytes exported from the session for `label` with an empty context (RFC 5705,
    // RFC 8446 section 7.5): equal on the two ends of one TLS session, unrelated to any other
    // session's. Secret to the two ends; callers bind their own protocol to the session with it.
    [[nodiscard]] virtual Result<Bytes> exportKeyingMaterial(std::string_view label, std::size_t length) = 0;
};

struct TlsServerConfig {
    std::vector<Bytes> certificateChain;  // DER, leaf first
    Bytes privateKey;                     // 64-byte Ed25519 key of the leaf
    // The ALPN names accepted, most preferred first: the first of them the client offers is
    // chosen, whatever the client's order.
    std::vector<std::string> applicationProtocols;
    // A plain web server: no application protocol asked for (applicationProtocols empty).
    bool withoutApplicationProtocol = false;
};

// Reusable server context (certificate, key, protocol); cheap to share between connections.
class TlsServerContext {
public:
    [[nodiscard]] static Result<std::shared_ptr<TlsServerContext>> create(const TlsServerConfig& config);
    virtual ~TlsServerContext() = default;
    // Runs the server handshake within the deadline; the stream is closed on failure.
    [[nodiscard]] virtual Result<std::unique_ptr<TlsStream>> handshake(std::unique_ptr<Stream> stream, Deadline deadline) = 0;
};

struct TlsClientConfig {
    // The ALPN names offered, most preferred first; none offers none. The handshake fails unless
    // the server picks one of them.
    std::vector<std::string> applicationProtocols{};
    // Runs inside the handshake with the presented chain (DER, leaf first); an error aborts it
    // and becomes the handshake's error text. Nothing else in the chain is verified unless
    // verifyChain is set.
    std::function<Status(const std::vector<Bytes>& chain)> checkPeer{};

    // For servers with certificates from an authority (a relay): the name sent in the hello,
    // and with verifyChain the chain checked against trusted roots and for that name (a host
    // name, or an IP address written as one).
    std::string serverName{};
    bool verifyChain = false;
    std::string trustedRootsFile{};  // PEM; empty: the system's roots
    bool allowTls12 = false;       // TLS 1.3 only unless set
};

[[nodiscard]] Result<std::unique_ptr<TlsStream>> tlsClient(std::unique_ptr<Stream> stream, const TlsClientConfig& config,
                                             Deadline deadline);

}  // namespace brindle::net
