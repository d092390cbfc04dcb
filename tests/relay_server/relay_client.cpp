#include "relay_client.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/relayauth/device_id.h"

namespace brindle::relay::testing {

namespace http = beast::http;
using tcp = asio::ip::tcp;

// The id is built from the public key generated just before it, so keys and id match. Replacing
// one means rebuilding the other.
Device Device::make() {
    Device d;
    d.keys = crypto::generateEd25519().value();
    d.id = relayauth::DeviceID(d.keys.publicKey);
    return d;
}

// The time comes from the caller, so a test can produce headers signed for a moment other than the
// present.
relayauth::Headers Device::sign(std::string_view role, std::string_view target, std::string_view path,
                                std::chrono::system_clock::time_point now) const {
    return relayauth::SignedHeaders(keys.privateKey, keys.publicKey, role, target, path, now).value();
}

// Runs at most one handler between two checks of `done`, so a handler may briefly make the
// condition true and undo it again without ending the wait. A condition that already holds returns
// true without running anything.
bool ClientIo::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // An io_context that ran out of work stays stopped, and running it again would return at
        // once. The restart lets operations started since the last call make progress.
        if (io_.stopped()) io_.restart();
        if (io_.run_one_until(deadline) == 0) {
            // Nothing ran: either the deadline passed, or there is no work left that could
            // make `done` true.
            if (std::chrono::steady_clock::now() >= deadline || io_.stopped()) return done();
        }
    }
    return true;
}

namespace {

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// An error passed in is kept, and one is made up only if the text is no HTTP answer and none was
// given. With "HTTP/1.1 404 Not Found", the prefix takes 9 characters and the status is the 3 that
// follow, hence the minimum of 12.
HttpAnswer parseAnswer(const std::string& raw, std::string error) {
    HttpAnswer a;
    a.error = std::move(error);
    auto end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || !raw.starts_with("HTTP/1.1 ") || end == std::string::npos) {
        if (a.error.empty()) a.error = "no HTTP answer: \"" + raw.substr(0, 80) + "\"";
        return a;
    }
    a.status = std::stoi(raw.substr(9, 3));
    // Skips the status line. The last header's line break sits at `end`, so after that header
    // `pos` is end + 2 and the loop stops; an answer without headers starts there and skips the
    // loop.
    std::size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        auto eol = raw.find("\r\n", pos);
        auto line = raw.substr(pos, eol - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are stored in lower case, so lookups must use lower case too. If a header is
            // repeated, the last value replaces the earlier ones.
            a.headers[name] = value;
        }
        pos = eol + 2;
    }
    // The body is kept just as it arrived; a chunked transfer coding would still be visible in it.
    a.body = raw.substr(end + 4);
    return a;
}

// For plain HTTP `stream` and `socket` are the same object; for TLS `socket` is the layer beneath
// `stream`, needed for connecting and closing. Connect, handshake, write and read share one
// deadline, so a slow step leaves less time for the next.
template <class Stream>
HttpAnswer exchangeOver(ClientIo& io, Stream& stream, tcp::socket& socket, std::uint16_t port,
                        const std::string& request, bool tls, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Runs until `done()`; at the deadline closes the socket and lets the pending operation
    // end, so that no handler outlives this frame.
    auto finished = [&](const std::function<bool()>& done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (io.runUntil(done, std::max(left, std::chrono::milliseconds(1)))) return true;
        beast::error_code ignored;
        socket.close(ignored);
        // The extra second is outside the caller's timeout. Closing the socket makes the pending
        // operation complete with an error, but its handler still has to be run.
        io.runUntil(done, 1s);
        return false;
    };
    // Empty while an operation is pending, then set to its result. It must be reset before each
    // new step, or the wait would end at once on the previous result.
    std::optional<beast::error_code> step;
    auto stepDone = [&] { return step.has_value(); };
    socket.async_connect(loopback(port), [&](beast::error_code ec) { step = ec; });
    if (!finished(stepDone) || *step) return parseAnswer({}, "connect failed");
    // A bare tcp::socket has no async_handshake, so this branch must be left out at compile time;
    // the runtime flag alone would not let it build.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        if (tls) {
            step.reset();
            stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) { step = ec; });
            if (!finished(stepDone) || *step) return parseAnswer({}, "TLS handshake failed");
        }
    }
    step.reset();
    asio::async_write(stream, asio::buffer(request), [&](beast::error_code ec, std::size_t) { step = ec; });
    if (!finished(stepDone)) return parseAnswer({}, "write timed out");
    // A refused request may be cut short by the server; what it answered still counts.
    std::string raw;
    std::array<char, 4096> buf;
    bool ended = false;
    // Each completed read starts the next until one reports an error, and end of stream counts as
    // one. The exchange therefore finishes early only if the server closes the connection. Bytes
    // are appended before the error is looked at, so data delivered together with it is kept.
    std::function<void()> readMore = [&] {
        stream.async_read_some(asio::buffer(buf), [&](beast::error_code ec, std::size_t n) {
            raw.append(buf.data(), n);
            if (ec) ended = true;
            else readMore();
        });
    };
    readMore();
    // At the deadline, whatever has arrived is still parsed. A server that answers but keeps the
    // connection open thus yields a normal status, only later, and the body may be incomplete.
    if (!finished([&] { return ended; })) return parseAnswer(raw, raw.empty() ? "no answer before the deadline" : "");
    return parseAnswer(raw, "");
}

