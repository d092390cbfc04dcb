#include "relay_server/connection.h"

#include <array>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "relay_server/request_check.h"
#include "relay_server/switchboard.h"
#include "relay_server/ws_peer.h"

namespace brindle::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Time to write an answer, and to let the client read it before the socket closes.
constexpr std::chrono::seconds kAnswerTimeout{5};
constexpr std::chrono::seconds kLingerTimeout{1};
// With reads of at most 2048 bytes, this is at least 32 reads before the connection is closed
// regardless.
constexpr std::size_t kLingerBytes = 64 * 1024;

// Turns an IPv4-mapped IPv6 address into plain IPv4, so a client counts as the same address
// whether it arrives on an IPv4 or a dual-stack socket.
asio::ip::address plainAddress(asio::ip::address a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

template <class Next>
constexpr bool kIsTls = std::is_same_v<Next, TlsStream>;

template <class Next>
class Connection final : public std::enable_shared_from_this<Connection<Next>> {
public:
    Connection(Next stream, std::string address, Admission::Opened opened, std::shared_ptr<RelayState> state,
               std::shared_ptr<const Secrets> secrets)
        : stream_(std::move(stream)),
          address_(std::move(address)),
          opened_(std::move(opened)),
          state_(std::move(state)),
          secrets_(std::move(secrets)),
          buffer_(state_->options.limits.maxHeaderBytes + 4096) {}

    // The ticket is released before the wake-up so that a waiter sees the lowered count. After an
    // upgrade the ticket has moved to the peer, and the release here does nothing.
    ~Connection() {
        opened_.ticket.release();
        state_->log.notify();
    }

    void run() {
        // One deadline covers both the handshake and the request; readRequest does not start it
        // again, so a slow handshake leaves less time for the request.
        beast::get_lowest_layer(stream_).expires_after(state_->options.limits.requestTimeout);
        if constexpr (kIsTls<Next>) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) return self->readRequest();
                                        if (ec == beast::error::timeout) return self->timedOut();
                                        self->state_->dropped(self->address_, "TLS handshake failed: " + ec.message());
                                    });
        } else {
            readRequest();
        }
    }

