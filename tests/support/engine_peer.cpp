/*
 * Collects what a remote engine reports and lets a test thread block until a wanted report is
 * there, then wraps such an engine with its own store and key protector. The engine's callbacks
 * append to shared lists under one mutex and notify one condition variable. The waits evaluate
 * their condition under that same mutex, so a report that arrived before the wait began still
 * counts. A test normally takes a mark, triggers something, and waits from that mark. The log has
 * to outlive the engine that calls into it.
 */
#include "support/engine_peer.h"

#include <stdexcept>
#include <variant>

#include "platform/key_protection.h"
#include "platform/network.h"

namespace brindle::testing {

net::Network& network() {
    // The function-local static is built once, on the first call, even if several threads arrive
    // together. It is destroyed at program exit, so a peer holding the returned reference must be
    // gone by then.
    static auto n = platform::makeNetwork();
    return *n;
}

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

engine::EngineCallbacks CallbackLog::callbacks() {
    engine::EngineCallbacks cb;
    // Both callbacks capture a raw `this`, so the log must neither move nor die while an engine
    // can still call them.
    cb.Event = [this](const engine::EngineEvent& e) {
        std::lock_guard lk(mu_);
        // The event is a variant, so at most one of these checks matches. They fill lists derived
        // from it; kinds that match none are still stored below.
        if (const auto* h = std::get_if<engine::HostEvent>(&e)) statuses_.push_back({"host", h->text});
        if (const auto* c = std::get_if<engine::ClientEvent>(&e)) statuses_.push_back({"client", c->text});
        if (const auto* p = std::get_if<engine::PairCodeIssued>(&e)) codes_.push_back(p->code);
        if (std::holds_alternative<engine::TrustedChanged>(e)) ++trustedChanged_;
        if (const auto* s = std::get_if<engine::ClientSessionChanged>(&e)) connections_.emplace_back(s->open, s->hostName);
        // Events are appended and not erased here, whatever their kind, which keeps positions
        // valid as marks.
        events_.push_back(e);
        cv_.notify_all();
    };
    cb.Frame = [this](std::shared_ptr<const stream::RemoteFrame> frame) {
        std::lock_guard lk(mu_);
        latestFrame_ = std::move(frame);
        ++frames_;
        // Walks back to the newest client event, skipping other kinds, to learn how the
        // controller's session last stood. With connected, disconnected and then a host event in
        // the list, a frame adds 1; after another connected event the next frame adds 0.
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (const auto* c = std::get_if<engine::ClientEvent>(&*it)) {
                framesAfterEnd_ += c->kind == engine::ClientEventKind::disconnected;
                break;
            }
        }
        cv_.notify_all();
    };
    return cb;
}

// Take the mark before triggering an action. With 5 events stored it returns 5, the index the next
// event will get, so a wait from it ignores the older ones.
std::size_t CallbackLog::mark() {
    std::lock_guard lk(mu_);
    return events_.size();
}

// The predicate runs with `mu_` held, so it may read the lists directly but must not call the
// public accessors, which would lock the same non-recursive mutex again. It is tested before the
// first sleep and once more at the timeout, and that last answer is returned.
bool CallbackLog::waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, pred);
}

