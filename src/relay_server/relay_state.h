#pragma once
// What the connections of one relay share. Held by the Server and by every connection, so
// the last handler of a connection may run after the Server object has gone. Every member is
// safe to use from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "relay_server/admission.h"
#include "relay_server/event_log.h"
#include "relay_server/nonce_cache.h"
#include "relay_server/options.h"
#include "relay_server/refusal.h"
#include "relay_server/rendezvous.h"
#include "relay_server/secrets.h"

namespace brindle::relay {

struct Counters {
    std::array<std::atomic<std::uint64_t>, kRefusalKinds> refusals{};
    std::atomic<std::uint64_t> dropped{0};   // closed without an answer
    std::atomic<std::uint64_t> upgrades{0};  // 101 sent
    std::atomic<std::uint64_t> joins{0};
    std::atomic<std::uint64_t> tunnelsOpen{0};
    std::atomic<std::uint64_t> presenceAnswers{0};
};

// Upgraded connections alive now, so that stopping can close each one.
class LivePeers {
public:
    void add(const std::shared_ptr<Peer>& peer);
    void remove(const Peer* peer);
    std::vector<std::shared_ptr<Peer>> all() const;
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<const Peer*, std::weak_ptr<Peer>> peers_;
};

struct RelayState {
    RelayState(ServerOptions o, Secrets s, EventLog::Sink sink, std::shared_ptr<Registry> registry);

    const ServerOptions options;
    SecretStore secrets;  // options.token and the files' contents as last loaded
    EventLog log;
    Counters counters;
    const std::shared_ptr<Admission> admission;
    NonceCache nonces;
    Rendezvous rendezvous;
    LivePeers live;
    std::atomic<bool> stopping{false};

    // Count and log a refusal, or a connection closed without an answer.
    void refused(RefusalKind kind, const std::string& address, std::string_view detail);
    void dropped(const std::string& address, std::string_view reason);
};

// Nonces kept at most: about 870 accepted requests a second over a 5 minute window.
inline constexpr std::size_t kNonceCapacity = 262'144;

}  // namespace brindle::relay
