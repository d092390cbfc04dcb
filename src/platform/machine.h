#pragma once
// Facts about this computer that the configuration takes in.
#include <string>

#include "core/config/relay_address.h"

namespace brindle::platform {

// The computer's host name; empty when the system reports none.
std::string hostName();
// The relay address sources: the QEL_RELAY_URL variable, the machine-wide relay.url, and
// relay.url beside the program.
config::ManagedRelaySources managedRelaySources();

}  // namespace brindle::platform