// Hides the transport type behind WsClient, so the blocking helpers work alike over TCP and TLS.
// The asynchronous methods pass on views without copying the data, so the caller's buffer must
// stay alive until `done` has run.
template <class Stream>
class WsClientImpl final : public WsClient {
public:
    template <class... Args>
    explicit WsClientImpl(ClientIo& io, Args&&... args) : WsClient(io), ws(std::forward<Args>(args)...) {
        ws.binary(true);
        // Limits a whole incoming message to 64 MiB, or 67,108,864 bytes; a larger one makes the
        // read fail.
        ws.read_message_max(64 * 1024 * 1024);
    }

    void asyncWrite(ByteView bytes, std::function<void(beast::error_code)> done) override {
        // The text or binary mode sticks to the stream, so each write sets it again. Otherwise a
        // binary write after asyncWriteText would go out as text.
        ws.binary(true);
        ws.async_write(asio::buffer(bytes.data(), bytes.size()),
                       [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
    }
    void asyncWriteText(std::string_view text, std::function<void(beast::error_code)> done) override {
        ws.text(true);
        ws.async_write(asio::buffer(text.data(), text.size()),
                       [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
    }
    // May deliver only part of a message, and the caller is not told where a message ends. That is
    // why readExactly counts bytes rather than messages.
    void asyncReadSome(std::span<std::uint8_t> into, std::function<void(beast::error_code, std::size_t)> done) override {
        ws.async_read_some(asio::buffer(into.data(), into.size()), std::move(done));
    }
    void asyncClose(std::function<void(beast::error_code)> done) override {
        ws.async_close(websocket::close_code::normal, std::move(done));
    }
    websocket::close_reason closeReason() const override { return ws.reason(); }
    // Drops the TCP connection without a WebSocket close frame. Pending operations then complete
    // with an error, which await relies on to get their handlers run.
    void abortConnection() override { beast::get_lowest_layer(ws).close(); }
    bool lastReadWasBinary() const override { return ws.got_binary(); }

    websocket::stream<Stream> ws;
};

// Takes ownership of the client and gives it back in the Attempt only on success. A server that
// answers without upgrading fills status and body; anything else that goes wrong fills error. In
// both of those cases the connection is closed and the client destroyed on return.
template <class Client>
Attempt handshake(ClientIo& io, std::unique_ptr<Client> client, std::uint16_t port, const ConnectOptions& o) {
    Attempt out;
    auto& ws = client->ws;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::optional<beast::error_code> step;
    // Runs the current step to its end; at the deadline the socket is closed so that the
    // step ends (and stops using this frame's variables) before we return.
    auto finished = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (io.runUntil([&] { return step.has_value(); }, std::max(left, std::chrono::milliseconds(1)))) return !*step;
        beast::get_lowest_layer(ws).close();
        io.runUntil([&] { return step.has_value(); }, 1s);
        // Overwrites the error caused by closing the socket, so that the message names the
        // timeout. It also guarantees that `step` holds a value when failed() dereferences it.
        step = asio::error::timed_out;
        return false;
    };
    auto failed = [&](std::string what) {
        beast::get_lowest_layer(ws).close();
        out.error = what + ": " + step->message();
        return std::move(out);
    };
    beast::get_lowest_layer(ws).async_connect(loopback(port), [&](beast::error_code ec) { step = ec; });
    if (!finished()) return failed("connect failed");
    // next_layer() returns a reference, so the type compared with must be a reference as well.
    // Without the `&` the types would always differ, and the TLS calls would be compiled for plain
    // TCP too.
    if constexpr (!std::is_same_v<decltype(ws.next_layer()), beast::tcp_stream&>) {
        ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
        ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        step.reset();
        ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) { step = ec; });
        if (!finished()) return failed("TLS handshake failed");
    }
    // The stream stores this callback and lives on inside the returned client, so the options are
    // captured by copy. insert keeps repeated headers, so a name with two values is sent as two
    // lines, while set replaces any earlier value, including one that came from `o.headers`.
    ws.set_option(websocket::stream_base::decorator([o](websocket::request_type& req) {
        for (const auto& [name, values] : o.headers)
            for (const auto& v : values) req.insert(name, v);
        if (!o.token.empty()) req.set(relayauth::kTokenHeader, o.token);
        if (o.subprotocol) req.set(http::field::sec_websocket_protocol, *o.subprotocol);
    }));
    websocket::response_type res;
    step.reset();
    ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), o.target, [&](beast::error_code ec) { step = ec; });
    if (!finished()) {
        // upgrade_declined means a complete HTTP answer came back that was not a switch to
        // WebSocket. That is a result tests can check, so status and body are handed over instead
        // of an error.
        if (*step != websocket::error::upgrade_declined) return failed("WebSocket handshake failed");
        out.status = res.result_int();
        out.body = res.body();
        beast::get_lowest_layer(ws).close();
        return out;
    }
    out.client = std::move(client);
    return out;
}

}  // namespace

