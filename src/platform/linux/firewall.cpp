// No firewall manager is assumed on Linux: the call exists and is silent.
#include "platform/firewall.h"

namespace brindle::platform {

void ensureLANFirewallRule(int) {}

}  // namespace brindle::platform
