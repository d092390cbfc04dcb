#include "core/net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace brindle::net {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Plaintext per SSL_write: bounds the ciphertext held in memory before it is sent.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// The earliest queued error names the cause; the rest are follow-ups.
std::string sslReason(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(code);
    return reason ? std::string(reason) : std::string(fallback);
}

Bytes toDer(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    if (i2d_X509(cert, &p) != len) return {};
    return der;
}

// Leaf first; `rest` may or may not repeat the leaf at its front depending on the side.
std::vector<Bytes> collectChain(X509* leaf, STACK_OF(X509) * rest) {
    std::vector<Bytes> chain;
    if (leaf) chain.push_back(toDer(leaf));
    int n = rest ? sk_X509_num(rest) : 0;
    for (int i = 0; i < n; ++i) {
        X509* cert = sk_X509_value(rest, i);
        if (i == 0 && leaf && X509_cmp(cert, leaf) == 0) continue;
        chain.push_back(toDer(cert));
    }
    return chain;
}

Result<Bytes> alpnWire(const std::vector<std::string>& protocols) {
    if (protocols.empty()) return fail("tls: invalid application protocol name");
    Bytes wire;
    for (const std::string& protocol : protocols) {
        if (protocol.empty() || protocol.size() > 255) return fail("tls: invalid application protocol name");
        wire.push_back(static_cast<std::uint8_t>(protocol.size()));
        wire.insert(wire.end(), protocol.begin(), protocol.end());
    }
    return wire;
}

std::string selectedProtocol(const SSL* ssl) {
    const unsigned char* data = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl, &data, &len);
    return data ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
}

Status restrictToTls13(SSL_CTX* ctx) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return fail("tls: " + sslReason("cannot restrict the protocol version"));
    // Level 2 explicitly: the system default may differ, and Ed25519 is refused at level 4.
    SSL_CTX_set_security_level(ctx, 2);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ok();
}

// TLS over a Stream. The SSL object only ever talks to two memory BIOs; bytes move between
// them and the inner stream outside the SSL lock, so a blocked socket read never stops a
// writer (and the other way round).
//
// Locks, always taken in this order: readMu_ (one reader) / writeMu_ (one writer, and the
// order of bytes on the wire), then sslMu_ (every SSL_* and BIO_* call).
class TlsConnection final : public TlsStream {
public:
    TlsConnection(std::unique_ptr<Stream> inner, SslPtr ssl, bool server)
        : inner_(std::move(inner)), ssl_(std::move(ssl)) {
        if (server) SSL_set_accept_state(ssl_.get());
        else SSL_set_connect_state(ssl_.get());
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        if (in_ && out_) {
            // An empty input buffer means "need more", not end of stream.
            BIO_set_mem_eof_return(in_, -1);
            SSL_set_bio(ssl_.get(), in_, out_);  // the SSL owns both from here
        } else {
            BIO_free(in_);
            BIO_free(out_);
            in_ = out_ = nullptr;
        }
        SSL_set_app_data(ssl_.get(), this);
        readBuf_.resize(kReadChunk);
    }

    // Runs the handshake within `deadline`; closes the inner stream on failure.
    Status handshake(Deadline deadline, std::function<Status(const std::vector<Bytes>&)> checkPeer,
                     const std::vector<std::string>& protocols) {
        if (!in_) {
            inner_->close();
            return fail("tls: out of memory");
        }
        checkPeer_ = std::move(checkPeer);
        inner_->setReadDeadline(deadline);
        inner_->setWriteDeadline(deadline);
        Status st = pumpHandshake();
        inner_->setReadDeadline(std::nullopt);
        inner_->setWriteDeadline(std::nullopt);
        if (st) {
            std::lock_guard lock(sslMu_);
            protocol_ = selectedProtocol(ssl_.get());
            peerChain_ = collectChain(SSL_get0_peer_certificate(ssl_.get()), SSL_get_peer_cert_chain(ssl_.get()));
            const bool agreed = protocols.empty() ? protocol_.empty()
                                                  : std::find(protocols.begin(), protocols.end(), protocol_) != protocols.end();
            if (!agreed)
                st = fail(SSL_is_server(ssl_.get()) ? "tls: client did not offer the application protocol"
                                                    : "tls: server did not select the application protocol");
        }
        if (!st) close();
        return st;
    }

    SSL* native() { return ssl_.get(); }