// Sends `request` byte for byte, so a test can also send malformed HTTP. The TLS stream or socket
// lives only for this call, and each exchange uses a new connection.
HttpAnswer rawExchange(ClientIo& io, std::uint16_t port, const std::string& request, asio::ssl::context* tls,
                       std::chrono::milliseconds timeout) {
    if (tls) {
        asio::ssl::stream<tcp::socket> stream(io.io(), *tls);
        stream.set_verify_mode(asio::ssl::verify_peer);
        stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        return exchangeOver(io, stream, stream.next_layer(), port, request, true, timeout);
    }
    tcp::socket socket(io.io());
    return exchangeOver(io, socket, socket, port, request, false, timeout);
}

// `extraHeaders` is pasted in before the next header, so each line in it must end with its own
// line break, as in "X-Test: 1\r\n". "Connection: close" asks the server to end the connection,
// which is what lets the exchange finish before its deadline.
HttpAnswer httpGet(ClientIo& io, std::uint16_t port, const std::string& target, const std::string& extraHeaders,
                   asio::ssl::context* tls) {
    return rawExchange(io, port,
                       "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders +
                           "Connection: close\r\n\r\n",
                       tls);
}

// A timeout costs the connection: it is aborted so that the pending handler, which refers to the
// caller's locals, can finish. After false, the client cannot be used for further traffic.
bool WsClient::await(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (io_.runUntil(done, timeout)) return true;
    abortConnection();
    io_.runUntil(done, 1s);
    return false;
}

bool WsClient::write(ByteView bytes) {
    std::optional<beast::error_code> result;
    asyncWrite(bytes, [&](beast::error_code ec) { result = ec; });
    return await([&] { return result.has_value(); }, kWait) && !*result;
}

// Collects bytes across frame and message borders. For n = 19 arriving as 10 and then 9 bytes, the
// second read gets the span from offset 10, with room for only 9, so nothing beyond n is taken.
// With n = 0 it returns an empty result without reading. On a timeout or error the bytes collected
// so far are dropped.
std::optional<Bytes> WsClient::readExactly(std::size_t n, std::chrono::milliseconds timeout) {
    Bytes out(n);
    std::size_t have = 0;
    bool failed = false, pending = false;
    std::function<void()> more = [&] {
        pending = true;
        asyncReadSome(std::span(out).subspan(have), [&](beast::error_code ec, std::size_t got) {
            // When more bytes are needed, more() sets `pending` again within the same handler.
            // runUntil checks its condition only between handlers, so it sees false only once the
            // whole chain has ended.
            pending = false;
            have += got;
            if (ec) failed = true;
            else if (have < n) more();
        });
    };
    if (n > 0) more();
    if (!await([&] { return !pending; }, timeout) || failed) return std::nullopt;
    return out;
}

// The expected line is 19 bytes long, newline included. The message type is checked straight after
// the read because it describes the latest message only. Bytes that follow the line stay unread
// for the next call.
bool WsClient::readReady(std::chrono::milliseconds timeout) {
    auto line = readExactly(19, timeout);
    return line && toString(*line) == "QEL-RELAY-READY-V1\n" && lastReadWasBinary();
}

