#pragma once
// When a controller session that nobody ended is lost, the engine dials the same host again,
// with pauses that grow, until the session is back or someone ends it.
#include <algorithm>
#include <chrono>

#include "core/base/signal.h"
#include "core/engine/events.h"

namespace brindle::engine {

struct ReconnectOptions {
    bool enabled = false;  // off: a lost session just ends (brindle-cli)
    Clock::duration first = std::chrono::seconds(1);
    Clock::duration cap = std::chrono::seconds(8);
};

// The pause before reconnection attempt `attempt` (1, 2, …): `first`, doubled each time, never
// above `cap`.
inline Clock::duration reconnectDelay(const ReconnectOptions& options, int attempt) {
    Clock::duration d = options.first;
    for (int i = 1; i < attempt && d < options.cap; ++i) d *= 2;
    return std::min(d, options.cap);
}

// A host on its way back refuses connections or answers half-started; every other failure
// (a refusal, a changed identity, another session) stays what it is however often it is tried.
inline bool retryableFailure(ClientFailure failure) {
    return failure == ClientFailure::unreachable || failure == ClientFailure::relay ||
           failure == ClientFailure::invalidHandshake;
}

}  // namespace brindle::engine
