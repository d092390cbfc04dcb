#include "relay_server/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "relay_server/connection.h"
#include "relay_server/relay_state.h"
#include "relay_server/secrets.h"

namespace brindle::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// After the process ran out of file descriptors, accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

// A literal address is used as it is, without a lookup. Otherwise the name is resolved, blocking
// the caller, and the first result is taken.
Result<tcp::endpoint> resolveListen(asio::io_context& io, const ServerOptions& o) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(o.listenHost, ec);
    if (!ec) return tcp::endpoint(address, o.listenPort);
    tcp::resolver resolver(io);
    auto results = resolver.resolve(o.listenHost, std::to_string(o.listenPort), tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("cannot resolve " + o.listenHost + ": " + ec.message());
    return results.begin()->endpoint();
}

}  // namespace

std::uint64_t Stats::refusedInAll() const {
    std::uint64_t n = 0;
    for (auto r : refusals) n += r;
    return n;
}

Result<std::unique_ptr<Server>> Server::start(ServerOptions options, EventLog::Sink sink,
                                              std::shared_ptr<Registry> registry) {
    std::unique_ptr<Server> server(new Server());
    auto secrets = loadSecrets(options);
    if (!secrets) return fail(secrets.error());
    auto endpoint = resolveListen(server->io_, options);
    if (!endpoint) return fail(endpoint.error());

    server->acceptStrand_ = std::make_unique<asio::strand<asio::io_context::executor_type>>(server->io_.get_executor());
    server->acceptor_ = std::make_unique<tcp::acceptor>(*server->acceptStrand_);
    server->acceptPause_ = std::make_unique<asio::steady_timer>(*server->acceptStrand_);
    auto& acceptor = *server->acceptor_;
    boost::system::error_code ec;
    const std::string where = options.listenHost + ":" + std::to_string(options.listenPort);
    if (acceptor.open(endpoint->protocol(), ec); ec) return fail("cannot listen on " + where + ": " + ec.message());
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(*endpoint, ec); ec) return fail("cannot listen on " + where + ": " + ec.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        return fail("cannot listen on " + where + ": " + ec.message());
    server->endpoint_ = acceptor.local_endpoint(ec);
    if (ec) return fail("cannot listen on " + where + ": " + ec.message());

    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::string started = "relay: listening on " + endpointText(server->endpoint_) + " (" +
                                secretsSummary(*secrets) + ", path " + options.path + ")";
    server->state_ = std::make_shared<RelayState>(std::move(options), std::move(*secrets), std::move(sink),
                                                  registry ? std::move(registry) : makeInProcessRegistry());
    server->state_->log.write(started);
    server->accept();
    for (unsigned i = 0; i < threads; ++i) server->threads_.emplace_back([io = &server->io_] { io->run(); });
    return server;
}

Server::~Server() { stop(); }

void Server::accept() {
    acceptor_->async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
        if (!ec) {
            serveConnection(std::move(socket), state_);
            return accept();
        }
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec.value() == ENFILE) {
            state_->log.write("relay: accept paused: " + ec.message());
            acceptPause_->expires_after(kAcceptPause);
            acceptPause_->async_wait([this](boost::system::error_code e) {
                if (!e) accept();
            });
            return;
        }
        accept();
    });
}

void Server::stop(std::chrono::milliseconds grace) {
    if (stopped_ || !state_) return;
    stopped_ = true;
    auto& state = *state_;
    // Set before any peer is closed, so that the listeners' log lines give "relay stopping" as the
    // reason.
    state.stopping = true;
    state.log.write("relay: stopping");
    asio::post(*acceptStrand_, [this] {
        boost::system::error_code ec;
        acceptor_->close(ec);
        acceptPause_->cancel();
    });
    for (auto& peer : state.live.all())
        asio::post(peer->executor(), [peer] { peer->close(CloseCode::goingAway, "relay stopping"); });
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Each peer leaves `live` and notifies the log in its destructor, which makes this test run
    // again. Peers still there at the deadline are aborted and get one more second; after that the
    // threads are ended whatever is left.
    if (!state.log.waitUntil([&] { return state.live.size() == 0; }, deadline)) {
        for (auto& peer : state.live.all()) asio::post(peer->executor(), [peer] { peer->abort(); });
        state.log.waitUntil([&] { return state.live.size() == 0; },
                            std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
    // Makes run() return without waiting for pending operations, so the joins below do not hang on
    // a connection that is still open.
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

Status Server::reload() {
    auto secrets = loadSecrets(state_->options);
    if (!secrets) {
        state_->log.write("relay: reload failed, still serving as before: " + secrets.error().message());
        return fail(secrets.error());
    }
    const std::string summary = secretsSummary(*secrets);
    state_->secrets.replace(std::move(*secrets));
    state_->log.write("relay: reloaded (" + summary + ")");
    return ok();
}

// The values are read one after another while the workers go on, so they need not all belong to
// the same instant.
Stats Server::stats() const {
    Stats s;
    const auto& c = state_->counters;
    for (std::size_t i = 0; i < kRefusalKinds; ++i) s.refusals[i] = c.refusals[i].load();
    s.dropped = c.dropped;
    s.upgrades = c.upgrades;
    s.joins = c.joins;
    s.tunnelsOpen = c.tunnelsOpen;
    s.presenceAnswers = c.presenceAnswers;
    s.registered = state_->rendezvous.registry().size();
    s.waitingControllers = state_->rendezvous.waitingControllers();
    s.connections = state_->admission->connections();
    s.livePeers = state_->live.size();
    return s;
}

// The deadline is fixed once, so repeated wake-ups do not lengthen the wait. Each test takes a
// fresh snapshot.
bool Server::waitUntil(const std::function<bool(const Stats&)>& ready, std::chrono::milliseconds timeout) const {
    return state_->log.waitUntil([&] { return ready(stats()); }, std::chrono::steady_clock::now() + timeout);
}

}  // namespace brindle::relay