// Reads and throws away all data until a read fails, then reports that error along with the close
// reason the stream holds. Nothing returned means the connection was still open at the deadline,
// and it has then been aborted.
std::optional<WsClient::Ended> WsClient::waitForEnd(std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> scratch(64 * 1024);
    std::optional<beast::error_code> ended;
    std::function<void()> more = [&] {
        asyncReadSome(scratch, [&](beast::error_code ec, std::size_t) {
            if (ec) ended = ec;
            else more();
        });
    };
    more();
    if (!await([&] { return ended.has_value(); }, timeout)) return std::nullopt;
    return Ended{*ended, closeReason()};
}

bool WsClient::close() {
    std::optional<beast::error_code> result;
    asyncClose([&](beast::error_code ec) { result = ec; });
    return await([&] { return result.has_value(); }, kWait) && !*result;
}

Attempt connect(ClientIo& io, std::uint16_t port, const ConnectOptions& options) {
    if (options.tls) {
        using Stream = beast::ssl_stream<beast::tcp_stream>;
        return handshake(io, std::make_unique<WsClientImpl<Stream>>(io, io.io(), *options.tls), port, options);
    }
    return handshake(io, std::make_unique<WsClientImpl<beast::tcp_stream>>(io, io.io()), port, options);
}

// Records a test failure but does not stop the test, and then returns null. Callers must check the
// pointer before using it.
std::unique_ptr<WsClient> mustConnect(ClientIo& io, std::uint16_t port, const ConnectOptions& options) {
    auto a = connect(io, port, options);
    EXPECT_TRUE(a.client) << "refused: " << a.status << " " << a.body << a.error;
    return std::move(a.client);
}

PemPair makeCertificate(KeyType type) {
    EVP_PKEY* key = type == KeyType::ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                    : type == KeyType::rsa   ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048))
                                             : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from 60 seconds ago until 3600 seconds from now. The early start keeps a small clock
    // difference from making the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Clients here connect by IP address, and host name verification matches an address against IP
    // entries of this extension. The common name alone would not be enough.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(x, san, -1);
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it. Ed25519 does its own hashing and requires a null digest.
    X509_sign(x, key, type == KeyType::ed25519 ? nullptr : EVP_sha256());

    // BIO_get_mem_data points into memory owned by the BIO, so the text is copied before the BIO
    // is freed. The lambda takes over the BIO it is given.
    auto text = [](BIO* bio) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        std::string s(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return s;
    };
    PemPair out;
    BIO* certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, x);
    out.certificate = text(certBio);
    BIO* keyBio = BIO_new(BIO_s_mem());
    // RSA and EC in their traditional PEM forms, Ed25519 as PKCS #8: the forms found in the wild.
    if (type == KeyType::ed25519) PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else PEM_write_bio_PrivateKey_traditional(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key = text(keyBio);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// No system authorities are loaded, so only the given certificate, or one it has signed, is
// accepted. The host name check is not part of the context; handshake and rawExchange add it to
// each stream.
std::unique_ptr<asio::ssl::context> trustingClient(const std::string& certificatePem) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->add_certificate_authority(asio::buffer(certificatePem));
    ctx->set_verify_mode(asio::ssl::verify_peer);
    return ctx;
}

// Waits for the connection attempt to end and records the outcome in `connected_` rather than
// throwing.
RawSocket::RawSocket(ClientIo& io, std::uint16_t port) : io_(io), socket_(io.io()) {
    std::optional<beast::error_code> result;
    socket_.async_connect(loopback(port), [&](beast::error_code ec) { result = ec; });
    connected_ = io_.runUntil([&] { return result.has_value(); }) && !*result;
}

bool RawSocket::send(ByteView data) {
    std::optional<beast::error_code> result;
    asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                      [&](beast::error_code ec, std::size_t) { result = ec; });
    return io_.runUntil([&] { return result.has_value(); }) && !*result;
}

// `n` is the total held in `bytes`, not the number of new bytes. With 10 bytes held and n = 11,
// any new data is enough, and a call with n = 10 returns true without reading. More than n may end
// up in the buffer.
bool RawSocket::readAtLeast(std::size_t n, std::chrono::milliseconds timeout) {
    std::array<std::uint8_t, 16 * 1024> buf;
    bool failed = false, pending = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < n && !failed) {
        if (!pending) {
            pending = true;
            socket_.async_read_some(asio::buffer(buf), [&](beast::error_code ec, std::size_t got) {
                pending = false;
                bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
                if (ec) failed = true;
            });
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !io_.runUntil([&] { return !pending; }, left)) {
            // Cancel the read still using `buf`, and let it finish before `buf` goes.
            beast::error_code ignored;
            socket_.cancel(ignored);
            io_.runUntil([&] { return !pending; }, 1s);
            return false;
        }
    }
    // Looks at the amount rather than at `failed`, so a connection that ended after delivering
    // enough bytes still counts as success.
    return bytes.size() >= n;
}

