#include "cli/exit_status.h"

namespace brindle::cli {

ExitStatus exitStatusOf(const engine::ClientEvent& failed) {
    using engine::ClientFailure;
    if (failed.cause == ErrorCode::timeout) return kExitTimedOut;
    switch (failed.failure) {
    case ClientFailure::pairingCodeNeeded:
    case ClientFailure::notTrusted:
    case ClientFailure::pairingLocked:
        return kExitWrongCode;
    case ClientFailure::rejected:
    case ClientFailure::securePairingRequired:
        return kExitRefused;
    case ClientFailure::unreachable:
    case ClientFailure::relay:
        return kExitUnreachable;
    case ClientFailure::none:
    case ClientFailure::invalidHandshake:
    case ClientFailure::invalidIdentity:
    case ClientFailure::identityChanged:
    case ClientFailure::hostNotProven:
    case ClientFailure::anotherActive:
    case ClientFailure::cancelled:
        break;
    }
    return kExitFailed;
}

}  // namespace brindle::cli
