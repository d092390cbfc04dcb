#pragma once
// The controller's line in words for people: an attempt's failure told from its typed kind and
// cause (the engine's own text stays the technical detail, for the tooltip and the log), and
// the seconds an attempt has been running.
#include <chrono>
#include <string>

#include "core/base/error.h"
#include "core/engine/events.h"

namespace brindle::app {

struct FailureFacts {
    engine::ClientFailure failure = engine::ClientFailure::none;
    ErrorCode cause = ErrorCode::generic;
    std::string target;      // the address or device ID the attempt was for
    std::string engineText;  // the exact line, kept where no better wording exists
};

// How long a host keeps pairing locked after too many wrong codes.
inline constexpr int pairingLockMinutes = 2;

std::string failureWording(const FailureFacts& facts);

// The status with the time beside it: "Connecting directly to 10.0.0.2:56321…  ·  4 s".
std::string withElapsed(const std::string& status, std::chrono::seconds elapsed);

}  // namespace brindle::app
