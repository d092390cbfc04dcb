#include "support/engine_peer.h"

#include <dirent.h>

#include <stdexcept>

#include "platform/network.h"
#include "platform/platform.h"

namespace brindle::testing {

net::Network& network() {
    static auto n = platform::makeNetwork();
    return *n;
}

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

EngineCallbacks CallbackLog::callbacks() {
    EngineCallbacks cb;
    cb.Status = [this](std::string role, std::string text) {
        std::lock_guard lk(mu_);
        statuses_.push_back({std::move(role), std::move(text)});
        cv_.notify_all();
    };
    cb.PairCode = [this](std::string code, auto) {
        std::lock_guard lk(mu_);
        codes_.push_back(std::move(code));
        cv_.notify_all();
    };
    cb.TrustedChanged = [this] {
        std::lock_guard lk(mu_);
        ++trustedChanged_;
        cv_.notify_all();
    };
    cb.Frame = [this](std::shared_ptr<const RemoteFrame> frame) {
        std::lock_guard lk(mu_);
        latestFrame_ = std::move(frame);
        ++frames_;
        cv_.notify_all();
    };
    cb.ClientConnection = [this](bool connected, std::string name) {
        std::lock_guard lk(mu_);
        connections_.emplace_back(connected, std::move(name));
        cv_.notify_all();
    };
    return cb;
}

std::size_t CallbackLog::mark() {
    std::lock_guard lk(mu_);
    return statuses_.size();
}

bool CallbackLog::waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, pred);
}

bool CallbackLog::waitStatus(const std::string& role, const std::string& text, std::size_t from,
                             std::chrono::seconds timeout, std::size_t times) {
    return waitFor(
        [&] {
            std::size_t seen = 0;
            for (std::size_t i = from; i < statuses_.size(); ++i)
                if (statuses_[i].role == role && statuses_[i].text == text) ++seen;
            return seen >= times;
        },
        timeout);
}

std::optional<std::string> CallbackLog::nextStatus(const std::string& role, std::size_t from,
                                                   std::chrono::seconds timeout) {
    std::optional<std::string> found;
    waitFor(
        [&] {
            for (std::size_t i = from; i < statuses_.size(); ++i)
                if (statuses_[i].role == role) {
                    found = statuses_[i].text;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::vector<StatusLine> CallbackLog::statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
}

std::vector<std::string> CallbackLog::codes() {
    std::lock_guard lk(mu_);
    return codes_;
}

std::vector<std::pair<bool, std::string>> CallbackLog::connections() {
    std::lock_guard lk(mu_);
    return connections_;
}

bool CallbackLog::waitConnections(std::size_t count, std::chrono::seconds timeout) {
    return waitFor([&] { return connections_.size() >= count; }, timeout);
}

std::shared_ptr<const RemoteFrame> CallbackLog::waitFrame(const std::function<bool(const RemoteFrame&)>& pred,
                                                          std::chrono::seconds timeout) {
    std::shared_ptr<const RemoteFrame> found;
    waitFor(
        [&] {
            if (latestFrame_ && pred(*latestFrame_)) found = latestFrame_;
            return found != nullptr;
        },
        timeout);
    return found;
}

int CallbackLog::frames() {
    std::lock_guard lk(mu_);
    return frames_;
}

int CallbackLog::trustedChanged() {
    std::lock_guard lk(mu_);
    return trustedChanged_;
}

Peer::Peer(std::string name, net::Network& network, std::shared_ptr<HostMedia> media) : network_(network) {
    protector_ = platform::makeKeyProtector(dir_ / "keys");
    ConfigOptions o;
    o.directory = dir_ / "config";
    o.protector = protector_.get();
    o.hostName = std::move(name);
    auto store = ConfigStore::open(std::move(o));
    if (!store) throw std::runtime_error(store.error().message());
    store_ = std::move(*store);
    auto engine = RemoteEngine::NewRemoteEngine(*store_, log_.callbacks(), {&network_, std::move(media)});
    if (!engine) throw std::runtime_error(engine.error().message());
    engine_ = std::move(*engine);
}

Peer::~Peer() { engine_.reset(); }

int Peer::listen() {
    // Let the system pick a free port, then listen there for real.
    auto probe = network_.listen("127.0.0.1", 0);
    if (!probe) throw std::runtime_error(probe.error().message());
    int port = (*probe)->port();
    (*probe)->close();
    probe->reset();
    auto st = engine_->StartListener(port);
    if (!st) throw std::runtime_error(st.error().message());
    return port;
}

}  // namespace brindle::testing
