/*
 * Connects dialling code to listeners without sockets. listen() registers a Queue under its joined
 * host and port; dial() looks that key up, makes a fake stream pair, queues one end for accept()
 * and returns the other. mu_ guards the network's own state and each Queue has its own mutex; the
 * code releases one before taking the other, so the two cannot deadlock.
 */
#include "support/memory_network.h"

#include "core/net/host_port.h"

namespace brindle::testing {

struct MemoryNetwork::Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<net::Stream>> pending;
    bool closed = false;
};

namespace {

class MemoryListener final : public net::Listener {
public:
    MemoryListener(std::shared_ptr<MemoryNetwork::Queue> q, int port, std::function<void()> onClose)
        : q_(std::move(q)), port_(port), onClose_(std::move(onClose)) {}
    ~MemoryListener() override { close(); }

    Result<std::unique_ptr<net::Stream>> accept() override {
        std::unique_lock lk(q_->mu);
        q_->cv.wait(lk, [&] { return q_->closed || !q_->pending.empty(); });
        if (q_->closed) return fail(Error::closed());
        auto s = std::move(q_->pending.front());
        q_->pending.pop_front();
        return s;
    }
    void close() override {
        {
            std::lock_guard lk(q_->mu);
            if (q_->closed) return;
            q_->closed = true;
            // Dropping the queued handles closes their ends, so a dialler that was not accepted
            // reads EOF instead of waiting.
            q_->pending.clear();
        }
        q_->cv.notify_all();
        // Runs after the queue's lock is released, and once, since a second close() returns early.
        // It frees the address for a new listen().
        if (onClose_) onClose_();
    }
    int port() const override { return port_; }

private:
    std::shared_ptr<MemoryNetwork::Queue> q_;
    int port_;
    std::function<void()> onClose_;
};

}  // namespace

Result<std::unique_ptr<net::Stream>> MemoryNetwork::dial(const std::string& address, net::Deadline, OneShot*) {
    auto hp = net::parseHostPort(address);
    if (!hp) return fail(hp.error());
    std::shared_ptr<Queue> q;
    std::string source;
    int sourcePort;
    {
        std::lock_guard lk(mu_);
        auto it = listeners_.find(net::joinHostPort(hp->host, hp->port));
        if (it == listeners_.end()) return fail("dial tcp " + address + ": connection refused");
        q = it->second;
        source = sourceHost_;
        // Shares its counter with listen() on port 0: if that took 40000 first, this dial comes
        // from 40001.
        sourcePort = nextPort_++;
    }
    auto pair = makeFakeStreamPair();
    pair.a->setRemoteAddress(address);
    pair.b->setRemoteAddress(net::joinHostPort(source, sourcePort));
    {
        std::lock_guard lk(q->mu);
        // The listener may have closed after the lookup let go of mu_.
        if (q->closed) return fail("dial tcp " + address + ": connection refused");
        q->pending.push_back(pair.b->handle());
    }
    q->cv.notify_all();
    {
        std::lock_guard lk(mu_);
        // Recorded after the server end is queued, so accept() can return before connections()
        // shows the pair.
        connections_.push_back(pair);
    }
    dialled_.notify_all();
    return pair.a->handle();
}

Result<std::unique_ptr<net::Listener>> MemoryNetwork::listen(const std::string& host, int port) {
    std::lock_guard lk(mu_);
    if (port == 0) port = nextPort_++;
    const std::string key = net::joinHostPort(host.empty() ? "127.0.0.1" : host, port);
    if (listeners_.contains(key)) return fail("listen tcp " + key + ": address already in use");
    auto q = std::make_shared<Queue>();
    listeners_[key] = q;
    // The close action uses this network, so the network must outlive its listeners.
    return std::unique_ptr<net::Listener>(new MemoryListener(q, port, [this, key] {
        std::lock_guard lk2(mu_);
        listeners_.erase(key);
    }));
}

void MemoryNetwork::setSourceHost(std::string host) {
    std::lock_guard lk(mu_);
    sourceHost_ = std::move(host);
}

bool MemoryNetwork::waitConnections(std::size_t count, Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return dialled_.wait_until(lk, deadline, [&] { return connections_.size() >= count; });
}

std::vector<FakeStreamPair> MemoryNetwork::connections() {
    std::lock_guard lk(mu_);
    return connections_;
}

}  // namespace brindle::testing
