#pragma once
// The PC's side of the relay, for tests: signed device identities, a Beast WebSocket client
// (plain or TLS) and raw HTTP and socket exchanges, all on 127.0.0.1. Every operation runs
// the test's io_context on the calling thread until it completes or its deadline passes.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/base/bytes.h"
#include "core/crypto/crypto.h"
#include "core/relayauth/signing.h"

namespace brindle::relay::testing {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

inline constexpr std::chrono::milliseconds kWait = 5s;

// A PC identity.
struct Device {
    crypto::Ed25519KeyPair keys;
    std::string id;

    static Device make();
    // The identity headers of a request to `path` (the path is what gets signed).
    relayauth::Headers sign(std::string_view role, std::string_view target = {}, std::string_view path = "/relay",
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    relayauth::Headers host(std::string_view path = "/relay") const { return sign("host", {}, path); }
    relayauth::Headers controller(const Device& target) const { return sign("controller", target.id); }
};

// Runs only inside the waits below, on the test's thread.
class ClientIo {
public:
    asio::io_context& io() { return io_; }
    // Runs handlers until `done()` holds; false when `timeout` passed first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);

private:
    asio::io_context io_;
};

struct HttpAnswer {
    int status = 0;  // 0: no answer (see error)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string error;
};

// Sends `request` as it is and reads until the server closes; `tls` set: over TLS.
HttpAnswer rawExchange(ClientIo& io, std::uint16_t port, const std::string& request,
                       asio::ssl::context* tls = nullptr, std::chrono::milliseconds timeout = kWait);
// A GET of `target` with the given extra header lines ("Name: value\r\n" each).
HttpAnswer httpGet(ClientIo& io, std::uint16_t port, const std::string& target, const std::string& extraHeaders = {},
                   asio::ssl::context* tls = nullptr);

struct ConnectOptions {
    std::string target = "/relay";  // request target, query allowed
    relayauth::Headers headers;     // identity headers and anything else to send
    std::string token;              // sent as X-Qel-Relay-Token when not empty
    std::optional<std::string> subprotocol = std::string("qel-relay-v1");
    asio::ssl::context* tls = nullptr;  // wss when set (checks the certificate for 127.0.0.1)
};

// A WebSocket client connection as a PC holds it.
class WsClient {
public:
    virtual ~WsClient() = default;

    // The raw operations; handlers run inside ClientIo's waits.
    virtual void asyncWrite(ByteView bytes, std::function<void(beast::error_code)> done) = 0;
    virtual void asyncWriteText(std::string_view text, std::function<void(beast::error_code)> done) = 0;
    virtual void asyncReadSome(std::span<std::uint8_t> into, std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void asyncClose(std::function<void(beast::error_code)> done) = 0;
    virtual websocket::close_reason closeReason() const = 0;
    virtual bool lastReadWasBinary() const = 0;
    // Closes the socket: pending operations end with an error.
    virtual void abortConnection() = 0;

    bool write(ByteView bytes);
    bool write(std::string_view text) { return write(asBytes(text)); }
    std::optional<Bytes> readExactly(std::size_t n, std::chrono::milliseconds timeout = kWait);
    bool readReady(std::chrono::milliseconds timeout = kWait);

    struct Ended {
        beast::error_code error;
        websocket::close_reason reason;  // what the relay's close frame said, if any
    };
    // Reads (dropping what arrives) until the connection ends; nullopt when it did not.
    std::optional<Ended> waitForEnd(std::chrono::milliseconds timeout = kWait);
    // Closes from this side; true when the relay answered the close frame.
    bool close();

protected:
    explicit WsClient(ClientIo& io) : io_(io) {}
    // Runs until `done()`; at the deadline closes the connection and lets the pending
    // operation finish, so no handler outlives the caller's variables.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    ClientIo& io_;
};

struct Attempt {
    std::unique_ptr<WsClient> client;  // set when upgraded
    int status = 0;                    // the refusal's HTTP status
    std::string body;
    std::string error;                 // transport errors
};
Attempt connect(ClientIo& io, std::uint16_t port, const ConnectOptions& options);
// Upgrades as `options` says and fails the test (returning null) when refused.
std::unique_ptr<WsClient> mustConnect(ClientIo& io, std::uint16_t port, const ConnectOptions& options);

// A self-signed certificate for 127.0.0.1 and its key, as PEM.
enum class KeyType { ed25519, rsa, ec };
struct PemPair {
    std::string certificate, key;
};
PemPair makeCertificate(KeyType type);
// A TLS client context that trusts `certificatePem` only.
std::unique_ptr<asio::ssl::context> trustingClient(const std::string& certificatePem);

// A bare TCP connection for hand-written frames.
class RawSocket {
public:
    RawSocket(ClientIo& io, std::uint16_t port);
    bool connected() const { return connected_; }
    bool send(ByteView bytes);
    bool send(std::string_view text) { return send(asBytes(text)); }
    // Reads until `bytes` holds `n` bytes (or more); false at the deadline or on an error.
    bool readAtLeast(std::size_t n, std::chrono::milliseconds timeout = kWait);
    // Reads up to and including the blank line after the headers.
    std::optional<std::string> readHeaders(std::chrono::milliseconds timeout = kWait);
    // Reads until the server closes, then closes this end; true when it did before the deadline.
    bool waitForClose(std::chrono::milliseconds timeout = kWait);
    Bytes bytes;  // received and not yet consumed

private:
    ClientIo& io_;
    asio::ip::tcp::socket socket_;
    bool connected_ = false;
};

// A client frame (masked) with FIN set.
Bytes maskedFrame(std::uint8_t opcode, ByteView payload);
struct Frame {
    bool fin = false, masked = false;
    std::uint8_t opcode = 0;
    Bytes payload;
};
// Takes one whole frame off the front of `bytes`, when one is there.
std::optional<Frame> takeFrame(Bytes& bytes);

}  // namespace brindle::relay::testing
