#pragma once
// Automatic reconnection to the pinned host: armed once at start-up, tried on a fixed rhythm
// until a session opens or the user takes over. The armed ID lives in the UI state; this
// decides, from what the UI thread sees now, what one timer tick does.
#include <chrono>
#include <optional>
#include <string>

namespace brindle::app {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds reconnectWithoutRelay{20};
inline constexpr std::chrono::seconds reconnectPresenceUnknown{15};
inline constexpr std::chrono::seconds reconnectWhileOnline{6};

struct ReconnectFacts {
    std::string targetID;  // armed target; empty when disarmed
    bool haveEngine = true;
    bool haveStore = true;
    std::string activeID;  // the controller session's host; empty when none
    bool clientConnecting = false;
    bool targetTrusted = false;  // an enabled host record with the target's ID exists
    bool relayConfigured = false;
    bool presenceKnown = false;
    bool targetOnline = false;
};

enum class ReconnectStep { wait, disarm, attempt };

// The interval before the next attempt; nothing while presence says the target is offline.
std::optional<std::chrono::seconds> reconnectInterval(const ReconnectFacts& facts);

// One tick of maybeAutoReconnect. `lastAttempt` is empty before the first attempt.
ReconnectStep maybeAutoReconnect(const ReconnectFacts& facts, std::optional<SteadyTime> lastAttempt, SteadyTime now);

}  // namespace brindle::app
