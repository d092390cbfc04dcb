#pragma once
// An in-process relay on 127.0.0.1 with its event lines captured, for one test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay_client.h"
#include "relay_server/server.h"

namespace brindle::relay::testing {

class Relay {
public:
    explicit Relay(const std::function<void(ServerOptions&)>& tweak = {}) {
        ServerOptions o;
        o.listenHost = "127.0.0.1";
        o.listenPort = 0;
        o.threads = 2;
        if (tweak) tweak(o);
        auto started = Server::start(std::move(o), [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        });
        if (!started) ADD_FAILURE() << started.error().message();
        else server_ = std::move(*started);
    }

    Server& server() { return *server_; }
    std::uint16_t port() const { return server_ ? server_->localEndpoint().port() : 0; }
    Stats stats() const { return server_->stats(); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::size_t countLines(std::string_view needle) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
        return n;
    }
    bool hasLine(std::string_view needle) const { return countLines(needle) > 0; }

    // Waits (bounded) for the relay's state; a change is always followed by a line or a
    // connection going away, either of which wakes this.
    bool waitFor(const std::function<bool(const Stats&)>& ready, std::chrono::milliseconds timeout = kWait) {
        return server_->waitUntil(ready, timeout);
    }
    bool waitForLine(std::string_view needle, std::chrono::milliseconds timeout = kWait) {
        return server_->waitUntil([&](const Stats&) { return hasLine(needle); }, timeout);
    }

    ConnectOptions as(relayauth::Headers headers, std::string token = {}) const {
        ConnectOptions o;
        o.headers = std::move(headers);
        o.token = std::move(token);
        return o;
    }

    // A host that is registered when this returns.
    std::unique_ptr<WsClient> registerHost(ClientIo& io, const Device& host, ConnectOptions o = {}) {
        if (o.headers.empty()) o.headers = host.host();
        const std::string line = "relay: register " + host.id;
        const auto before = countLines(line);
        auto client = mustConnect(io, port(), o);
        EXPECT_TRUE(waitFor([&](const Stats&) { return countLines(line) > before; })) << "not registered: " << host.id;
        return client;
    }

    // A fresh host and controller are joined and both read the ready line.
    void expectStillServing(ClientIo& io) {
        Device host = Device::make(), controller = Device::make();
        auto h = registerHost(io, host);
        auto c = mustConnect(io, port(), as(controller.controller(host)));
        ASSERT_TRUE(h && c);
        EXPECT_TRUE(c->readReady());
        EXPECT_TRUE(h->readReady());
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::unique_ptr<Server> server_;
};

}  // namespace brindle::relay::testing
