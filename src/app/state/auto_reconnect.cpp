/*
 * Turns one snapshot of facts into the decision for a single tick. No state is kept here, so the
 * caller remembers the last attempt and carries out the returned step.
 */
#include "app/state/auto_reconnect.h"

namespace brindle::app {

std::optional<std::chrono::seconds> reconnectInterval(const ReconnectFacts& f) {
    if (!f.relayConfigured) return reconnectWithoutRelay;
    if (!f.presenceKnown) return reconnectPresenceUnknown;
    if (!f.targetOnline) return std::nullopt;
    return reconnectWhileOnline;
}

ReconnectStep maybeAutoReconnect(const ReconnectFacts& f, std::optional<SteadyTime> lastAttempt, SteadyTime now) {
    if (f.targetID.empty() || !f.haveEngine || !f.haveStore) return ReconnectStep::wait;
    // Tested before the connecting flag, so an open session disarms even while that flag is still
    // set.
    if (!f.activeID.empty()) return ReconnectStep::disarm;
    if (f.clientConnecting) return ReconnectStep::wait;
    if (!f.targetTrusted) return ReconnectStep::disarm;
    const auto interval = reconnectInterval(f);
    if (!interval) return ReconnectStep::wait;
    // Waiting exactly the interval is enough: with 6 s, 5.9 s waits and 6.0 s attempts.
    if (lastAttempt && now - *lastAttempt < *interval) return ReconnectStep::wait;
    return ReconnectStep::attempt;
}

}  // namespace brindle::app