    // Called by OpenSSL inside the client handshake with the presented chain.
    int verifyPeer(X509_STORE_CTX* store) {
        std::vector<Bytes> chain = collectChain(X509_STORE_CTX_get0_cert(store), X509_STORE_CTX_get0_untrusted(store));
        if (!checkPeer_) return 1;
        Status st = checkPeer_(chain);
        if (st) return 1;
        peerRejection_ = st.error();
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }

    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (buf.empty()) return 0;
        std::lock_guard reading(readMu_);
        for (;;) {
            if (closed_) return fail(Error::closed());
            std::size_t got = 0;
            int err = SSL_ERROR_NONE;
            std::string reason;
            bool produced = false;
            {
                std::lock_guard lock(sslMu_);
                ERR_clear_error();
                int rc = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got);
                if (rc != 1) err = SSL_get_error(ssl_.get(), rc);
                if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) reason = sslReason("protocol error");
                produced = BIO_ctrl_pending(out_) > 0;
            }
            // Answers to the peer (key updates, alerts) must not wait for the next write().
            if (produced) flushWithoutWaiting();
            switch (err) {
            case SSL_ERROR_NONE:
                return got;
            case SSL_ERROR_WANT_READ:
                if (Status st = fill(); !st) return fail(closed_ ? Error::closed() : st.error());
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return fail(eofError());
            default:
                return fail(closed_ ? Error::closed() : Error("tls: " + reason));
            }
        }
    }

    Status write(ByteView data) override {
        Status result = ok();
        {
            std::lock_guard writing(writeMu_);
            while (result && !data.empty()) {
                if (closed_) {
                    result = fail(Error::closed());
                    break;
                }
                if (writeError_) {
                    result = fail(*writeError_);
                    break;
                }
                ByteView chunk = data.first(std::min(data.size(), kWriteChunk));
                std::string reason;
                bool written = false;
                {
                    std::lock_guard lock(sslMu_);
                    ERR_clear_error();
                    std::size_t n = 0;
                    // Memory BIOs never refuse bytes, so the whole chunk goes in one call.
                    written = SSL_write_ex(ssl_.get(), chunk.data(), chunk.size(), &n) == 1 && n == chunk.size();
                    if (!written) reason = sslReason("write failed");
                }
                Status flushed = flushLocked();  // also sends an alert after a failure
                if (!written) result = fail(closed_ ? Error::closed() : Error("tls: " + reason));
                else if (!flushed) result = flushed;
                else data = data.subspan(chunk.size());
            }
        }
        // A reader may have queued output while this thread held writeMu_.
        flushWithoutWaiting();
        return result;
    }

    void setReadDeadline(Deadline deadline) override { inner_->setReadDeadline(deadline); }
    void setWriteDeadline(Deadline deadline) override { inner_->setWriteDeadline(deadline); }

    // No close_notify: sending it could block behind a full socket buffer.
    void close() override {
        closed_ = true;
        inner_->close();
    }

    std::string remoteAddress() const override { return inner_->remoteAddress(); }
    void setNoDelay(bool on) override { inner_->setNoDelay(on); }
    std::optional<std::size_t> unsentBytes() const override { return inner_->unsentBytes(); }

    std::vector<Bytes> peerCertificates() const override { return peerChain_; }
    std::string negotiatedProtocol() const override { return protocol_; }

    Result<Bytes> exportKeyingMaterial(std::string_view label, std::size_t length) override {
        if (length == 0) return fail("tls: nothing to export");
        Bytes out(length);
        const std::string name(label);
        std::lock_guard lock(sslMu_);
        ERR_clear_error();
        // An empty context given explicitly; at TLS 1.3 it is the same as none.
        static const unsigned char kNoContext = 0;
        if (SSL_export_keying_material(ssl_.get(), out.data(), out.size(), name.c_str(), name.size(), &kNoContext, 0,
                                       1) != 1)
            return fail("tls: " + sslReason("cannot export keying material"));
        return out;
    }

