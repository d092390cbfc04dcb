#pragma once
// brindle-cli's exit statuses, so that a script can tell why a connection did not happen.
#include "core/engine/events.h"

namespace brindle::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,       // any other failure
    kExitUsage = 2,        // the command line is wrong; nothing was done
    kExitRefused = 3,      // the host refused this PC
    kExitUnreachable = 4,  // the host (or its relay) could not be reached
    kExitWrongCode = 5,    // no code, a wrong or expired one, or pairing locked for now
    kExitTimedOut = 6,     // the network or the host did not answer in time
};

// The status of an attempt that ended with `failed` (a ClientEvent of kind failed), from its
// typed failure and cause.
ExitStatus exitStatusOf(const engine::ClientEvent& failed);

}  // namespace brindle::cli