// Removes the headers with their closing blank line and leaves the rest in `bytes`. Frames that
// arrived in the same read as an upgrade answer are thus still there for takeFrame.
std::optional<std::string> RawSocket::readHeaders(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string text(bytes.begin(), bytes.end());
        if (auto end = text.find("\r\n\r\n"); end != std::string::npos) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end + 4));
            return text.substr(0, end + 4);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Asking for one byte more than is held means waiting for any new data, after which the
        // search starts again.
        if (left.count() <= 0 || !readAtLeast(bytes.size() + 1, left)) return std::nullopt;
    }
}

// Data that arrives before the close is still added to `bytes`. Any read error counts as closed, a
// reset as well as an orderly end.
bool RawSocket::waitForClose(std::chrono::milliseconds timeout) {
    std::array<std::uint8_t, 16 * 1024> buf;
    bool closed = false;
    std::function<void()> more = [&] {
        socket_.async_read_some(asio::buffer(buf), [&](beast::error_code ec, std::size_t got) {
            bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
            if (ec) closed = true;
            else more();
        });
    };
    more();
    beast::error_code ignored;
    if (io_.runUntil([&] { return closed; }, timeout)) {
        // Closed by the server: close our end as well, as a client does.
        socket_.close(ignored);
        return true;
    }
    // Only the read is cancelled. The socket stays open, so a test can go on using it after
    // finding that the server has not closed.
    socket_.cancel(ignored);
    io_.runUntil([&] { return closed; }, 1s);
    return false;
}

// Builds one final client frame in the shortest length form. A payload of 5 bytes gives the length
// byte 0x85; 300 bytes give 0xFE 0x01 0x2C; 65536 bytes give 0xFF and an eight-byte length,
// highest byte first. The opcode is not checked, so tests can send unusual ones.
Bytes maskedFrame(std::uint8_t opcode, ByteView payload) {
    Bytes f{static_cast<std::uint8_t>(0x80 | opcode)};
    const std::size_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<std::uint8_t>(0x80 | n));
    } else if (n < 65536) {
        f.push_back(0x80 | 126);
        f.push_back(static_cast<std::uint8_t>(n >> 8));
        f.push_back(static_cast<std::uint8_t>(n));
    } else {
        f.push_back(0x80 | 127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
    }
    // A fixed key makes the frames repeatable. Masking is XOR with the key repeated every 4 bytes,
    // so a first payload byte of 0x01 is sent as 0x36, and applying the key again restores it.
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    f.insert(f.end(), key, key + 4);
    for (std::size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ key[i % 4]);
    return f;
}

// Takes one frame from the front of `bytes`. If the frame is incomplete the buffer is left
// untouched, so the caller can read more and try again. Fragments are not joined; `fin` tells
// whether the message ends here.
std::optional<Frame> takeFrame(Bytes& bytes) {
    if (bytes.size() < 2) return std::nullopt;
    Frame f;
    f.fin = bytes[0] & 0x80;
    f.opcode = bytes[0] & 0x0f;
    f.masked = bytes[1] & 0x80;
    std::uint64_t n = bytes[1] & 0x7f;
    std::size_t at = 2;
    if (n == 126 || n == 127) {
        const std::size_t width = n == 126 ? 2 : 8;
        if (bytes.size() < at + width) return std::nullopt;
        n = 0;
        // The extended length has its highest byte first. For 0x7E 0x01 0x2C, n goes from 0 to 1
        // to 300 and the payload of an unmasked frame starts at offset 4, so 304 bytes must be
        // present.
        for (std::size_t i = 0; i < width; ++i) n = (n << 8) | bytes[at + i];
        at += width;
    }
    std::uint8_t key[4] = {};
    if (f.masked) {
        if (bytes.size() < at + 4) return std::nullopt;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, key);
        at += 4;
    }
    if (bytes.size() < at + n) return std::nullopt;
    f.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (f.masked)
        for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
    // Erases header and payload together, so the next frame, if there is one, starts at index 0.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    return f;
}

}  // namespace brindle::relay::testing