private:
    Status pumpHandshake() {
        for (;;) {
            int err = SSL_ERROR_NONE;
            std::string reason;
            {
                std::lock_guard lock(sslMu_);
                ERR_clear_error();
                int rc = SSL_do_handshake(ssl_.get());
                if (rc != 1) err = SSL_get_error(ssl_.get(), rc);
                if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) reason = sslReason("unexpected failure");
            }
            Status flushed = [&] {
                std::lock_guard writing(writeMu_);
                return flushLocked();
            }();
            if (err == SSL_ERROR_NONE || err == SSL_ERROR_WANT_READ) {
                if (!flushed) return fail(handshakeIoError(flushed.error()));
                if (err == SSL_ERROR_NONE) return ok();
                std::lock_guard reading(readMu_);
                if (Status st = fill(); !st) return fail(handshakeIoError(st.error()));
                continue;
            }
            if (peerRejection_) return fail(*peerRejection_);
            return fail("tls: handshake failed: " + reason);
        }
    }

    Error handshakeIoError(const Error& e) const {
        if (closed_) return Error::closed();
        if (e.isTimeout()) return timeoutError();
        return e.prefixed("tls: handshake failed: ");
    }

    // Moves the next bytes from the inner stream into the SSL input. Caller holds readMu_.
    Status fill() {
        auto n = inner_->read(readBuf_);
        if (!n) return fail(n.error());
        std::lock_guard lock(sslMu_);
        int put = BIO_write(in_, readBuf_.data(), static_cast<int>(*n));
        if (put != static_cast<int>(*n)) return fail("tls: out of memory");
        return ok();
    }

    bool hasOutput() {
        std::lock_guard lock(sslMu_);
        return BIO_ctrl_pending(out_) > 0;
    }

    // Sends everything the SSL produced, in order. Caller holds writeMu_.
    Status flushLocked() {
        for (;;) {
            {
                std::lock_guard lock(sslMu_);
                std::size_t pending = BIO_ctrl_pending(out_);
                if (pending == 0) return ok();
                outBuf_.resize(pending);
                int got = BIO_read(out_, outBuf_.data(), static_cast<int>(pending));
                outBuf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            }
            // After a failed write the record stream is broken; later bytes are dropped.
            if (writeError_) return fail(*writeError_);
            if (Status st = inner_->write(outBuf_); !st) {
                writeError_ = closed_ ? Error::closed() : st.error();
                return fail(*writeError_);
            }
        }
    }

    // A thread that finds writeMu_ taken leaves the bytes to its holder, which drains again
    // after releasing it; so nothing is stranded and a reader never waits behind a writer.
    void flushWithoutWaiting() {
        while (hasOutput()) {
            std::unique_lock writing(writeMu_, std::try_to_lock);
            if (!writing.owns_lock()) return;
            (void)flushLocked();
        }
    }

    std::unique_ptr<Stream> inner_;
    SslPtr ssl_;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_

    std::mutex readMu_;
    std::mutex writeMu_;
    std::mutex sslMu_;
    std::atomic<bool> closed_{false};

    Bytes readBuf_;                     // under readMu_
    Bytes outBuf_;                      // under writeMu_
    std::optional<Error> writeError_;   // under writeMu_

    // Handshake only (one thread).
    std::function<Status(const std::vector<Bytes>&)> checkPeer_;
    std::optional<Error> peerRejection_;

    // Fixed once the handshake is done.
    std::vector<Bytes> peerChain_;
    std::string protocol_;
};

TlsConnection* connectionOf(SSL* ssl) { return static_cast<TlsConnection*>(SSL_get_app_data(ssl)); }

int verifyPeerChain(X509_STORE_CTX* store, void*) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsConnection* conn = ssl ? connectionOf(ssl) : nullptr;
    return conn ? conn->verifyPeer(store) : 0;
}

// The server's order decides: the first of its names that the client offered at all.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void* arg) {
    const auto& wanted = *static_cast<const std::vector<std::string>*>(arg);
    for (const std::string& name : wanted) {
        for (unsigned int i = 0; i < inlen;) {
            unsigned int len = in[i];
            if (i + 1 + len > inlen) break;
            if (len == name.size() && std::memcmp(in + i + 1, name.data(), len) == 0) {
                *out = in + i + 1;
                *outlen = static_cast<unsigned char>(len);
                return SSL_TLSEXT_ERR_OK;
            }
            i += 1 + len;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// A client offering no ALPN at all never reaches selectProtocol; refuse it here.
int requireAlpn(SSL* ssl, int* alert, void*) {
    const unsigned char* data = nullptr;
    std::size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data, &len) == 1)
        return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_NO_APPLICATION_PROTOCOL;
    return SSL_CLIENT_HELLO_ERROR;
}

Result<std::unique_ptr<TlsConnection>> newConnection(SSL_CTX* ctx, std::unique_ptr<Stream>& stream, bool server) {
    SslPtr ssl(SSL_new(ctx));
    if (!ssl) {
        stream->close();
        return fail("tls: " + sslReason("cannot create a session"));
    }
    return std::make_unique<TlsConnection>(std::move(stream), std::move(ssl), server);
}

class ServerContext final : public TlsServerContext {
public:
    ServerContext(SslCtxPtr ctx, std::vector<std::string> protocols)
        : ctx_(std::move(ctx)), protocol_(std::move(protocols)) {
        if (protocol_.empty()) return;  // a plain TLS server: no application protocol asked for
        SSL_CTX_set_alpn_select_cb(ctx_.get(), selectProtocol, &protocol_);
        SSL_CTX_set_client_hello_cb(ctx_.get(), requireAlpn, nullptr);
    }

