#pragma once
// A whole PC for engine tests: its own configuration folder and key, an engine on the real
// network stack, and a record of every callback it made.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/config_store.h"
#include "core/engine/remote_engine.h"
#include "support/temp_dir.h"

namespace brindle::testing {

// One real network stack for the whole test program.
net::Network& network();
std::string loopback(int port);
// Entries in a /proc folder: open descriptors, threads.
int countEntries(const char* dir);

struct StatusLine {
    std::string role;
    std::string text;
};

// Thread-safe log of callbacks with waits on what arrives.
class CallbackLog {
public:
    EngineCallbacks callbacks();
    // Index of the next status line to arrive; waits look from a mark on.
    std::size_t mark();
    // Waits for a status line of `role` equal to `text` at or after `from`.
    bool waitStatus(const std::string& role, const std::string& text, std::size_t from = 0,
                    std::chrono::seconds timeout = std::chrono::seconds(30), std::size_t times = 1);
    // Waits for a status line of `role` and returns it (first one at or after `from`).
    std::optional<std::string> nextStatus(const std::string& role, std::size_t from,
                                          std::chrono::seconds timeout = std::chrono::seconds(30));
    std::vector<StatusLine> statuses();
    std::vector<std::string> codes();
    std::vector<std::pair<bool, std::string>> connections();
    bool waitConnections(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30));
    int trustedChanged();
    // Waits for a frame that satisfies `pred` (the newest one at each check).
    std::shared_ptr<const RemoteFrame> waitFrame(const std::function<bool(const RemoteFrame&)>& pred,
                                                 std::chrono::seconds timeout = std::chrono::seconds(30));
    int frames();

private:
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout);
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<StatusLine> statuses_;
    std::vector<std::string> codes_;
    std::vector<std::pair<bool, std::string>> connections_;
    int trustedChanged_ = 0;
    std::shared_ptr<const RemoteFrame> latestFrame_;
    int frames_ = 0;
};

class Peer {
public:
    Peer(std::string name, net::Network& network, std::shared_ptr<HostMedia> media = nullptr);
    ~Peer();

    ConfigStore& store() { return *store_; }
    RemoteEngine& engine() { return *engine_; }
    CallbackLog& log() { return log_; }
    std::string deviceID() { return store_->Snapshot().DeviceID; }
    // The current code as the host displays it.
    std::string code() { return engine_->currentPairCode().first; }
    // Starts listening on a free port and returns it.
    int listen();
    void destroyEngine() { engine_.reset(); }

private:
    TempDir dir_;
    std::unique_ptr<KeyProtector> protector_;
    std::unique_ptr<ConfigStore> store_;
    CallbackLog log_;
    std::unique_ptr<RemoteEngine> engine_;
    net::Network& network_;
};

}  // namespace brindle::testing
