#pragma once
// A whole PC for engine tests: its own configuration folder and key, an engine on the real
// network stack, and a record of every callback and event it made, with waits on them.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_store.h"
#include "core/engine/remote_engine.h"
#include "support/temp_dir.h"

namespace brindle::testing {

// One real network stack for the whole test program.
net::Network& network();
std::string loopback(int port);

struct StatusLine {
    std::string role;
    std::string text;
};

// Thread-safe log of callbacks with waits on what arrives. Marks are positions in the event
// list: a wait looks at events from a mark on.
class CallbackLog {
public:
    engine::EngineCallbacks callbacks();
    // Where the next event will land.
    std::size_t mark();

    // The `times`-th host (client) event of `kind` at or after `from`.
    std::optional<engine::HostEvent> waitHost(engine::HostEventKind kind, std::size_t from = 0,
                                              std::chrono::seconds timeout = std::chrono::seconds(30),
                                              std::size_t times = 1);
    std::optional<engine::ClientEvent> waitClient(engine::ClientEventKind kind, std::size_t from = 0,
                                                  std::chrono::seconds timeout = std::chrono::seconds(30),
                                                  std::size_t times = 1);
    // The first host event at or after `from` for which `pred` holds.
    std::optional<engine::HostEvent> waitHostIf(const std::function<bool(const engine::HostEvent&)>& pred,
                                                std::size_t from = 0,
                                                std::chrono::seconds timeout = std::chrono::seconds(30));
    std::optional<engine::ClientEvent> waitClientIf(const std::function<bool(const engine::ClientEvent&)>& pred,
                                                    std::size_t from = 0,
                                                    std::chrono::seconds timeout = std::chrono::seconds(30));
    // The host's relay hosting reaching `state` (its `times`-th time) at or after `from`.
    std::optional<engine::HostEvent> waitRelay(engine::RelayHosting state, std::size_t from = 0,
                                               std::chrono::seconds timeout = std::chrono::seconds(30),
                                               std::size_t times = 1);
    // The first LAN probe's answer at or after `from` (PresenceChanged with `lan` set).
    std::optional<engine::PresenceChanged> waitLanProbe(std::size_t from,
                                                        std::chrono::seconds timeout = std::chrono::seconds(30));
    // The first client event at or after `from` that ends an attempt: connected or failed.
    std::optional<engine::ClientEvent> waitOutcome(std::size_t from,
                                                   std::chrono::seconds timeout = std::chrono::seconds(30));

    // The first SessionStats sample at or after `from` for which `pred` holds.
    std::optional<engine::SessionStats> waitStats(const std::function<bool(const engine::SessionStats&)>& pred,
                                                  std::size_t from = 0,
                                                  std::chrono::seconds timeout = std::chrono::seconds(30));

    // The first question to the user (its settlement) at or after `from`.
    std::optional<engine::AdmissionAsked> waitAsked(std::size_t from = 0,
                                                    std::chrono::seconds timeout = std::chrono::seconds(30));
    std::optional<engine::AdmissionSettled> waitSettled(std::size_t from = 0,
                                                        std::chrono::seconds timeout = std::chrono::seconds(30));
    // The first list of the host's monitors at or after `from` for which `pred` holds.
    std::optional<engine::MonitorsReported> waitMonitors(
        std::size_t from, const std::function<bool(const engine::MonitorsReported&)>& pred,
        std::chrono::seconds timeout = std::chrono::seconds(30));

    // The first pointer news of the host at or after `from` for which `pred` holds.
    std::optional<engine::CursorChanged> waitCursor(const std::function<bool(const engine::CursorChanged&)>& pred,
                                                    std::size_t from = 0,
                                                    std::chrono::seconds timeout = std::chrono::seconds(30));
    // The first view-only news (the first dropped-input report) at or after `from`.
    std::optional<engine::ControlChanged> waitControl(std::size_t from,
                                                      std::chrono::seconds timeout = std::chrono::seconds(30));
    std::optional<engine::InputDropped> waitInputDropped(std::size_t from,
                                                         std::chrono::seconds timeout = std::chrono::seconds(30));

    // The first clipboard news of each kind at or after `from` for which `pred` holds.
    std::optional<engine::ClipboardReceived> waitClipboardReceived(
        std::size_t from, const std::function<bool(const engine::ClipboardReceived&)>& pred = {},
        std::chrono::seconds timeout = std::chrono::seconds(60));
    std::optional<engine::ClipboardSent> waitClipboardSent(
        std::size_t from, const std::function<bool(const engine::ClipboardSent&)>& pred = {},
        std::chrono::seconds timeout = std::chrono::seconds(60));
    std::optional<engine::ClipboardRefused> waitClipboardRefused(
        std::size_t from, const std::function<bool(const engine::ClipboardRefused&)>& pred = {},
        std::chrono::seconds timeout = std::chrono::seconds(60));
    // The first transfer news at or after `from` for which `pred` holds.
    std::optional<engine::TransferEvent> waitTransfer(const std::function<bool(const engine::TransferEvent&)>& pred,
                                                      std::size_t from = 0,
                                                      std::chrono::seconds timeout = std::chrono::seconds(60));

    // True once `count` incoming connections have left the host's handshake (in all).
    bool waitHandshakesEnded(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(120));

    std::vector<engine::EngineEvent> events();
    std::vector<StatusLine> statuses();
    std::vector<std::string> codes();
    std::vector<std::pair<bool, std::string>> connections();
    bool waitConnections(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30));
    int trustedChanged();
    // Waits for a frame that satisfies `pred` (the newest one at each check).
    std::shared_ptr<const stream::RemoteFrame> waitFrame(const std::function<bool(const stream::RemoteFrame&)>& pred,
                                                         std::chrono::seconds timeout = std::chrono::seconds(30));
    int frames();
    // True once `count` pictures arrived in all.
    bool waitFrames(int count, std::chrono::seconds timeout = std::chrono::seconds(30));
    // Pictures that arrived while the controller's last word on its session was its end.
    int framesAfterEnd();

private:
    template <class E, class Pred>
    std::optional<E> waitEvent(std::size_t from, std::chrono::seconds timeout, std::size_t times, Pred&& pred);
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout);
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<engine::EngineEvent> events_;
    std::vector<StatusLine> statuses_;
    std::vector<std::string> codes_;
    std::vector<std::pair<bool, std::string>> connections_;
    int trustedChanged_ = 0;
    std::shared_ptr<const stream::RemoteFrame> latestFrame_;
    int frames_ = 0;
    int framesAfterEnd_ = 0;
};

class Peer {
public:
    Peer(std::string name, net::Network& network, std::shared_ptr<host::HostMedia> media = nullptr,
         const std::function<void(engine::EngineDeps&)>& adjust = {});
    ~Peer();

    config::ConfigStore& store() { return *store_; }
    engine::RemoteEngine& engine() { return *engine_; }
    CallbackLog& log() { return log_; }
    std::string deviceID() { return store_->Snapshot().DeviceID; }
    // The current code as the host displays it.
    std::string code() { return engine_->CurrentPairCode().first; }
    // Starts listening on a free port and returns it.
    int listen();
    void destroyEngine() { engine_.reset(); }

private:
    TempDir dir_;
    std::unique_ptr<config::KeyProtector> protector_;
    std::unique_ptr<config::ConfigStore> store_;
    CallbackLog log_;
    std::unique_ptr<engine::RemoteEngine> engine_;
    net::Network& network_;
};

}  // namespace brindle::testing
