#pragma once
// brindle-relay's server: the listening socket, the worker threads (one io_context, one
// thread per core by default, a strand per connection) and the state every connection
// shares. Built for use by main() and, in-process, by tests. Thread: every method from any
// thread but the server's own workers.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/base/error.h"
#include "relay_server/event_log.h"
#include "relay_server/options.h"
#include "relay_server/refusal.h"
#include "relay_server/registry.h"

namespace brindle::relay {

struct RelayState;

// A snapshot of what the relay is doing and has done.
struct Stats {
    std::array<std::uint64_t, kRefusalKinds> refusals{};
    std::uint64_t dropped = 0;          // connections closed without an answer
    std::uint64_t upgrades = 0;
    std::uint64_t joins = 0;
    std::uint64_t tunnelsOpen = 0;
    std::uint64_t presenceAnswers = 0;
    std::size_t registered = 0;         // hosts waiting now
    std::size_t waitingControllers = 0;
    std::size_t connections = 0;        // open connections within the limits
    std::size_t livePeers = 0;          // upgraded connections not yet gone

    std::uint64_t refused(RefusalKind kind) const { return refusals[static_cast<std::size_t>(kind)]; }
    std::uint64_t refusedInAll() const;
};

class Server {
public:
    // Loads the token file and the certificate, binds, starts accepting and the worker
    // threads, and writes "relay: listening on HOST:PORT (ws|wss, no token|token required,
    // path PATH)" before it returns. `registry` null: the in-process registry.
    [[nodiscard]] static Result<std::unique_ptr<Server>> start(ServerOptions options, EventLog::Sink sink,
                                                               std::shared_ptr<Registry> registry = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    boost::asio::ip::tcp::endpoint localEndpoint() const { return endpoint_; }

    // Stops accepting, sends every upgraded connection a close frame, waits up to `grace`
    // for them to go, then ends the rest and joins the threads. Idempotent; not from a
    // worker thread.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Reads the token file and the certificate and key again; connections accepted from now
    // on use them, open ones (and their tunnels) go on as they are. On an error nothing
    // changes. Either way it writes a line ("relay: reloaded (...)", "relay: reload failed:
    // ...") and returns the outcome.
    Status reload();

    Stats stats() const;
    // Blocks until `ready(stats())` holds or `timeout` passes; returns the last answer.
    bool waitUntil(const std::function<bool(const Stats&)>& ready, std::chrono::milliseconds timeout) const;

private:
    Server() = default;
    void accept();

    boost::asio::io_context io_;
    std::shared_ptr<RelayState> state_;
    std::unique_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> acceptStrand_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::unique_ptr<boost::asio::steady_timer> acceptPause_;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

}  // namespace brindle::relay