private:
    void readRequest() {
        // The parser accepts no body: a request that brings body bytes ends in an error and is
        // refused as malformed.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(state_->options.limits.maxHeaderBytes));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
    }

    void timedOut() {
        // The stream closed itself at the deadline: nothing can be answered.
        state_->refused(RefusalKind::requestTimeout, address_, "no complete request in time (closed)");
    }

    void onRequest(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse({RefusalKind::headerTooLarge, "header section is over " +
                                                            std::to_string(state_->options.limits.maxHeaderBytes) + " bytes"});
        if (ec == beast::error::timeout) return timedOut();
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::ssl::error::stream_truncated) {
            // A connection that never said anything (a port check) is not worth a line.
            if (parser_->got_some() || buffer_.size() > 0)
                state_->dropped(address_, "closed before the request was complete");
            else
                state_->counters.dropped++;  // the destructor tells waiters
            return;
        }
        if (ec) return refuse({RefusalKind::badRequest, "malformed HTTP request"});

        Request request = parser_->release();
        if (buffer_.size() > 0) return refuse({RefusalKind::badRequest, "bytes after the request"});
        if (opened_.entry == Admission::Entry::overAddress)
            return refuse({RefusalKind::addressLimit, "too many connections from this address"});
        if (opened_.entry == Admission::Entry::overTotal)
            return refuse({RefusalKind::connectionLimit, "too many connections; try again later"});

        switch (routeOf(request, state_->options.path)) {
        case Route::unknown: return refuse({RefusalKind::unknownPath, "not found"});
        case Route::health: return health();
        case Route::presence:
            if (auto r = checkToken(request, secrets_->token)) return refuse(std::move(*r));
            return presence();
        case Route::tunnel: break;
        }

        const auto now = std::chrono::system_clock::now();
        auto signedRequest = checkUpgrade(request, secrets_->token, state_->options.timeWindow, now);
        if (!signedRequest) return refuse(std::move(signedRequest.error()));

        const bool host = signedRequest->role == "host";
        Admission::Ticket role = host ? state_->admission->reserveHost(state_->rendezvous.registry().size())
                                      : state_->admission->reserveTunnel();
        if (!role)
            return refuse(host ? Refusal{RefusalKind::registrationLimit, "too many registered hosts; try again later"}
                               : Refusal{RefusalKind::tunnelLimit, "too many tunnels; try again later"});

        // Remembered only for a request that may go on: refusals for the limits above cost no
        // room in the cache.
        const std::int64_t nowSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        // A nonce matters only while its timestamp is within the window.
        const std::int64_t forgetAt = signedRequest->timestamp + state_->options.timeWindow.count() + 1;
        switch (state_->nonces.remember(signedRequest->nonce, forgetAt, nowSeconds)) {
        case NonceCache::Outcome::fresh: break;
        case NonceCache::Outcome::replayed: return refuse({RefusalKind::replayed, "request replayed"});
        case NonceCache::Outcome::full: return refuse({RefusalKind::busy, "too many requests; try again later"});
        }
        upgrade(std::move(request), *signedRequest, std::move(role));
    }

    // Leaves stream_ and opened_.ticket moved from, so nothing may be read or answered through
    // this object afterwards.
    void upgrade(Request request, const relayauth::SignedRequest& who, Admission::Ticket role) {
        PeerInfo info;
        info.role = who.role == "host" ? Role::host : Role::controller;
        info.deviceID = who.deviceID;
        info.target = who.target;
        info.address = address_;
        std::vector<Admission::Ticket> held;
        // The connection's count moves along with the stream; left in opened_, it would be given
        // back when this object goes, while the socket is still open.
        held.push_back(std::move(opened_.ticket));
        // A controller counts as a tunnel for its whole life; a host counts as pending only
        // until the registry holds it.
        Admission::Ticket pendingHost;
        if (info.role == Role::host) pendingHost = std::move(role);
        else held.push_back(std::move(role));

        auto peer = std::make_shared<WsPeer<Next>>(std::move(stream_), std::move(info), state_, std::move(held));
        state_->live.add(peer);
        // The handler captures the state and the peer but not this object, which may be gone by
        // the time the upgrade completes. It owns pendingHost as well, so a failed upgrade gives
        // the place back when the handler is destroyed.
        peer->accept(std::move(request), [state = state_, peer, pendingHost = std::move(pendingHost)](
                                             beast::error_code ec) mutable {
            const PeerInfo& p = peer->info();
            if (ec) return state->dropped(p.address, "upgrade failed: " + ec.message());
            // Stopping may have begun while the upgrade was under way; such a peer is aborted
            // instead of being handed to the switchboard.
            if (state->stopping) return peer->abort();
            // Raised before the line is written, because a waiter woken by that line checks the
            // state again.
            state->counters.upgrades++;
            std::string line = "relay: accept " + p.address + " " + std::string(roleName(p.role)) + " " + p.deviceID;
            if (p.role == Role::controller) line += " -> " + p.target;
            state->log.write(line);
            if (p.role == Role::host) hostArrived(state, peer);
            else controllerArrived(state, peer);
            // Released only after hostArrived has returned. The host may briefly count twice,
            // which can refuse another host but cannot let one too many in.
            pendingHost.release();
        });
    }

    void presence() {
        state_->counters.presenceAnswers++;  // waiters hear of it when the connection goes
        response_.result(http::status::ok);
        response_.set(http::field::content_type, "application/json");
        response_.set(http::field::cache_control, "no-store");
        response_.body() = nlohmann::json{{"online", state_->rendezvous.registry().online()}}.dump();
        answer();
    }

    // Says only that the relay is up: no counts, no IDs, nothing a stranger could learn from.
    void health() {
        response_.result(http::status::ok);
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.set(http::field::cache_control, "no-store");
        response_.body() = "ok\n";
        answer();
    }

    // The detail text goes to the client as the body as well as to the state's record, so it must
    // hold nothing the client may not read.
    void refuse(Refusal r) {
        state_->refused(r.kind, address_, r.detail);
        response_.result(httpStatus(r.kind));
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        // Tells a client that did not ask for an upgrade which protocol and version are expected
        // here.
        if (r.kind == RefusalKind::notUpgrade) {
            response_.set(http::field::upgrade, "websocket");
            response_.set(http::field::sec_websocket_version, "13");
        }
        if (httpStatus(r.kind) == 429 || httpStatus(r.kind) == 503) response_.set(http::field::retry_after, "10");
        response_.body() = r.detail + "\n";
        answer();
    }

    // Expects the status and body to be set already, since prepare_payload derives the content
    // length from the body. The response is a member because the write refers to it until its
    // handler runs.
    void answer() {
        response_.version(11);
        response_.keep_alive(false);
        response_.set(http::field::server, "brindle-relay");
        response_.prepare_payload();
        // Replaces the request deadline, of which little may be left by now.
        beast::get_lowest_layer(stream_).expires_after(kAnswerTimeout);
        http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            // After a failed write there is nothing to linger for: the handler drops the last
            // reference and the socket closes with the object.
            if (!ec) self->finish();
        });
    }

    // Closes after an answer so the client reads it: a TCP close with unread request bytes
    // would reset the connection and could destroy the answer in flight.
    void finish() {
        if constexpr (kIsTls<Next>) {
            beast::get_lowest_layer(stream_).expires_after(kLingerTimeout);
            // The shutdown also waits for the client's closing message, so the deadline bounds it;
            // the socket is closed whatever the outcome.
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::get_lowest_layer(self->stream_).close();
            });
        } else {
            beast::error_code ec;
            // Ends only the sending side: the client sees the end of the answer while its
            // remaining bytes can still be read. A failure here shows up in the read that follows.
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            beast::get_lowest_layer(stream_).expires_after(kLingerTimeout);
            linger();
        }
    }

    // Reads and discards until the client closes, the deadline passes or kLingerBytes is reached.
    // The deadline is set once in finish and not renewed here, so a client sending slowly cannot
    // hold the socket longer.
    void linger() {
        stream_.async_read_some(asio::buffer(drain_),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= kLingerBytes) return beast::get_lowest_layer(self->stream_).close();
                                    self->linger();
                                });
    }

    Next stream_;
    const std::string address_;
    Admission::Opened opened_;
    const std::shared_ptr<RelayState> state_;
    // As they were when this connection was accepted; also keeps its TLS context alive.
    const std::shared_ptr<const Secrets> secrets_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    std::array<char, 2048> drain_;
    std::size_t drained_ = 0;
};

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
    auto a = plainAddress(endpoint.address());
    std::string host = a.to_string();
    // Without the brackets the port could not be told from the last group of the address.
    if (a.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port());
}

void serveConnection(tcp::socket socket, const std::shared_ptr<RelayState>& state) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string address = endpointText(remote);
    auto opened = state->admission->open(plainAddress(remote.address()).to_string());
    if (opened.entry == Admission::Entry::dropped) return state->dropped(address, "too many connections (closed at once)");
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    auto secrets = state->secrets.current();
    if (secrets->tls) {
        auto& tls = *secrets->tls;
        std::make_shared<Connection<TlsStream>>(TlsStream(PlainStream(std::move(socket)), tls), address, std::move(opened),
                                                state, std::move(secrets))
            ->run();
    } else {
        std::make_shared<Connection<PlainStream>>(PlainStream(std::move(socket)), address, std::move(opened), state,
                                                  std::move(secrets))
            ->run();
    }
}

}  // namespace brindle::relay
