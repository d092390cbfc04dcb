#pragma once
// Facts about this computer that the configuration takes in.
#include <string>

#include "core/config/relay_address.h"

namespace brindle::platform {

// The computer's host name; empty when the system reports none.
std::string hostName();
// The relay address sources: the QEL_RELAY_URL variable, the machine-wide relay.url (when an
// administrator owns it and no ordinary user can change it), and relay.url beside the program.
config::ManagedRelaySources managedRelaySources();

// True when `file` and every folder above it belong to the administrator (root; on Windows
// Administrators or SYSTEM) and no other account may write them: a file every account on the
// machine may take its relay from.
bool adminOnlyFile(const std::filesystem::path& file);

}  // namespace brindle::platform
