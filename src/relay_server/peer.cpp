/*
 * Names a role; any value other than host reads as controller.
 */
#include "relay_server/peer.h"

namespace brindle::relay {

std::string_view roleName(Role role) { return role == Role::host ? "host" : "controller"; }

}  // namespace brindle::relay