    Result<std::unique_ptr<TlsStream>> handshake(std::unique_ptr<Stream> stream, Deadline deadline) override {
        auto conn = newConnection(ctx_.get(), stream, true);
        if (!conn) return fail(conn.error());
        if (Status st = (*conn)->handshake(deadline, nullptr, protocol_); !st) return fail(st.error());
        return std::unique_ptr<TlsStream>(std::move(*conn));
    }

private:
    SslCtxPtr ctx_;
    std::vector<std::string> protocol_;  // read by selectProtocol during handshakes
};

Result<X509Ptr> parseCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert || p != der.data() + der.size()) return fail("tls: invalid certificate: " + sslReason("trailing data"));
    return cert;
}

}  // namespace

Result<std::shared_ptr<TlsServerContext>> TlsServerContext::create(const TlsServerConfig& config) {
    if (!config.withoutApplicationProtocol)
        if (auto wire = alpnWire(config.applicationProtocols); !wire) return fail(wire.error());
    if (config.certificateChain.empty()) return fail("tls: no certificate");
    if (config.privateKey.size() != 64) return fail("tls: the private key must be a 64-byte Ed25519 key");

    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return fail("tls: " + sslReason("cannot create a context"));
    if (Status st = restrictToTls13(ctx.get()); !st) return fail(st.error());
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);

    auto leaf = parseCertificate(config.certificateChain.front());
    if (!leaf) return fail(leaf.error());
    if (SSL_CTX_use_certificate(ctx.get(), leaf->get()) != 1)
        return fail("tls: cannot use the certificate: " + sslReason("rejected"));
    for (std::size_t i = 1; i < config.certificateChain.size(); ++i) {
        auto cert = parseCertificate(config.certificateChain[i]);
        if (!cert) return fail(cert.error());
        if (SSL_CTX_add1_chain_cert(ctx.get(), cert->get()) != 1)
            return fail("tls: cannot use the certificate chain: " + sslReason("rejected"));
    }
    PKeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, config.privateKey.data(), 32));
    if (!key) return fail("tls: invalid private key: " + sslReason("rejected"));
    if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
        return fail("tls: the private key does not match the certificate");

    return std::shared_ptr<TlsServerContext>(std::make_shared<ServerContext>(std::move(ctx), config.applicationProtocols));
}

Result<std::unique_ptr<TlsStream>> tlsClient(std::unique_ptr<Stream> stream, const TlsClientConfig& config,
                                             Deadline deadline) {
    auto setup = [&]() -> Result<SslCtxPtr> {
        ERR_clear_error();
        SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
        if (!ctx) return fail("tls: " + sslReason("cannot create a context"));
        if (config.allowTls12) {
            if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
                return fail("tls: " + sslReason("cannot set the protocol version"));
            SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
        } else if (Status st = restrictToTls13(ctx.get()); !st) {
            return fail(st.error());
        }
        if (!config.applicationProtocols.empty()) {
            auto wire = alpnWire(config.applicationProtocols);
            if (!wire) return fail(wire.error());
            // Returns 0 on success, unlike the rest of the API.
            if (SSL_CTX_set_alpn_protos(ctx.get(), wire->data(), static_cast<unsigned int>(wire->size())) != 0)
                return fail("tls: cannot offer the application protocol");
        }
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        if (config.verifyChain) {
            const bool loaded = config.trustedRootsFile.empty()
                                    ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                    : SSL_CTX_load_verify_locations(ctx.get(), config.trustedRootsFile.c_str(), nullptr) == 1;
            if (!loaded) return fail("tls: cannot load the trusted roots: " + sslReason("unreadable"));
        } else {
            // Chain trust is the caller's (checkPeer); OpenSSL still checks the server owns the key.
            SSL_CTX_set_cert_verify_callback(ctx.get(), verifyPeerChain, nullptr);
        }
        return ctx;
    };
    auto ctx = setup();
    if (!ctx) {
        stream->close();
        return fail(ctx.error());
    }
    auto conn = newConnection(ctx->get(), stream, false);
    if (!conn) return fail(conn.error());
    if (!config.serverName.empty()) {
        SSL* ssl = (*conn)->native();
        const char* name = config.serverName.c_str();
        // An IP address is checked as one and never sent in the hello, which carries names only.
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name);
        bool set = true;
        if (ip) {
            ASN1_OCTET_STRING_free(ip);
            if (config.verifyChain) set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name) == 1;
        } else {
            set = SSL_set_tlsext_host_name(ssl, name) == 1 && (!config.verifyChain || SSL_set1_host(ssl, name) == 1);
        }
        if (!set) {
            (*conn)->close();
            return fail("tls: cannot set the server name");
        }
    }
    if (Status st = (*conn)->handshake(deadline, config.checkPeer, config.applicationProtocols); !st)
        return fail(st.error());
    return std::unique_ptr<TlsStream>(std::move(*conn));
}

}  // namespace brindle::net