// Shared core of the typed event waits. An empty result means the timeout passed without enough
// matches.
template <class E, class Pred>
std::optional<E> CallbackLog::waitEvent(std::size_t from, std::chrono::seconds timeout, std::size_t times,
                                        Pred&& pred) {
    std::optional<E> found;
    waitFor(
        [&] {
            // The count restarts on each wake because the scan also restarts at `from`. With
            // `from` 3, `times` 2 and matches at 4 and 7, the first match gives 1 and the event at
            // 7 is returned. A `times` of 0 would never match, as the count is raised before the
            // comparison.
            std::size_t seen = 0;
            for (std::size_t i = from; i < events_.size(); ++i) {
                const E* e = std::get_if<E>(&events_[i]);
                if (e && pred(*e) && ++seen == times) {
                    // Copied while the lock is held, since a later append may reallocate the
                    // vector and leave `e` dangling.
                    found = *e;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::optional<engine::HostEvent> CallbackLog::waitHost(engine::HostEventKind kind, std::size_t from,
                                                       std::chrono::seconds timeout, std::size_t times) {
    return waitEvent<engine::HostEvent>(from, timeout, times,
                                        [&](const engine::HostEvent& e) { return e.kind == kind; });
}

std::optional<engine::ClientEvent> CallbackLog::waitClient(engine::ClientEventKind kind, std::size_t from,
                                                           std::chrono::seconds timeout, std::size_t times) {
    return waitEvent<engine::ClientEvent>(from, timeout, times,
                                          [&](const engine::ClientEvent& e) { return e.kind == kind; });
}

std::optional<engine::ClipboardReceived> CallbackLog::waitClipboardReceived(
    std::size_t from, const std::function<bool(const engine::ClipboardReceived&)>& pred, std::chrono::seconds timeout) {
    // An empty `pred` accepts the first event of this type; testing it first avoids the exception
    // that calling an empty std::function throws.
    return waitEvent<engine::ClipboardReceived>(from, timeout, 1, [&](const auto& e) { return !pred || pred(e); });
}

std::optional<engine::ClipboardSent> CallbackLog::waitClipboardSent(
    std::size_t from, const std::function<bool(const engine::ClipboardSent&)>& pred, std::chrono::seconds timeout) {
    return waitEvent<engine::ClipboardSent>(from, timeout, 1, [&](const auto& e) { return !pred || pred(e); });
}

std::optional<engine::ClipboardRefused> CallbackLog::waitClipboardRefused(
    std::size_t from, const std::function<bool(const engine::ClipboardRefused&)>& pred, std::chrono::seconds timeout) {
    return waitEvent<engine::ClipboardRefused>(from, timeout, 1, [&](const auto& e) { return !pred || pred(e); });
}

std::optional<engine::TransferEvent> CallbackLog::waitTransfer(
    const std::function<bool(const engine::TransferEvent&)>& pred, std::size_t from, std::chrono::seconds timeout) {
    // Here `pred` is called without an emptiness test, so it must hold a callable.
    return waitEvent<engine::TransferEvent>(from, timeout, 1, pred);
}

std::optional<engine::ControlChanged> CallbackLog::waitControl(std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::ControlChanged>(from, timeout, 1, [](const auto&) { return true; });
}

std::optional<engine::InputDropped> CallbackLog::waitInputDropped(std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::InputDropped>(from, timeout, 1, [](const auto&) { return true; });
}

std::optional<engine::HostEvent> CallbackLog::waitHostIf(const std::function<bool(const engine::HostEvent&)>& pred,
                                                         std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::HostEvent>(from, timeout, 1, pred);
}

std::optional<engine::SessionStats> CallbackLog::waitStats(
    const std::function<bool(const engine::SessionStats&)>& pred, std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::SessionStats>(from, timeout, 1, pred);
}

std::optional<engine::ClientEvent> CallbackLog::waitClientIf(
    const std::function<bool(const engine::ClientEvent&)>& pred, std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::ClientEvent>(from, timeout, 1, pred);
}

std::optional<engine::HostEvent> CallbackLog::waitRelay(engine::RelayHosting state, std::size_t from,
                                                        std::chrono::seconds timeout, std::size_t times) {
    return waitEvent<engine::HostEvent>(from, timeout, times, [&](const engine::HostEvent& e) {
        // The relay state counts only on events of these two kinds; another host event carrying
        // the same state is passed over, so it can't use up one of the `times`.
        return e.relay == state && (e.kind == engine::HostEventKind::relay || e.kind == engine::HostEventKind::listening);
    });
}

std::optional<engine::CursorChanged> CallbackLog::waitCursor(
    const std::function<bool(const engine::CursorChanged&)>& pred, std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::CursorChanged>(from, timeout, 1, pred);
}

std::optional<engine::PresenceChanged> CallbackLog::waitLanProbe(std::size_t from, std::chrono::seconds timeout) {
    // Presence answers without the `lan` flag are skipped, not treated as the end of the wait.
    return waitEvent<engine::PresenceChanged>(from, timeout, 1, [](const engine::PresenceChanged& e) { return e.lan; });
}

std::optional<engine::ClientEvent> CallbackLog::waitOutcome(std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::ClientEvent>(from, timeout, 1, [](const engine::ClientEvent& e) {
        // Either result ends the wait, so the caller has to check `kind` to tell success from
        // failure.
        return e.kind == engine::ClientEventKind::connected || e.kind == engine::ClientEventKind::failed;
    });
}

std::optional<engine::AdmissionAsked> CallbackLog::waitAsked(std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::AdmissionAsked>(from, timeout, 1, [](const engine::AdmissionAsked&) { return true; });
}

std::optional<engine::AdmissionSettled> CallbackLog::waitSettled(std::size_t from, std::chrono::seconds timeout) {
    return waitEvent<engine::AdmissionSettled>(from, timeout, 1, [](const engine::AdmissionSettled&) { return true; });
}

std::optional<engine::MonitorsReported> CallbackLog::waitMonitors(
    std::size_t from, const std::function<bool(const engine::MonitorsReported&)>& pred, std::chrono::seconds timeout) {
    return waitEvent<engine::MonitorsReported>(from, timeout, 1, pred);
}

bool CallbackLog::waitHandshakesEnded(std::size_t count, std::chrono::seconds timeout) {
    return waitFor(
        [&] {
            std::size_t n = 0;
            // Counts over the whole list rather than from a mark, so a test expecting two more
            // after three have ended must ask for 5.
            for (const auto& e : events_) n += std::holds_alternative<engine::HandshakeEnded>(e);
            return n >= count;
        },
        timeout);
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on appending.
// The other list accessors do the same.
std::vector<engine::EngineEvent> CallbackLog::events() {
    std::lock_guard lk(mu_);
    return events_;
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
    // Openings and closings are both entries: one session that opened and closed satisfies a count
    // of 2.
    return waitFor([&] { return connections_.size() >= count; }, timeout);
}

std::shared_ptr<const stream::RemoteFrame> CallbackLog::waitFrame(
    const std::function<bool(const stream::RemoteFrame&)>& pred, std::chrono::seconds timeout) {
    std::shared_ptr<const stream::RemoteFrame> found;
    waitFor(
        [&] {
            // Just the newest frame is tested, so one replaced before this thread wakes goes
            // unseen. Sharing ownership keeps the match alive after later frames replace it in the
            // log.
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

bool CallbackLog::waitFrames(int count, std::chrono::seconds timeout) {
    return waitFor([&] { return frames_ >= count; }, timeout);
}

int CallbackLog::framesAfterEnd() {
    std::lock_guard lk(mu_);
    return framesAfterEnd_;
}

int CallbackLog::trustedChanged() {
    std::lock_guard lk(mu_);
    return trustedChanged_;
}

// Builds in dependency order: protector, store, then engine. Any failure throws, and the members
// built so far are released by their own destructors, because the body of `~Peer` doesn't run for
// an unfinished object.
Peer::Peer(std::string name, net::Network& network, std::shared_ptr<host::HostMedia> media,
           const std::function<void(engine::EngineDeps&)>& adjust)
    : network_(network) {
    protector_ = platform::makeKeyProtector(dir_ / "keys");
    config::ConfigOptions o;
    o.directory = dir_ / "config";
    // The options get a raw pointer while the peer keeps ownership. `protector_` is declared
    // before `store_` and is therefore destroyed after it.
    o.protector = protector_.get();
    o.hostName = std::move(name);
    auto store = config::ConfigStore::NewConfigStore(std::move(o));
    if (!store) throw std::runtime_error(store.error().message());
    // Moved into the member first, so the reference given to the engine below points at the store
    // that stays with the peer.
    store_ = std::move(*store);
    engine::EngineDeps deps;
    deps.network = &network_;
    deps.media = std::move(media);
    // Runs after the defaults are set and before the engine takes the dependencies, so a test can
    // replace the network or media as well as add others.
    if (adjust) adjust(deps);
    auto engine = engine::RemoteEngine::NewRemoteEngine(*store_, log_.callbacks(), std::move(deps));
    if (!engine) throw std::runtime_error(engine.error().message());
    engine_ = std::move(*engine);
}

// The engine goes first, while the log its callbacks point to and the store it was given still
// exist. After `destroyEngine()` this does nothing.
Peer::~Peer() { engine_.reset(); }

int Peer::listen() {
    // Let the system pick a free port, then listen there for real.
    auto probe = network_.listen("127.0.0.1", 0);
    if (!probe) throw std::runtime_error(probe.error().message());
    // Read while the probe is still open; the number is needed after it is gone.
    int port = (*probe)->port();
    (*probe)->close();
    // The probe listener has to be released before the engine binds the same port.
    probe->reset();
    auto st = engine_->StartListener(port);
    if (!st) throw std::runtime_error(st.error().message());
    return port;
}

}  // namespace brindle::testing
